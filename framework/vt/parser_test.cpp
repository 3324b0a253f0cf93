#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/vt/engine.h"
#include "framework/vt/terminal.h"
#include "framework/vt/testing/test_util.h"

namespace lumelui::vt {
namespace {

using testutil::CellAt;
using testutil::Feed;
using testutil::Line;

TEST(ParserTest, Titles) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  };
  const Case cases[] = {
      {"osc 0", "\x1b]0;hello\x07", "hello"},
      {"osc 1", "\x1b]1;icon\x07", "icon"},
      {"controls dropped", "\x1b]2;a\tb\x07", "ab"},
      {"unknown number", "\x1b]7;x\x07", "keep"},
      {"no semicolon", "\x1b]0hello\x07", "keep"},
      {"empty allowed", "\x1b]2;\x07", ""},
      {"string terminator", "\x1b]2;st\x1b\\", "st"},
      {"abandoned by control", "\x1b]2;ab\ncd\x07", "keep"},
      {"invalid utf8", "\x1b]2;a\xff" "b\x07", "a\xef\xbf\xbd" "b"},
      {"del dropped", "\x1b]2;a\x7f" "b\x07", "ab"},
  };
  for (const auto& c : cases) {
    Terminal t(20, 3);
    Feed(t, "\x1b]2;keep\x07");
    Feed(t, c.bytes);
    EXPECT_EQ(t.Status().Title, c.want) << c.name;
    EXPECT_EQ(Line(t, 0), c.name == std::string("abandoned by control") ? "cd" : "") << c.name;
  }
}

TEST(ParserTest, TitleLengthLimit) {
  Terminal t(20, 3);
  Feed(t, "\x1b]0;" + std::string(300, 'a') + "\x07");
  EXPECT_EQ(t.Status().Title.size(), 257u);
  std::string wide;
  for (int i = 0; i < 100; i++) wide += "\xe4\xb8\xad";  // 300 bytes of 3-byte characters
  Feed(t, "\x1b]0;" + wide + "\x07");
  EXPECT_EQ(t.Status().Title.size(), 258u);
  // The OSC text itself is bounded; the parser survives a huge unterminated title.
  Feed(t, "\x1b]0;" + std::string(100000, 'b') + "\x07" + "ok");
  EXPECT_EQ(t.Status().Title.size(), 257u);
  EXPECT_EQ(Line(t, 0), "ok");
}

TEST(ParserTest, StringsAreSkipped) {
  struct Case {
    const char* bytes;
    const char* want;
  };
  const Case cases[] = {
      {"\x1bP1$r\x1b\\after", "after"},
      {"\x1bPa\\b", "b"},
      {"\x1bXsos\x07x", "x"},
      {"\x1b^pm\x1b\\y", "y"},
      {"\x1b_apc\x1b[31m\\z", "z"},
      {"\x1b#8", "8"},
      {"\x1b%G", "G"},
  };
  for (const auto& c : cases) {
    Terminal t(20, 3);
    Feed(t, c.bytes);
    EXPECT_EQ(Line(t, 0), c.want) << testing::PrintToString(c.bytes);
    EXPECT_EQ(CellAt(t, 0, 0).FG, Colour{});
  }
}

TEST(ParserTest, ControlsInsideCSIAreIgnored) {
  Terminal t(20, 10);
  Feed(t, "\x1b[9;1H\x1b[5\nA");
  EXPECT_EQ(t.Status().Cursor.Row, 3);
  EXPECT_EQ(Line(t, 3), "");
  // ESC inside CSI abandons it and starts a new escape.
  Feed(t, "\x1b[3\x1b[1;1HQ");
  EXPECT_EQ(Line(t, 0), "Q");
  // ':' starts a sub-parameter of the code before it: 38:2:1 is a colour with too few components.
  Feed(t, "\x1b[38:2:1mR");
  EXPECT_EQ(CellAt(t, 1, 0).FG, Colour{});
}

