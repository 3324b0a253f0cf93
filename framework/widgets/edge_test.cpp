#include "framework/widgets/edge.h"

#include <gtest/gtest.h>

#include "framework/paint/testing/dump.h"

namespace lumelui::widgets {
namespace {

using paint::testing::Dump;

TEST(PaintEdge, LegacyDrawsFourRimsInOrder) {
  const widget::Theme t = widget::DefaultTheme().WithLook("legacy");
  paint::List l;
  PaintEdge(&l, t, {0, 0, 820, 520});
  // RimLeft, RimTop, RimRight, RimBottom of the default theme.
  EXPECT_EQ(Dump(l),
            "rect 0 0 1 520 (1 0.867 0.333 0.922)\n"
            "rect 0 0 820 1 (1 0.518 0.133 0.922)\n"
            "rect 819 0 1 520 (1 0.333 0.6 0.922)\n"
            "rect 0 519 820 1 (0.588 0.627 1 0.922)\n");
}

TEST(PaintEdge, LegacyOfAFlatRectangleSkipsOnlyTheLinesWithoutArea) {
  paint::List l;
  PaintEdge(&l, widget::DefaultTheme().WithLook("legacy"), {5, 5, 10, 0});
  // Left and right have no height; top and bottom are each one pixel high whatever r's height.
  EXPECT_EQ(Dump(l),
            "rect 5 5 10 1 (1 0.518 0.133 0.922)\n"
            "rect 5 4 10 1 (0.588 0.627 1 0.922)\n");
}

TEST(PaintEdge, ClassicIsOneEdgeGlow) {
  const widget::Theme t = widget::DefaultTheme();
  paint::List l;
  PaintEdge(&l, t, {2, 3, 100, 50});
  EXPECT_EQ(Dump(l), "edge-glow 2 3 100 50 (0.808 0.781 0.912 1)\n");
  l.Reset();
  PaintEdge(&l, t, {2, 3, 0, 50});
  EXPECT_EQ(l.Len(), 0u);
}

}  // namespace
}  // namespace lumelui::widgets
