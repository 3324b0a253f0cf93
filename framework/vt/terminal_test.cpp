#include "framework/vt/terminal.h"

#include <gtest/gtest.h>

#include "framework/vt/keys.h"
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
