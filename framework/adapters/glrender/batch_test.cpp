// The chrome vertex batch: pure CPU.
#include <gtest/gtest.h>

#include <map>

#include "framework/adapters/glrender/batch.h"

namespace lumelui::glrender {
namespace {

// A face with a hand-made glyph table over a 100 x 50 atlas.
class FakeFace : public text::Face {
 public:
  std::map<char32_t, text::Glyph> glyphs;
  text::Atlas atlas{100, 50, std::vector<uint8_t>(100 * 50 * 4), 0, {}};
  char32_t grows = 0;  // asking for this character doubles the atlas's height, as a full face does
  int Ascent() const override { return 12; }
  const text::Atlas& Atlas() const override { return atlas; }
  int CapHeight() const override { return 10; }
  std::optional<text::Glyph> Glyph(char32_t r) const override {
    if (r == grows) {
      auto& a = const_cast<text::Atlas&>(atlas);
      a.Height *= 2;
      a.Pixels.resize(static_cast<size_t>(a.Width) * a.Height * 4);
      a.MarkChanged(a.Height / 2, a.Height);
    }
    auto it = glyphs.find(r);
    if (it == glyphs.end()) return std::nullopt;
    return it->second;
  }
  int LineHeight() const override { return 16; }
  int Measure(std::string_view) const override { return 0; }
  std::string Name() const override { return "fake"; }
};

// One vertex of the batch as its named parts.
struct V {
  float x, y, u, v, r, g, b, a, mode, cx, cy, hw, hh, radius;
};
V vertex(const Batch& b, int i) {
  const float* f = b.Vertices().data() + i * kVertexFloats;
  return V{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12], f[13]};
}

paint::Op rectOp(backend::Rect r, int radius = 0, backend::Rect mask = {}) {
  paint::Op op;
  op.Kind = "rect";
  op.Rect = r;
  op.Radius = radius;
  op.Mask = mask;
  op.Colour = {0.1f, 0.2f, 0.3f, 0.4f};
  return op;
}

TEST(Batch, RectangleIsTwoTrianglesWithItsRoundingBox) {
  Batch b;
  b.Rect(rectOp({10, 20, 30, 40}, 6));
  ASSERT_EQ(b.Count(), 6);
  EXPECT_EQ(b.Bytes(), 6 * 56);
  const float xs[] = {10, 40, 10, 10, 40, 40}, ys[] = {20, 20, 60, 60, 20, 60};
  for (int i = 0; i < 6; i++) {
    V v = vertex(b, i);
    EXPECT_EQ(v.x, xs[i]);
    EXPECT_EQ(v.y, ys[i]);
    EXPECT_EQ(v.mode, 0);
    EXPECT_EQ(v.a, 0.4f);
    EXPECT_EQ(v.cx, 25);
    EXPECT_EQ(v.cy, 40);
    EXPECT_EQ(v.hw, 15);
    EXPECT_EQ(v.hh, 20);
    EXPECT_EQ(v.radius, 6);
  }
  // A mask with area rounds by its own box; the quad still covers Rect.
  b.Reset();
  EXPECT_TRUE(b.Empty());
  b.Rect(rectOp({10, 20, 30, 40}, 6, {0, 0, 100, 100}));
  V v = vertex(b, 5);
  EXPECT_EQ(v.x, 40);
  EXPECT_EQ(v.cx, 50);
  EXPECT_EQ(v.hh, 50);
  // A mask without area is ignored.
  b.Reset();
  b.Rect(rectOp({10, 20, 30, 40}, 6, {0, 0, 100, 0}));
  EXPECT_EQ(vertex(b, 0).cx, 25);
}

TEST(Batch, EdgeGlowAndPolygon) {
  Batch b;
  paint::Op glow = rectOp({0, 0, 100, 50}, 9, {0, 0, 400, 400});
  glow.Kind = "edge-glow";
  b.EdgeGlow(glow);
  V v = vertex(b, 0);
  EXPECT_EQ(v.mode, 4);
  EXPECT_EQ(v.radius, 0);  // radius and mask are not read
  EXPECT_EQ(v.cx, 50);
  EXPECT_EQ(v.hh, 25);

  b.Reset();
  paint::Op poly;
  poly.Kind = "polygon";
  poly.Points = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  poly.Colour = {1, 0, 0, 1};
  b.Polygon(poly);
  ASSERT_EQ(b.Count(), 6);
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(vertex(b, i).mode, 0);
    EXPECT_EQ(vertex(b, i).radius, 0);
    EXPECT_EQ(vertex(b, i).hw, 0);
  }
}

