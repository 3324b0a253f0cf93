#include "framework/base/format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/base/utf8.h"

namespace lumelui::base {
namespace {

TEST(Quote, GoRules) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                 // truncated sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},   // encoded surrogate
      {"\xc2\x85", R"("\u0085")"},             // C1 control
      {"\xe2\x80\x8b", R"("\u200b")"},         // zero-width space (format)
      {"\xc2\xa0", R"("\u00a0")"},             // no-break space is not printed as is
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"}, // language tag
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

// Quote's escapes inside a line of a message: every control character, a backslash and bytes that are
// not UTF-8 escaped; quotes and printable characters as they are.
TEST(Escape, QuotesEscapesWithoutTheQuotes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {":99\nsecond line", R"(:99\nsecond line)"},
      {"a\"b\\c", R"(a"b\\c)"},
      {"bad \x1b[31mred\x1b[0m\r", R"(bad \x1b[31mred\x1b[0m\r)"},
      {"caf\xc3\xa9 \xff\xc2\x85", "caf\xc3\xa9 \\xff\\u0085"},
  };
  for (const auto& c : cases) EXPECT_EQ(Escape(c.in), c.want) << c.want;
}

TEST(FormatList, BlanksInsideBrackets) {
  EXPECT_EQ(FormatList(std::vector<std::string>{"x11", "wayland", "auto"}), "[x11 wayland auto]");
  EXPECT_EQ(FormatList(std::vector<int>{}), "[]");
  EXPECT_EQ(FormatList(std::vector<int>{1, 2}), "[1 2]");
}

TEST(Utf8, DecodeValidAndInvalid) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t size;
  } cases[] = {
      {"A", U'A', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xc0\xaf", 0xFFFD, 1},          // overlong
      {"\xe0\x80\xaf", 0xFFFD, 1},      // overlong
      {"\xf4\x90\x80\x80", 0xFFFD, 1},  // above U+10FFFF
      {"\x80", 0xFFFD, 1},
      {"\xe2\x82", 0xFFFD, 1},
      {"", 0xFFFD, 0},
  };
  for (const auto& c : cases) {
    size_t n = 99;
    EXPECT_EQ(DecodeRune(c.in, &n), c.rune) << Quote(c.in);
    EXPECT_EQ(n, c.size) << Quote(c.in);
  }
  EXPECT_EQ(ToRunes("a\xffz"), (std::u32string{U'a', 0xFFFD, U'z'}));
  EXPECT_EQ(FromRunes(U"\U0001F600x"), "\xf0\x9f\x98\x80x");
  EXPECT_EQ(EncodeRune(0xD800), "\xef\xbf\xbd");
  EXPECT_EQ(RuneCount("h\xc3\xa9\xff"), 3u);
  EXPECT_TRUE(ValidUTF8("h\xc3\xa9"));
  EXPECT_FALSE(ValidUTF8("h\xc3"));
}

TEST(Utf8, TrimSpaceUsesUnicodeWhiteSpace) {
  EXPECT_EQ(TrimSpace(" \t\n x y \r\v\f"), "x y");
  EXPECT_EQ(TrimSpace("\xe3\x80\x80wide\xc2\xa0"), "wide");  // U+3000 and U+00A0
  EXPECT_EQ(TrimSpace("\xe2\x80\x8bzw"), "\xe2\x80\x8bzw");   // U+200B is not White_Space
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
}

TEST(Utf8, CutPointKeepsWholeCharacters) {
  struct Case {
    std::string_view in;
    size_t limit;
    size_t want;
  };
  const Case cases[] = {
      {"abc", 10, 3},                          // shorter than the limit
      {"abc", 2, 2},                           // ASCII cuts anywhere
      {"a\xc3\xa9z", 2, 1},                    // inside a 2-byte character
      {"a\xc3\xa9z", 3, 3},                    // just after it
      {"\xe2\x9c\x93\xe2\x9c\x93", 4, 3},      // one byte into the second 3-byte character
      {"\xe2\x9c\x93\xe2\x9c\x93", 5, 3},      // two bytes into it
      {"x\xf0\x9f\x98\x80", 4, 1},             // three bytes into a 4-byte character
      {"x\xf0\x9f\x98\x80", 5, 5},             // the whole of it
      {"ab\xe2\x9c", 100, 2},                  // a character the text itself ends inside
      {"a\xff\xfe", 2, 2},                      // invalid bytes stand alone
      {"a\xc3z", 2, 2},                         // a lead byte whose sequence is invalid
      {"\x80\x80\x80\x80\x80", 3, 3},           // stray continuation bytes
      {"", 4, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CutPoint(c.in, c.limit), c.want) << Quote(c.in) << " limit " << c.limit;
}

}  // namespace
}  // namespace lumelui::base
