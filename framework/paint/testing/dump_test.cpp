/*
 * Checks the listing format against the List helpers: each test builds a list and compares Dump,
 * DumpLines or DumpKind with exact strings. A change in field order, number formatting or what a
 * helper records fails here.
 */
#include "framework/paint/testing/dump.h"

#include <gtest/gtest.h>

namespace lumelui::paint::testing {
namespace {

TEST(Dump, OneLinePerOpWithOnlyTheFieldsThatAreSet) {
  List l;
  l.RoundRect({0, 0, 300, 40}, Colour(236, 238, 248, 150), 5);
  l.Text({6, 12, 0, 0}, RGBA{1, 1, 1, 1}, "Hi \"x\"");
  l.Image({1, 2, 16, 16}, "close", RGBA{1, 0.5f, 0, 1});
  l.PushClip({0, 0, 10, 10});
  l.PopClip();
  // 236/255 is 0.92549, shown as 0.925, and 150/255 is 0.588. Both clip operations list their
  // unused fields as zeros.
  EXPECT_EQ(Dump(l),
            "rect 0 0 300 40 (0.925 0.933 0.973 0.588) r=5\n"
            "text 6 12 0 0 (1 1 1 1) \"Hi \\\"x\\\"\"\n"
            "image 1 2 16 16 (1 0.5 0 1) img=close\n"
            "clip-push 0 0 10 10 (0 0 0 0)\n"
            "clip-pop 0 0 0 0 (0 0 0 0)\n");
  EXPECT_EQ(DumpKind(l, "image"), std::vector<std::string>{"image 1 2 16 16 (1 0.5 0 1) img=close"});
}

TEST(Dump, PolygonPoints) {
  List l;
  const Point pts[] = {{0, 0}, {10, 0}, {5, 7.25f}};
  l.Polygon(pts, RGBA{0, 0, 0, 1});
  // The bounds are 11 x 8 because max X is 10 - 0 + 1 and 7.25 is truncated to 7 before adding 1.
  EXPECT_EQ(DumpLines(l), std::vector<std::string>{
                              "polygon 0 0 11 8 (0 0 0 1) pts=(0,0)(10,0)(5,7.25)"});
}

TEST(Dump, TextWithAFaceAndAPitch) {
  List l;
  l.TextPitch({3, 4, 0, 0}, text::NewBitmapFace(1), RGBA{0, 0, 0, 1}, "ab", 8);
  EXPECT_EQ(Dump(l), "text 3 4 0 0 (0 0 0 1) pitch=8 face=\"LumelUI built-in 5x7\" \"ab\"\n");
}

TEST(Dump, NumRoundsToThreePlaces) {
  EXPECT_EQ(Num(0.12345), "0.123");
  // -0.0001 prints as "-0" after stripping, which Num maps to "0".
  EXPECT_EQ(Num(-0.0001), "0");
  EXPECT_EQ(Num(2), "2");
  EXPECT_EQ(Num(-1.5), "-1.5");
}

}  // namespace
}  // namespace lumelui::paint::testing
