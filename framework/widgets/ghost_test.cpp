/*
 * Checks the drag ghost's geometry and paint ops against TenFace, a fake face whose fixed metrics
 * make every width and position computable by hand. The tests cover the full icon-and-label
 * layout, the shadow and card of an empty payload, width clamping, label truncation, and a theme
 * without a face.
 */
#include "framework/widgets/ghost.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/paint/testing/dump.h"

namespace lumelui::widgets {
namespace {

using paint::testing::Dump;

// A face with a line height of 16 in which every byte is 10 pixels wide.
class TenFace : public text::Face {
 public:
  int Ascent() const override { return 12; }
  const text::Atlas& Atlas() const override { return atlas_; }
  int CapHeight() const override { return 10; }
  std::optional<text::Glyph> Glyph(char32_t) const override { return std::nullopt; }
  int LineHeight() const override { return 16; }
  // The width is just bytes times 10, so "abcdefghij" measures 100 and "..." measures 30.
  int Measure(std::string_view s) const override { return static_cast<int>(s.size()) * 10; }
  std::string Name() const override { return "ten"; }

 private:
  text::Atlas atlas_;
};

widget::Theme theme() {
  widget::Theme t = widget::DefaultTheme().WithFont(std::make_shared<TenFace>());
  // The expected numbers rest on Padding 6: 2 x 6 = 12 of horizontal padding and a card 16 + 6 =
  // 22 high.
  t.Padding = 6;
  return t;
}

TEST(DragGhost, IconAndLabelLayout) {
  paint::List l;
  const widget::Drag d{widget::DragPayload{"file", "abcdefghij", "folder", {}}, 100, 200};
  PaintDragGhost(&l, theme(), d);
  // 12 + 16 + 3 + 100 = 131 wide, 16 + 6 = 22 high, at the pointer + 10.
  const auto ops = l.Ops();
  // The five shadow layers come first, so the card is ops[5].
  ASSERT_EQ(ops.size(), 5u + 3u);  // five shadow rings, the card, the icon, the label
  EXPECT_EQ(paint::testing::DumpOp(ops[5]), "rect 110 210 131 22 (1 1 1 0.85) r=3");
  // The icon sits at X 110 + 6 = 116 and Y 210 + (22 - 16) / 2 = 213.
  EXPECT_EQ(paint::testing::DumpOp(ops[6]), "image 116 213 16 16 (1 1 1 1) img=folder");
  // The label starts after the icon and a half padding: 116 + 16 + 3 = 135.
  EXPECT_EQ(paint::testing::DumpOp(ops[7]),
            "text 135 214 0 0 (0.11 0.125 0.18 1) face=\"ten\" \"abcdefghij\"");
}

TEST(DragGhost, TheShadowIsFiveRingsOfTheDropShadow) {
  paint::List l;
  const widget::Theme t = theme();
  PaintDragGhost(&l, t, widget::Drag{widget::DragPayload{"k", "", "", {}}, 0, 0});
  paint::List want;
  // An empty payload measures 12, which the clamp lifts to the minimum of 40.
  want.Shadow({10, 10, 40, 22}, t.DropShadow, 3, 0, 3, 5);
  want.RoundRect({10, 10, 40, 22}, paint::RGBA{1, 1, 1, 0.85f}, 3);
  EXPECT_EQ(Dump(l), Dump(want));
}

TEST(DragGhost, WidthIsClamped) {
  const widget::Theme t = theme();
  struct Case {
    const char* name;
    widget::DragPayload p;
    std::int64_t want;
  };
  // With an icon alone, 12 + 16 + 3 = 31 is still under the minimum; the 100-byte label gives 12 +
  // 1000, which is cut to 320.
  const Case cases[] = {
      {"nothing: 2 x Padding is below 40", {"k", "", "", {}}, 40},
      {"label only", {"k", "abc", "", {}}, 12 + 30},
      {"icon only", {"k", "", "x", {}}, 40},
      {"very long label", {"k", std::string(100, 'w'), "", {}}, 320},
  };
  for (const Case& c : cases) EXPECT_EQ(GhostWidth(t, c.p), c.want) << c.name;
}

TEST(DragGhost, ALongLabelIsTruncatedInsideTheCard) {
  paint::List l;
  PaintDragGhost(&l, theme(), widget::Drag{widget::DragPayload{"k", std::string(100, 'w'), "", {}}, 0, 0});
  const paint::Op& label = l.Ops().back();
  ASSERT_EQ(label.Kind, "text");
  // The card is at X 10, so the text starts Padding 6 further in.
  EXPECT_EQ(label.Rect.X, 16);
  // 320 - 2 x 6 = 308 pixels of room: 27 letters and "..." of 10 pixels each.
  EXPECT_EQ(label.Text, std::string(27, 'w') + "...");
}

TEST(DragGhost, WithoutAFace) {
  widget::Theme t = widget::DefaultTheme();
  t.Font = nullptr;
  paint::List l;
  // A null Font gives line height 0, so the card is 0 + 6 high and the 12-pixel icon sits at Y 10
  // + (6 - 12) / 2 = 7, above the card.
  PaintDragGhost(&l, t, widget::Drag{widget::DragPayload{"k", "label", "icon", {}}, 0, 0});
  // LH 0: a 6-pixel-high card; the icon is still 12 pixels square.
  EXPECT_EQ(paint::testing::DumpKind(l, "image"),
            std::vector<std::string>{"image 16 7 12 12 (1 1 1 1) img=icon"});
}

}  // namespace
}  // namespace lumelui::widgets
