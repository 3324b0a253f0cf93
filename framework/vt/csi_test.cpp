/*
 * Tests how Terminal acts on control sequences by feeding bytes through testutil::Feed and reading
 * back the cursor from Status(), the text from Line and ScreenLines, single cells from CellAt, the
 * mode flags and the queued replies. Most tests are tables in which every case builds a fresh
 * Terminal, so no case sees state left by another, and each failure message prints the case's
 * bytes. Rows and columns read back are 0-based while the sequences use 1-based numbers.
 */
#include <span>

#include <gtest/gtest.h>

#include "framework/vt/terminal.h"
#include "framework/vt/testing/test_util.h"

namespace lumelui::vt {
namespace {

using testutil::CellAt;
using testutil::Feed;
using testutil::Line;

// Traced: ESC [5;10H lands on row 4, column 9. With margins 5;20 and origin mode on, home is the
// top margin's row 4; turning origin mode off and homing returns to 0,0. A parameter of 0 counts
// as 1, so ESC [0A moves from row 9 to 8. Up and down stop at a margin only when the cursor starts
// inside the region: from row 9, below the 5..8 region, 99 downs reach the last row, 23.
TEST(CSITest, CursorPositioning) {
  struct Case {
    const char* bytes;
    int row;
    int col;
  };
  // The last three cases set margins only: 10;5 (top past bottom) and 5;99 (bottom past the 24
  // rows) are expected to leave the cursor at 0,0, while the valid 3;9 region leaves it on row 2.
  const Case cases[] = {
      {"\x1b[5;5H\x1b[H", 0, 0},
      {"\x1b[5;5H\x1b[0;0H", 0, 0},
      {"\x1b[5;10H", 4, 9},
      {"\x1b[5;10f", 4, 9},
      {"\x1b[5;20r\x1b[?6h\x1b[1;1H", 4, 0},
      {"\x1b[5;20r\x1b[?6h\x1b[3;1H\x1b[?6l\x1b[1;1H", 0, 0},
      {"\x1b[5;20r\x1b[?6h", 4, 0},
      {"\x1b[10;10H\x1b[3A", 6, 9},
      {"\x1b[10;10H\x1b[3B", 12, 9},
      {"\x1b[10;10H\x1b[3C", 9, 12},
      {"\x1b[10;10H\x1b[30D", 9, 0},
      {"\x1b[10;10H\x1b[2E", 11, 0},
      {"\x1b[10;10H\x1b[2F", 7, 0},
      {"\x1b[10;10H\x1b[7G", 9, 6},
      {"\x1b[10;10H\x1b[7`", 9, 6},
      {"\x1b[10;10H\x1b[7d", 6, 9},
      {"\x1b[10;10H\x1b[0A", 8, 9},
      {"\x1b[5;8r\x1b[6;1H\x1b[99A", 4, 0},
      {"\x1b[5;8r\x1b[6;1H\x1b[99B", 7, 0},
      {"\x1b[5;8r\x1b[2;1H\x1b[99B", 7, 0},
      {"\x1b[5;8r\x1b[10;1H\x1b[99B", 23, 0},
      {"\x1b[10;5r", 0, 0},
      {"\x1b[5;99r", 0, 0},
      {"\x1b[3;9r", 2, 0},
  };
  // An 80x24 terminal for every case, so rows up to 23 and columns up to 79 are reachable.
  for (const auto& c : cases) {
    Terminal t(80, 24);
    Feed(t, c.bytes);
    const auto st = t.Status();
    EXPECT_EQ(st.Cursor.Row, c.row) << testing::PrintToString(c.bytes);
    EXPECT_EQ(st.Cursor.Col, c.col) << testing::PrintToString(c.bytes);
  }
}

// The fill writes three 4-cell lines and puts the cursor on row 1, column 2 (ESC [2;3H). Erase
// below (0, the default, and the unknown 7) clears from the cursor to the end, leaving bb; erase
// above (1) clears from the start through the cursor, so cells 0..2 of bbbb go and the first row
// empties; 2 clears all; 3 touches no cell. No case moves the cursor.
TEST(CSITest, EraseDisplay) {
  const std::string fill = "aaaa\r\nbbbb\r\ncccc\x1b[2;3H";
  struct Case {
    const char* seq;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"\x1b[J", {"aaaa", "bb", ""}},
      {"\x1b[0J", {"aaaa", "bb", ""}},
      {"\x1b[7J", {"aaaa", "bb", ""}},
      {"\x1b[1J", {"", "   b", "cccc"}},
      {"\x1b[2J", {"", "", ""}},
      {"\x1b[3J", {"aaaa", "bbbb", "cccc"}},
  };
  for (const auto& c : cases) {
    Terminal t(4, 3);
    Feed(t, fill);
    Feed(t, c.seq);
    EXPECT_EQ(testutil::ScreenLines(t), c.want) << testing::PrintToString(c.seq);
    EXPECT_EQ(t.Status().Cursor.Row, 1);
    EXPECT_EQ(t.Status().Cursor.Col, 2);
  }
}

// 104 line feeds on 5 rows: the first 4 move the cursor down and the other 100 scroll lines into
// history, which the assertion pins at 100.
TEST(CSITest, EraseHistory) {
  Terminal t(10, 5);
  for (int i = 0; i < 104; i++) Feed(t, "line\r\n");
  Feed(t, "x");
  ASSERT_EQ(t.Snapshot().Scrollback, 100);
  // With the view scrolled back 10 lines, ESC [3J must also return the view offset to 0, while the
  // lines ScreenLines reads stay as they were.
  t.ScrollBy(10);
  const auto before = testutil::ScreenLines(t);
  Feed(t, "\x1b[3J");
  EXPECT_EQ(t.Snapshot().Scrollback, 0);
  EXPECT_EQ(t.Status().Offset, 0);
  EXPECT_EQ(testutil::ScreenLines(t), before);
  // ED 2 sends nothing to the history.
  Feed(t, "\x1b[2J");
  EXPECT_EQ(t.Snapshot().Scrollback, 0);
}

// ESC [?1049h saves the cursor (row 1, column 2) and the green pen set by ESC [32m, then shows a
// blank alternate screen with the cursor at home.
TEST(CSITest, AlternateScreen) {
  Terminal t(10, 4);
  Feed(t, "main\x1b[2;3H\x1b[32m");
  Feed(t, "\x1b[?1049h");
  EXPECT_TRUE(t.Mode(ModeAltScreen));
  EXPECT_EQ(testutil::ScreenLines(t), std::vector<std::string>(4, ""));
  EXPECT_EQ(t.Status().Cursor.Row, 0);
  Feed(t, "alt\x1b[4;4H\x1b[?1049h");  // second entry: nothing, slot not overwritten
  EXPECT_EQ(Line(t, 0), "alt");
  // Leaving restores the main text and the cursor saved on the first entry, not the 4;4 of the
  // ignored second one; the x printed next lands at column 2 of row 1 in the saved green,
  // Indexed(2). CellAt takes the column first, then the row.
  Feed(t, "\x1b[?1049l");
  EXPECT_EQ(Line(t, 0), "main");
  EXPECT_EQ(t.Status().Cursor.Row, 1);
  EXPECT_EQ(t.Status().Cursor.Col, 2);
  Feed(t, "x");
  EXPECT_EQ(CellAt(t, 2, 1).FG, Colour::Indexed(2));

  // 47: the alternate screen is blank again on every entry.
  Feed(t, "\x1b[?47hprinted\x1b[?47l\x1b[?47h");
  EXPECT_EQ(testutil::ScreenLines(t), std::vector<std::string>(4, ""));
  Feed(t, "\x1b[?1047l");
  EXPECT_EQ(Line(t, 0), "main");
  EXPECT_FALSE(t.Mode(ModeAltScreen));
}

// The pen that a sequence leaves, as seen on the character printed after it.
struct RenditionCase {
  const char* seq;
  Colour fg;
  Colour bg;
  // Compared with the printed cell's Attr.bits; a {} colour is the default colour.
  std::uint16_t attr;
};

// Each case gets a fresh 10x2 terminal; the x printed after the sequence takes whatever pen the
// sequence left and lands at column 0, row 0.
void ExpectRenditions(std::span<const RenditionCase> cases) {
  for (const auto& c : cases) {
    Terminal t(10, 2);
    Feed(t, c.seq);
    Feed(t, "x");
    const Cell cell = CellAt(t, 0, 0);
    EXPECT_EQ(cell.FG, c.fg) << testing::PrintToString(c.seq);
    EXPECT_EQ(cell.BG, c.bg) << testing::PrintToString(c.seq);
    EXPECT_EQ(cell.Attr.bits, c.attr) << testing::PrintToString(c.seq);
  }
}

// Colour components above 255 clamp to 255. An extended colour missing its values (38;5 or
// 38;2;1;2) changes nothing, and an earlier colour stays. After 38, an unknown kind such as 9 is
// consumed with it, so the 1 after it sets bold and no strike. 22 clears bold and dim together; 25
// and 27 clear blink and reverse, leaving hidden and strike. When two colours come in one
// sequence, the last wins.
TEST(CSITest, Rendition) {
  const RenditionCase cases[] = {
      {"\x1b[38;5;300m", Colour::Indexed(255), {}, 0},
      {"\x1b[38;2;10;20;300m", Colour::RGB(10, 20, 255), {}, 0},
      {"\x1b[38;5m", {}, {}, 0},
      {"\x1b[38;5;1m\x1b[38;5m", Colour::Indexed(1), {}, 0},
      {"\x1b[38;2;1;2m", {}, {}, 0},
      {"\x1b[38;2;1;2;3;1m", Colour::RGB(1, 2, 3), {}, Attr::Bold},
      {"\x1b[38;9;1m", {}, {}, Attr::Bold},
      {"\x1b[38m", {}, {}, 0},
      {"\x1b[48;5;17;4m", {}, Colour::Indexed(17), Attr::Underline},
      {"\x1b[1;31;4m", Colour::Indexed(1), {}, Attr::Bold | Attr::Underline},
      {"\x1b[1;2;3m\x1b[22m", {}, {}, Attr::Italic},
      {"\x1b[1;41m\x1b[m", {}, {}, 0},
      {"\x1b[1;41m\x1b[0m", {}, {}, 0},
      {"\x1b[5;6;7;8;9m\x1b[25;27m", {}, {}, Attr::Hidden | Attr::Strike},
      {"\x1b[97;107m", Colour::Indexed(15), Colour::Indexed(15), 0},
      {"\x1b[90;100m\x1b[39;49m", {}, {}, 0},
      {"\x1b[47;21;23;24;28;29m", {}, Colour::Indexed(7), 0},
      {"\x1b[38;2;1;2;3;38;5;9m", Colour::Indexed(9), {}, 0},
      {"\x1b[58;2;1;2;3m", {}, Colour{}, Attr::Bold | Attr::Dim | Attr::Italic},  // 58 is unknown: one parameter
  };
  ExpectRenditions(cases);
}

// A sub-parameter list belongs to one parameter: 4:3 is a curly underline, kept as plain
// underline, 4:0 and an empty 4: clear it, and the unknown style 4:9 leaves none. For 38:2 the
// colour-space slot may be empty or filled before the three components. A list too short or too
// long, as 38:2:1 or 38:5:1:2, sets no colour, yet the next parameter still applies.
TEST(CSITest, RenditionSubParameters) {
  const RenditionCase cases[] = {
      {"\x1b[4:3m", {}, {}, Attr::Underline},  // curly underline, not a yellow background
      {"\x1b[4:1;1m", {}, {}, Attr::Underline | Attr::Bold},
      {"\x1b[4m\x1b[4:0m", {}, {}, 0},
      {"\x1b[4m\x1b[4:m", {}, {}, 0},  // an empty sub-parameter is 0
      {"\x1b[4:9m", {}, {}, 0},
      {"\x1b[38:2:255:0:0m", Colour::RGB(255, 0, 0), {}, 0},
      {"\x1b[38:2::1:2:3;1m", Colour::RGB(1, 2, 3), {}, Attr::Bold},
      {"\x1b[38:2:7:1:2:3m", Colour::RGB(1, 2, 3), {}, 0},  // colour space id given
      {"\x1b[48:5:17m", {}, Colour::Indexed(17), 0},
      {"\x1b[48:5:300m", {}, Colour::Indexed(255), 0},
      {"\x1b[38:2:1m", {}, {}, 0},
      {"\x1b[38:2:1;4m", {}, {}, Attr::Underline},  // the malformed colour uses no other parameter
      {"\x1b[38::m", {}, {}, 0},
      {"\x1b[38:5m", {}, {}, 0},
      {"\x1b[38:5:1:2m", {}, {}, 0},
      {"\x1b[1:2;3m", {}, {}, Attr::Italic},  // other codes with sub-parameters are ignored
      {"\x1b[:5;1m", {}, {}, Attr::Bold},
      {"\x1b[38;2;1;2;3;4:3m", Colour::RGB(1, 2, 3), {}, Attr::Underline},
  };
  ExpectRenditions(cases);
}

// Row 3 reads back as row 2; ESC [3:9;4:1H puts the cursor on column 3 (0-based), and the printed
// x advances it to 4.
TEST(CSITest, SubParametersDoNotShiftOtherParameters) {
  Terminal t(20, 5);
  Feed(t, "\x1b[3:9;4:1Hx");  // row 3, column 4: the sub-parameters belong to their parameters
  EXPECT_EQ(t.Status().Cursor.Row, 2);
  EXPECT_EQ(t.Status().Cursor.Col, 4);
}

TEST(CSITest, PrivateMarkerOnPlainCommandIsIgnored) {
  // The bytes an editor sends on exit to reset its key protocol must not underline the prompt.
  Terminal t(20, 3);
  // Both requests carry the > marker, so neither is SGR and the $ printed after stays plain.
  Feed(t, "\x1b[>4;m\x1b[>4;2m$ ");
  EXPECT_EQ(CellAt(t, 0, 0).Attr.bits, 0);
  // ESC [?u is not restore-cursor: after saving at 3;3 and homing, the cursor stays on row 0.
  Feed(t, "\x1b[3;3H\x1b[s\x1b[1;1H\x1b[?u");
  EXPECT_EQ(t.Status().Cursor.Row, 0);
  // Margins, erase display and erase line, each with a marker, change nothing, so the $ on row 0
  // survives.
  Feed(t, "\x1b[?5;10r\x1b[>1J\x1b[?2K");
  EXPECT_EQ(Line(t, 0), "$");
  EXPECT_EQ(t.Status().Cursor.Row, 0);
  // ESC [>0q is ignored, but ESC [?25l is the DEC cursor-visible mode and does hide the cursor.
  Feed(t, "\x1b[>0q\x1b[?25l");
  EXPECT_FALSE(t.Status().Visible);
}

// A sequence whose intermediate bytes its command does not take is another command (ECMA-48 has
// SP J, SP @, SP A and more), and is ignored whole: nothing on the screen, the cursor, the modes
// or the replies changes, and nothing of it is printed.
TEST(CSITest, UnknownIntermediatesAreIgnoredWhole) {
  // The cases use one or more intermediates, intermediates before or around the parameter, and a
  // marker together with an intermediate.
  const char* const cases[] = {
      "\x1b[2 J",   "\x1b[J\x1b[2 J", "\x1b[1$c",  "\x1b[$c",     "\x1b[>1$c", "\x1b[4 @",    "\x1b[3 A",
      "\x1b[2 K",   "\x1b[1;1 H",     "\x1b[5!n",  "\x1b[6 n",    "\x1b[1 m",  "\x1b[?25 l", "\x1b[3 L",
      "\x1b[2\"q", "\x1b[$ 4q",      "\x1b[ $4q", "\x1b[4 $ q",  "\x1b[2 r",
  };
  for (const char* seq : cases) {
    // want is the reference: it gets the same setup but not the case, so any difference comes from
    // the case alone.
    Terminal want(10, 4), t(10, 4);
    // The setup first sets a steady bar cursor, so a stray cursor-style command would show in
    // Shape or Blink.
    for (Terminal* x : {&want, &t}) Feed(*x, "\x1b[6 qaaaa\r\nbbbb\r\ncc\x1b[2;3H");
    // "\x1b[J" in a case erases for real, in both.
    if (std::string_view(seq).starts_with("\x1b[J")) Feed(want, "\x1b[J");
    (void)want.Replies();
    (void)t.Replies();
    Feed(t, seq);
    EXPECT_EQ(t.Replies(), "") << testing::PrintToString(seq);
    EXPECT_EQ(t.Snapshot().Cells, want.Snapshot().Cells) << testing::PrintToString(seq);
    const auto got = t.Status(), exp = want.Status();
    EXPECT_EQ(got.Cursor.Row, exp.Cursor.Row) << testing::PrintToString(seq);
    EXPECT_EQ(got.Cursor.Col, exp.Cursor.Col) << testing::PrintToString(seq);
    EXPECT_EQ(got.Cursor.Shape, exp.Cursor.Shape) << testing::PrintToString(seq);
    EXPECT_EQ(got.Cursor.Blink, exp.Cursor.Blink) << testing::PrintToString(seq);
    EXPECT_EQ(got.Visible, exp.Visible) << testing::PrintToString(seq);
    // Printing one more character in both checks that the parser is back in its ground state and
    // that no leftover byte of the case gets printed.
    Feed(t, "x");
    Feed(want, "x");
    EXPECT_EQ(testutil::ScreenLines(t), testutil::ScreenLines(want)) << testing::PrintToString(seq);
  }
  // The one command that takes an intermediate keeps working, whether the sequence comes whole
  // or a byte at a time.
  Terminal t(10, 3);
  // One byte per Feed means the sequence never arrives whole in a single write; ESC [3 q still
  // gives an underline.
  for (char b : std::string_view("\x1b[3 q")) Feed(t, std::string_view(&b, 1));
  EXPECT_EQ(t.Status().Cursor.Shape, CursorUnderline);
  Feed(t, "\x1b[5 q");
  EXPECT_EQ(t.Status().Cursor.Shape, CursorBar);
}

// Each mode starts off, is set by its sequence, and is cleared by the same bytes with the final h
// turned to l.
TEST(CSITest, Modes) {
  struct Case {
    const char* seq;
    Mode mode;
  };
  const Case cases[] = {
      {"\x1b[?1h", ModeCursorKeys},     {"\x1b[?5h", ModeReverse},          {"\x1b[?6h", ModeOrigin},
      {"\x1b[?66h", ModeKeypad},        {"\x1b[?1000h", ModeMouseButtons},  {"\x1b[?1002h", ModeMouseDrag},
      {"\x1b[?1003h", ModeMouseMotion}, {"\x1b[?1006h", ModeMouseSGR},      {"\x1b[?2004h", ModeBracketedPaste},
      {"\x1b[4h", ModeInsert},          {"\x1b[20h", ModeNewline},          {"\x1b[?47h", ModeAltScreen},
  };
  for (const auto& c : cases) {
    Terminal t(10, 5);
    EXPECT_FALSE(t.Mode(c.mode));
    Feed(t, c.seq);
    EXPECT_TRUE(t.Mode(c.mode)) << testing::PrintToString(c.seq);
    std::string off = c.seq;
    off.back() = 'l';
    Feed(t, off);
    EXPECT_FALSE(t.Mode(c.mode)) << testing::PrintToString(off);
  }
  // Autowrap and cursor-visible start on; one ESC [?...l clears a list of modes, and the unknown
  // 9999 does not stop those after it.
  Terminal t(10, 5);
  EXPECT_TRUE(t.Mode(ModeAutowrap));
  EXPECT_TRUE(t.Mode(ModeCursorVisible));
  Feed(t, "\x1b[?7;25;2004;9999;4l\x1b[?4h");
  EXPECT_FALSE(t.Mode(ModeAutowrap));
  EXPECT_FALSE(t.Mode(ModeCursorVisible));
  EXPECT_FALSE(t.Mode(ModeInsert));  // '?4' is not the ANSI insert mode
  // The Mode values 14 and -1 are expected to read as not set.
  EXPECT_FALSE(t.Mode(static_cast<Mode>(14)));
  EXPECT_FALSE(t.Mode(static_cast<Mode>(-1)));
  Feed(t, "\x1b[?1000h");
  EXPECT_TRUE(t.Mode(ModeMouseButtons));
  EXPECT_EQ(t.Replies(), "");  // no mouse report is ever produced
}

// Primary device attributes give the same reply with no parameter, 0 or the = marker, while > asks
// for the secondary reply. Cursor position reports are 1-based and, in origin mode, counted from
// the top margin: ESC [3;2H inside margins 5;20 reports 3;2. Unknown reports, such as 7, give
// nothing.
TEST(CSITest, DeviceReplies) {
  struct Case {
    const char* seq;
    const char* want;
  };
  const Case cases[] = {
      {"\x1b[c", "\x1b[?62;1;2;6;9;15;22c"},
      {"\x1b[0c", "\x1b[?62;1;2;6;9;15;22c"},
      {"\x1b[=c", "\x1b[?62;1;2;6;9;15;22c"},
      {"\x1b[>c", "\x1b[>0;276;0c"},
      {"\x1b[5n", "\x1b[0n"},
      {"\x1b[4;8H\x1b[6n", "\x1b[4;8R"},
      {"\x1b[5;20r\x1b[?6h\x1b[3;2H\x1b[6n", "\x1b[3;2R"},
      {"\x1b[7n", ""},
      {"\x1b[?5n", "\x1b[0n"},  // the report ignores markers
      {"\x1b[4;8H\x1b[?6n", "\x1b[4;8R"},
      {"\x1b[?7n", ""},
      {"\x1b[c\x1b[5n", "\x1b[?62;1;2;6;9;15;22c\x1b[0n"},
  };
  for (const auto& c : cases) {
    Terminal t(80, 24);
    Feed(t, c.seq);
    // Replies() hands back the queued bytes and empties the queue, so the second call returns
    // nothing.
    EXPECT_EQ(t.Replies(), c.want) << testing::PrintToString(c.seq);
    EXPECT_EQ(t.Replies(), "");
  }
}

// Every case starts from a steady bar, so a command that changes nothing reads as CursorBar,
// false. From 3 on, odd codes blink and even ones are steady; 0 is a blinking block and 7 is
// expected as a blinking bar. ESC [4q, without the space, is not a style command.
TEST(CSITest, CursorStyle) {
  struct Case {
    const char* seq;
    CursorShape shape;
    bool blink;
  };
  const Case cases[] = {
      {"\x1b[0 q", CursorBlock, true},     {"\x1b[2 q", CursorBlock, false},
      {"\x1b[3 q", CursorUnderline, true}, {"\x1b[4 q", CursorUnderline, false},
      {"\x1b[5 q", CursorBar, true},       {"\x1b[6 q", CursorBar, false},
      {"\x1b[7 q", CursorBar, true},       {"\x1b[6 q\x1b[4q", CursorBar, false},
  };
  for (const auto& c : cases) {
    Terminal t(10, 3);
    Feed(t, "\x1b[6 q");
    Feed(t, c.seq);
    EXPECT_EQ(t.Status().Cursor.Shape, c.shape) << testing::PrintToString(c.seq);
    EXPECT_EQ(t.Status().Cursor.Blink, c.blink) << testing::PrintToString(c.seq);
  }
  // The style is part of the saved cursor record.
  Terminal t(10, 3);
  // ESC [s saves the underline, ESC [6 q changes it, and ESC [u brings the underline back.
  Feed(t, "\x1b[4 q\x1b[s\x1b[6 q\x1b[u");
  EXPECT_EQ(t.Status().Cursor.Shape, CursorUnderline);
}

TEST(CSITest, VimExitBytesLeavePromptPlain) {
  // Recorded from vim leaving the alternate screen at 80x24 (TERM=xterm-256color).
  Terminal t(80, 24);
  // The first feed enters the alternate screen, sets a key-protocol level with >4;2m, turns on
  // application cursor keys and keypad, and draws.
  Feed(t, "$ vim\r\n\x1b[?1049h\x1b[22;0;0t\x1b[>4;2m\x1b[?1h\x1b=\x1b[H\x1b[2J~\x1b[24;1H");
  Feed(t, "\x1b[?1l\x1b>\x1b[>4;m\x1b[?1049l\x1b[23;0;0t$ ");
  // After leaving, the main screen shows the command line and the new prompt on row 1, and the $
  // at column 0 of row 1 has no attribute.
  EXPECT_EQ(Line(t, 0), "$ vim");
  EXPECT_EQ(Line(t, 1), "$");
  EXPECT_EQ(CellAt(t, 0, 1).Attr.bits, 0);
  // ESC [?1l and ESC > in the exit bytes turn cursor keys and the keypad back to normal.
  EXPECT_FALSE(t.Mode(ModeCursorKeys));
  EXPECT_FALSE(t.Mode(ModeKeypad));
}

}  // namespace
}  // namespace lumelui::vt
