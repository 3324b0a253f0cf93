// What a find strip's host gives it: the text to search and the callbacks through which the strip
// reports its results, its closing and its replacements. Every member may be left empty.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/find/find.h"

namespace lumelui::widgets {

// Where a match lies in terms that stay with the text while lines are added or dropped around it:
// for a terminal, the row of its first cell counted from the first row the history ever kept, and
// that cell's column.
struct FindAnchor {
  std::int64_t Row = 0;
  int Col = 0;
  auto operator<=>(const FindAnchor&) const = default;
};

// The text of one search as the host reads it: its lines, and what makes that text the one the
// search's results refer to once they are shown (for a terminal, keeping the way from the lines'
// characters back to its cells). Adopt is called on the strip's thread, only for results that are
// shown; empty: nothing to keep.
struct FindText {
  std::vector<std::string> Lines;
  std::function<void()> Adopt;
};

struct FindStripDeps {
  // The lines to search, read again at every search. Empty: nothing is searched.
  std::function<std::vector<std::string>()> Lines;
  // The text to search, read on the strip's own search thread: with it, Search and Follow hand
  // the search to that thread and return at once, the status reads "Searching..." until a new
  // query's results are in, and the strip shows them when a later Follow finds them ready. It
  // must be safe to call from another thread, and is used instead of Lines for searching. Empty:
  // Lines is read and searched before Search and Follow return.
  std::function<FindText()> Read;
  // The part of the text to search. Empty: the whole text.
  std::function<find::Range()> Within;
  // Told the results after every search and step, and the empty results when the strip closes
  // (so the host can drop its marks). Empty: results are not reported.
  std::function<void(const find::Results&)> Jump;
  // Told that the strip closed, after everything else closing does. Empty: not reported.
  std::function<void()> Closed;
  // Given the rewritten lines of a replace, which the host must store. Empty: replacing is
  // refused.
  std::function<void(const find::Rewrite&)> Replaced;
  // The version of the text (for a terminal, the emulator's revision). With it, Follow searches
  // the shown strip's query again when the version changed since the last search. Empty: Follow
  // does nothing.
  std::function<std::uint64_t()> Revision;
  // The anchor of a match of the last search, asked before the text is read again, so that a search
  // made by Follow keeps the same occurrence current. Empty: the match's line and column.
  std::function<FindAnchor(const find::Match&)> Anchor;
  // Told the results of a search made by Follow: the marks move with the text, and the host need
  // not bring the current match into view. Empty: Jump is told instead.
  std::function<void(const find::Results&)> Moved;
};

}  // namespace lumelui::widgets