// CAN and SUB end any sequence or string where they stand, without acting on it; neither shows
// anything, and the text after them prints as plain text.
TEST(ParserTest, CancelAndSubstituteEndEverySequence) {
  struct Case {
    const char* name;
    std::string opened;  // a sequence or string left open
  };
  const Case cases[] = {
      {"DCS", "\x1bP1$r"},          {"DCS after ESC", "\x1bPq#1\x1b"}, {"SOS", "\x1bXsos text"},
      {"PM", "\x1b^pm text"},       {"APC", "\x1b_apc text"},        {"OSC", "\x1b]2;title"},
      {"OSC after ESC", "\x1b]2;t\x1b"}, {"CSI", "\x1b[1;31"},       {"CSI private", "\x1b[?1049"},
      {"CSI intermediate", "\x1b[4 "}, {"ESC", "\x1b"},              {"charset", "\x1b("},
  };
  for (const auto& c : cases) {
    for (const char cancel : {'\x18', '\x1a'}) {
      const std::string what = fmt::format("{} cut by {:#04x}", c.name, cancel);
      for (bool bytewise : {false, true}) {
        Terminal t(20, 3);
        Feed(t, "\x1b]2;keep\x07");
        const std::string bytes = c.opened + cancel + "shown lqk\x1b[32mg";
        if (bytewise) {
          for (char b : bytes) Feed(t, std::string_view(&b, 1));
        } else {
          Feed(t, bytes);
        }
        EXPECT_EQ(Line(t, 0), "shown lqkg") << what;
        EXPECT_EQ(Line(t, 1), "") << what;
        EXPECT_EQ(CellAt(t, 0, 0).FG, Colour{}) << what;
        EXPECT_EQ(CellAt(t, 9, 0).FG, Colour::Indexed(2)) << what;
        EXPECT_EQ(t.Status().Title, "keep") << what;
        EXPECT_TRUE(t.Status().Visible) << what;
        EXPECT_EQ(t.Replies(), "") << what;
      }
    }
  }
  // In the ground state they do nothing at all; a half-read UTF-8 character still ends as U+FFFD.
  Terminal t(20, 3);
  Feed(t, "a\x18" "b\x1a" "c\xe4\x18" "d");
  EXPECT_EQ(Line(t, 0), "abc\xef\xbf\xbd" "d");
}

TEST(ParserTest, ParameterLimits) {
  auto e = std::make_unique<detail::Engine>(80, 24);
  std::string s = "\x1b[";
  for (int i = 1; i <= 40; i++) s += std::to_string(i) + ";";
  s += "x";  // unknown final: the command is built and dropped
  e->write(s);
  EXPECT_EQ(e->parser.cmd.count, 32);
  EXPECT_EQ(e->parser.cmd.params[31], 32);
  // Sub-parameters have the same cap, and a dropped one never adds digits to the one before.
  std::string sub = "\x1b[4";
  for (int i = 1; i <= 40; i++) sub += ":" + std::to_string(i);
  e->write(sub + "x");
  EXPECT_EQ(e->parser.cmd.count, 1);
  EXPECT_EQ(e->parser.cmd.subCount, 32);
  EXPECT_EQ(e->parser.cmd.subs[31], 32);
  // Long digit runs saturate instead of overflowing.
  e->write("\x1b[99999999999999999999999999;5x");
  EXPECT_EQ(e->parser.cmd.params[0], detail::kMaxParam);
  EXPECT_EQ(e->parser.cmd.params[1], 5);
  e->write("\x1b[1;x");
  EXPECT_EQ(e->parser.cmd.count, 1);
  e->write("\x1b[;;x");
  EXPECT_EQ(e->parser.cmd.count, 2);
  Terminal t(10, 5);
  Feed(t, "\x1b[99999999999999999999;99999999999999999999H");
  EXPECT_EQ(t.Status().Cursor.Row, 4);
  EXPECT_EQ(t.Status().Cursor.Col, 9);
}