TEST(Batch, GlyphsSkipMissingCharactersAndBlanks) {
  FakeFace face;
  face.glyphs['A'] = text::Glyph{20, 10, 8, 12, 1, 11, false, 9};
  face.glyphs[' '] = text::Glyph{0, 0, 0, 0, 0, 0, false, 5};
  face.glyphs[U'\u263A'] = text::Glyph{40, 0, 10, 10, 0, 10, true, 12};
  Batch b;
  // "A" then a character the face lacks: one glyph.
  b.Glyphs(&face, {100, 50, 0, 0}, {1, 1, 1, 1}, "A\xE2\x82\xAC");
  ASSERT_EQ(b.Count(), 6);
  V v = vertex(b, 0);
  EXPECT_EQ(v.x, 101);      // pen + BearingX
  EXPECT_EQ(v.y, 50 + 12 - 11);  // baseline (top + Ascent) - BearingY
  EXPECT_EQ(v.u, 20 / 100.f);
  EXPECT_EQ(v.v, 10 / 50.f);
  EXPECT_EQ(vertex(b, 5).u, 28 / 100.f);
  EXPECT_EQ(vertex(b, 5).v, 22 / 50.f);
  EXPECT_EQ(v.mode, 1);
  EXPECT_EQ(v.radius, 0);

  // A blank then a letter: only the letter, one blank advance to the right. A missing
  // character does not move the pen.
  b.Reset();
  b.Glyphs(&face, {100, 50, 0, 0}, {1, 1, 1, 1}, " \xFF" "A");
  ASSERT_EQ(b.Count(), 6);
  EXPECT_EQ(vertex(b, 0).x, 100 + 5 + 1);

  // A colour glyph uses mode 3.
  b.Reset();
  b.Glyphs(&face, {0, 0, 0, 0}, {1, 1, 1, 1}, "\xE2\x98\xBA");
  ASSERT_EQ(b.Count(), 6);
  EXPECT_EQ(vertex(b, 0).mode, 3);

  b.Reset();
  b.Glyphs(nullptr, {0, 0, 0, 0}, {1, 1, 1, 1}, "A");
  EXPECT_TRUE(b.Empty());
}

// A pitched run: character i has its pen at x + i x pitch whatever its advance; a character the
// face lacks takes its cell, drawn as U+FFFD when the face has one; blanks draw nothing.
TEST(Batch, PitchedGlyphsKeepEveryCharacterInItsCell) {
  FakeFace face;
  face.glyphs['A'] = text::Glyph{20, 10, 8, 12, 1, 11, false, 9};
  face.glyphs['i'] = text::Glyph{30, 10, 2, 12, 0, 11, false, 3};   // narrower than a cell
  face.glyphs['W'] = text::Glyph{40, 10, 20, 12, 0, 11, false, 23};  // wider than two cells
  struct tc {
    const char* name;
    std::string text;
    std::vector<float> lefts;  // left edge of each quad drawn, in order
  };
  const tc cases[] = {
      {"advances ignored", "iWA", {100 + 0, 100 + 10, 100 + 20 + 1}},
      {"absent character blank without U+FFFD", "A\xE2\x82\xAC" "A", {101, 100 + 20 + 1}},
      {"invalid byte is one cell", "A\xFF" "A", {101, 100 + 20 + 1}},
      {"space and NUL take cells", std::string("A \0A", 4), {101, 100 + 30 + 1}},
  };
  for (const auto& c : cases) {
    Batch b;
    b.Glyphs(&face, {100, 50, 0, 0}, {1, 1, 1, 1}, c.text, 10);
    ASSERT_EQ(b.Count(), static_cast<int64_t>(c.lefts.size() * 6)) << c.name;
    for (size_t q = 0; q < c.lefts.size(); q++) {
      EXPECT_EQ(vertex(b, static_cast<int>(q * 6)).x, c.lefts[q]) << c.name << " quad " << q;
    }
  }

  // With U+FFFD in the face the absent character is drawn as it, in its own cell.
  face.glyphs[U'\uFFFD'] = text::Glyph{60, 10, 7, 12, 1, 11, false, 9};
  Batch b;
  b.Glyphs(&face, {100, 50, 0, 0}, {1, 1, 1, 1}, "A\xE2\x82\xAC" "A", 10);
  ASSERT_EQ(b.Count(), 18);
  EXPECT_EQ(vertex(b, 6).x, 111);
  EXPECT_EQ(vertex(b, 6).u, 60 / 100.f);
  EXPECT_EQ(vertex(b, 12).x, 121);
}

