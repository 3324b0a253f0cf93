/*
 * Turns paint operations and text into triangles in one growing array of interleaved floats; each
 * vertex carries position, texture coordinates, colour, a drawing mode and the rounded-rectangle
 * shape it is clipped to. Rect, EdgeGlow, Image and ForeignQuad each become one two-triangle quad
 * through quad, Polygon writes its triangulation directly, and the glyph methods place atlas cells
 * along a pen. Every write goes through reserve, whose pointer is valid only until the next
 * reserve. Glyph texture coordinates are normalised to the atlas size last seen by useAtlas, which
 * rescales glyph vertices already queued when a face's atlas has grown since.
 */
#include "framework/adapters/glrender/batch.h"

#include <algorithm>

#include "framework/base/utf8.h"

namespace lumelui::glrender {

// The shape is centre plus half extents: a rectangle at 10,20 of 100×40 gives centre 60,40 and
// half sizes 50,20.
Shape ShapeOf(const backend::Rect& b, int radius) {
  const float x = static_cast<float>(b.X), y = static_cast<float>(b.Y);
  const float w = static_cast<float>(b.W), h = static_cast<float>(b.H);
  return Shape{x + 0.5f * w, y + 0.5f * h, 0.5f * w, 0.5f * h, static_cast<float>(radius)};
}

// An op with an empty Mask is shaped by its own rectangle.
const backend::Rect& MaskOf(const paint::Op& op) {
  return (op.Mask.W > 0 && op.Mask.H > 0) ? op.Mask : op.Rect;
}

namespace {

// The next character of s at *i (an invalid byte reads as U+FFFD); *i moves past it.
char32_t nextRune(std::string_view s, size_t* i) {
  const unsigned char b = static_cast<unsigned char>(s[*i]);
  if (b < 0x80) {
    ++*i;
    return b;
  }
  // The ASCII path above skips the decoder; the advance below is at least one byte, so a decode
  // reporting zero length cannot stall the loop.
  size_t n = 1;
  char32_t r = base::DecodeRune(s.substr(*i), &n);
  *i += std::max<size_t>(n, 1);
  return r;
}

void narrowed(float& lo, float& hi, double keep) {
  if (keep >= 1) return;
  const double trim = (static_cast<double>(hi) - lo) * (1 - keep) * 0.5;
  lo = static_cast<float>(lo + trim);
  hi = static_cast<float>(hi - trim);
}

}  // namespace

// Crops the texture window so the image fills the rectangle without distortion. a and b compare
// aspect ratios without dividing: a 200×100 image in a 100×100 rectangle gives a = 20000, b =
// 10000, so a horizontal window of 0.5 is kept. Any non-positive size returns t unchanged.
TexRect CoverWindow(int iw, int ih, int64_t rw, int64_t rh, TexRect t) {
  if (iw <= 0 || ih <= 0 || rw <= 0 || rh <= 0) return t;
  const double a = static_cast<double>(iw) * static_cast<double>(rh);
  const double b = static_cast<double>(ih) * static_cast<double>(rw);
  if (a > b) {
    narrowed(t.L, t.R, b / a);
  } else {
    narrowed(t.T, t.B, a / b);
  }
  return t;
}

float* Batch::reserve(size_t n) {
  const size_t need = used_ + n * kVertexFloats;
  // Growing to at least double keeps repeated small reserves amortised; the resize can move the
  // storage, so earlier pointers from reserve go stale.
  if (need > storage_.size()) storage_.resize(std::max(need, storage_.size() * 2));
  float* out = storage_.data() + used_;
  used_ = need;
  return out;
}

float* Batch::vertex(float* out, float x, float y, float u, float v, paint::RGBA c, Mode m,
                     const Shape& s) {
  out[0] = x;
  out[1] = y;
  out[2] = u;
  out[3] = v;
  out[4] = c.R;
  out[5] = c.G;
  out[6] = c.B;
  out[7] = c.A;
  // The mode is stored as a float in slot 8, where useAtlas reads it back.
  out[8] = static_cast<float>(m);
  out[9] = s.cx;
  out[10] = s.cy;
  out[11] = s.hw;
  out[12] = s.hh;
  out[13] = s.radius;
  return out + kVertexFloats;
}

void Batch::quad(const backend::Rect& r, TexRect t, paint::RGBA c, Mode m, const Shape& s) {
  const float x0 = static_cast<float>(r.X), y0 = static_cast<float>(r.Y);
  const float x1 = static_cast<float>(r.X + r.W), y1 = static_cast<float>(r.Y + r.H);
  float* out = reserve(6);
  // Two triangles sharing the diagonal from the top-right to the bottom-left corner.
  out = vertex(out, x0, y0, t.L, t.T, c, m, s);
  out = vertex(out, x1, y0, t.R, t.T, c, m, s);
  out = vertex(out, x0, y1, t.L, t.B, c, m, s);
  out = vertex(out, x0, y1, t.L, t.B, c, m, s);
  out = vertex(out, x1, y0, t.R, t.T, c, m, s);
  vertex(out, x1, y1, t.R, t.B, c, m, s);
}

void Batch::Rect(const paint::Op& op) {
  quad(op.Rect, TexRect{}, op.Colour, Mode::Flat, ShapeOf(MaskOf(op), op.Radius));
}

void Batch::EdgeGlow(const paint::Op& op) {
  quad(op.Rect, TexRect{}, op.Colour, Mode::LitEdge, ShapeOf(op.Rect, 0));
}

void Batch::Polygon(const paint::Op& op) {
  const Shape none{};
  const auto tris = paint::Triangulate(op.Points);
  // Triangulate's result is one vertex per element, so its size is the vertex count reserved.
  float* out = reserve(tris.size());
  for (const auto& p : tris) out = vertex(out, p.X, p.Y, 0, 0, op.Colour, Mode::Flat, none);
}

void Batch::Image(const paint::Op& op, const ImageSheet& sheet) {
  auto cell = sheet.Cell(op.Image);
  // An image the sheet has no cell for draws nothing.
  if (!cell) return;
  TexRect t{cell->u0, cell->v0, cell->u1, cell->v1};
  if (op.Fit == paint::ImageFitCover) {
    t = CoverWindow(cell->width, cell->height, op.Rect.W, op.Rect.H, t);
  }
  quad(op.Rect, t, op.Colour, Mode::Image, ShapeOf(MaskOf(op), op.Radius));
}

void Batch::Glyphs(const text::Face* face, const backend::Rect& rect, paint::RGBA colour,
                   std::string_view text, int pitch) {
  if (face == nullptr) return;
  // Positions stay 64-bit like the rectangle: a text far off the surface is placed there, not
  // wrapped back onto it, and a long run cannot overflow the pen.
  const int64_t baseline = rect.Y + face->Ascent();
  int64_t pen = rect.X;
  size_t i = 0;
  // A positive pitch means a fixed cell grid; otherwise the pen moves by each glyph's own advance
  // and a character without a glyph takes no space.
  if (pitch > 0) {
    // A cell grid: every character takes its cell whatever its glyph's advance, so that one
    // absent or odd-width character cannot shift the rest of the row.
    while (i < text.size()) {
      const char32_t r = nextRune(text, &i);
      // Spaces and NUL draw nothing but still take their cell; a missing glyph falls back to
      // U+FFFD, and to nothing if that is missing too.
      if (r != U' ' && r != 0) {
        auto g = face->Glyph(r);
        if (!g) g = face->Glyph(U'\uFFFD');
        if (g) Glyph(*face, pen, baseline, colour, *g);
      }
      pen += pitch;
    }
    return;
  }
  while (i < text.size()) {
    const char32_t r = nextRune(text, &i);
    auto g = face->Glyph(r);
    if (!g) continue;
    Glyph(*face, pen, baseline, colour, *g);
    pen += g->Advance;
  }
}

// The face can grow its atlas while text is queued, as a glyph looked up for the first time is
// added to it. Coordinates already written were divided by the old size: going from 512 to 1024
// wide gives fu 0.5, so u 0.25 becomes 0.125, still texel 128.
void Batch::useAtlas(const text::Atlas& atlas) {
  if (atlas.Width == atlasW_ && atlas.Height == atlasH_) return;
  // On first use there is no old size to rescale from; the size is only recorded.
  if (atlasW_ > 0 && atlasH_ > 0 && atlas.Width > 0 && atlas.Height > 0) {
    // Sizes are powers of two, so the rescaled coordinates are exact.
    const float fu = static_cast<float>(atlasW_) / static_cast<float>(atlas.Width);
    const float fv = static_cast<float>(atlasH_) / static_cast<float>(atlas.Height);
    for (size_t i = 0; i < used_; i += kVertexFloats) {
      const auto m = static_cast<Mode>(static_cast<int>(storage_[i + 8]));
      if (m != Mode::GlyphMask && m != Mode::ColourGlyph) continue;
      storage_[i + 2] *= fu;
      storage_[i + 3] *= fv;
    }
  }
  atlasW_ = atlas.Width;
  atlasH_ = atlas.Height;
}

void Batch::Glyph(const text::Face& face, int64_t pen, int64_t baseline, paint::RGBA colour,
                  const text::Glyph& g) {
  // Glyphs with no pixels, such as a space, emit no quad; callers still advance the pen.
  if (g.Width == 0 || g.Height == 0) return;
  const auto& atlas = face.Atlas();
  useAtlas(atlas);
  const float aw = static_cast<float>(atlas.Width), ah = static_cast<float>(atlas.Height);
  TexRect t{static_cast<float>(g.AtlasX) / aw, static_cast<float>(g.AtlasY) / ah,
            static_cast<float>(g.AtlasX + g.Width) / aw, static_cast<float>(g.AtlasY + g.Height) / ah};
  // BearingY is measured up from the baseline, so the top edge is baseline minus it in screen
  // coordinates.
  backend::Rect r{pen + g.BearingX, baseline - g.BearingY, g.Width, g.Height};
  quad(r, t, colour, g.Colour ? Mode::ColourGlyph : Mode::GlyphMask, Shape{});
}

void Batch::ForeignQuad(const paint::Op& op) {
  paint::RGBA c = op.Colour;
  // A fully transparent colour is read as opaque white, so the texture shows untinted.
  if (c.A == 0) c = paint::RGBA{1, 1, 1, 1};
  quad(op.Rect, TexRect{0, 0, 1, 1}, c, Mode::Image, ShapeOf(MaskOf(op), op.Radius));
}

void Batch::GlyphsVertical(const text::Face* face, const backend::Rect& rect, paint::RGBA colour,
                           std::string_view text) {
  if (face == nullptr) return;
  const auto& atlas = face->Atlas();
  const Shape none{};
  // The pen runs upward from rect.Y: each glyph sits above the previous one, at y decreasing by
  // its advance.
  int64_t pen = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char32_t r = nextRune(text, &i);
    auto g = face->Glyph(r);
    if (!g) continue;
    if (g->Width > 0 && g->Height > 0) {
      useAtlas(atlas);
      const float aw = static_cast<float>(atlas.Width), ah = static_cast<float>(atlas.Height);
      const float L = static_cast<float>(g->AtlasX) / aw, T = static_cast<float>(g->AtlasY) / ah;
      const float R = static_cast<float>(g->AtlasX + g->Width) / aw;
      const float B = static_cast<float>(g->AtlasY + g->Height) / ah;
      // The column's baseline is the vertical line at rect.X plus the ascent; a glyph's top lies
      // to its left by BearingY.
      const float x0 = static_cast<float>(rect.X + face->Ascent() - g->BearingY);
      const float y0 = static_cast<float>(rect.Y - pen - g->BearingX - g->Width);
      const float x1 = x0 + static_cast<float>(g->Height), y1 = y0 + static_cast<float>(g->Width);
      // A quarter turn anticlockwise: the glyph's top edge faces left.
      float* out = reserve(6);
      // Texture corners are rotated against screen corners: the screen's top-left takes the
      // glyph's top-right, so the text reads bottom to top.
      out = vertex(out, x0, y0, R, T, colour, Mode::GlyphMask, none);
      out = vertex(out, x1, y0, R, B, colour, Mode::GlyphMask, none);
      out = vertex(out, x0, y1, L, T, colour, Mode::GlyphMask, none);
      out = vertex(out, x0, y1, L, T, colour, Mode::GlyphMask, none);
      out = vertex(out, x1, y0, R, B, colour, Mode::GlyphMask, none);
      vertex(out, x1, y1, L, B, colour, Mode::GlyphMask, none);
    }
    pen += g->Advance;
  }
}

}  // namespace lumelui::glrender
