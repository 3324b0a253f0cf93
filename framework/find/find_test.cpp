/*
 * Tests for the find package build searchers through NewWith and NewReplacer and compare match
 * lists, labels, errors and rewritten lines against worked expectations. Most cases make a fresh
 * searcher, so only the FinderTest cases depend on the one-entry pattern cache or on sharing a
 * searcher. The Find helper takes the three option flags and an optional window, fails the calling
 * test on any compile error, and hands back only the matches. The final test checks the detail
 * helpers for lower-casing and word characters directly.
 */
#include "framework/find/find.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/find/internal.h"

namespace lumelui::find {
namespace {

using ::testing::ElementsAre;
using Lines = std::vector<std::string>;

// Arguments follow NewWith's order (match_case, whole_word, regex); the default window is the zero
// range, which is not Bounded and so means the whole text.
std::vector<Match> Find(bool match_case, bool whole_word, bool regex, const Lines& lines,
                        std::string_view query, Range within = {}) {
  Results r = NewWith(match_case, whole_word, regex)->FindIn(lines, query, within);
  // Any compile error fails the calling test here, so the cases that expect bad patterns call
  // FindIn themselves instead of using this helper.
  EXPECT_FALSE(r.Err) << r.Err.Message();
  return r.Matches;
}

TEST(FindTest, EmptyQueryGivesNothingInEveryMode) {
  for (bool regex : {false, true}) {
    Results r = NewWith(false, false, regex)->FindIn(Lines{"abc", ""}, "");
    EXPECT_TRUE(r.Empty());
    EXPECT_FALSE(r.Err);
    EXPECT_EQ(r.Label(), "");
    // With no matches there is no last match to make current, so Current keeps its default of 0.
    EXPECT_EQ(r.Current, 0);
  }
}

TEST(FindTest, MatchCase) {
  Lines lines = {"log LOG", "Log lOg"};
  EXPECT_THAT(Find(false, false, false, lines, "Log"),
              ElementsAre(Match{0, 0, 3}, Match{0, 4, 3}, Match{1, 0, 3}, Match{1, 4, 3}));
  EXPECT_THAT(Find(true, false, false, lines, "Log"), ElementsAre(Match{1, 0, 3}));
  EXPECT_THAT(Find(false, false, true, lines, "Log"),
              ElementsAre(Match{0, 0, 3}, Match{0, 4, 3}, Match{1, 0, 3}, Match{1, 4, 3}));
  EXPECT_THAT(Find(true, false, true, lines, "Log"), ElementsAre(Match{1, 0, 3}));
}

// Case-blind literal search lower-cases each character on its own (simple Unicode lower case),
// so columns never shift; columns count characters, not bytes.
TEST(FindTest, LiteralUnicodeCaseAndColumns) {
  struct Case {
    std::string line, query;
    std::vector<Match> want;
  };
  // Columns count characters, not bytes: "héllo " is six characters but seven bytes, so WÖRLD
  // starts at column 6, and テキ starts at column 3 after three CJK characters that take nine bytes.
  const Case cases[] = {
      {"ÉCOLE école", "école", {{0, 0, 5}, {0, 6, 5}}},
      {"ΟΔΟΣ οδοσ", "οδοσ", {{0, 0, 4}, {0, 5, 4}}},
      {"\u212A kelvin", "k", {{0, 0, 1}, {0, 2, 1}}},  // KELVIN SIGN lowers to k
      {"\u0130stanbul", "istanbul", {{0, 0, 8}}},      // dotted capital I lowers to i alone
      {"STRASSE", "straße", {}},                      // no multi-character mappings
      {"\U00010400x", "\U00010428X", {{0, 0, 2}}},     // outside the BMP
      {"日本語テキスト", "テキ", {{0, 3, 2}}},
      {"héllo wörld", "WÖRLD", {{0, 6, 5}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Find(false, false, false, {c.line}, c.query), c.want) << c.line << " / " << c.query;
  }
  // Match case keeps them apart.
  EXPECT_TRUE(Find(true, false, false, {"ÉCOLE"}, "école").empty());
}

TEST(FindTest, LiteralHitsDoNotOverlap) {
  // After a hit the scan resumes at its end, so "aaaa" gives columns 0 and 2 rather than 0, 1 and
  // 2, and the fifth a in "aaaaa" is too short to start another hit.
  EXPECT_THAT(Find(true, false, false, {"aaaa"}, "aa"), ElementsAre(Match{0, 0, 2}, Match{0, 2, 2}));
  EXPECT_THAT(Find(true, false, false, {"aaaaa"}, "aa"), ElementsAre(Match{0, 0, 2}, Match{0, 2, 2}));
  // A query longer than the line simply gives no hit.
  EXPECT_TRUE(Find(true, false, false, {"ab"}, "abc").empty());
  // Regular-expression characters are plain text in literal mode.
  EXPECT_THAT(Find(true, false, false, {"f(x) = a.*b"}, ".*"), ElementsAre(Match{0, 8, 2}));
  EXPECT_THAT(Find(true, false, false, {"a(b"}, "("), ElementsAre(Match{0, 1, 1}));
}

TEST(FindTest, WholeWordEdges) {
  // In "cat concat cat_x cat." the hit inside "concat" has a letter before it and the one in
  // "cat_x" has '_' after it; the final "cat" at column 17 is followed by '.', so it is kept.
  EXPECT_THAT(Find(true, true, false, {"cat concat cat_x cat."}, "cat"),
              ElementsAre(Match{0, 0, 3}, Match{0, 17, 3}));
  EXPECT_THAT(Find(true, true, true, {"cat concat cat_x cat."}, "cat"),
              ElementsAre(Match{0, 0, 3}, Match{0, 17, 3}));
  struct Case {
    std::string line;
    bool found;
  };
  // Letters and decimal digits of any script count as word characters, so é, 日 and the
  // Arabic-Indic digit block a hit; the superscript two, the no-break space and the ideographic
  // space do not.
  const Case cases[] = {
      {"cat", true},         {"-cat-", true},     {"(cat)", true},   {"écat", false},
      {"caté", false},       {"日cat", false},    {"cat٣", false},   {"1cat", false},
      {"_cat", false},       {"cat\u00B2", true},  // superscript two is not a decimal digit
      {"\u00A0cat\u3000", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!Find(true, true, false, {c.line}, "cat").empty(), c.found) << c.line;
  }
  // A query that is not itself a word still needs non-word neighbours.
  EXPECT_THAT(Find(true, true, false, {"a-b a-bc"}, "a-b"), ElementsAre(Match{0, 0, 3}));
}

TEST(FindTest, WholeWordLooksPastTheWindow) {
  // The window starts inside "xcat": the x before the hit still counts.
  EXPECT_TRUE(Find(true, true, false, {"xcat cat"}, "cat", Range{{0, 1}, {0, 4}}).empty());
  // Widening the window to column 8 adds the free-standing cat at column 5, while the hit at
  // column 1 stays blocked by the x at column 0, which lies outside the window.
  EXPECT_THAT(Find(true, true, false, {"xcat cat"}, "cat", Range{{0, 1}, {0, 8}}),
              ElementsAre(Match{0, 5, 3}));
}

TEST(FindTest, Windows) {
  Lines lines = {"foo", "foo", "abcdfoo foo", "foo foo foo", "foo foo", "foo"};
  Range r{{2, 5}, {4, 3}};
  for (bool regex : {false, true}) {
    // Line 2: the hit at column 4 starts before the window; line 3 is searched whole; line 4
    // ends at column 3.
    EXPECT_THAT(Find(true, false, regex, lines, "foo", r),
                ElementsAre(Match{2, 8, 3}, Match{3, 0, 3}, Match{3, 4, 3}, Match{3, 8, 3},
                            Match{4, 0, 3}))
        << regex;
  }
  // A hit that would run past the window's end is not found.
  EXPECT_TRUE(Find(true, false, false, {"foo"}, "foo", Range{{0, 0}, {0, 2}}).empty());
  // Columns are clamped to the line.
  EXPECT_THAT(Find(true, false, false, {"foo", "foo"}, "foo", Range{{0, -4}, {1, 99}}),
              ElementsAre(Match{0, 0, 3}, Match{1, 0, 3}));
  EXPECT_TRUE(Find(true, false, false, {"foo", "foo"}, "foo", Range{{0, 9}, {1, 0}}).empty());
  // A range that does not end after its start means the whole text.
  for (Range whole : {Range{}, Range{{1, 2}, {1, 2}}, Range{{3, 0}, {1, 0}}}) {
    // None of these three ranges is Bounded, so every foo in lines is counted: 1+1+2+3+2+1 = 10.
    EXPECT_EQ(Find(true, false, false, lines, "foo", whole).size(), 10u);
  }
}

TEST(FindTest, RegexScan) {
  struct Case {
    std::string line, query;
    bool match_case;
    std::vector<Match> want;
  };
  // In "baaac", a* first matches empty at column 0, and that empty match is dropped; the scan then
  // finds "aaa" at column 1. In the same way, b* in "abc" gives only the b at column 1.
  const Case cases[] = {
      {"abc", "x*", true, {}},  // empty matches are dropped
      {"baaac", "a*", true, {{0, 1, 3}}},
      {"abc", "b*", true, {{0, 1, 1}}},
      {"aaa", "^a", true, {{0, 0, 1}}},  // ^ holds only at the start, not at each retry
      {"αβγ foo", "f(o+)", true, {{0, 4, 3}}},
      {"ab ab", "(a)(b)", true, {{0, 0, 2}, {0, 3, 2}}},
      {"ab abc", "ab|abc", true, {{0, 0, 2}, {0, 3, 2}}},  // leftmost-first, not longest
      {"ΣΑΣ σας", "σας", false, {{0, 0, 3}, {0, 4, 3}}},     // RE2 case folding
      {"ΣΑΣ σας", "σας", true, {{0, 4, 3}}},
      {"x1 y22 z", "\\pL\\d+", true, {{0, 0, 2}, {0, 3, 3}}},
      {"word wordy", "\\bword\\b", true, {{0, 0, 4}}},
  };
  // Whole word is off throughout, so only the regular expression itself decides each hit.
  for (const auto& c : cases) {
    EXPECT_EQ(Find(c.match_case, false, true, {c.line}, c.query), c.want)
        << c.line << " / " << c.query;
  }
}

TEST(FindTest, RegexHitsCoverWholeCharacters) {
  // \C matches one byte: inside a multi-byte character it is no hit, so neither the columns nor
  // a replacement can split the character.
  EXPECT_THAT(Find(true, false, true, {"aé日b"}, "\\C"), ElementsAre(Match{0, 0, 1}, Match{0, 3, 1}));
  // "a\C" would end in the middle of é, so it is dropped; "a\C\C" takes both bytes of é and
  // becomes a two-character hit.
  EXPECT_THAT(Find(true, false, true, {"aé"}, "a\\C"), ElementsAre());
  EXPECT_THAT(Find(true, false, true, {"aé"}, "a\\C\\C"), ElementsAre(Match{0, 0, 2}));
  // Only the hits that cover whole characters are rewritten, which gives a count of 2; the bytes
  // of é and 日 are left untouched.
  Rewrite w = NewReplacer(true, false, true)->ReplaceAllIn(Lines{"aé日b"}, "\\C", "<$0>");
  EXPECT_THAT(w.Lines, ElementsAre("<a>é日<b>"));
  EXPECT_EQ(w.Count, 2);
}

TEST(FindTest, RegexAnchorsMatchAtWindowEdges) {
  // The window starts at column 3, so ^ holds there even though the line itself starts earlier.
  EXPECT_THAT(Find(true, false, true, {"abcabc"}, "^abc", Range{{0, 3}, {0, 6}}),
              ElementsAre(Match{0, 3, 3}));
  // In the same way, $ holds at the window's end column 3 rather than at the end of the line.
  EXPECT_THAT(Find(true, false, true, {"abcabc"}, "abc$", Range{{0, 0}, {0, 3}}),
              ElementsAre(Match{0, 0, 3}));
  // The same with wide characters before the window: columns stay character columns.
  EXPECT_THAT(Find(true, false, true, {"αβγabc日本"}, "^abc", Range{{0, 3}, {0, 8}}),
              ElementsAre(Match{0, 3, 3}));
  EXPECT_THAT(Find(true, false, true, {"αβγabc日本"}, "本$", Range{{0, 3}, {0, 8}}),
              ElementsAre(Match{0, 7, 1}));
  // Characters 0 to 4 are "αβ ab", so the window from column 5 leaves out the first "ab" and swaps
  // only the one at column 9.
  Rewrite w = NewReplacer(true, false, true)
                  ->ReplaceAllIn(Lines{"αβ ab αβ ab"}, "(a)(b)", "$2$1", Range{{0, 5}, {0, 11}});
  EXPECT_THAT(w.Lines, ElementsAre("αβ ab αβ ba"));
}

TEST(FindTest, RegexHitsPerLineAreCapped) {
  auto got = Find(true, false, true, {std::string(1500, 'a'), "aa"}, "a");
  ASSERT_EQ(got.size(), 1002u);
  EXPECT_EQ(got[999], (Match{0, 999, 1}));
  EXPECT_EQ(got[1000], (Match{1, 0, 1}));
}

TEST(FindTest, InvalidBytesCountAsOneCharacterEach) {
  // Two invalid bytes and a space put the first foo at column 3; in "caf\xc3 foo" the lone byte is
  // the fourth character, so the space is column 4 and foo starts at column 5.
  Lines lines = {"\xff\xfe foo", "caf\xc3 foo"};
  for (bool regex : {false, true}) {
    EXPECT_THAT(Find(true, false, regex, lines, "foo"), ElementsAre(Match{0, 3, 3}, Match{1, 5, 3}))
        << regex;
  }
}

TEST(FindTest, BadPatternLabels) {
  struct Case {
    std::string query, label;
  };
  const Case cases[] = {
      {"(", "Bad pattern: missing closing )"},
      {"a)", "Bad pattern: unexpected )"},
      {"[a", "Bad pattern: missing closing ]"},
      {"[z-a]", "Bad pattern: invalid character class range"},
      {"*", "Bad pattern: missing argument to repetition operator"},
      {"a**", "Bad pattern: invalid nested repetition operator"},
      {"a{1001}", "Bad pattern: invalid repeat count"},
      {"ab\\", "Bad pattern: trailing backslash at end of expression"},
      {"\\q", "Bad pattern: invalid escape sequence"},
      {"(?z)", "Bad pattern: invalid or unsupported Perl syntax"},
      {"(?P<a-b>x)", "Bad pattern: invalid named capture"},
      {"\xff", "Bad pattern: invalid UTF-8"},
      {std::string(1025, 'a'), "Bad pattern: too long"},
  };
  for (bool match_case : {false, true}) {
    for (const auto& c : cases) {
      // Each case runs in both case modes on the same text, and Query must come back exactly as
      // given even when the query fails.
      Results r = NewWith(match_case, false, true)->FindIn(Lines{"a(b)"}, c.query);
      EXPECT_TRUE(errors::Is(r.Err, ErrBadPattern)) << c.query;
      EXPECT_EQ(r.Label(), c.label) << c.query;
      EXPECT_TRUE(r.Empty());
      EXPECT_EQ(r.Query, c.query);
    }
  }
  // 1024 bytes is still accepted.
  Results r = NewWith(true, false, true)->FindIn(Lines{std::string(1100, 'a')}, std::string(1024, 'a'));
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(r.Count(), 1);
  // Every too-long query gives the one same error.
  Results a = NewWith(true, false, true)->FindIn(Lines{}, std::string(2000, 'x'));
  Results b = NewWith(false, false, true)->FindIn(Lines{}, std::string(1025, 'y'));
  // Compile errors for equal queries can differ as values (see the caching test), but every
  // too-long query gets one shared error value, whatever the query and options.
  EXPECT_TRUE(a.Err == b.Err);
  EXPECT_EQ(a.Err.Message(), "bad pattern: too long");
}

TEST(FindTest, HostilePatternsAreRefusedOrBounded) {
  // Nested repeats and huge classes are refused by size, never explode.
  Results r = NewWith(true, false, true)->FindIn(Lines{"aaaa"}, "((a{100}){100}){100}");
  EXPECT_TRUE(errors::Is(r.Err, ErrBadPattern));
  std::string deep(500, '(');
  deep += std::string(500, ')');
  r = NewWith(true, false, true)->FindIn(Lines{"x"}, deep);
  EXPECT_TRUE(r.Empty());  // only empty matches, all dropped (or refused)
  // Catastrophic-backtracking shapes run in linear time.
  r = NewWith(true, false, true)->FindIn(Lines{std::string(5000, 'a') + "b"}, "(a+)+$");
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(r.Count(), 0);
}

TEST(ResultsTest, LabelAndStepping) {
  // Seventeen one-character lines give one hit per line; Current starts on the last hit, and the
  // label numbers matches from 1.
  Lines lines(17, "x");
  Results r = NewWith(true, false, false)->FindIn(lines, "x");
  ASSERT_EQ(r.Count(), 17);
  EXPECT_EQ(r.Current, 16);
  EXPECT_EQ(r.Label(), "17/17");
  Results next = r.Next();
  // Next from the last match wraps to the first, shown as "1/17".
  EXPECT_EQ(next.Label(), "1/17");
  EXPECT_EQ(next.Prev().Label(), "17/17");
  EXPECT_EQ(r.Prev().Label(), "16/17");
  EXPECT_EQ(r.Label(), "17/17");  // stepping returns copies
  EXPECT_EQ(r.At(r.Current), (Match{16, 0, 1}));
  EXPECT_EQ(next.At(next.Current), (Match{0, 0, 1}));
  // At returns nothing outside 0 <= i < Count().
  EXPECT_FALSE(r.At(-1));
  EXPECT_FALSE(r.At(17));

  Results none = NewWith(true, false, false)->FindIn(lines, "y");
  EXPECT_EQ(none.Label(), "No matches");
  EXPECT_TRUE(none.Empty());
  EXPECT_EQ(none.Current, 0);
  // With no matches, stepping in either direction leaves Current at 0.
  EXPECT_EQ(none.Next().Current, 0);
  EXPECT_EQ(none.Prev().Current, 0);
  EXPECT_FALSE(none.At(0));

  Results one = NewWith(true, false, false)->FindIn(Lines{"x"}, "x");
  // A single match wraps onto itself both ways.
  EXPECT_EQ(one.Next().Label(), "1/1");
  EXPECT_EQ(one.Prev().Label(), "1/1");
}

TEST(ReplaceTest, LiteralAndTemplates) {
  Rewrite w = NewReplacer(true, false, false)->ReplaceAllIn(Lines{"foo foo", "x"}, "foo", "bar");
  EXPECT_FALSE(w.Err);
  EXPECT_THAT(w.Lines, ElementsAre("bar bar", "x"));
  EXPECT_EQ(w.Count, 2);

  struct Case {
    std::string line, query, tmpl, want;
  };
  // A name after $ runs as far as word characters go, so "$1x" names a group "1x" that does not
  // exist, and a missing group or a group that took no part gives empty text. A $ that starts no
  // valid reference, as in "cost $", "${1" and "$-", is kept as it stands.
  const Case cases[] = {
      {"ab-cd", "(\\w+)-(\\w+)", "${2}-$1", "cd-ab"},
      {"ab-cd", "(\\w+)-(\\w+)", "$$1", "$1"},
      {"ab-cd", "(\\w+)-(\\w+)", "$1x", ""},  // the group named "1x" does not exist
      {"ab-cd", "(\\w+)-(\\w+)", "${1}x", "abx"},
      {"ab-cd", "(\\w+)-(\\w+)", "$0!", "ab-cd!"},
      {"ab-cd", "(\\w+)-(\\w+)", "$9", ""},
      {"ab-cd", "(\\w+)-(\\w+)", "$01", ""},  // leading zero: a name, not a number
      {"ab-cd", "(\\w+)-(\\w+)", "cost $", "cost $"},
      {"ab-cd", "(\\w+)-(\\w+)", "${1", "${1"},
      {"ab-cd", "(\\w+)-(\\w+)", "$-$}", "$-$}"},
      {"ab-cd", "(?P<first>\\w+)-(?P<last>\\w+)", "$last.${first}", "cd.ab"},
      {"b", "(a)|(b)", "[$1|$2]", "[|b]"},  // a group that took no part is empty
      {"x=1, y=22", "(\\w)=(\\d+)", "$2:$1", "1:x, 22:y"},
      {"αβ-γδ", "(\\pL+)-(\\pL+)", "$2-$1", "γδ-αβ"},
  };
  for (const auto& c : cases) {
    Rewrite r = NewReplacer(true, false, true)->ReplaceAllIn(Lines{c.line}, c.query, c.tmpl);
    // ASSERT stops at the first case whose query fails, because its Lines would then be
    // meaningless.
    ASSERT_FALSE(r.Err) << c.query;
    EXPECT_THAT(r.Lines, ElementsAre(c.want)) << c.query << " with " << c.tmpl;
  }
  // In literal mode the replacement is inserted as it stands.
  w = NewReplacer(true, false, false)->ReplaceAllIn(Lines{"a.b"}, ".", "$1$$");
  EXPECT_THAT(w.Lines, ElementsAre("a$1$$b"));
}

TEST(ReplaceTest, KeepsTheRestOfEachLine) {
  // Case-blind: the hits are found on lower-cased text but the line keeps its own case.
  Rewrite w = NewReplacer(false, false, false)
                  ->ReplaceAllIn(Lines{"Log LOG catalog", "none", "ÉCOLE"}, "log", "x");
  // The hits are found case-blind, but text outside them keeps its case: the "log" inside
  // "catalog" gives "catax", and "ÉCOLE" holds no hit. Count is 3.
  EXPECT_THAT(w.Lines, ElementsAre("x x catax", "none", "ÉCOLE"));
  EXPECT_EQ(w.Count, 3);
  // Whole word.
  w = NewReplacer(true, true, false)->ReplaceAllIn(Lines{"cat concat cat_x cat."}, "cat", "dog");
  EXPECT_THAT(w.Lines, ElementsAre("dog concat cat_x dog."));
  EXPECT_EQ(w.Count, 2);
  // Bytes that are not UTF-8 survive outside the hits.
  for (bool regex : {false, true}) {
    w = NewReplacer(true, false, regex)->ReplaceAllIn(Lines{"\xff foo \xfe"}, "foo", "bar");
    EXPECT_THAT(w.Lines, ElementsAre("\xff bar \xfe")) << regex;
  }
  // Replacements that change the byte length.
  w = NewReplacer(true, false, false)->ReplaceAllIn(Lines{"αβ a αβ a"}, "a", "ωωω");
  // Each one-byte hit becomes six bytes, yet the second hit still lands on the right a, so later
  // hits are not thrown off by earlier replacements.
  EXPECT_THAT(w.Lines, ElementsAre("αβ ωωω αβ ωωω"));
}

TEST(ReplaceTest, Window) {
  Lines lines = {"foo foo", "foo foo", "foo foo"};
  Rewrite w = NewReplacer(true, false, false)
                  ->ReplaceAllIn(lines, "foo", "X", Range{{0, 2}, {2, 3}});
  EXPECT_THAT(w.Lines, ElementsAre("foo X", "X X", "X foo"));
  EXPECT_EQ(w.Count, 4);
}

TEST(ReplaceTest, ReplaceOne) {
  Lines lines = {"foo foo", "foo"};
  for (bool regex : {false, true}) {
    auto f = NewReplacer(true, false, regex);
    Rewrite w = f->ReplaceOne(lines, "foo", "bar", Match{0, 4, 3});
    EXPECT_THAT(w.Lines, ElementsAre("foo bar", "foo"));
    EXPECT_EQ(w.Count, 1);
    // A match that no hit starts at replaces nothing.
    w = f->ReplaceOne(lines, "foo", "bar", Match{0, 1, 3});
    EXPECT_THAT(w.Lines, ElementsAre("foo foo", "foo"));
    EXPECT_EQ(w.Count, 0);
    // A line past the end of the text gives a count of 0 rather than an error.
    w = f->ReplaceOne(lines, "foo", "bar", Match{7, 0, 3});
    EXPECT_EQ(w.Count, 0);
  }
  // With a template.
  Rewrite w = NewReplacer(true, false, true)->ReplaceOne(Lines{"a1 b2"}, "(\\w)(\\d)", "$2$1", Match{0, 3, 2});
  // The hit "b2" starts at column 3, and "$2$1" swaps its two groups to give "2b".
  EXPECT_THAT(w.Lines, ElementsAre("a1 2b"));
}

TEST(ReplaceTest, ErrorsAndEmptyQueryLeaveLinesAlone) {
  Lines lines = {"a(b", "c"};
  Rewrite w = NewReplacer(true, false, true)->ReplaceAllIn(lines, "(", "x");
  EXPECT_TRUE(errors::Is(w.Err, ErrBadPattern));
  // A failing query returns the lines as given together with the error, and an empty query returns
  // them with no error; in both cases Count is 0.
  EXPECT_EQ(w.Lines, lines);
  EXPECT_EQ(w.Count, 0);
  w = NewReplacer(true, false, true)->ReplaceAllIn(lines, "", "x");
  EXPECT_FALSE(w.Err);
  EXPECT_EQ(w.Lines, lines);
  EXPECT_EQ(w.Count, 0);
}

TEST(FinderTest, CachesTheLastPatternIncludingFailures) {
  auto f = NewWith(true, false, true);
  Results a = f->FindIn(Lines{"x"}, "(");
  Results b = f->FindIn(Lines{"x"}, "(");
  EXPECT_TRUE(a.Err == b.Err);  // the same error value: not compiled again
  // The result is not used: this search only puts "x" into the one-entry cache in place of "(".
  f->FindIn(Lines{"x"}, "x");
  Results c = f->FindIn(Lines{"x"}, "(");
  EXPECT_FALSE(a.Err == c.Err);  // a one-entry cache: "x" replaced it
  EXPECT_EQ(a.Err.Message(), c.Err.Message());
}

TEST(FinderTest, OneSearcherFromManyThreads) {
  auto f = NewWith(false, false, true);
  Lines lines = {"alpha beta", "gamma ALPHA", "beta"};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread switches between two queries, so the one cached pattern keeps changing while
    // other threads are using it; wrong is atomic because all four threads write to it.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        bool alpha = (i + t) % 2 == 0;
        Results r = f->FindIn(lines, alpha ? "alpha" : "b.ta");
        // Case-blind search finds ALPHA too, and "b.ta" is a regular expression that matches
        // "beta".
        std::vector<Match> want = alpha ? std::vector<Match>{{0, 0, 5}, {1, 6, 5}}
                                        : std::vector<Match>{{0, 6, 4}, {2, 0, 4}};
        if (r.Matches != want || r.Err) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(UnicodeTest, LowerAndWordCharacters) {
  struct Lower {
    char32_t in, out;
  };
  // Lower-casing maps each code point to at most one code point: Σ becomes σ, final sigma and ß
  // stay as they are, the capital sharp s lowers to ß, and a character outside the BMP maps to its
  // lower-case form there; emoji and the largest code point are unchanged.
  const Lower lower[] = {{U'A', U'a'},         {U'z', U'z'},         {U'1', U'1'},
                         {U'Σ', U'σ'},         {U'ς', U'ς'},         {0x0130, U'i'},
                         {0x212A, U'k'},       {0x1E9E, U'ß'},       {U'ß', U'ß'},
                         {0x10400, 0x10428},   {0x1F600, 0x1F600},  {0x10FFFF, 0x10FFFF}};
  for (const auto& c : lower) {
    EXPECT_EQ(static_cast<uint32_t>(detail::ToLower(c.in)), static_cast<uint32_t>(c.out))
        << std::hex << static_cast<uint32_t>(c.in);
  }
  for (char32_t r : {U'_', U'a', U'Z', U'0', U'é', U'日', U'٣', U'ß', char32_t(0x20000)}) {
    EXPECT_TRUE(detail::IsWordRune(r)) << std::hex << static_cast<uint32_t>(r);
  }
  // Combining marks, symbols, the replacement character and a value above the Unicode range are
  // not word characters.
  for (char32_t r : {U'-', U' ', U'.', char32_t(0x0301), U'²', U'€', char32_t(0x1F600),
                     char32_t(0xFFFD), char32_t(0x110000)}) {
    EXPECT_FALSE(detail::IsWordRune(r)) << std::hex << static_cast<uint32_t>(r);
  }
}

}  // namespace
}  // namespace lumelui::find