TEST(ParserTest, Charsets) {
  struct Case {
    const char* bytes;
    const char* want;
  };
  const Case cases[] = {
      {"\x1b(0lqqk", "┌──┐"},
      {"\x1b)0\x0elqqk\x0flq", "┌──┐lq"},
      {"\x1b(0lq\x1b(Blq", "┌─lq"},
      {"\x1b(0_`~{|}", " ◆·π≠£"},
      {"\x1b*0\x1b+0lq", "lq"},  // G2 and G3 are never invoked
      {"\x1b(Alq", "lq"},
  };
  for (const auto& c : cases) {
    Terminal t(20, 3);
    Feed(t, c.bytes);
    EXPECT_EQ(Line(t, 0), c.want) << testing::PrintToString(c.bytes);
  }
}

TEST(ParserTest, UTF8Assembly) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u32string want;  // runes of row 0 up to the cursor
  };
  const Case cases[] = {
      {"euro", "\xe2\x82\xac", U"€"},
      {"bad continuation eats unit", "\xe2\x41\x42" "C", U"\uFFFDC"},
      {"two-byte then ascii", "\xc3\x41" "B", U"\uFFFDB"},
      {"overlong", "\xc0\xaf" "x", U"\uFFFDx"},
      {"surrogate", "\xed\xa0\x80" "x", U"\uFFFDx"},
      {"above max", "\xf4\x90\x80\x80" "x", U"\uFFFDx"},
      {"lone continuation is latin-1", "\xa9", U"\u00A9"},
      {"high byte is latin-1", "\xff", U"\u00FF"},
      {"c1 dropped", "a\xc2\x85" "b", U"ab"},
      {"escape inside unit", "\xe2\x82\x1b[m\xac", U"€"},
      {"four byte", "\xf0\x9f\x98\x80", U"\U0001F600"},
  };
  for (const auto& c : cases) {
    Terminal t(20, 3);
    Feed(t, c.bytes);
    auto snap = t.Snapshot();
    std::u32string got;
    for (int x = 0; x < snap.Cursor.Col; x++) {
      if (!snap.At(x, 0).IsContinuation()) got += static_cast<char32_t>(snap.At(x, 0).Rune);
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
  Terminal t(20, 3);
  Feed(t, "\xe9\n");
  EXPECT_EQ(CellAt(t, 0, 0).Rune, 0xFFFD);
  EXPECT_EQ(t.Status().Cursor.Row, 1);
}

TEST(ParserTest, ControlsAndEscapes) {
  Terminal t(10, 5);
  Feed(t, "\x07\x07\x07");
  EXPECT_EQ(t.Status().Bell, 3u);
  EXPECT_EQ(t.Status().Cursor.Col, 0);
  Feed(t, "abcdefghij\x1b" "Ex");
  EXPECT_EQ(Line(t, 1), "x");
  // BS with a pending wrap cancels it and stays in the last column.
  Feed(t, "\x1b[3;1H0123456789\bZ");
  EXPECT_EQ(Line(t, 2), "012345678Z");
  EXPECT_EQ(Line(t, 3), "");
  // LF keeps the column unless new-line mode is set.
  Feed(t, "\x1b[1;4H\n");
  EXPECT_EQ(t.Status().Cursor.Col, 3);
  Feed(t, "\x1b[20h\x0b");
  EXPECT_EQ(t.Status().Cursor.Col, 0);
  EXPECT_EQ(t.Status().Cursor.Row, 2);
  // Reverse index at the top scrolls down; index at the bottom scrolls up.
  Feed(t, "\x1b[20l\x1b[1;1H\x1bM");
  EXPECT_EQ(Line(t, 0), "");
  EXPECT_EQ(Line(t, 1), "abcdefghij");
  EXPECT_EQ(Line(t, 2), "x");
  Feed(t, "\x1b=");
  EXPECT_TRUE(t.Mode(ModeKeypad));
  Feed(t, "\x1b>");
  EXPECT_FALSE(t.Mode(ModeKeypad));
}

TEST(ParserTest, SaveRestoreCursorAndHardReset) {
  Terminal t(10, 5);
  Feed(t, "\x1b[8");  // restore with nothing saved: home, pen kept
  Feed(t, "\x1b[3;4H\x1b[31m\x1b[5 q\x1b" "7\x1b[m\x1b[1;1H\x1b[2 q\x1b" "8X");
  EXPECT_EQ(CellAt(t, 3, 2).FG, Colour::Indexed(1));
  EXPECT_EQ(t.Status().Cursor.Shape, CursorBar);
  Feed(t, "\x1b[?1049h\x1b[?1h\x1b]0;t\x07\x1b[c\x1b(0" "abc\x1b" "c");
  EXPECT_FALSE(t.Mode(ModeAltScreen));
  EXPECT_FALSE(t.Mode(ModeCursorKeys));
  EXPECT_TRUE(t.Mode(ModeAutowrap));
  EXPECT_EQ(t.Status().Title, "t");
  EXPECT_EQ(t.Replies().size(), 20u);
  EXPECT_EQ(t.Buffer(), std::vector<std::string>(5, ""));
  Feed(t, "q\x1b" "8");
  EXPECT_EQ(Line(t, 0), "q");  // ASCII again, slot cleared: restore homes
  EXPECT_EQ(t.Status().Cursor.Col, 0);
}

// Every stream gives the same screen whether written whole, byte by byte or in random chunks.
TEST(ParserTest, SplitWriteInvariance) {
  const std::string streams[] = {
      "\x1b[2J\x1b[1;1Hhello\x1b[31;1mred\x1b[0m\r\n\xe4\xb8\xad\xe6\x96\x87 e\xcc\x81\x1b]0;title\x07",
      "\x1b[?1049h\x1b[5;10r\x1b[6;1H\x1b[3L\x1b[38;2;1;2;3mx\x1b[48;5;200my\x1b[?1049l",
      "\x1b(0lqk\x1b(B\x1b" "7\x1b[10;10H\x1b" "8\x1bP1$r\x1b\\\x1b]2;st\x1b\\z\xe2\x82\xac\xf0\x9f\x98\x80",
      "abc\x1b[2@\x1b[1P\x1b[5X\x1b[K\t\x1b[Z\x1b[3g\x1bH\x1b[I\x1b[6n\x1b[>c\x1b[c\x1b[5n",
      std::string(300, 'w') + "\x1b[1;80H\xe4\xb8\xad\x1b[?7l" + std::string(100, 'v') + "\x1b[?7h\xe9\n",
  };
  auto render = [](const std::vector<std::string>& chunks) {
    Terminal t(40, 8);
    std::string replies;
    for (const auto& c : chunks) {
      Feed(t, c);
      replies += t.Replies();
    }
    auto s = t.Snapshot();
    return std::make_tuple(s.Cells, s.Cursor, s.Title, s.Scrollback, replies, t.Buffer());
  };
  std::mt19937 rng(7);
  for (const auto& s : streams) {
    const auto whole = render({s});
    std::vector<std::string> bytes;
    for (char c : s) bytes.emplace_back(1, c);
    EXPECT_EQ(render(bytes), whole) << testing::PrintToString(s);
    for (int round = 0; round < 20; round++) {
      std::vector<std::string> chunks;
      for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 9)(rng);
        chunks.push_back(s.substr(i, n));
        i += n;
      }
      EXPECT_EQ(render(chunks), whole) << testing::PrintToString(s);
    }
  }
}

}  // namespace
}  // namespace lumelui::vt

