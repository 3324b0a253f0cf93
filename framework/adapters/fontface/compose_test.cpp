#include "framework/adapters/fontface/compose.h"

#include "framework/adapters/fontface/bitmap.h"

#include <gtest/gtest.h>

#include <map>

namespace lumelui::fontface::detail {
namespace {

using V = std::vector<std::uint8_t>;

// A mask source that hands out solid rectangles per glyph and records the transforms it saw.
class fakeMasks : public maskSource {
 public:
  std::map<std::uint16_t, mask> masks;
  std::vector<affine> seen;
  int Advance(std::uint16_t gid) override { return gid * 10; }
  std::optional<mask> Mask(std::uint16_t gid, const affine& t) override {
    seen.push_back(t);
    auto it = masks.find(gid);
    if (it == masks.end()) return std::nullopt;
    mask m = it->second;
    m.bearingX += static_cast<int>(t.dx);
    m.bearingY += static_cast<int>(t.dy);
    return m;
  }
};

mask solidMask(int w, int h, int bx, int by, std::uint8_t a = 255) {
  return mask{V(static_cast<std::size_t>(w) * h, a), w, h, bx, by};
}

std::vector<int> px(const canvas& c, int x, int y) {
  const std::uint8_t* p = c.pixels.data() + (static_cast<std::size_t>(y) * c.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(ComposeTest, BlendIsStraightAlphaSourceOver) {
  bounds b;
  b.minX = 0, b.minY = 0, b.maxX = 2, b.maxY = 1;
  auto c = newCanvas(b);
  ASSERT_TRUE(c);
  // The first layer on an empty pixel keeps its colour exactly, alpha a * coverage / 255.
  c->blend(0, rgba{200, 100, 50, 255}, 128);
  EXPECT_EQ(px(*c, 0, 0), (std::vector<int>{50, 100, 200, 128}));
  // Red at alpha 128 over opaque blue: red 128, green 0, blue 127, alpha 255.
  c->blend(1, rgba{0, 0, 255, 255}, 255);
  c->blend(1, rgba{255, 0, 0, 128}, 255);
  EXPECT_EQ(px(*c, 1, 0), (std::vector<int>{127, 0, 128, 255}));
  // Zero source alpha and pixels outside the canvas change nothing.
  V before = c->pixels;
  c->blend(0, rgba{1, 1, 1, 255}, 0);
  c->blend(0, rgba{1, 1, 1, 0}, 255);
  c->blend(-1, rgba{1, 1, 1, 255}, 255);
  c->blend(2, rgba{1, 1, 1, 255}, 255);
  EXPECT_EQ(c->pixels, before);
}

TEST(ComposeTest, LayersComposeOverTheUnionOfTheirMasks) {
  // Layers handed straight to renderMasks, with masks from a fake source.
  fakeMasks src;
  src.masks[1] = solidMask(4, 4, 0, 4);   // above the baseline
  src.masks[2] = solidMask(2, 6, 2, 2);   // reaches 4 rows below it
  std::vector<layer> layers = {
      {1, affine{}, {rgba{255, 0, 0, 255}}},
      {2, affine{1, 0, 0, 1, 100, 0}, {rgba{0, 0, 255, 255}}},
      {3, affine{}, {rgba{0, 255, 0, 255}}},  // no mask: left out, the others still compose
  };
  auto r = renderMasks(layers, 20.0 / 1000, src);
  ASSERT_TRUE(r);
  // A layer translated by 100 units at 20 pixels per 1000-unit em moves by 2 pixels; the linear
  // part is untouched.
  ASSERT_EQ(src.seen.size(), 3u);
  EXPECT_DOUBLE_EQ(src.seen[1].dx, 2);
  EXPECT_DOUBLE_EQ(src.seen[1].xx, 1);
  EXPECT_EQ(r->bounds.minX, 0);
  EXPECT_EQ(r->bounds.minY, -4);
  EXPECT_EQ(r->bounds.maxX, 6);
  EXPECT_EQ(r->bounds.maxY, 4);
  EXPECT_EQ(r->masks[2].width, 0);

  auto c = newCanvas(r->bounds);
  ASSERT_TRUE(c);
  for (std::size_t i = 0; i < layers.size(); i++) c->drawLayer(r->masks[i], layers[i].fill.colour);
  EXPECT_EQ(px(*c, 0, 0), (std::vector<int>{0, 0, 255, 255}));  // red only
  EXPECT_EQ(px(*c, 4, 3), (std::vector<int>{255, 0, 0, 255}));  // blue over red
  EXPECT_EQ(px(*c, 5, 7), (std::vector<int>{255, 0, 0, 255}));  // blue below the baseline
  EXPECT_EQ(px(*c, 0, 7), (std::vector<int>{0, 0, 0, 0}));
}

TEST(ComposeTest, NothingDrawnOrTooLargeGivesNoGlyph) {
  fakeMasks src;
  std::vector<layer> layers = {{1, affine{}, {rgba{255, 0, 0, 255}}}};
  EXPECT_FALSE(renderMasks(layers, 0.02, src));  // no mask at all
  src.masks[1] = solidMask(0, 5, 0, 0);
  EXPECT_FALSE(renderMasks(layers, 0.02, src));  // an empty mask
  // Two small masks far apart would need a canvas beyond the size cap.
  src.masks[1] = solidMask(1, 1, -3000, 0);
  src.masks[2] = solidMask(1, 1, 3000, 0);
  layers.push_back({2, affine{}, {rgba{0, 0, 255, 255}}});
  auto r = renderMasks(layers, 0.02, src);
  ASSERT_TRUE(r);
  EXPECT_FALSE(newCanvas(r->bounds));
  bounds ok;
  ok.minX = 0, ok.minY = 0, ok.maxX = kMaxMaskSide, ok.maxY = 1;
  EXPECT_TRUE(newCanvas(ok));
}

TEST(ComposeTest, LayerMasksTogetherHaveAMemoryCap) {
  // Sixteen full-size masks are within the cap; a seventeenth refuses the glyph rather than let
  // a paint graph that repeats a large glyph hold hundreds of them.
  fakeMasks src;
  src.masks[1] = solidMask(kMaxMaskSide, kMaxMaskSide, 0, kMaxMaskSide);
  std::vector<layer> layers(16, layer{1, affine{}, {rgba{255, 0, 0, 255}}});
  auto r = renderMasks(layers, 0.02, src);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->masks.size(), 16u);
  r.reset();
  layers.push_back(layers.back());
  EXPECT_FALSE(renderMasks(layers, 0.02, src));
  // Small masks in any number are fine.
  src.masks[1] = solidMask(20, 20, 0, 20);
  layers.assign(256, layer{1, affine{}, {rgba{255, 0, 0, 255}}});
  r = renderMasks(layers, 0.02, src);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->masks.size(), 256u);
}

}  // namespace
}  // namespace lumelui::fontface::detail
