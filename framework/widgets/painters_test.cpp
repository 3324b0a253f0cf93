/*
 * Checks the polyline and tab-pane painters by dumping the paint list they fill to text. A stroke
 * is one quad per segment of non-zero length, offset half the width to each side, then one diamond
 * per interior point.
 */
#include "framework/widgets/painters.h"

#include <gtest/gtest.h>

#include <vector>

#include "framework/paint/testing/dump.h"

namespace lumelui::widgets {
namespace {

using paint::Point;
using paint::testing::Dump;

TEST(PaintPolyline, NothingToDraw) {
  const paint::RGBA ink{0, 0, 0, 1};
  struct Case {
    const char* name;
    std::vector<Point> pts;
    float width;
  };
  // Each case must leave the list empty: too few distinct points, or a width that is not positive.
  const Case cases[] = {
      {"one point", {{1, 1}}, 2},
      {"width 0", {{0, 0}, {10, 0}}, 0},
      {"negative width", {{0, 0}, {10, 0}}, -1},
      {"two equal points", {{3, 3}, {3, 3}}, 2},
  };
  for (const Case& c : cases) {
    paint::List l;
    PaintPolyline(&l, c.pts, c.width, ink);
    EXPECT_EQ(l.Len(), 0u) << c.name;
  }
}

TEST(PaintPolyline, QuadsThenDiamonds) {
  paint::List l;
  const std::vector<Point> pts{{0, 0}, {10, 0}, {10, 10}};
  PaintPolyline(&l, pts, 2, paint::RGBA{1, 0, 0, 1});
  // Width 2 gives a half-width of 1: the first segment spans y -1..1, the second x 9..11, and the
  // diamond reaches one unit each way from the joint (10,0).
  EXPECT_EQ(Dump(l),
            "polygon 0 -1 11 3 (1 0 0 1) pts=(0,1)(10,1)(10,-1)(0,-1)\n"
            "polygon 9 0 3 11 (1 0 0 1) pts=(9,0)(9,10)(11,10)(11,0)\n"
            "polygon 9 -1 3 3 (1 0 0 1) pts=(9,0)(10,-1)(11,0)(10,1)\n");
}

TEST(PaintPolyline, ARepeatedMiddlePointStillGetsItsDiamond) {
  paint::List l;
  const std::vector<Point> pts{{0, 0}, {4, 0}, {4, 0}};
  // The zero-length second segment adds no quad, yet the joint at (4,0) still gets a diamond of
  // half-width 2.
  PaintPolyline(&l, pts, 4, paint::RGBA{0, 0, 1, 1});
  const auto lines = paint::testing::DumpLines(l);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "polygon 0 -2 5 5 (0 0 1 1) pts=(0,2)(4,2)(4,-2)(0,-2)");
  EXPECT_EQ(lines[1], "polygon 2 -2 5 5 (0 0 1 1) pts=(2,0)(4,-2)(6,0)(4,2)");
}

TEST(PaintTabPane, ShadowUnderARoundedContentRectangle) {
  const widget::Theme t = widget::DefaultTheme();
  paint::List l;
  PaintTabPane(&l, {10, 20, 100, 4}, t);
  paint::List want;
  want.Shadow({10, 20, 100, 4}, t.DropShadow, 3, 0, 3, 5);
  ASSERT_EQ(want.Len(), 5u);
  // Five shadow entries plus the one content rectangle.
  EXPECT_EQ(paint::testing::DumpLines(l).size(), 6u);
  EXPECT_EQ(Dump(l), Dump(want) + "rect 10 20 100 4 (1 1 1 1) r=2\n");  // radius 3 clamped to 2
  l.Reset();
  // A zero-width pane paints nothing, not even its shadow.
  PaintTabPane(&l, {10, 20, 0, 40}, t);
  EXPECT_EQ(l.Len(), 0u);
}

}  // namespace
}  // namespace lumelui::widgets
