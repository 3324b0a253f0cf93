#include "framework/widgets/terminal_scrollbar.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/paint/testing/dump.h"
#include "framework/widgets/testing/terminal.h"
#include "framework/widgets/terminal_view.h"

namespace lumelui::widgets {
namespace {

using paint::testing::DumpLines;
using testing::CellFace;
using testing::Page;
using Lines = std::vector<std::string>;

widget::Theme barTheme(int w = 8) {
  widget::Theme t = widget::DefaultTheme();
  t.ScrollbarW = w;
  return t;
}

widget::InputEvent at(std::int64_t x, std::int64_t y) {
  widget::InputEvent ev;
  ev.Kind = widget::InputPress;
  ev.Button = 1;
  ev.X = x;
  ev.Y = y;
  return ev;
}

TEST(Scrollbar, ThumbHeight) {
  struct Case {
    std::int64_t track, total, want;
  };
  const Case cases[] = {
      {460, 16384, 24},  // 1000 lines of scrollback and 24 rows at 16 pixels: 12, raised to 24
      {460, 920, 230},  {460, 460, 460}, {460, 100, 460},  // lowered to the track
      {460, 0, 460},    {460, -5, 460},  {20, 1000, 24},   // a short track: always 24
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::thumbHeight(c.track, c.total), c.want) << c.track << " " << c.total;
  }
}

TEST(Scrollbar, ThumbFollowsThePosition) {
  const widget::Theme t = barTheme();
  // A 460-pixel track at x 92 .. 100; content 920 pixels, so the thumb is 230 with 230 of travel.
  ScrollMetrics m{{0, 20, 100, 460}, 0, 460, 920};
  EXPECT_EQ(Scrollbar::Track(m, t), (backend::Rect{92, 20, 8, 460}));
  struct Case {
    std::int64_t top, y;
  };
  const Case cases[] = {{0, 20}, {460, 250}, {230, 135}, {-50, 20}, {9999, 250}};
  for (const Case& c : cases) {
    m.Top = c.top;
    EXPECT_EQ(Scrollbar::Thumb(m, t), (backend::Rect{94, c.y, 4, 230})) << c.top;
  }
  // No scroll range: the thumb sits at the top; a track under 24 pixels: likewise.
  EXPECT_EQ(Scrollbar::Thumb({{0, 20, 100, 460}, 100, 0, 460}, t).Y, 20);
  EXPECT_EQ(Scrollbar::Thumb({{0, 20, 100, 10}, 100, 200, 1000}, t),
            (backend::Rect{94, 20, 4, 24}));
}

TEST(Scrollbar, PressDragRelease) {
  const widget::Theme t = barTheme();
  ScrollMetrics m{{0, 20, 100, 460}, 460, 460, 920};  // thumb at y 250 .. 480
  Scrollbar bar;

  // Off the track, or without range: nothing.
  EXPECT_EQ(bar.Press(m, at(50, 300), t), (std::pair<std::int64_t, bool>{460, false}));
  EXPECT_EQ(bar.Press({{0, 20, 100, 460}, 0, 0, 460}, at(95, 300), t),
            (std::pair<std::int64_t, bool>{0, false}));
  EXPECT_FALSE(bar.Dragging());
  EXPECT_EQ(bar.Drag(m, at(95, 300), t), (std::pair<std::int64_t, bool>{460, false}));

  // On the thumb: held, nothing moves until the pointer does; then the grip stays.
  EXPECT_EQ(bar.Press(m, at(95, 260), t), (std::pair<std::int64_t, bool>{460, true}));
  EXPECT_TRUE(bar.Dragging());
  EXPECT_EQ(bar.Drag(m, at(95, 260), t).first, 460);
  EXPECT_EQ(bar.Drag(m, at(95, 145), t), (std::pair<std::int64_t, bool>{230, true}));
  EXPECT_EQ(bar.Drag(m, at(95, -1000), t).first, 0) << "clamped to the oldest";
  bar.Release();
  EXPECT_FALSE(bar.Dragging());

  // Above the thumb: jump so that the thumb's middle is under the pointer, and drag from there.
  const auto [p, hit] = bar.Press(m, at(93, 135), t);
  EXPECT_TRUE(hit);
  EXPECT_EQ(p, 0) << "thumb top 135 - 115 = 20, the track's top";
  EXPECT_EQ(bar.Drag(m, at(93, 250), t).first, 230) << "thumb top 135, halfway";

  // The edges of the track: left and top included, right and bottom excluded.
  EXPECT_TRUE(Scrollbar::Over(m, 92, 20, t));
  EXPECT_FALSE(Scrollbar::Over(m, 100, 20, t));
  EXPECT_FALSE(Scrollbar::Over(m, 92, 480, t));
  EXPECT_FALSE(Scrollbar::Over(m, 91, 100, t));

  // A track too short for the thumb never changes the position.
  Scrollbar small;
  const ScrollMetrics tiny{{0, 0, 100, 10}, 30, 100, 200};
  EXPECT_EQ(small.Press(tiny, at(95, 5), t), (std::pair<std::int64_t, bool>{30, true}));
  EXPECT_EQ(small.Drag(tiny, at(95, 9), t).first, 30);
}

TEST(Scrollbar, OffsetForMatch) {
  struct Case {
    int scrollback, offset, rows, line;
    std::pair<int, bool> want;
  };
  const Case cases[] = {
      {100, 0, 30, 10, {100, true}},   // 100 - 10 + 10, clamped to the scrollback
      {100, 0, 30, 100, {0, false}},   // the page's first line
      {100, 0, 30, 129, {0, false}},   // its last
      {100, 0, 30, 99, {11, true}},    // just above the page
      {100, 50, 30, 60, {50, false}},  // on a page of scrollback
      {100, 50, 30, 120, {0, true}},   // below it: back towards the live screen
      {0, 0, 24, 30, {0, true}},
  };
  for (const Case& c : cases) {
    Page page(10, c.rows);
    page.Scroll(c.scrollback, c.offset);
    EXPECT_EQ(TerminalOffsetForMatch(page.Snapshot(), c.line), c.want)
        << c.scrollback << " " << c.offset << " " << c.rows << " line " << c.line;
  }
}

// The terminal's bar: 8 pixels wide, its right edge 5 pixels inside the view.
struct View {
  explicit View(Page page) : snapshot(page.Snapshot()) {
    view = NewTerminal("terminal", std::make_shared<CellFace>(), [this] { return snapshot; });
    view->SetBounds({0, 0, 10 * snapshot.Cols + 28, 20 * snapshot.Rows + 20});
    view->SetPalette({{1, 1, 1, 1}, {0, 0, 0, 0.5f}, true});
  }
  Lines Paint() {
    list.Reset();
    view->Paint(&list, widget::DefaultTheme());
    return DumpLines(list);
  }
  vt::Snapshot snapshot;
  std::shared_ptr<Terminal> view;
  paint::List list;
};

TEST(TerminalScrollbar, NoScrollbackNoBar) {
  View v(Page(4, 3));
  EXPECT_EQ(v.Paint().size(), 2u) << "only the clip";
  EXPECT_EQ(v.view->PressScrollbar(at(60, 30)), (std::pair{0, false}));
  EXPECT_FALSE(v.view->ScrollbarHeld());
  EXPECT_EQ(v.view->CursorAt(60, 30), std::nullopt);
}

TEST(TerminalScrollbar, MetricsPaintAndLines) {
  // 10 rows of 20 pixels with 90 lines of scrollback, scrolled back 30 lines; view 68 x 220.
  View v(Page(4, 10).Scroll(90, 30));
  v.Paint();
  const ScrollMetrics m = v.view->Metrics();
  EXPECT_EQ(m.Area, (backend::Rect{0, 10, 63, 200}));
  EXPECT_EQ(m.Top, 60 * 20);
  EXPECT_EQ(m.MaxTop, 90 * 20);
  EXPECT_EQ(m.Total, 100 * 20);
  EXPECT_EQ(v.view->ScrollRow(), 30);
  // Track {55, 10, 8, 200}; thumb 200 * 200 / 2000 = 20 → 24 high, travel 176, at 10 + 1200 * 176
  // / 1800 = 127.
  const Lines want = {"clip-push 0 0 68 220 (0 0 0 0)", "rect 55 10 8 200 (1 1 1 0.16) r=4",
                      "rect 57 127 4 24 (1 1 1 0.55) r=2", "clip-pop 0 0 0 0 (0 0 0 0)"};
  EXPECT_EQ(v.Paint(), want);

  EXPECT_EQ(v.view->CursorAt(55, 10), std::optional<backend::Cursor>("vertical-scroll"));
  EXPECT_EQ(v.view->CursorAt(54, 10), std::nullopt);

  // A press on the thumb holds it (brighter) without moving; dragging it to the top reaches the
  // oldest line, to the bottom the live screen.
  EXPECT_EQ(v.view->PressScrollbar(at(57, 130)), (std::pair{30, true}));
  EXPECT_TRUE(v.view->ScrollbarHeld());
  EXPECT_EQ(v.Paint()[2], "rect 57 127 4 24 (1 1 1 0.8) r=2");
  EXPECT_EQ(v.view->DragScrollbar(at(57, -500)), (std::pair{90, true}));
  EXPECT_EQ(v.view->DragScrollbar(at(57, 5000)), (std::pair{0, true}));
  EXPECT_TRUE(v.view->ReleaseScrollbar());
  EXPECT_FALSE(v.view->ReleaseScrollbar());
  EXPECT_EQ(v.view->DragScrollbar(at(57, 5000)), (std::pair{30, false}));
}

TEST(TerminalScrollbar, Marks) {
  // Page of 6 x 3 showing lines 10 .. 12 (scrollback 20, offset 10).
  Page page(6, 3);
  page.Scroll(20, 10).Text(1, "abcdef").Style(1, 0, 1, {}, vt::Colour::Indexed(4));
  View v(page);
  find::Results r;
  r.Matches = {
      {9, 0, 2},   // just above the page: not marked
      {10, 1, 2},  // row 0
      {11, 0, 1},  // under a filled cell: the fill covers it
      {11, 4, 5},  // past the row's end: cut to two cells
      {12, 6, 1},  // at Cols: skipped
      {13, 0, 1},  // below the page
  };
  r.Current = 3;
  v.view->SetMatches(r);
  const Lines got = v.Paint();
  const Lines marks(got.begin() + 1, got.begin() + 4);
  EXPECT_EQ(marks,
            (Lines{"rect 20 10 20 20 (1 0.769 0.302 0.22)", "rect 10 30 10 20 (1 0.769 0.302 0.22)",
                   "rect 50 30 20 20 (1 0.769 0.302 0.55)"}));
  EXPECT_EQ(got[4], "rect 10 30 10 20 (0.118 0.565 1 1)") << "cells come after the marks";

  r.Current = 7;  // out of the list: no match is the current one
  v.view->SetMatches(r);
  EXPECT_EQ(v.Paint()[3], "rect 50 30 20 20 (1 0.769 0.302 0.22)");
  v.view->SetMatches({});
  EXPECT_EQ(v.Paint()[1], "rect 10 30 10 20 (0.118 0.565 1 1)");
}

}  // namespace
}  // namespace lumelui::widgets
