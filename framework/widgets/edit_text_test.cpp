#include "framework/widgets/edit_text.h"

#include <string>

#include <gtest/gtest.h>

namespace lumelui::widgets::detail {
namespace {

// "é" is two bytes, "€" three, "😀" four; "\xff" is an invalid byte, one character of its own.
constexpr std::string_view kMixed = "a\xc3\xa9\xe2\x82\xac\xff\xf0\x9f\x98\x80z";  // 6 characters

TEST(TextCursor, ClampsEveryUse) {
  TextCursor c{.Caret = 9, .Anchor = -3};
  EXPECT_EQ(c.Range(5), std::make_pair(0, 5));
  c.Extend(2, 5);
  EXPECT_EQ(c, (TextCursor{.Caret = 2, .Anchor = 0}));
  c.Place(7, 5);
  EXPECT_EQ(c, (TextCursor{.Caret = 5, .Anchor = 5}));
  EXPECT_TRUE(c.Empty(5));
  // A cursor left beyond the end of a shorter text selects nothing there.
  c = {.Caret = 8, .Anchor = 6};
  EXPECT_TRUE(c.Empty(3));
  c.SelectAll(4);
  EXPECT_EQ(c, (TextCursor{.Caret = 4, .Anchor = 0}));
}

TEST(TextModel, CountsAndSlicesWholeCharacters) {
  EXPECT_EQ(CharCount(kMixed), 6);
  EXPECT_EQ(CharCount(""), 0);
  EXPECT_EQ(CharCount("\xe2\x82"), 2);  // a truncated sequence is two invalid bytes
  struct Case {
    int lo, hi;
    std::string_view want;
  };
  const Case cases[] = {
      {0, 1, "a"},
      {1, 2, "\xc3\xa9"},
      {2, 3, "\xe2\x82\xac"},
      {3, 4, "\xff"},
      {4, 5, "\xf0\x9f\x98\x80"},
      {3, 6, "\xff\xf0\x9f\x98\x80z"},
      {-4, 1, "a"},
      {5, 99, "z"},
      {4, 2, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SliceChars(kMixed, c.lo, c.hi), c.want) << c.lo << ".." << c.hi;
  }
}

TEST(TextModel, Splice) {
  struct Case {
    std::string_view s;
    int lo, hi;
    std::string_view inserted, want;
  };
  const Case cases[] = {
      {"hello", 1, 4, "X", "hXo"},
      {"hello", 5, 5, "!", "hello!"},
      {"hello", -2, 1, "J", "Jello"},
      {"hello", 3, 1, "-", "hel-lo"},  // hi below lo becomes lo: a plain insertion
      {"hello", 2, 99, "", "he"},
      {kMixed, 1, 3, "e", "ae\xff\xf0\x9f\x98\x80z"},
      // Text beside an invalid byte keeps the byte as it was.
      {kMixed, 4, 5, "\xc3\xa9", "a\xc3\xa9\xe2\x82\xac\xff\xc3\xa9z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpliceChars(c.s, c.lo, c.hi, c.inserted), c.want)
        << testing::PrintToString(c.s) << " " << c.lo << ".." << c.hi;
  }
}

TEST(TextModel, DeleteAround) {
  struct Case {
    std::string_view s;
    int caret, anchor, direction;
    std::string_view want;
    int wantCaret;
    bool deleted;
  };
  const Case cases[] = {
      {"hello", 3, 3, -1, "helo", 2, true},
      {"hello", 3, 3, +1, "helo", 3, true},
      {"hello", 0, 0, -1, "hello", 0, false},  // BackSpace at the start
      {"hello", 5, 5, +1, "hello", 5, false},  // Delete at the end
      {"hello", 2, 2, 0, "hello", 2, false},   // a cut without a selection
      {"hello", 4, 1, -1, "ho", 1, true},      // a selection goes whole, whatever the direction
      {"hello", 1, 4, +1, "ho", 1, true},
      {"hello", 1, 4, 0, "ho", 1, true},
      {"", 0, 0, -1, "", 0, false},
      {kMixed, 5, 5, -1, "a\xc3\xa9\xe2\x82\xac\xffz", 4, true},  // all four bytes of the emoji
      {kMixed, 4, 4, -1, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z", 3, true},  // the invalid byte
      {kMixed, 2, 2, +1, "a\xc3\xa9\xff\xf0\x9f\x98\x80z", 2, true},
      {"hello", 9, 9, -1, "hell", 4, true},  // a caret beyond the end counts from the end
  };
  for (const auto& c : cases) {
    const Deletion d = DeleteAround(c.s, c.caret, c.anchor, c.direction);
    const std::string where = testing::PrintToString(c.s) + " caret " + std::to_string(c.caret) +
                              " anchor " + std::to_string(c.anchor) + " direction " +
                              std::to_string(c.direction);
    EXPECT_EQ(d.Text, c.want) << where;
    EXPECT_EQ(d.Caret, c.wantCaret) << where;
    EXPECT_EQ(d.Deleted, c.deleted) << where;
  }
}

TEST(TextModel, TypableText) {
  struct Case {
    std::string_view s;
    bool newlines, tabs;
    std::string_view want;
  };
  const Case cases[] = {
      {"plain text", false, false, "plain text"},
      {"one\ntwo\tthree", false, false, "onetwothree"},
      {"one\ntwo\tthree", true, false, "one\ntwothree"},
      {"one\ntwo\tthree", false, true, "onetwo\tthree"},
      {"\r\x1b[A\x7f\x01", false, false, "[A"},  // C0 controls and DEL
      {"a\xc2\x85" "b\xc2\x9f" "c\xc2\xa0" "d", false, false, "abc\xc2\xa0" "d"},  // C1, not NBSP
      {"x\xff\xfe" "y\xef\xbf\xbd" "z", false, false, "xyz"},  // invalid bytes and U+FFFD
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", false, false, "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"  spaced  ", false, false, "  spaced  "},  // no trimming
      {"e\xcc\x81", false, false, "e\xcc\x81"},    // no normalisation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TypableText(c.s, c.newlines, c.tabs), c.want) << testing::PrintToString(c.s);
  }
}

TEST(TextModel, DisplayableShowsInvalidBytesAsReplacement) {
  EXPECT_EQ(Displayable("abc"), "abc");
  EXPECT_EQ(Displayable("a\xff" "b\xe2\x82"), "a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(CharCount(Displayable(kMixed)), CharCount(kMixed));
}

TEST(TextModel, ColumnAt) {
  // Scale 2: every character advances 12 pixels, its ink 10 wide; "ab" measures 22.
  const text::FacePtr face = text::NewBitmapFace(2);
  struct Case {
    int x, want;
  };
  const Case cases[] = {
      {-5, 0}, {0, 0}, {9, 0}, {10, 1}, {11, 1}, {21, 1}, {22, 2}, {33, 2}, {34, 3}, {500, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(ColumnAt(face.get(), "abc", c.x), c.want) << c.x;
  EXPECT_EQ(ColumnAt(face.get(), "", 40), 0);
  EXPECT_EQ(ColumnAt(nullptr, "abc", 0), 3);
  EXPECT_EQ(ColumnAt(nullptr, "abc", -1), 0);
}

TEST(TextModel, TruncateEndAgreesWithTruncate) {
  const text::FacePtr face = text::NewBitmapFace(2);
  const std::string texts[] = {"", "a", "abcdefghij", "caf\xc3\xa9 au lait", "x\xffy\xe2\x82z"};
  for (const auto& s : texts) {
    for (int max = -3; max <= 140; ++max) {
      EXPECT_EQ(TruncateEnd(face.get(), s, max), text::Truncate(face, s, max))
          << testing::PrintToString(s) << " in " << max;
    }
  }
  EXPECT_EQ(TruncateEnd(nullptr, "abc", 0), "abc");
}

}  // namespace
}  // namespace lumelui::widgets::detail
