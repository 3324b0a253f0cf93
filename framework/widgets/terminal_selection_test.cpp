/*
 * Drives TerminalSelection only through its public calls. It covers the Begin, Extend, End and
 * Clear state changes, Contains in reading order for a backward drag, and Text on a small page
 * built with the testing Page helper: trimming, cuts at the page's edges, wide characters and
 * selections off the page.
 */
#include "framework/widgets/terminal_selection.h"

#include <gtest/gtest.h>

#include "framework/widgets/testing/terminal.h"

namespace lumelui::widgets {
namespace {

using testing::Page;

TEST(TerminalSelection, States) {
  TerminalSelection s;
  EXPECT_FALSE(s.Active());
  EXPECT_FALSE(s.Dragging());
  EXPECT_FALSE(s.Contains(0, 0));

  s.Begin(4, 1);
  EXPECT_TRUE(s.Dragging());
  EXPECT_TRUE(s.Contains(4, 1));
  s.End();
  // Begin followed by End with no Extend leaves head equal to anchor, so End drops the selection.
  EXPECT_FALSE(s.Active()) << "a click without motion selects nothing";
  EXPECT_FALSE(s.Contains(4, 1));

  s.Begin(4, 1);
  s.Extend(2, 1);
  s.End();
  EXPECT_TRUE(s.Active());
  EXPECT_FALSE(s.Dragging());
  EXPECT_EQ(s.State(), (TerminalSelectionState{{4, 1}, {2, 1}, true}));
  // Anchor (4, 1) and head (2, 1) are ordered to start 2 and end 4, both included, so columns 2
  // through 4 are inside.
  for (int col = 0; col < 7; ++col) {
    EXPECT_EQ(s.Contains(col, 1), col >= 2 && col <= 4) << col;
  }

  // Moving back onto the anchor before the release drops the selection too.
  s.Begin(1, 1);
  s.Extend(3, 3);
  s.Extend(1, 1);
  s.End();
  EXPECT_FALSE(s.Active());

  s.Begin(0, 0);
  s.Extend(1, 0);
  s.Clear();
  EXPECT_FALSE(s.Active());
  EXPECT_FALSE(s.Dragging());
  EXPECT_EQ(s.State().Active, false);
}

TEST(TerminalSelection, ContainsInReadingOrder) {
  TerminalSelection s;
  s.Begin(5, 2);  // dragged backwards: the head comes first
  s.Extend(3, 0);
  struct Case {
    int col, row;
    bool in;
  };
  // Start is (3, 0) and end is (5, 2), so every column of row 1 is inside, even 500. Contains
  // compares reading order only and never the page's width.
  const Case cases[] = {
      {2, 0, false}, {3, 0, true}, {79, 0, true}, {0, 1, true},  {500, 1, true},
      {0, 2, true},  {5, 2, true}, {6, 2, false}, {0, 3, false}, {0, -1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(s.Contains(c.col, c.row), c.in) << c.col << "," << c.row;
}

TEST(TerminalSelection, Text) {
  Page page(8, 4);
  // Row 3 holds a character that takes two cells, the second a continuation, so the cases can
  // check that Text skips continuation cells and writes UTF-8.
  page.Text(0, "zero 0  ").Text(1, "one\t1").Text(2, "two 2222").Text(3, "a\u754Cb\U0001F600");
  const vt::Snapshot& snap = page.Snapshot();
  struct Case {
    const char* name;
    TerminalCell anchor, head;
    std::string want;
  };
  // In the first case the range is (3, 0) to (5, 2). Row 0 from column 3 gives "o 0  ", trimmed to
  // "o 0"; row 1 is whole; row 2 up to column 5 gives "two 22".
  const Case cases[] = {
      {"a backward drag over three rows, trailing blanks cut",
       {5, 2},
       {3, 0},
       "o 0\none\t1\ntwo 22"},
      {"a forward drag within a row", {1, 2}, {3, 2}, "wo"},
      {"past the last column and row: cut at the page's edge",
       {6, 2},
       {40, 9},
       "22\na\u754Cb\U0001F600"},
      {"a wide character counts once, whichever half is selected", {1, 3}, {2, 3}, "\u754C"},
      {"only the right half of a wide character", {2, 3}, {2, 3}, ""},
      {"starting below the page", {0, 4}, {3, 6}, ""},
      {"blanks only", {5, 1}, {7, 1}, ""},
  };
  for (const Case& c : cases) {
    TerminalSelection s;
    s.Begin(c.anchor.Col, c.anchor.Row);
    s.Extend(c.head.Col, c.head.Row);
    EXPECT_EQ(s.Text(snap), c.want) << c.name;
  }
  // A selection that was never begun is inactive, so Text returns before it reads the snapshot.
  TerminalSelection none;
  EXPECT_EQ(none.Text(snap), "");
}

}  // namespace
}  // namespace lumelui::widgets
