/*
 * Runs the find strip's searches and replacements over the host's text, which it reads through the
 * optional Lines and Within callbacks in FindStripDeps; a missing callback counts as no lines or a
 * default range. A searcher or replacer is built fresh from the three FindOptions flags on each
 * call. Replacing one match depends on the current match of earlier results, so those results must
 * come from the same lines and options.
 */
#include "framework/widgets/find_strip_search.h"

#include <algorithm>
#include <string>
#include <vector>

namespace lumelui::widgets {
namespace {

std::vector<std::string> linesOf(const FindStripDeps& deps) {
  return deps.Lines ? deps.Lines() : std::vector<std::string>{};
}

find::Range windowOf(const FindStripDeps& deps) {
  return deps.Within ? deps.Within() : find::Range{};
}

}  // namespace

find::Results SearchLines(const FindStripDeps& deps, std::string_view query, FindOptions options) {
  // An empty query finds nothing whatever the text: the host's lines are not read for it.
  if (query.empty()) return find::Results{};
  return SearchText(linesOf(deps), query, options, windowOf(deps));
}

find::Results SearchText(std::span<const std::string> lines, std::string_view query, FindOptions options,
                         const find::Range& within) {
  if (query.empty()) return find::Results{};
  const auto searcher = find::NewWith(options.MatchCase, options.WholeWord, options.Regex);
  return searcher->FindIn(lines, query, within);
}

find::Results StepResults(const find::Results& results, int by) {
  return by < 0 ? results.Prev() : results.Next();
}

find::Results KeepOccurrence(find::Results results, const FindAnchor& was,
                             const std::function<FindAnchor(const find::Match&)>& anchor) {
  if (results.Empty()) return results;
  // The matches must be ordered by anchor, because partition_point returns the first one not
  // before the old anchor. With anchors 2, 5, 9: was = 6 gives i = 2; was = 10 gives 3, which is
  // clamped to the last match.
  const auto it = std::partition_point(results.Matches.begin(), results.Matches.end(),
                                       [&](const find::Match& m) { return anchor(m) < was; });
  const auto i = static_cast<int>(it - results.Matches.begin());
  results.Current = std::min(i, results.Count() - 1);
  return results;
}

find::Rewrite RewriteLines(const FindStripDeps& deps, std::string_view query,
                           std::string_view replacement, FindOptions options,
                           const find::Results& last, bool all) {
  const auto replacer = find::NewReplacer(options.MatchCase, options.WholeWord, options.Regex);
  auto lines = linesOf(deps);
  if (all) return replacer->ReplaceAllIn(lines, query, replacement, windowOf(deps));
  // Only the current match of the earlier results is replaced. If there is none, the lines are
  // returned as read.
  const auto current = last.At(last.Current);
  if (!current) {
    find::Rewrite unchanged;
    unchanged.Lines = std::move(lines);
    return unchanged;
  }
  return replacer->ReplaceOne(lines, query, replacement, *current);
}

}  // namespace lumelui::widgets
