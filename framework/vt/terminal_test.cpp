#include "framework/vt/terminal.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "framework/base/utf8.h"

#include "framework/vt/keys.h"
#include "framework/vt/screen.h"
#include "framework/vt/testing/test_util.h"

namespace lumelui::vt {
namespace {

using testutil::Feed;
using testutil::Line;

std::shared_ptr<Terminal> withHistory(int rows) {
  auto t = New(10, 5);
  for (int i = 0; i < rows + 4; i++) Feed(*t, "h" + std::to_string(i) + "\r\n");
  return t;
}

TEST(TerminalTest, NewClampsSize) {
  auto t = New(0, -3);
  auto s = t->Snapshot();
  EXPECT_EQ(s.Cols, 1);
  EXPECT_EQ(s.Rows, 1);
  EXPECT_EQ(s.Cells.size(), 1u);
  EXPECT_EQ(t->Status().Revision, 0u);
  t->Resize(-1, 0);
  EXPECT_EQ(t->Snapshot().Cols, 1);
  Feed(*t, "abc\xe4\xb8\xad\r\n");  // a 1x1 grid survives wide characters and scrolling
  EXPECT_EQ(t->Snapshot().Cols, 1);
}

TEST(TerminalTest, Revision) {
  auto t = New(10, 5);
  auto r = t->Write("");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 0u);
  EXPECT_EQ(t->Status().Revision, 1u);
  r = t->Write("hello");
  EXPECT_EQ(*r, 5u);
  EXPECT_EQ(t->Status().Revision, 2u);
  t->Resize(20, 5);
  EXPECT_EQ(t->Snapshot().Revision, 3u);
  for (int i = 0; i < 10; i++) Feed(*t, "\r\n");
  const auto before = t->Status().Revision;
  t->ScrollBy(3);
  t->ScrollToBottom();
  (void)t->Buffer();
  (void)t->Replies();
  EXPECT_EQ(t->Status().Revision, before);
}

TEST(TerminalTest, ScrollByClampsAndReports) {
  auto t = withHistory(100);
  ASSERT_EQ(t->Snapshot().Scrollback, 100);
  EXPECT_TRUE(t->ScrollBy(30));
  EXPECT_EQ(t->Status().Offset, 30);
  EXPECT_TRUE(t->ScrollBy(200));
  EXPECT_EQ(t->Status().Offset, 100);
  EXPECT_FALSE(t->ScrollBy(1));
  EXPECT_TRUE(t->ScrollBy(-500));
  EXPECT_EQ(t->Status().Offset, 0);
  EXPECT_FALSE(t->ScrollBy(-1));
  EXPECT_TRUE(t->ScrollBy(2147483647));
  EXPECT_TRUE(t->ScrollBy(-2147483647 - 1));
  EXPECT_TRUE(t->ScrollBy(5));
  EXPECT_TRUE(t->ScrollToBottom());
  EXPECT_FALSE(t->ScrollToBottom());
}

TEST(TerminalTest, ScrolledBackPageAndCursor) {
  auto t = withHistory(100);
  Feed(*t, "\x1b[2;3H");
  t->ScrollBy(2);
  auto snap = t->Snapshot();
  // Top two page rows are the two newest history rows, then the top of the live grid.
  EXPECT_EQ(snap.At(0, 0).Rune, 'h');
  EXPECT_EQ(snap.At(1, 0).Rune, '9');
  EXPECT_EQ(snap.At(2, 0).Rune, '8');
  EXPECT_EQ(snap.At(1, 2).Rune, '1');
  EXPECT_EQ(snap.At(2, 2).Rune, '0');
  EXPECT_EQ(snap.At(3, 2).Rune, '0');
  EXPECT_FALSE(snap.Cursor.Visible);
  EXPECT_FALSE(t->Status().Visible);
  EXPECT_EQ(snap.Cursor.Row, 1);
  EXPECT_EQ(snap.Cursor.Col, 2);
  EXPECT_EQ(snap.Offset, 2);
  EXPECT_EQ(snap.Scrollback, 100);
  // Output returns the view to the live screen, a C0 control too.
  Feed(*t, "\x07");
  EXPECT_EQ(t->Status().Offset, 0);
  EXPECT_TRUE(t->Status().Visible);
  t->ScrollBy(2);
  Feed(*t, "x");
  EXPECT_EQ(t->Status().Offset, 0);
  t->ScrollBy(2);
  Feed(*t, "\x1b[1;1H");  // a control sequence alone does not
  EXPECT_EQ(t->Status().Offset, 2);
}

TEST(TerminalTest, NarrowHistoryRowsPadWithZeroCells) {
  auto t = New(4, 2);
  Feed(*t, "abcd\r\n\r\n");
  t->Resize(8, 2);
  t->ScrollBy(1);
  auto snap = t->Snapshot();
  EXPECT_EQ(snap.At(3, 0).Rune, 'd');
  EXPECT_EQ(snap.At(4, 0), Cell{});
  EXPECT_TRUE(snap.At(7, 0).IsContinuation());
  t->Resize(2, 2);
  snap = t->Snapshot();
  EXPECT_EQ(snap.At(1, 0).Rune, 'b');  // a wider row is cut

  // Trailing blanks of a stored row come back as blanks up to the row's width, coloured ones
  // with their colour.
  auto u = New(6, 2);
  Feed(*u, "ab\r\n\x1b[44mcd\x1b[K\x1b[m\r\n\r\n");
  u->Resize(8, 2);
  u->ScrollBy(2);
  snap = u->Snapshot();
  EXPECT_EQ(snap.At(2, 0), (Cell{' ', {}, {}, {}, 0}));
  EXPECT_EQ(snap.At(5, 0), (Cell{' ', {}, {}, {}, 0}));
  EXPECT_EQ(snap.At(6, 0), Cell{});
  EXPECT_EQ(snap.At(5, 1), (Cell{' ', {}, Colour::Indexed(4), {}, 0}));
  EXPECT_EQ(u->Buffer()[0], "ab");
}

TEST(TerminalTest, SnapshotAtOutsideIsBlank) {
  auto t = New(3, 2);
  Feed(*t, "\x1b[41mabc");
  auto snap = t->Snapshot();
  const Cell blank{' ', {}, {}, {}, 0};
  EXPECT_EQ(snap.At(-1, 0), blank);
  EXPECT_EQ(snap.At(3, 0), blank);
  EXPECT_EQ(snap.At(0, 2), blank);
  EXPECT_EQ(snap.At(0, -1), blank);
  snap.Cells.resize(2);
  EXPECT_EQ(snap.At(2, 0), blank);
  EXPECT_EQ(snap.At(1, 0).Rune, 'b');
}

TEST(TerminalTest, BufferText) {
  auto t = New(10, 3);
  Feed(*t, "\xe4\xb8\xadx   \r\n\x1b[41m  \x1b[m\r\n");
  auto lines = t->Buffer();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "\xe4\xb8\xad x");
  EXPECT_EQ(lines[1], "");
  Feed(*t, "\r\n\r\nmore");
  lines = t->Buffer();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "\xe4\xb8\xad x");
  EXPECT_EQ(lines[4], "more");
  // On the alternate screen: exactly the rows, and no scrolling back.
  Feed(*t, "\x1b[?1049halt\r\n\r\n\r\n\r\n");
  EXPECT_EQ(t->Buffer().size(), 3u);
  EXPECT_FALSE(t->ScrollBy(1));
  EXPECT_EQ(t->Snapshot().Scrollback, 0);
}