// A glyph met for the first time may grow the face's atlas while the batch is being filled: the
// glyphs already in the batch are moved to the grown atlas's coordinates, rectangles are not.
TEST(Batch, GlyphsFollowTheirAtlasWhenItGrowsMidBatch) {
  FakeFace face;
  face.atlas = text::Atlas{128, 64, std::vector<uint8_t>(128 * 64 * 4), 0, {}};
  face.glyphs['A'] = text::Glyph{32, 16, 8, 12, 1, 11, false, 9};
  face.glyphs['B'] = text::Glyph{64, 80, 8, 12, 1, 11, false, 9};  // in the rows the growth adds
  face.grows = 'B';
  Batch b;
  b.Glyphs(&face, {0, 0, 0, 0}, {1, 1, 1, 1}, "A");
  b.Rect(rectOp({0, 0, 4, 4}));
  EXPECT_EQ(vertex(b, 0).v, 16 / 64.f);
  b.Glyphs(&face, {0, 20, 0, 0}, {1, 1, 1, 1}, "B");
  ASSERT_EQ(face.atlas.Height, 128);
  EXPECT_EQ(vertex(b, 0).u, 32 / 128.f);
  EXPECT_EQ(vertex(b, 0).v, 16 / 128.f);  // moved with the atlas
  EXPECT_EQ(vertex(b, 5).v, 28 / 128.f);
  EXPECT_EQ(vertex(b, 6).u, 0);  // the rectangle's coordinates are left alone
  EXPECT_EQ(vertex(b, 12).v, 80 / 128.f);
  // After a reset the batch takes the atlas as it is.
  b.Reset();
  b.Glyphs(&face, {0, 0, 0, 0}, {1, 1, 1, 1}, "A");
  EXPECT_EQ(vertex(b, 0).v, 16 / 128.f);
}

// A text placed beyond the 32-bit range stays there: its glyphs are not wrapped back onto the
// surface.
TEST(Batch, GlyphsKeepPositionsBeyondThirtyTwoBits) {
  FakeFace face;
  face.glyphs['A'] = text::Glyph{20, 10, 8, 12, 1, 11, false, 9};
  const int64_t far = int64_t{1} << 32;
  Batch b;
  b.Glyphs(&face, {far, -far, 0, 0}, {1, 1, 1, 1}, "AA");
  ASSERT_EQ(b.Count(), 12);
  EXPECT_EQ(vertex(b, 0).x, static_cast<float>(far + 1));
  EXPECT_EQ(vertex(b, 0).y, static_cast<float>(-far + 12 - 11));
  EXPECT_EQ(vertex(b, 6).x, static_cast<float>(far + 9 + 1));
}

TEST(Batch, CoverFitKeepsTheMiddle) {
  const TexRect full{0, 0, 1, 1};
  EXPECT_EQ(CoverWindow(200, 100, 100, 100, full), (TexRect{0.25f, 0, 0.75f, 1}));
  EXPECT_EQ(CoverWindow(100, 200, 100, 100, full), (TexRect{0, 0.25f, 1, 0.75f}));
  EXPECT_EQ(CoverWindow(300, 150, 200, 100, full), full);
  EXPECT_EQ(CoverWindow(0, 150, 200, 100, full), full);
  EXPECT_EQ(CoverWindow(100, 100, 200, -1, full), full);
  // Within a cell of the sheet.
  EXPECT_EQ(CoverWindow(200, 100, 50, 50, TexRect{0.5f, 0, 1, 0.5f}), (TexRect{0.625f, 0, 0.875f, 0.5f}));
}

TEST(Batch, ForeignQuadIsWhiteWithoutColour) {
  Batch b;
  paint::Op op;
  op.Kind = "texture";
  op.Rect = {0, 0, 4, 4};
  b.ForeignQuad(op);
  V v = vertex(b, 5);
  EXPECT_EQ(v.r, 1);
  EXPECT_EQ(v.a, 1);
  EXPECT_EQ(v.mode, 2);
  EXPECT_EQ(v.u, 1);
  EXPECT_EQ(v.v, 1);
}

TEST(Batch, VerticalTextReadsUpwards) {
  FakeFace face;
  face.glyphs['A'] = text::Glyph{20, 10, 8, 12, 1, 11, true, 9};
  Batch b;
  b.GlyphsVertical(&face, {100, 200, 0, 0}, {1, 1, 1, 1}, "AA");
  ASSERT_EQ(b.Count(), 12);
  V first = vertex(b, 0), second = vertex(b, 6);
  EXPECT_EQ(first.x, 100 + 12 - 11);
  EXPECT_EQ(first.y, 200 - 0 - 1 - 8);
  EXPECT_EQ(second.y, 200 - 9 - 1 - 8);  // the next glyph sits above
  EXPECT_EQ(first.mode, 1);               // a mask whatever the glyph
  EXPECT_EQ(first.u, 28 / 100.f);         // top-left takes (R, T)
  EXPECT_EQ(vertex(b, 5).u, 20 / 100.f);  // bottom-right takes (L, B)
  EXPECT_EQ(vertex(b, 5).v, 22 / 50.f);
}

}  // namespace
}  // namespace lumelui::glrender
