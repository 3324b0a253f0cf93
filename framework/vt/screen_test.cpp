#include "framework/vt/screen.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/vt/terminal.h"
#include "framework/vt/testing/test_util.h"

namespace lumelui::vt {
namespace {

using detail::Screen;
using testutil::CellAt;
using testutil::Feed;
using testutil::Line;

TEST(RuneWidthTest, KnownCharacters) {
  struct Case {
    std::int32_t r;
    int want;
  };
  const Case cases[] = {
      {0x0000, 0},  {0x001B, 0},  {0x0085, 0},  {0x00AD, 0},   {0x0301, 0},  {0x200B, 0},
      {0xFE0F, 0},  {-5, 0},      {0x7F, 0},    {0x9F, 0},     {0x3099, 0},  {0x309A, 0},
      {0x4E00, 2},  {0xAC00, 2},  {0x1F600, 2}, {0x1F1E6, 2},  {0x1F1FF, 2}, {0x1F202, 2},
      {0x20000, 2}, {0x2FFFD, 2}, {0x3FFFD, 2}, {0x0041, 1},   {0x00E9, 1},  {0x2500, 1},
      {0x1160, 1},  {0xA0, 1},    {0xAC, 1},    {0x2FFFE, 1},  {0x10FFFF, 1}, {0x40000, 1},
      {0xE0001, 0}, {0xE01EF, 0}, {0xE01F0, 1}, {0x1100, 2},   {0x115F, 2},  {0x1160, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(RuneWidth(c.r), c.want) << std::hex << c.r;
}

TEST(RuneWidthTest, PlaneTableAgreesWithRangeSearch) {
  for (std::int32_t r = -2; r < 0x110002; r++) ASSERT_EQ(RuneWidth(r), detail::RuneWidthBySearch(r)) << std::hex << r;
}

TEST(RuneWidthTest, TablesSortedDisjointWithExpectedEnds) {
  using detail::WideRange;
  using detail::ZeroWidthRange;
  const int nz = detail::ZeroWidthRangeCount();
  const int nw = detail::WideRangeCount();
  EXPECT_EQ(nw, 123);
  for (int i = 0; i < nz; i++) {
    EXPECT_LE(ZeroWidthRange(i).first, ZeroWidthRange(i).second);
    if (i > 0) {
      EXPECT_GT(ZeroWidthRange(i).first, ZeroWidthRange(i - 1).second + 1) << i;
    }
  }
  for (int i = 0; i < nw; i++) {
    EXPECT_LE(WideRange(i).first, WideRange(i).second);
    if (i > 0) {
      EXPECT_GT(WideRange(i).first, WideRange(i - 1).second + 1) << i;
    }
  }
  using P = std::pair<std::int32_t, std::int32_t>;
  EXPECT_EQ(ZeroWidthRange(0), P(0xAD, 0xAD));
  EXPECT_EQ(ZeroWidthRange(1), P(0x300, 0x36F));
  EXPECT_EQ(ZeroWidthRange(2), P(0x483, 0x489));
  EXPECT_EQ(ZeroWidthRange(3), P(0x591, 0x5BD));
  EXPECT_EQ(ZeroWidthRange(nz - 3), P(0xE0001, 0xE0001));
  EXPECT_EQ(ZeroWidthRange(nz - 2), P(0xE0020, 0xE007F));
  EXPECT_EQ(ZeroWidthRange(nz - 1), P(0xE0100, 0xE01EF));
  EXPECT_EQ(WideRange(0), P(0x1100, 0x115F));
  EXPECT_EQ(WideRange(1), P(0x231A, 0x231B));
  EXPECT_EQ(WideRange(2), P(0x2329, 0x232A));
  EXPECT_EQ(WideRange(3), P(0x23E9, 0x23EC));
  EXPECT_EQ(WideRange(nw - 2), P(0x20000, 0x2FFFD));
  EXPECT_EQ(WideRange(nw - 1), P(0x30000, 0x3FFFD));
  bool sawRegional = false;
  for (int i = 0; i < nw; i++) sawRegional |= WideRange(i) == P(0x1F1E6, 0x1F202);
  EXPECT_TRUE(sawRegional);
}

TEST(ComposeTest, TableEntries) {
  EXPECT_EQ(detail::Compose('e', 0x301), 0xE9);
  EXPECT_EQ(detail::Compose('l', 0x335), 0x142);
  EXPECT_EQ(detail::Compose('Z', 0x307), 0x17B);
  EXPECT_EQ(detail::Compose('I', 0x300), 0);  // the upper-case rows hold fewer pairs
  EXPECT_EQ(detail::Compose('x', 0x301), 0);
  const char32_t marks[] = {0x300, 0x301, 0x302, 0x303, 0x307, 0x308, 0x30A, 0x327, 0x335};
  int n = 0;
  for (int base = 'A'; base <= 'z'; base++) {
    for (char32_t m : marks) n += detail::Compose(base, static_cast<std::int32_t>(m)) != 0;
  }
  EXPECT_EQ(n, 53);
}

TEST(ScreenTest, DeferredWrap) {
  Terminal t(5, 3);
  Feed(t, "abcde");
  auto st = t.Status();
  EXPECT_EQ(st.Cursor.Col, 4);
  EXPECT_EQ(st.Cursor.Row, 0);
  Feed(t, "f");
  EXPECT_EQ(Line(t, 0), "abcde");
  EXPECT_EQ(Line(t, 1), "f");
  // At the bottom of the region the wrap scrolls.
  Feed(t, "\x1b[3;1Hvwxyz1");
  EXPECT_EQ(Line(t, 1), "vwxyz");
  EXPECT_EQ(Line(t, 2), "1");
  EXPECT_EQ(t.Buffer().front(), "abcde");
}

TEST(ScreenTest, AutowrapOffOverwritesLastColumnAndDropsWide) {
  Terminal t(5, 2);
  Feed(t, "\x1b[?7labcdefgh");
  EXPECT_EQ(Line(t, 0), "abcdh");
  EXPECT_EQ(Line(t, 1), "");
  Feed(t, "\x1b[1;5H中");
  EXPECT_EQ(Line(t, 0), "abcdh");
  EXPECT_EQ(t.Status().Cursor.Col, 4);
}

TEST(ScreenTest, WideCharacterInLastColumnWraps) {
  Terminal t(5, 3);
  Feed(t, "abcd中");
  EXPECT_EQ(Line(t, 0), "abcd");
  EXPECT_EQ(CellAt(t, 4, 0).Rune, ' ');
  EXPECT_EQ(Line(t, 1), "中");
  EXPECT_EQ(CellAt(t, 0, 1).Width, 2);
  EXPECT_TRUE(CellAt(t, 1, 1).IsContinuation());
  EXPECT_EQ(t.Status().Cursor.Col, 2);
}

TEST(ScreenTest, OverwritingEitherHalfOfWideBlanksTheOther) {
  struct Case {
    const char* name;
    const char* bytes;
    const char* want;
  };
  const Case cases[] = {
      {"left half", "中文\x1b[1;1Hx", "x 文"},
      {"right half", "中文\x1b[1;2Hx", "x 文"},  // moveTo lands on the left half
      {"right half by CUF", "中文\x1b[1;1H\x1b[C\x1b[2Ky", "y"},
      {"wide over wide offset", "中文\x1b[1;2H\x1b[1Dab\x1b[1;2Hz", "az文"},
      {"erase right half", "中文\x1b[1;4H\x1b[1X", "中"},
  };
  for (const auto& c : cases) {
    Terminal t(10, 2);
    Feed(t, c.bytes);
    EXPECT_EQ(Line(t, 0), c.want) << c.name;
    // No lone halves anywhere.
    auto snap = t.Snapshot();
    for (int x = 0; x < snap.Cols; x++) {
      if (snap.At(x, 0).Width == 2) {
        EXPECT_TRUE(snap.At(x + 1, 0).IsContinuation()) << c.name << " col " << x;
      }
      if (snap.At(x, 0).IsContinuation()) {
        EXPECT_EQ(snap.At(x - 1, 0).Width, 2) << c.name << " col " << x;
      }
    }
  }
}

TEST(ScreenTest, CombiningMarks) {
  struct Case {
    const char* name;
    const char* bytes;
    const char* want;
    int col;
  };
  const Case cases[] = {
      {"e acute", "e\xcc\x81", "\xc3\xa9", 1},
      {"x acute dropped", "x\xcc\x81", "x", 1},
      {"mark at column 0", "\xcc\x81" "a", "a", 1},
      {"after wide dropped", "中\xcc\x81", "中", 2},
      {"l stroke", "l\xcc\xb5", "\xc5\x82", 1},
      {"last column pending wrap", "abcde\xcc\x81", "abcd\xc3\xa9", 4},
      {"zero width space", "a\xe2\x80\x8b" "b", "ab", 2},
  };
  for (const auto& c : cases) {
    Terminal t(5, 2);
    Feed(t, c.bytes);
    EXPECT_EQ(Line(t, 0), c.want) << c.name;
    EXPECT_EQ(t.Status().Cursor.Col, c.col) << c.name;
  }
}

TEST(ScreenTest, HistoryLimitDropsOldest) {
  Terminal t(10, 2);
  Feed(t, "first");
  // The first line feed only moves the cursor down; each further one scrolls a row off.
  for (int i = 0; i < 5002; i++) Feed(t, "\n");
  auto lines = t.Buffer();
  EXPECT_EQ(lines.size(), 5002u);
  EXPECT_EQ(t.Snapshot().Scrollback, 5000);
  EXPECT_EQ(lines.front(), "");  // "first" was the first row pushed, now gone
  for (const auto& l : lines) EXPECT_NE(l, "first");
  // One push fewer keeps it.
  Terminal u(10, 2);
  Feed(u, "first");
  for (int i = 0; i < 5001; i++) Feed(u, "\n");
  EXPECT_EQ(u.Buffer().front(), "first");
}

TEST(ScreenTest, HistoryAndGridRowsStayApartWhileStorageIsReused) {
  // With the history full, every scroll reuses the oldest history row's storage for the new
  // bottom row. Rows pushed before and after a resize must keep their own cells, and a reused
  // row must come back wholly blank in the pen's background.
  Terminal t(4, 2);
  for (int i = 0; i < 5003; i++) Feed(t, "r" + std::to_string(i % 1000) + "\r\n");
  ASSERT_EQ(t.Snapshot().Scrollback, 5000);
  t.Resize(8, 2);  // wider than the stored rows: their storage is too small to reuse
  Feed(t, "\x1b[41m");
  for (int i = 0; i < 3; i++) Feed(t, "abcdefg" + std::to_string(i) + "\r\n");
  Feed(t, "\x1b[1;1H\x1b[0mZZZZZZZZ\x1b[2;1HYYYYYYYY");  // overwrite both grid rows
  auto lines = t.Buffer();
  ASSERT_EQ(lines.size(), 5002u);
  EXPECT_EQ(lines[4996], "r1");
  EXPECT_EQ(lines[4997], "r2");  // pushed by the first scroll after the resize
  EXPECT_EQ(lines[4998], "abcdefg0");
  EXPECT_EQ(lines[4999], "abcdefg1");
  EXPECT_EQ(t.Snapshot().Scrollback, 5000);
  // Scroll out the "abcdefgN" rows; the red background of the blanks proves a whole clear.
  Terminal u(8, 3);
  for (int i = 0; i < 5010; i++) Feed(u, "\x1b[4" + std::to_string(i % 8) + "m" + std::string(8, static_cast<char>('a' + i % 26)));
  Feed(u, "\x1b[44m\r\n\r\n\r\n");
  for (int y = 0; y < 3; y++) {
    for (int x = 0; x < 8; x++) {
      const Cell c = CellAt(u, x, y);
      EXPECT_EQ(c.Rune, ' ') << x << "," << y;
      EXPECT_EQ(c.BG, Colour::Indexed(4)) << x << "," << y;
      EXPECT_EQ(c.Width, 0) << x << "," << y;
    }
  }
  Feed(u, "\x1b[3;1HXXXXXXXX");
  auto ul = u.Buffer();
  ASSERT_EQ(ul.size(), 5003u);
  // The last three rows pushed were the three full rows; writing the grid changes none of them.
  for (int k = 0; k < 3; k++) {
    const int i = 5007 + k;
    EXPECT_EQ(ul[4997 + static_cast<std::size_t>(k)], std::string(8, static_cast<char>('a' + i % 26)));
  }
  t.Resize(3, 2);  // narrower: reused storage is larger than a row
  for (int i = 0; i < 3; i++) Feed(t, "\r\nq" + std::to_string(i));
  EXPECT_EQ(testutil::ScreenLines(t), (std::vector<std::string>{"q1", "q2"}));
  lines = t.Buffer();
  EXPECT_EQ(lines[lines.size() - 3], "q0");
  EXPECT_EQ(lines[lines.size() - 4], "YYY");
}

TEST(ScreenTest, HistoryRowsReadBackCellForCell) {
  // A row scrolled into the history must read back exactly as it stood on the screen, whatever
  // it ends in: the history keeps only what comes before trailing default blanks, short rows and
  // long ones are stored differently, and slots of the full history are reused across both.
  struct Case {
    const char* name;
    const char* bytes;  // written at the top-left of an 8 x 2 screen
  };
  const Case cases[] = {
      {"empty", ""},
      {"short", "ab"},
      {"half", "abcd"},
      {"past half", "abcde"},
      {"full", "abcdefgh"},
      {"printed spaces", "ab   "},
      {"attributed space", "\x1b[1m \x1b[m"},
      {"coloured erase", "\x1b[41mab\x1b[K\x1b[m"},
      {"erase back to default", "\x1b[41mabcdefgh\x1b[m\x1b[4G\x1b[K"},
      {"wide at the end", "abcdef\xe4\xb8\xad"},
      {"inserted blanks", "abcdefgh\x1b[1G\x1b[2@"},
      {"inserted in colour", "ab\x1b[44m\x1b[1G\x1b[3@\x1b[m"},
      {"short row moved right", "ab\x1b[1G\x1b[3@"},
      {"deleted", "abcdefgh\x1b[3G\x1b[4P"},
      {"erased characters", "\x1b[42mabcdefgh\x1b[2G\x1b[3X\x1b[m"},
  };
  for (const bool full : {false, true}) {
    for (const auto& c : cases) {
      Terminal t(8, 2);
      if (full) {
        for (int i = 0; i < 5002; i++) Feed(t, i % 3 == 0 ? "abcdefgh\r\n" : "x\r\n");
      }
      Feed(t, std::string("\x1b[1;1H\x1b[2K") + c.bytes + "\x1b[m");
      std::vector<Cell> before;
      for (int x = 0; x < 8; x++) before.push_back(CellAt(t, x, 0));
      Feed(t, "\x1b[2;1H\n");  // scrolls the top row into the history
      ASSERT_TRUE(t.ScrollBy(1)) << c.name;
      const Snapshot snap = t.Snapshot();
      for (int x = 0; x < 8; x++) EXPECT_EQ(snap.At(x, 0), before[static_cast<std::size_t>(x)]) << c.name << " full " << full << " column " << x;
      EXPECT_EQ(t.CheckInvariants(), "") << c.name;
    }
  }
}

TEST(ScreenTest, RegionScrollAddsNoHistory) {
  Terminal t(10, 12);
  Feed(t, "\x1b[2;10r\x1b[10;1H");
  for (int i = 0; i < 30; i++) Feed(t, "x\n");
  EXPECT_EQ(t.Snapshot().Scrollback, 0);
  Feed(t, "\x1b[?1049h\x1b[r\x1b[12;1H\n\n\n");
  EXPECT_EQ(t.Snapshot().Scrollback, 0);
}

TEST(ScreenTest, EraseKeepsPenBackground) {
  Terminal t(6, 2);
  Feed(t, "abcdef\x1b[1;1H\x1b[1;41m\x1b[2K");
  for (int x = 0; x < 6; x++) {
    const Cell c = CellAt(t, x, 0);
    EXPECT_EQ(c.Rune, ' ');
    EXPECT_EQ(c.BG, Colour::Indexed(1));
    EXPECT_EQ(c.FG, Colour{});
    EXPECT_EQ(c.Attr.bits, 0);
    EXPECT_EQ(c.Width, 0);
  }
}

TEST(ScreenTest, ResizeShrinkPushesTopRowsAndGrowAddsBlankRows) {
  Terminal t(10, 24);
  for (int i = 0; i < 24; i++) Feed(t, std::to_string(i) + (i < 23 ? "\r\n" : ""));
  Feed(t, "\x1b[3;1H");
  t.Resize(10, 20);
  auto lines = t.Buffer();
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines[0], "0");
  EXPECT_EQ(lines[3], "3");
  EXPECT_EQ(Line(t, 0), "4");
  EXPECT_EQ(t.Status().Cursor.Row, 0);  // row 2 - 4 clamped
  t.Resize(10, 24);
  EXPECT_EQ(t.Snapshot().Scrollback, 4);
  EXPECT_EQ(Line(t, 19), "23");
  for (int y = 20; y < 24; y++) EXPECT_EQ(Line(t, y), "");
  // Narrowing cuts, widening pads; no reflow.
  t.Resize(1, 24);
  EXPECT_EQ(Line(t, 19), "2");
  t.Resize(10, 24);
  EXPECT_EQ(Line(t, 19), "2");
}

// Shrinking gives up blank rows below the cursor before any row goes to the history; growing
// never takes rows back. Each case starts a 10-column terminal of `rows` rows, feeds `bytes` and
// shrinks it to `to` rows.
TEST(ScreenTest, ShrinkDropsBlankRowsBelowTheCursorFirst) {
  struct Case {
    const char* name;
    int rows;
    std::string bytes;
    int to;
    std::vector<std::string> history;
    std::vector<std::string> screen;  // the first rows; the rest are blank
    int cursorRow;
  };
  const Case cases[] = {
      {"blank rows below the cursor push nothing", 24, "a\r\nb\r\nc", 20, {}, {"a", "b", "c"}, 2},
      {"rows of typed spaces count as blank", 6, "a\r\n   \r\n \x1b[1;1H", 2, {}, {"a", ""}, 0},
      {"past the cursor: only what keeps it on the last row", 10, "0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7", 5,
       {"0", "1", "2"}, {"3", "4", "5", "6", "7"}, 4},
      {"a full screen pushes as before", 4, "0\r\n1\r\n2\r\n3", 2, {"0", "1"}, {"2", "3"}, 1},
      {"a full screen with the cursor above pushes as before", 4, "0\r\n1\r\n2\r\n3\x1b[2;1H", 2, {"0", "1"},
       {"2", "3"}, 0},
      {"a row below the cursor that shows something stays", 5, "a\x1b[5;1Hz\x1b[1;2H", 3, {"a", ""}, {"", "", "z"}, 0},
      {"a coloured blank row shows something", 4, "a\x1b[4;1H\x1b[41m\x1b[K\x1b[m\x1b[1;2H", 3, {"a"}, {"", "", ""}, 0},
      {"only the blank rows at the bottom go", 6, "a\r\n\r\nb\r\n\r\nc\x1b[3;1H", 3, {"a", ""}, {"b", "", "c"}, 0},
      {"the alternate screen drops its top rows as before", 6, "x\x1b[?1049ha\r\nb", 4, {}, {"", "", "", ""}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t(10, c.rows);
    Feed(t, c.bytes);
    t.Resize(10, c.to);
    auto lines = t.Buffer();
    const int scrollback = t.Snapshot().Scrollback;
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(scrollback + c.to));
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + scrollback), c.history);
    std::vector<std::string> screen = c.screen;  // the rows listed, then blank ones
    screen.resize(static_cast<std::size_t>(c.to));
    EXPECT_EQ(testutil::ScreenLines(t), screen);
    EXPECT_EQ(t.Status().Cursor.Row, c.cursorRow);
  }
}

// The main screen behind the alternate one shrinks by its own rule, and keeps what it showed.
TEST(ScreenTest, MainScreenBehindTheAlternateKeepsItsOutput) {
  Terminal t(10, 8);
  Feed(t, "ls\r\nout\r\n$ \x1b[?1049hfull\r\nscreen");
  t.Resize(10, 4);
  Feed(t, "\x1b[?1049l");
  EXPECT_EQ(t.Snapshot().Scrollback, 0);
  EXPECT_EQ(testutil::ScreenLines(t), (std::vector<std::string>{"ls", "out", "$", ""}));
  EXPECT_EQ(t.Status().Cursor.Row, 2);
  EXPECT_EQ(t.Status().Cursor.Col, 2);
  // Growing back adds blank rows at the bottom and takes nothing from the history.
  t.Resize(10, 8);
  EXPECT_EQ(testutil::ScreenLines(t), (std::vector<std::string>{"ls", "out", "$", "", "", "", "", ""}));
}

TEST(ScreenTest, InsertDeleteLinesAndScrollAreBlockMovesEqualToSteps) {
  // n single steps and one n-line step give the same screen.
  const char* ops[] = {"L", "M", "S", "T"};
  for (const char* op : ops) {
    Terminal a(4, 8);
    Terminal b(4, 8);
    const std::string fill = "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\x1b[2;7r\x1b[3;1H";
    Feed(a, fill);
    Feed(b, fill);
    Feed(a, std::string("\x1b[3") + op);
    for (int i = 0; i < 3; i++) Feed(b, std::string("\x1b[") + op);
    EXPECT_EQ(testutil::ScreenLines(a), testutil::ScreenLines(b)) << op;
    Terminal c(4, 8);
    Feed(c, fill);
    Feed(c, std::string("\x1b[999") + op);
    auto lines = testutil::ScreenLines(c);
    EXPECT_EQ(lines[0], "a") << op;
    EXPECT_EQ(lines[7], "h") << op;
    if (std::string(op) == "L" || std::string(op) == "M") {
      EXPECT_EQ(lines[1], "b") << op;
    }
    for (int y = 2; y < 7; y++) {
      if (std::string(op) == "S" || std::string(op) == "T") {
        EXPECT_EQ(lines[static_cast<std::size_t>(y)], "") << op;
      }
    }
  }
}

TEST(ScreenTest, FullScreenScrollKeepsRowOrderAcrossRotation) {
  Terminal t(3, 4);
  for (int i = 0; i < 10; i++) Feed(t, std::to_string(i) + "\r\n");
  EXPECT_EQ(testutil::ScreenLines(t), (std::vector<std::string>{"7", "8", "9", ""}));
  // A region operation after rotation still addresses screen rows.
  Feed(t, "\x1b[2;3r\x1b[2;1H\x1b[M");
  EXPECT_EQ(testutil::ScreenLines(t), (std::vector<std::string>{"7", "9", "", ""}));
  Feed(t, "\x1b[r\x1b[1;1H\x1b[L");
  EXPECT_EQ(testutil::ScreenLines(t), (std::vector<std::string>{"", "7", "9", ""}));
  // Shorter by one: the blank bottom row below the cursor goes, nothing leaves at the top.
  t.Resize(3, 3);
  EXPECT_EQ(testutil::ScreenLines(t), (std::vector<std::string>{"", "7", "9"}));
}

TEST(ScreenTest, CharacterEditing) {
  struct Case {
    const char* bytes;
    const char* want;
  };
  const Case cases[] = {
      {"abcdef\x1b[1;3H\x1b[2@", "ab  cd"},
      {"abcdef\x1b[1;3H\x1b[2P", "abef"},
      {"abcdef\x1b[1;3H\x1b[99P", "ab"},
      {"abcdef\x1b[1;3H\x1b[0X", "ab def"},
      {"abcdef\x1b[1;3H\x1b[3X", "ab   f"},
      {"abcdef\x1b[1;3H\x1b[K", "ab"},
      {"abcdef\x1b[1;3H\x1b[1K", "   def"},
      {"abcdef\x1b[1;3H\x1b[2K", ""},
  };
  for (const auto& c : cases) {
    Terminal t(6, 2);
    Feed(t, c.bytes);
    EXPECT_EQ(Line(t, 0), c.want) << testing::PrintToString(c.bytes);
    EXPECT_EQ(t.Status().Cursor.Col, 2);
  }
}

TEST(ScreenTest, TabsAndBacktab) {
  Terminal t(20, 2);
  Feed(t, "\tA");
  EXPECT_EQ(CellAt(t, 8, 0).Rune, 'A');
  Feed(t, "\t\tB");  // 16, then no stop: last column
  EXPECT_EQ(CellAt(t, 19, 0).Rune, 'B');
  Feed(t, "\r\x1b[5C\x1bH\r\tC");  // a new stop at 5
  EXPECT_EQ(CellAt(t, 5, 0).Rune, 'C');
  Feed(t, "\x1b[1;20H\x1b[2Z");
  EXPECT_EQ(t.Status().Cursor.Col, 8);
  Feed(t, "\x1b[9Z");
  EXPECT_EQ(t.Status().Cursor.Col, 0);
  Feed(t, "\x1b[3g\r\tD");
  EXPECT_EQ(CellAt(t, 19, 1).Rune, ' ');
  EXPECT_EQ(t.Status().Cursor.Col, 19);
}

TEST(ScreenTest, BacktabCancelsPendingWrap) {
  Terminal t(20, 3);
  Feed(t, std::string(20, 'a') + "\x1b[ZX");
  EXPECT_EQ(Line(t, 0), std::string(16, 'a') + "Xaaa");
  EXPECT_EQ(Line(t, 1), "");
}

TEST(ScreenTest, DirectMoveByHonoursRegion) {
  Screen s(10, 10, true);
  s.setRegion(2, 6);
  s.moveTo(0, 4);
  s.moveBy(0, -100);
  EXPECT_EQ(s.cursor().Row, 2);
  s.moveBy(0, 100);
  EXPECT_EQ(s.cursor().Row, 6);
  s.moveTo(0, 0);  // outside the region: moves freely
  s.moveBy(0, 1);
  EXPECT_EQ(s.cursor().Row, 1);
  s.moveTo(0, 9);
  s.moveBy(0, -9);
  EXPECT_EQ(s.cursor().Row, 2);
  s.moveBy(-2000000000, 0);
  EXPECT_EQ(s.cursor().Col, 0);
  s.moveBy(2000000000, 2000000000);
  EXPECT_EQ(s.cursor().Col, 9);
  EXPECT_EQ(s.cursor().Row, 6);
}

}  // namespace
}  // namespace lumelui::vt