TEST(TerminalTest, StatusCursorVisibility) {
  auto t = New(10, 3);
  EXPECT_TRUE(t->Status().Visible);
  EXPECT_TRUE(t->Status().Cursor.Visible);
  Feed(*t, "\x1b[?25l");
  EXPECT_FALSE(t->Status().Visible);
  EXPECT_TRUE(t->Status().Cursor.Visible);  // the record keeps its own flag
  EXPECT_FALSE(t->Snapshot().Cursor.Visible);
}

TEST(TerminalTest, RepliesHandedOverOnce) {
  auto t = New(10, 3);
  Feed(*t, "\x1b[c");
  EXPECT_EQ(t->Replies(), "\x1b[?62;1;2;6;9;15;22c");
  EXPECT_EQ(t->Replies(), "");
}

TEST(TerminalTest, EncodeAndPasteFollowModes) {
  auto t = New(10, 3);
  KeyPress up{keysym::Up, "", {}};
  EXPECT_EQ(t->Encode(up), "\x1b[A");
  Feed(*t, "\x1b[?1h");
  EXPECT_EQ(t->Encode(up), "\x1bOA");
  EXPECT_EQ(t->Paste("a\x1b" "b"), "ab");
  Feed(*t, "\x1b[?2004h");
  EXPECT_EQ(t->Paste("a\x1b[31mb"), "\x1b[200~a[31mb\x1b[201~");
}

}  // namespace
}  // namespace lumelui::vt

