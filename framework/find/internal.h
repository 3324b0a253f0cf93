// Pieces of the find engine that are tested on their own: character classes, the literal scan,
// the regular-expression scan and the replacement template expander.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.h"

namespace lumelui::find::detail {

// At most this many matches are taken from one line in regular-expression mode.
inline constexpr int kMaxRegexHits = 1000;
// Longest regular expression accepted, in bytes.
inline constexpr size_t kMaxPatternBytes = 1024;

// The simple (one to one) Unicode lower case of r; r itself when it has none.
char32_t ToLower(char32_t r);
// '_', a Unicode letter or a Unicode decimal digit.
bool IsWordRune(char32_t r);

// One raw hit inside a line: where it starts and its length in characters, and for replacing in
// regular-expression mode the expanded template.
struct Hit {
  int Col = 0;
  int Width = 0;
  std::string Text;
  bool Expanded = false;

  bool operator==(const Hit&) const = default;
};

// Calls f(col, width) for each non-overlapping occurrence of query in text[begin, end), tried
// from the left; columns are indexes into text.
template <typename F>
void EachOccurrence(std::u32string_view query, std::u32string_view text, int begin, int end, F&& f) {
  const int n = static_cast<int>(query.size());
  if (n == 0 || n > end - begin) return;
  const char32_t first = query[0];
  int i = begin;
  while (i + n <= end) {
    if (text[static_cast<size_t>(i)] == first && text.compare(static_cast<size_t>(i), static_cast<size_t>(n), query) == 0) {
      f(i, n);
      i += n;
    } else {
      ++i;
    }
  }
}

// The same occurrences as hits.
void Occurrences(std::u32string_view query, std::u32string_view text, int begin, int end,
                 std::vector<Hit>* hits);

// The successive non-overlapping leftmost-first matches of re in text (at most kMaxRegexHits,
// empty matches dropped), as character columns and widths within text. starts[k] - base is the
// byte offset in text where its k-th character begins (one entry per character). When tmpl is
// given, each hit carries the template expanded for its match.
void RegexHits(const re2::RE2& re, std::string_view text, std::span<const uint32_t> starts,
               uint32_t base, const std::string_view* tmpl, std::vector<Hit>* hits);

// Expands a replacement template for one match: $name or ${name} (name: letters, digits, '_';
// all digits means a group number) is the group's text, empty when there is no such group or it
// did not take part; $$ is a dollar sign; a $ not followed by a valid name stays as it is.
std::string ExpandTemplate(std::string_view tmpl, const re2::RE2& re,
                           std::span<const re2::StringPiece> groups);

// Compiles query as a regular expression, ignoring case when fold is set. Errors wrap
// ErrBadPattern.
Error Compile(std::string_view query, bool fold, std::unique_ptr<re2::RE2>* out);

}  // namespace lumelui::find::detail