namespace lumelui::vt {
namespace {

// The bulk paths of Engine::write (printable runs, whole UTF-8 characters, parameter loops) must
// act exactly like feeding the state machine one byte at a time.
TEST(ParserTest, BulkPathsMatchByteStepping) {
  const char* pieces[] = {"abc",       "xyzzy ",     "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "e\xcc\x81", "\r\n",
                          "\n",        "\t",         "\b",           "\x1b[?7l",         "\x1b[?7h",  "\x1b[3;5H",
                          "\x1b[2K",   "\x1b[31;1m", "\x1b(0",       "\x1b(B",           "\x0e",      "\x0f",
                          "\x1b)0",    "\x1b[5@",    "\x1b[2P",      "\x1b[2;4r",        "\x1b[r",    "\xe2\x82",
                          "\xac",      "\xc3",       "\x1b]0;t\x07", "\x1b[>4;m",        "\x1bM",     "\x1b[Z",
                          "\x1b[?1049h", "\x1b[?1049l", "\x1b[10S", "\xff",              "\x7f",      "\x1b",
                          "a",         "b",          "\x1b[G",      "\x1b[3G",          "\x1b[D",    "\x1b[2D",
                          "\x1b[C",    "\x1b[H",     "\xe6\x96\x87\xe6\x96\x87", "\x1b[1;2H",
                          // control sequences cut into pieces, with sub-parameters and stray bytes
                          "\x1b[4:3m", "\x1b[38:2::1:2:3m", "\x1b[48;2;9;8;7m", "\x1b[1", "2;", ":5", ":", "m",
                          "\x1b[4:m", "\x1b[?6n", "\x1b[>1;2c", "\x1b[ q"};
  std::mt19937 rng(5);
  for (int round = 0; round < 1000; round++) {
    const int cols = 1 + static_cast<int>(rng() % 12);
    const int rows = 1 + static_cast<int>(rng() % 6);
    std::string s;
    for (int i = 0; i < 60; i++) s += pieces[rng() % std::size(pieces)];
    detail::Engine bulk(cols, rows);
    detail::Engine stepped(cols, rows);
    bulk.write(s);
    for (char c : s) stepped.step(static_cast<std::uint8_t>(c));
    auto same = [&](const detail::Screen& a, const detail::Screen& b, const char* which) {
      ASSERT_EQ(a.cursor(), b.cursor()) << which << " " << testing::PrintToString(s);
      ASSERT_EQ(a.wrapPending(), b.wrapPending()) << which << " " << testing::PrintToString(s);
      ASSERT_EQ(a.historySize(), b.historySize()) << which;
      for (int y = 0; y < rows; y++) {
        for (int x = 0; x < cols; x++) {
          ASSERT_EQ(a.Row(y)[x], b.Row(y)[x]) << which << " cell " << x << "," << y << " " << testing::PrintToString(s);
        }
      }
    };
    same(bulk.main, stepped.main, "main");
    same(bulk.alt, stepped.alt, "alt");
    EXPECT_EQ(bulk.title, stepped.title);
    EXPECT_EQ(bulk.modes, stepped.modes);
  }
}

// Runs of multi-byte characters are decoded and printed in one loop; every way such a run can
// end (a malformed, overlong, surrogate or out-of-range unit, a lead byte that cannot lead, a cut
// at the end of a write, a combining mark, a control) must leave what byte-by-byte parsing leaves.
TEST(ParserTest, MultiByteRunsMatchByteStepping) {
  const char* pieces[] = {"\xe4\xb8\xad", "\xf0\x9f\x8e\x89", "\xe3\x81\x82", "\xc3\xa9", "\xcc\x81",
                          "\xc0\xaf",     "\xed\xa0\x80",    "\xf4\x90\x80\x80", "\xf8",   "\xfe",
                          "\xe4\xb8",     "\xf0\x9f",        "\x80",            "\xe4\x1b[Ca", "x",
                          "\r\n",         "\x1b[?7l",         "\x1b[?7h",        "\x1b(0",     "\x1b(B",
                          "\x1b[3@",       "\xef\xbf\xbd",    "\xf0\xa0\x80\x80", "\x1b[1;7H"};
  std::mt19937 rng(7);
  for (int round = 0; round < 1000; round++) {
    const int cols = 1 + static_cast<int>(rng() % 9);
    const int rows = 1 + static_cast<int>(rng() % 4);
    std::string s;
    for (int i = 0; i < 40; i++) s += pieces[rng() % std::size(pieces)];
    detail::Engine bulk(cols, rows);
    detail::Engine stepped(cols, rows);
    // Written in two parts, so that some characters are cut across writes.
    const std::size_t cut = rng() % (s.size() + 1);
    bulk.write(std::string_view(s).substr(0, cut));
    bulk.write(std::string_view(s).substr(cut));
    for (char c : s) stepped.step(static_cast<std::uint8_t>(c));
    ASSERT_EQ(bulk.main.cursor(), stepped.main.cursor()) << testing::PrintToString(s);
    ASSERT_EQ(bulk.main.wrapPending(), stepped.main.wrapPending()) << testing::PrintToString(s);
    ASSERT_EQ(bulk.main.historySize(), stepped.main.historySize()) << testing::PrintToString(s);
    for (int i = 0; i < bulk.main.historySize(); i++) {
      const auto& a = bulk.main.historyRow(i);
      const auto& b = stepped.main.historyRow(i);
      ASSERT_EQ(a.width, b.width);
      for (int x = 0; x < a.width; x++) ASSERT_EQ(a.at(x), b.at(x)) << "history " << i << " " << testing::PrintToString(s);
    }
    for (int y = 0; y < rows; y++) {
      for (int x = 0; x < cols; x++) {
        ASSERT_EQ(bulk.main.Row(y)[x], stepped.main.Row(y)[x]) << x << "," << y << " " << testing::PrintToString(s);
      }
    }
  }
}

// Printable runs are found several bytes at a time; any byte outside 0x20..0x7E, wherever it
// falls in such a block, must end the run exactly where byte-by-byte parsing ends it.
TEST(ParserTest, EveryByteEndsAPrintableRunWhereSteppingDoes) {
  for (int b = 0; b < 256; b++) {
    for (int at = 0; at < 17; at++) {
      std::string s(24, 'a');
      for (std::size_t i = 0; i < s.size(); i++) s[i] = static_cast<char>('A' + i);
      s[static_cast<std::size_t>(at)] = static_cast<char>(b);
      // A second byte outside the range right after it (as in CR LF) must not move the end.
      if (b % 3 == 0) s[static_cast<std::size_t>(at) + 1] = static_cast<char>(b % 2 == 0 ? 0x0A : 0xFF);
      s += "\x1b[2;1H0123456789ABCDEF";  // a second run, after the byte has taken effect
      detail::Engine bulk(30, 4);
      detail::Engine stepped(30, 4);
      bulk.write(s);
      for (char c : s) stepped.step(static_cast<std::uint8_t>(c));
      ASSERT_EQ(bulk.cur->cursor(), stepped.cur->cursor()) << "byte " << b << " at " << at;
      for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 30; x++) {
          ASSERT_EQ(bulk.cur->Row(y)[x], stepped.cur->Row(y)[x]) << "byte " << b << " at " << at << " cell " << x << "," << y;
        }
      }
    }
  }
}

