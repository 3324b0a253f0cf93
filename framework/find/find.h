// Search and replace over a list of text lines: literal search (with match case and whole word)
// or regular expressions (RE2 syntax, leftmost-first), optionally inside a window of the text.
// Matches are reported by line, column and width, with columns counted in characters (code
// points) of the line. The terminal searches its text as logical lines (rows joined at automatic
// wraps, a wide character counted once) and maps matches back to cells itself (vt::TextLines).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.h"

namespace re2 {
class RE2;
}

namespace lumelui::find {

// The query does not compile as a regular expression; the full error adds the reason, as in
// "bad pattern: missing closing )".
inline const Error ErrBadPattern = Error::New("bad pattern");

// A position in the text: a line index and a character column in that line.
struct Point {
  int Line = 0;
  int Col = 0;

  // Whether this point lies after q: a later line, or the same line and a larger column.
  bool After(const Point& q) const { return Line > q.Line || (Line == q.Line && Col > q.Col); }
  bool operator==(const Point&) const = default;
};

// A search window from Start to End. A range whose End is not after its Start (the zero range
// included) stands for the whole text.
struct Range {
  Point Start;
  Point End;

  bool Bounded() const { return End.After(Start); }
  bool operator==(const Range&) const = default;
};

// One match: the line it is on, the column where it starts and its length, in characters.
struct Match {
  int Line = 0;
  int Col = 0;
  int Width = 0;

  bool operator==(const Match&) const = default;
};

// The outcome of a search, with a current match to step from.
struct Results {
  std::string Query;           // the query exactly as given
  std::vector<Match> Matches;  // in line order, within a line in column order
  int Current = 0;             // index of the current match
  Error Err;                   // the query's compile error, if any

  // What a find bar shows: the error as a sentence ("Bad pattern: missing closing )"), "" for an
  // empty query, "No matches", or the current match's number and the count ("3/17").
  std::string Label() const;
  // Match i when 0 <= i < Count(), else nothing.
  std::optional<Match> At(int i) const;
  int Count() const { return static_cast<int>(Matches.size()); }
  bool Empty() const { return Matches.empty(); }
  // A copy with Current moved to the next or previous match, wrapping at both ends; unchanged
  // when there are no matches.
  Results Next() const { return MoveBy(1); }
  Results Prev() const { return MoveBy(-1); }
  // Moves Current by delta matches in place, wrapping at both ends; nothing when there are no
  // matches. (Next and Prev copy every match; a history full of matches holds hundreds of
  // thousands.)
  void Step(int delta);

 private:
  Results MoveBy(int delta) const;
};

// The outcome of a replace: the lines after replacing and how many replacements were made.
struct Rewrite {
  std::vector<std::string> Lines;
  int Count = 0;
  Error Err;
};

// A searcher with fixed options. It may be used from several threads at once: its only shared
// state, a cache of the last regular expression compiled, is guarded by its own mutex.
class Finder {
 public:
  Finder(bool match_case, bool whole_word, bool regex);
  ~Finder();
  Finder(const Finder&) = delete;
  Finder& operator=(const Finder&) = delete;

  // Every match of query in lines inside within. After a search the last match is current.
  Results FindIn(std::span<const std::string> lines, std::string_view query,
                 const Range& within = {}) const;

  // lines with every match inside within replaced. In regular-expression mode replacement is a
  // template: $1, ${1}, $name and ${name} stand for groups, $$ for a dollar sign; in literal
  // mode it is inserted as it stands.
  Rewrite ReplaceAllIn(std::span<const std::string> lines, std::string_view query,
                       std::string_view replacement, const Range& within = {}) const;

  // lines with only the hit that starts at match's line and column replaced (the whole text is
  // searched).
  Rewrite ReplaceOne(std::span<const std::string> lines, std::string_view query,
                     std::string_view replacement, const Match& match) const;

 private:
  struct Prepared;
  struct Pattern {
    std::string query;
    std::shared_ptr<const re2::RE2> re;
    Error err;
  };

  Prepared Prepare(std::string_view query) const;
  void Compiled(std::string_view query, std::shared_ptr<const re2::RE2>* re, Error* err) const;
  Rewrite Replace(std::span<const std::string> lines, std::string_view query,
                  std::string_view replacement, const Range& within,
                  const std::optional<Match>& only) const;

  const bool fold_;
  const bool word_;
  const bool regex_;
  mutable std::mutex mu_;
  mutable std::optional<Pattern> last_;  // guarded by mu_
};

// A new searcher. match_case off ignores case (simple Unicode lower case in literal mode, RE2's
// case folding in regular-expression mode); whole_word keeps only hits not touching a word
// character ('_', a letter or a decimal digit) on either side.
std::unique_ptr<Finder> NewWith(bool match_case, bool whole_word, bool regex);
// The same kind of searcher, made for replacing.
std::unique_ptr<Finder> NewReplacer(bool match_case, bool whole_word, bool regex);

}  // namespace lumelui::find
