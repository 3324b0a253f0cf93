#include "framework/adapters/fontface/atlas.h"

#include <gtest/gtest.h>

#include "framework/adapters/fontface/fontface.h"

namespace lumelui::fontface::detail {
namespace {

// A mask cell; without ink its pixels are left empty (placement only).
cell maskCell(char32_t r, int w, int h, std::uint8_t fillWith = 200, bool ink = true) {
  cell c;
  c.rune = r;
  c.glyph.Width = w;
  c.glyph.Height = h;
  c.glyph.Advance = w + 1;
  if (ink) c.pixels.assign(static_cast<std::size_t>(w) * h, fillWith);
  return c;
}

TEST(AtlasTest, DefaultCoverage) {
  const Coverage& c = DefaultCoverage();
  EXPECT_EQ(c.Ranges().size(), 17u);
  EXPECT_EQ(c.Count(), 2516);
  auto runes = c.Runes();
  ASSERT_EQ(runes.size(), 2516u);
  EXPECT_EQ(runes.front(), U' ');
  EXPECT_EQ(runes[95], U'\u00A0');
  EXPECT_EQ(runes.back(), U'\uFFFD');
  EXPECT_EQ(Coverage({{5, 4}}).Count(), 0);  // an inverted range holds nothing
}

TEST(AtlasTest, SizeExamples) {
  std::vector<cell> cells(2516, maskCell('x', 9, 17));
  atlasDims d = atlasSize(cells);
  EXPECT_EQ(d.rowHeight, 18);
  EXPECT_EQ(d.width, 1024);
  EXPECT_EQ(d.height, 512);
  // The last shelf starts at y = 433.
  for (std::size_t i = 0; i < cells.size(); i++) cells[i].rune = static_cast<char32_t>(0x10000 + i);
  packedAtlas p = layout(cells);
  EXPECT_EQ(p.glyphs.at(0x10000 + 2515).AtlasY, 433);
  EXPECT_EQ(p.glyphs.size(), 2516u);

  d = atlasSize({});
  EXPECT_EQ(d.width, 256);
  EXPECT_EQ(d.height, 64);
  EXPECT_EQ(d.rowHeight, 0);
  EXPECT_TRUE(layout({}).glyphs.empty());

  // Glyphs that need more than 4096 x 4096: both sides stop at 4096.
  std::vector<cell> huge(3000, maskCell('x', 200, 200, 0, false));
  d = atlasSize(huge);
  EXPECT_EQ(d.width, 4096);
  EXPECT_EQ(d.height, 4096);
}

TEST(AtlasTest, LayoutPlacesMasksAndColourWithTransparentGaps) {
  cell a = maskCell('a', 2, 2, 0);
  a.pixels = {0, 10, 20, 255};
  cell space;
  space.rune = ' ';
  space.glyph.Advance = 5;
  cell e;
  e.rune = 0x1F600;
  e.colour = true;
  e.glyph.Width = 1;
  e.glyph.Height = 2;
  e.pixels = {1, 2, 3, 4, 5, 6, 7, 8};  // B, G, R, A
  std::vector<cell> cells = {a, space, e};
  packedAtlas p = layout(cells);
  ASSERT_EQ(p.glyphs.size(), 3u);
  const text::Glyph& ga = p.glyphs.at('a');
  EXPECT_EQ(ga.AtlasX, 1);
  EXPECT_EQ(ga.AtlasY, 1);
  EXPECT_FALSE(ga.Colour);
  EXPECT_EQ(p.glyphs.at(' ').AtlasX, 4);  // one column of gap after 'a'
  EXPECT_EQ(p.glyphs.at(' ').Advance, 5);
  const text::Glyph& ge = p.glyphs.at(0x1F600);
  EXPECT_EQ(ge.AtlasX, 5);  // the space takes only its gap column
  EXPECT_TRUE(ge.Colour);

  auto at = [&](int x, int y) {
    const std::uint8_t* t = p.atlas.Pixels.data() + (static_cast<std::size_t>(y) * p.atlas.Width + x) * 4;
    return std::vector<int>{t[0], t[1], t[2], t[3]};
  };
  EXPECT_EQ(at(1, 1), (std::vector<int>{0, 0, 0, 0}));  // zero coverage stays clear
  EXPECT_EQ(at(2, 1), (std::vector<int>{255, 255, 255, 10}));
  EXPECT_EQ(at(2, 2), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(at(5, 1), (std::vector<int>{3, 2, 1, 4}));  // stored as R, G, B, A
  EXPECT_EQ(at(5, 2), (std::vector<int>{7, 6, 5, 8}));
  for (int x = 0; x < p.atlas.Width; x++) EXPECT_EQ(at(x, 0)[3], 0);
  for (int y = 0; y < p.atlas.Height; y++) EXPECT_EQ(at(0, y)[3], 0);
}

TEST(AtlasTest, GlyphsPastTheLastRowAreAbsent) {
  // 3000 glyphs of 200 x 200 cannot fit in 4096 x 4096: the ones past the last row are left out
  // rather than given a position outside the texture.
  std::vector<cell> cells;
  for (int i = 0; i < 3000; i++) {
    cells.push_back(maskCell(static_cast<char32_t>(0x10000 + i), 200, 200, 0, i == 2999));
  }
  packedAtlas p = layout(cells);
  EXPECT_EQ(p.atlas.Height, 4096);
  // 20 glyphs of 201 columns per 4096-wide shelf, 20 shelves of 201 rows below 4096.
  EXPECT_EQ(p.glyphs.size(), 400u);
  for (auto& [r, g] : p.glyphs) {
    EXPECT_LE(g.AtlasY + g.Height, p.atlas.Height);
    EXPECT_LE(g.AtlasX + g.Width, p.atlas.Width);
  }
  // A cell wider than the atlas never fits.
  std::vector<cell> wide = {maskCell('w', 5000, 1)};
  EXPECT_TRUE(layout(wide).glyphs.empty());
}

}  // namespace
}  // namespace lumelui::fontface::detail