// Printed runs store several cells per step; every byte of the pen (direct colours on both
// sides, several attributes) must land in every cell, for runs of odd and even length.
TEST(ParserTest, PrintedRunsCarryTheWholePen) {
  for (int n = 1; n <= 9; n++) {
    const std::string s = "\x1b[38;2;11;12;13;48;2;14;15;16;1;3;4;7;9m" + std::string("abcdefghi").substr(0, static_cast<std::size_t>(n));
    detail::Engine bulk(12, 2);
    bulk.write(s);
    for (int x = 0; x < n; x++) {
      const Cell c = bulk.main.Row(0)[x];
      EXPECT_EQ(c.Rune, 'a' + x) << n;
      EXPECT_EQ(c.FG, Colour::RGB(11, 12, 13)) << n;
      EXPECT_EQ(c.BG, Colour::RGB(14, 15, 16)) << n;
      EXPECT_EQ(c.Attr.bits, Attr::Bold | Attr::Italic | Attr::Underline | Attr::Inverse | Attr::Strike) << n;
      EXPECT_EQ(c.Width, 1) << n;
    }
    EXPECT_EQ(bulk.main.Row(0)[n], (Cell{' ', Colour{}, Colour{}, Attr{}, 0})) << n;
    EXPECT_EQ(bulk.main.cursor().Col, n);
  }
}

}  // namespace
}  // namespace lumelui::vt
