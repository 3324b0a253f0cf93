/*
 * Tests the find strip's search functions on fixed lines, one table per function, with each row
 * naming itself in its failures. SearchLines is tried over toggles, search windows and bad
 * patterns. StepResults is tried over synthetic results. RewriteLines always gets the results of a
 * SearchLines over the same deps, so replacing one match acts on the match that search made
 * current.
 */
#include "framework/widgets/find_strip_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumelui::widgets {
namespace {

using Lines = std::vector<std::string>;

// These are positional FindOptions in the order MatchCase, WholeWord, Regex, and each constant
// turns on exactly one toggle.
constexpr FindOptions kCase{true, false, false};
constexpr FindOptions kWord{false, true, false};
constexpr FindOptions kRegex{false, false, true};

// Builds results with count default matches and an unchecked Current. Only the count and the index
// matter to StepResults and to the out-of-range rewrite cases.
find::Results resultsOf(int count, int current) {
  find::Results r;
  r.Query = "q";
  r.Matches.resize(count);
  r.Current = current;
  return r;
}

// A default Range is not Bounded, so Within stays unset and the whole text is searched. The lines
// are captured by value, so every call returns the same text.
FindStripDeps over(Lines lines, find::Range within = {}) {
  FindStripDeps deps;
  deps.Lines = [lines] { return lines; };
  if (within.Bounded()) deps.Within = [within] { return within; };
  return deps;
}

TEST(FindSearchTest, SearchLines) {
  struct Case {
    const char* name;
    FindStripDeps deps;
    const char* query;
    FindOptions options;
    std::vector<find::Match> want;
    const char* label;
  };
  const Lines text = {"log LOG", "Log", "cat concat cat_x cat."};
  const Case cases[] = {
      {"no Lines callback searches nothing", FindStripDeps{}, "log", {}, {}, "No matches"},
      {"empty query", over(text), "", {}, {}, ""},
      {"case ignored", over(text), "log", {}, {{0, 0, 3}, {0, 4, 3}, {1, 0, 3}}, "3/3"},
      {"case matched", over(text), "Log", kCase, {{1, 0, 3}}, "1/1"},
      {"whole word", over(text), "cat", kWord, {{2, 0, 3}, {2, 17, 3}}, "2/2"},
      {"not a word", over(text), "cat", {}, {{2, 0, 3}, {2, 7, 3}, {2, 11, 3}, {2, 17, 3}},
       "4/4"},
      {"literal by default: a dot is a dot", over({"a.c abc"}), "a.c", {}, {{0, 0, 3}}, "1/1"},
      {"regular expression", over({"a.c abc"}), "a.c", kRegex, {{0, 0, 3}, {0, 4, 3}},
       "2/2"},
      {"bad pattern", over(text), "(", kRegex, {}, "Bad pattern: missing closing )"},
      {"search window", over({"ab ab", "ab", "ab ab"}, {{0, 1}, {2, 2}}), "ab", {},
       {{0, 3, 2}, {1, 0, 2}, {2, 0, 2}}, "3/3"},
      {"nothing found", over(text), "zebra", {}, {}, "No matches"},
  };
  for (const auto& c : cases) {
    const auto r = SearchLines(c.deps, c.query, c.options);
    EXPECT_EQ(r.Query, c.query) << c.name;
    EXPECT_EQ(r.Matches, c.want) << c.name;
    // After a search the last match is current; with no match, Current stays 0.
    EXPECT_EQ(r.Current, c.want.empty() ? 0 : static_cast<int>(c.want.size()) - 1) << c.name;
    // The label is empty for an empty query and "No matches" when nothing is found, even without a
    // Lines callback. A bad pattern gives the error text, and otherwise the label is current/count
    // counted from 1.
    EXPECT_EQ(r.Label(), c.label) << c.name;
  }
}

// SearchLines keeps nothing between calls: each one calls Lines again, so the second search sees
// the new text, and reads counts exactly two calls.
TEST(FindSearchTest, ReadsTheLinesAgainAtEverySearch) {
  Lines text = {"one"};
  int reads = 0;
  FindStripDeps deps;
  deps.Lines = [&] {
    ++reads;
    return text;
  };
  EXPECT_EQ(SearchLines(deps, "two", {}).Count(), 0);
  text = {"one two", "two"};
  EXPECT_EQ(SearchLines(deps, "two", {}).Count(), 2);
  EXPECT_EQ(reads, 2);
}

// Only the sign of by matters: 7 moves one forward like 1, -9 moves one back, and 0 counts as
// forward (3 matches at 1 go to 2). At the ends it wraps: at 2 of 3, by 1 gives 0, and at 0, by -1
// gives 2. With no matches Current stays 0.
TEST(FindSearchTest, StepWrapsAndCountsOnlyTheSign) {
  struct Case {
    int count, current, by, want;
  };
  const Case cases[] = {
      {3, 2, 1, 0},   {3, 0, -1, 2}, {3, 1, 1, 2},  {3, 1, -1, 0}, {3, 1, 7, 2},
      {3, 1, -9, 0},  {3, 1, 0, 2},  {1, 0, 1, 0},  {1, 0, -1, 0}, {0, 0, 1, 0},
      {0, 0, -1, 0},  {17, 16, 1, 0}, {17, 0, -1, 16},
  };
  for (const auto& c : cases) {
    const auto got = StepResults(resultsOf(c.count, c.current), c.by);
    EXPECT_EQ(got.Current, c.want) << c.count << " matches, at " << c.current << ", by " << c.by;
    // Stepping never changes the number of matches.
    EXPECT_EQ(got.Count(), c.count);
  }
}

// In "one" mode the replaced match is the search's current one, the last, so in {"foo
// foo","x","Foo"} only "Foo" changes. In the window {0,2} to {2,1} only the foo at 0:4 fits, since
// "Foo" ends past column 1. A bad pattern returns the lines unchanged with Err set, and without
// Lines there are no lines to return.
TEST(FindSearchTest, RewriteLines) {
  struct Case {
    const char* name;
    FindStripDeps deps;
    const char* query;
    const char* replacement;
    FindOptions options;
    bool all;
    Lines want;
    int count;
    bool err;
  };
  const Lines text = {"foo foo", "x", "Foo"};
  const Case cases[] = {
      {"all, case ignored", over(text), "foo", "bar", {}, true, {"bar bar", "x", "bar"}, 3, false},
      {"all, case matched", over(text), "foo", "bar", kCase, true,
       {"bar bar", "x", "Foo"}, 2, false},
      {"one: the current (last) match", over(text), "foo", "bar", {}, false,
       {"foo foo", "x", "bar"}, 1, false},
      {"all in a window", over(text, {{0, 2}, {2, 1}}), "foo", "bar", {}, true,
       {"foo bar", "x", "Foo"}, 1, false},
      {"regular expression template", over({"ab-cd"}), "(\\w+)-(\\w+)", "${2}-$1",
       kRegex, true, {"cd-ab"}, 1, false},
      {"literal replacement keeps dollars", over({"ab"}), "ab", "$1", {}, true, {"$1"}, 1, false},
      {"bad pattern", over(text), "(", "x", kRegex, true, text, 0, true},
      {"no Lines callback", FindStripDeps{}, "foo", "bar", {}, true, {}, 0, false},
  };
  for (const auto& c : cases) {
    const auto last = SearchLines(c.deps, c.query, c.options);
    // A regex template swaps the groups, turning "ab-cd" into "cd-ab", while a literal search
    // keeps "$1" as plain text.
    const auto rw = RewriteLines(c.deps, c.query, c.replacement, c.options, last, c.all);
    EXPECT_EQ(rw.Lines, c.want) << c.name;
    EXPECT_EQ(rw.Count, c.count) << c.name;
    EXPECT_EQ(static_cast<bool>(rw.Err), c.err) << c.name;
  }
}

// The text does contain a match, yet a one-match rewrite whose Current does not index last's
// matches changes nothing. That covers an empty list, an index equal to the size and a negative
// index, and none of them sets an error.
TEST(FindSearchTest, RewriteOneWithoutACurrentMatchLeavesTheLines) {
  const Lines text = {"foo"};
  struct Case {
    const char* name;
    find::Results last;
  };
  const Case cases[] = {
      {"no results", find::Results{}},
      {"current past the end", resultsOf(1, 1)},
      {"current negative", resultsOf(1, -1)},
  };
  for (const auto& c : cases) {
    const auto rw = RewriteLines(over(text), "foo", "bar", {}, c.last, false);
    EXPECT_EQ(rw.Lines, text) << c.name;
    EXPECT_EQ(rw.Count, 0) << c.name;
    EXPECT_FALSE(rw.Err) << c.name;
  }
}

}  // namespace
}  // namespace lumelui::widgets
