// The find strip's searching, stepping and replacing as plain functions of the host's callbacks,
// the query and the toggles; the strip widget keeps their results.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "framework/find/find.h"
#include "framework/widgets/find_strip_deps.h"

namespace lumelui::widgets {

// The strip's three toggles.
struct FindOptions {
  bool MatchCase = false;
  bool WholeWord = false;
  bool Regex = false;

  bool operator==(const FindOptions&) const = default;
};

// Every match of query in the host's lines (none without a Lines callback) inside its window (the
// whole text without a Within callback). The last match is current.
find::Results SearchLines(const FindStripDeps& deps, std::string_view query, FindOptions options);
// Every match of query in lines inside within (the whole text when empty); none for an empty
// query. The last match is current.
find::Results SearchText(std::span<const std::string> lines, std::string_view query, FindOptions options,
                         const find::Range& within);

// results with the previous match current when by < 0, else the next, wrapping at both ends;
// unchanged when there is no match. The lines are not searched again.
find::Results StepResults(const find::Results& results, int by);

// results with the current match set to the one at the anchor `was` (anchors of matches from
// anchor()); when that occurrence is gone, the first match after it, or the last match when none
// lies after it. Anchors grow with the matches' order, so the look-up is a binary search.
find::Results KeepOccurrence(find::Results results, const FindAnchor& was,
                             const std::function<FindAnchor(const find::Match&)>& anchor);

// The host's lines with every match of query replaced (all), or only the current match of last
// (one). A current match that is not in last's list gives the lines unchanged with a count of 0.
find::Rewrite RewriteLines(const FindStripDeps& deps, std::string_view query,
                           std::string_view replacement, FindOptions options,
                           const find::Results& last, bool all);

}  // namespace lumelui::widgets