namespace lumelui::vt {
namespace {

// Spans as "row:col+width", so that a failure reads plainly.
std::string showSpans(const std::vector<TextLines::Span>& spans) {
  std::string out;
  for (const auto& s : spans) {
    out += (out.empty() ? "" : " ") + std::to_string(s.Row) + ":" + std::to_string(s.Col) + "+" +
           std::to_string(s.Width);
  }
  return out;
}

// The logical lines of a 10 x 4 screen after some output, and the cells that characters of one
// line occupy. Screen rows are 0..3 (no history unless the output scrolls).
TEST(TerminalTextTest, LogicalLinesAndTheirCells) {
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> lines;
    int line, col, width;  // characters to map back
    std::string cells;
  };
  const Case cases[] = {
      {"short rows stay apart", "ab\r\ncd", {"ab", "cd", "", ""}, 1, 0, 2, "1:0+2"},
      {"a wrap joins two rows", "abcdefghijklmno", {"abcdefghijklmno", "", ""}, 0, 7, 4, "0:7+3 1:0+1"},
      {"two wraps join three rows", std::string("0123456789abcdefghijKLM"), {"0123456789abcdefghijKLM", ""},
       0, 8, 14, "0:8+2 1:0+10 2:0+2"},
      {"wide characters count once", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", {"日本語", "", "", ""}, 0, 1, 2, "0:2+4"},
      {"an emoji run", "x\xf0\x9f\x98\x80\xf0\x9f\x98\x80y", {"x😀😀y", "", "", ""}, 0, 1, 2, "0:1+4"},
      // 'abcdefghi' fills nine cells; the wide character does not fit in the tenth, which is left
      // blank, and goes on at the next row: the blank is no part of the text.
      {"a wide character split by a wrap", "abcdefghi\xe6\x97\xa5z", {"abcdefghi日z", "", ""}, 0, 8, 2,
       "0:8+1 1:0+2"},
      {"a wide character at the wrap itself", "abcdefgh\xe6\x97\xa5z", {"abcdefgh日z", "", ""}, 0, 8, 2,
       "0:8+2 1:0+1"},
      // A mark after a wide character is dropped (no wide base composes): the text reads on
      // without a trace of it or of the right half.
      {"a combining mark after a wide character", "\xe3\x81\xaf\xe3\x82\x99!", {"は!", "", "", ""}, 0, 0, 2,
       "0:0+3"},
      {"trailing blanks of a wrapped line are cut, inner ones kept", "abcdefghij   \r\nx",
       {"abcdefghij", "x", ""}, 0, 0, 10, "0:0+10"},
      {"a line feed at the last column does not join", "abcdefghij\r\nk", {"abcdefghij", "k", "", ""}, 1, 0, 1,
       "1:0+1"},
      {"an overwritten last cell ends the join", "abcdefghijk\x1b[1;10HZ\x1b[2;1H", {"abcdefghiZ", "k", "", ""}, 0, 9,
       2, "0:9+1"},
      {"erasing the row's end ends the join", "abcdefghijk\x1b[1;5H\x1b[K", {"abcd", "k", "", ""}, 1, 0, 1,
       "1:0+1"},
      {"outside the line: nothing", "ab", {"ab", "", "", ""}, 0, 5, 3, ""},
  };
  for (const auto& c : cases) {
    auto t = New(10, 4);
    Feed(*t, c.output);
    const TextLines text = t->Text();
    EXPECT_EQ(text.Lines, c.lines) << c.name;
    EXPECT_EQ(text.Rows.size(), 4u) << c.name;
    EXPECT_EQ(showSpans(text.Cells(c.line, c.col, c.width)), c.cells) << c.name;
    EXPECT_EQ(t->CheckInvariants(), "") << c.name;
  }
}

// Rows the full history drops are counted, so that row numbers counted from the first row ever
// kept stay with their text; clearing the history counts its rows as dropped too.
TEST(TerminalTextTest, DroppedRowsAreCounted) {
  auto t = New(10, 5);
  for (int i = 0; i < detail::kHistoryLimit + 4 + 7; i++) Feed(*t, "r" + std::to_string(i) + "\r\n");
  TextLines text = t->Text();
  EXPECT_EQ(text.Dropped, 7u);
  EXPECT_EQ(t->Snapshot().Dropped, 7u);
  ASSERT_EQ(text.Lines.size(), static_cast<std::size_t>(detail::kHistoryLimit + 5));
  EXPECT_EQ(text.Lines[0], "r7");  // row 7 of all the rows ever kept
  Feed(*t, "\x1b[3J");
  EXPECT_EQ(t->Text().Dropped, 7u + detail::kHistoryLimit);
}

// A long wrapped line that scrolls into the history keeps its join there.
TEST(TerminalTextTest, WrapsSurviveTheHistory) {
  auto t = New(10, 3);
  Feed(*t, "\xe4\xb8\xad" + std::string(14, 'x') + "needle\r\n\r\n\r\n\r\n");
  const TextLines text = t->Text();
  ASSERT_GE(text.Lines.size(), 1u);
  EXPECT_EQ(text.Lines[0], "中" + std::string(14, 'x') + "needle");
  EXPECT_EQ(showSpans(text.Cells(0, 15, 6)), "1:6+4 2:0+2");
}

// The characters that spans cover, read from the cells (one character per cell as Buffer gives
// them): a wide character's right half, which reads as a blank there, adds nothing.
std::string cellText(const std::vector<std::string>& rows, const std::vector<TextLines::Span>& spans) {
  std::u32string out;
  for (const auto& s : spans) {
    const std::u32string row = base::ToRunes(rows[static_cast<std::size_t>(s.Row)]);
    for (int x = s.Col; x < s.Col + s.Width; x++) {
      const auto i = static_cast<std::size_t>(x);
      const char32_t c = i < row.size() ? row[i] : U' ';
      if (x > 0 && i - 1 < row.size() && RuneWidth(static_cast<std::int32_t>(row[i - 1])) == 2) continue;
      out.push_back(c);
    }
  }
  return base::FromRunes(out);
}

// One logical line of 5000 rows at 80 columns (the whole history's worth), with a wide character
// that does not fit at the end of row 3000: characters map to their cells at the line's start, its
// middle and its end, across wraps and across the split wide character, and what the cells hold is
// the text the characters read.
TEST(TerminalTextTest, MappingInALineOfFiveThousandRows) {
  constexpr int kCols = 80, kRowsOfLine = 5000;
  auto t = New(kCols, 24);
  // Letters in a cycle of 23 (so no two neighbouring rows begin alike); 79 of them on row 3000,
  // then 中, which goes on at row 3001; the line ends just inside its 5000th row.
  std::string out;
  const int before = 3000 * kCols + 79;
  for (int i = 0; i < before; i++) out.push_back(static_cast<char>('a' + i % 23));
  out += "\xe4\xb8\xad";
  const int after = (kRowsOfLine - 3001) * kCols - 2 - 5;  // 5 cells of the last row stay blank
  for (int i = 0; i < after; i++) out.push_back(static_cast<char>('A' + i % 23));
  out += "\r\n";
  Feed(*t, out);
  const TextLines text = t->Text();
  ASSERT_EQ(text.Dropped, 0u);
  ASSERT_EQ(text.FirstRow.size(), 2u) << "the long line, then the empty row under it";
  const int length = before + 1 + after;
  ASSERT_EQ(static_cast<int>(base::RuneCount(text.Lines[0])), length);
  const std::vector<std::string> rows = t->Buffer();
  struct Case {
    const char* name;
    int col, width;
    std::string cells;
  };
  const int wide = before;  // the character index of 中
  const Case cases[] = {
      {"the line's start", 0, 3, "0:0+3"},
      {"the middle, inside one row", 2500 * kCols + 10, 5, "2500:10+5"},
      {"across one wrap", 1234 * kCols + 78, 4, "1234:78+2 1235:0+2"},
      {"across many wraps", 10 * kCols + 70, 3 * kCols, "10:70+10 11:0+80 12:0+80 13:0+70"},
      {"the wide character split by the wrap, with the character before it", wide - 1, 2, "3000:78+1 3001:0+2"},
      {"the wide character alone", wide, 1, "3001:0+2"},
      {"just after the wide character", wide + 1, 3, "3001:2+3"},
      {"ten rows on", wide + 1 + 78 + 10 * kCols, 2, "3012:0+2"},
      {"the line's end", length - 3, 3, "4999:72+3"},
      {"running past the end: cut there", length - 2, 10, "4999:73+2"},
      {"past the end: nothing", length, 1, ""},
  };
  for (const auto& c : cases) {
    const auto spans = text.Cells(0, c.col, c.width);
    EXPECT_EQ(showSpans(spans), c.cells) << c.name;
    // Read independently: the characters the cells hold are those the line gives at the columns.
    const std::u32string line = base::ToRunes(text.Lines[0]);
    const auto from = static_cast<std::size_t>(std::min(c.col, length));
    const std::string want = base::FromRunes(line.substr(from, static_cast<std::size_t>(c.width)));
    EXPECT_EQ(cellText(rows, spans), want) << c.name;
  }
}

// Inserting or deleting characters on a row that wrapped keeps its wrap: the row still goes on at
// the start of the next one, so text across the wrap is still one line (a shell's line editor
// inserts into a command that spans two rows). The cells pushed off or pulled in carry no mark of
// their own.
TEST(TerminalTextTest, CharacterEditingKeepsTheWrap) {
  struct Case {
    const char* name;
    std::string output;
    std::string line;  // the logical line of rows 0 and 1
    std::string find;  // text across the wrap, found in the line
    std::string cells; // its cells
  };
  const Case cases[] = {
      {"insert two", "abcdefghijklmno\x1b[1;4H\x1b[2@", "abc  defghklmno", "ghkl", "0:8+2 1:0+2"},
      {"insert at the last column", "abcdefghijklmno\x1b[1;10H\x1b[1@", "abcdefghi klmno", "i kl", "0:8+2 1:0+2"},
      {"insert the whole row", "abcdefghijklmno\x1b[1;1H\x1b[99@", "          klmno", "klmno", "1:0+5"},
      {"delete two", "abcdefghijklmno\x1b[1;4H\x1b[2P", "abcfghij  klmno", "j  kl", "0:7+3 1:0+2"},
      {"delete the last cell", "abcdefghijklmno\x1b[1;10H\x1b[P", "abcdefghi klmno", "i kl", "0:8+2 1:0+2"},
      {"insert before a wide character's gap", "abcdefghi\xe6\x97\xa5z\x1b[1;1H\x1b[@", " abcdefghi\xe6\x97\xa5z",
       "i\xe6\x97\xa5", "0:9+1 1:0+2"},
      {"delete before a wide character's gap", "abcdefghi\xe6\x97\xa5z\x1b[1;1H\x1b[P", "bcdefghi  \xe6\x97\xa5z",
       "i  \xe6\x97\xa5", "0:7+3 1:0+2"},
      {"a row that did not wrap stays apart", "abcde\r\nfgh\x1b[1;2H\x1b[2@", "a  bcde", "a  b", "0:0+4"},
  };
  for (const auto& c : cases) {
    auto t = New(10, 4);
    Feed(*t, c.output);
    const TextLines text = t->Text();
    ASSERT_FALSE(text.Lines.empty()) << c.name;
    EXPECT_EQ(text.Lines[0], c.line) << c.name;
    const auto at = text.Lines[0].find(c.find);
    ASSERT_NE(at, std::string::npos) << c.name;
    const int col = static_cast<int>(base::RuneCount(text.Lines[0].substr(0, at)));
    EXPECT_EQ(showSpans(text.Cells(0, col, static_cast<int>(base::RuneCount(c.find)))), c.cells) << c.name;
    EXPECT_EQ(t->CheckInvariants(), "") << c.name;
  }
}

}  // namespace
}  // namespace lumelui::vt
