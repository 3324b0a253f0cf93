#include "framework/adapters/fontface/bitmap.h"

#include <gtest/gtest.h>

#include "framework/adapters/fontface/glue.h"
#include "framework/adapters/fontface/render.h"

namespace lumelui::fontface::detail {
namespace {

using V = std::vector<std::uint8_t>;

TEST(BitmapTest, CopiesFollowPitchAndPixelMode) {
  // 3x2 grey rows padded to 5 bytes; the padding must not leak into the copy.
  const std::uint8_t grey[] = {1, 2, 3, 99, 99, 4, 5, 6, 99, 99};
  auto g = copyBitmap({3, 2, 5, native::LUMEL_PIXEL_GRAY, grey});
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, (V{1, 2, 3, 4, 5, 6}));
  // The same rows stored bottom-up (negative pitch): the buffer starts at the bottom row.
  const std::uint8_t up[] = {4, 5, 6, 99, 99, 1, 2, 3, 99, 99};
  g = copyBitmap({3, 2, -5, native::LUMEL_PIXEL_GRAY, up});
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, (V{1, 2, 3, 4, 5, 6}));
  // 1-bit rows, most significant bit first, expanded to 0 or 255.
  const std::uint8_t mono[] = {0b10100000, 0xEE, 0b01000000, 0xEE};
  g = copyBitmap({3, 2, 2, native::LUMEL_PIXEL_MONO, mono});
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, (V{255, 0, 255, 0, 255, 0}));
  // Colour: 4 bytes per pixel, row pitch 12 for a 2-pixel row.
  const std::uint8_t bgra[] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
  g = copyBitmap({2, 1, 12, native::LUMEL_PIXEL_BGRA, bgra});
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, (V{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(BitmapTest, RefusesWhatItCannotRead) {
  const std::uint8_t buf[16] = {};
  EXPECT_FALSE(copyBitmap({2, 2, 2, native::LUMEL_PIXEL_OTHER, buf}));
  EXPECT_FALSE(copyBitmap({4, 2, 3, native::LUMEL_PIXEL_GRAY, buf}));  // pitch shorter than a row
  EXPECT_FALSE(copyBitmap({2, 1, 4, native::LUMEL_PIXEL_BGRA, buf}));
  // Empty bitmaps and null buffers copy to nothing.
  auto e = copyBitmap({0, 5, 0, native::LUMEL_PIXEL_GRAY, buf});
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->empty());
  e = copyBitmap({5, 5, 5, native::LUMEL_PIXEL_GRAY, nullptr});
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->empty());
}

TEST(BitmapTest, ScalingAveragesTheCoveredArea) {
  V src = {0, 255, 255, 255};  // 2x2 grey
  EXPECT_EQ(scaleBitmap(src, 2, 2, 1, 1, 1), (V{191}));
  EXPECT_EQ(scaleBitmap(src, 2, 2, 1, 2, 2), src);
  EXPECT_EQ(scaleBitmap(src, 2, 2, 1, 4, 2), (V{0, 0, 255, 255, 255, 255, 255, 255}));
  // 3 -> 2 pixels: each target pixel covers one and a half source pixels.
  EXPECT_EQ(scaleBitmap(V{0, 90, 180}, 3, 1, 1, 2, 1), (V{30, 150}));
  V bgra = {10, 20, 30, 40, 30, 40, 50, 60};
  EXPECT_EQ(scaleBitmap(bgra, 2, 1, 4, 1, 1), (V{20, 30, 40, 50}));
  EXPECT_TRUE(scaleBitmap(src, 2, 3, 1, 1, 1).empty());  // too few pixels for the size
}

TEST(BitmapTest, UnpremultiplyRestoresStraightColour) {
  V px = {64, 32, 0, 128, 9, 9, 9, 0, 200, 100, 50, 255, 255, 255, 255, 100};
  unpremultiply(px);
  EXPECT_EQ(px, (V{128, 64, 0, 128, 0, 0, 0, 0, 200, 100, 50, 255, 255, 255, 255, 100}));
}

TEST(BitmapTest, NearestStrikeKeepsTheEarlierOnATie) {
  struct Case {
    std::vector<int> heights;
    int size, want;
  } cases[] = {
      {{109, 136}, 122, 0},  // 13 against 14
      {{100, 120}, 110, 0},  // exactly between: the earlier
      {{120, 100}, 110, 0},
      {{16, 32, 64}, 40, 1},
      {{16, 32, 64}, 1000, 2},
      {{109}, 16, 0},
      {{}, 16, 0},
  };
  for (auto& c : cases) EXPECT_EQ(nearestStrike(c.heights, c.size), c.want) << c.size;
}

}  // namespace
}  // namespace lumelui::fontface::detail


namespace lumelui::fontface::detail {
namespace {

TEST(BitmapTest, StrikeCellsAreScaledToThePixelSize) {
  // A 136 x 128 colour bitmap of a 109-pixel strike, at 16 pixels per em.
  cell c;
  c.colour = true;
  c.glyph = {0, 0, 136, 128, 4, 101, true, 136};
  c.pixels.assign(136u * 128 * 4, 200);
  scaleCell(c, 109, 16);
  EXPECT_EQ(c.glyph.Width, 20);
  EXPECT_EQ(c.glyph.Height, 19);
  EXPECT_EQ(c.glyph.BearingX, 1);
  EXPECT_EQ(c.glyph.BearingY, 15);
  EXPECT_EQ(c.glyph.Advance, 20);
  EXPECT_EQ(c.pixels, V(20u * 19 * 4, 200));
  // A one-byte mask scales by the same rule; a scalable face (ppem 0) or a matching strike is
  // left alone.
  cell m;
  m.glyph = {0, 0, 10, 10, 0, 10, false, 12};
  m.pixels.assign(100, 255);
  cell same = m;
  scaleCell(m, 20, 10);
  EXPECT_EQ(m.glyph.Width, 5);
  EXPECT_EQ(m.pixels.size(), 25u);
  scaleCell(same, 0, 10);
  scaleCell(same, 10, 10);
  EXPECT_EQ(same.glyph.Width, 10);
  EXPECT_EQ(same.pixels.size(), 100u);
}

}  // namespace
}  // namespace lumelui::fontface::detail
