#include "framework/adapters/fontface/render.h"

#include <algorithm>
#include <cmath>

#include "framework/adapters/fontface/bitmap.h"

namespace lumelui::fontface::detail {

void scaleCell(cell& c, int ppem, int pixels) {
  if (ppem <= 0 || pixels <= 0 || ppem == pixels) return;
  const double f = static_cast<double>(pixels) / ppem;
  text::Glyph& g = c.glyph;
  auto scaled = [f](int v) { return static_cast<int>(std::lround(v * f)); };
  if (g.Width > 0 && g.Height > 0) {
    int nw = std::max(1, scaled(g.Width)), nh = std::max(1, scaled(g.Height));
    if (!c.pixels.empty()) c.pixels = scaleBitmap(c.pixels, g.Width, g.Height, c.colour ? 4 : 1, nw, nh);
    g.Width = nw;
    g.Height = nh;
  }
  g.BearingX = scaled(g.BearingX);
  g.BearingY = scaled(g.BearingY);
  g.Advance = scaled(g.Advance);
}

std::optional<cell> renderCell(native::lumel_face face, char32_t r, int pixels) {
  if (!native::lumel_has_glyph(face, r)) return std::nullopt;
  native::lumel_glyph_bitmap b = native::lumel_render_glyph(face, r);
  cell c;
  c.rune = r;
  c.colour = b.colour == 1;
  // Copied at once: FreeType's buffer lives only until the next load into the face.
  auto px = copyBitmap({b.width, b.rows, b.pitch, b.pixel_mode, b.buffer});
  if (!px) return std::nullopt;
  c.pixels = std::move(*px);
  c.glyph.Width = b.width;
  c.glyph.Height = b.rows;
  c.glyph.BearingX = b.left;
  c.glyph.BearingY = b.top;
  c.glyph.Colour = c.colour;
  c.glyph.Advance = b.advance;
  if (pixels > 0) {
    // A colour strike is scaled so that its advance, not only its em, fits the size: emoji
    // strikes are wider than their em (136 pixels at 109 per em), and scaled by the em alone they
    // would reach into the cell after a wide cell.
    int ppem = native::lumel_strike_ppem(face);
    if (ppem > 0 && c.colour) ppem = std::max(ppem, c.glyph.Advance);
    scaleCell(c, ppem, pixels);
  }
  // FreeType's colour bitmaps are premultiplied; scaling averaged them as such.
  if (c.colour) unpremultiply(c.pixels);
  return c;
}

int ftMasks::Advance(std::uint16_t gid) { return native::lumel_glyph_advance(face_, gid); }

std::optional<mask> ftMasks::Mask(std::uint16_t gid, const affine& t) {
  native::lumel_mask_bitmap b =
      native::lumel_layer_mask(face_, gid, t.xx, t.yx, t.xy, t.yy, t.dx, t.dy);
  if (b.ok == 0 || b.width <= 0 || b.rows <= 0 || b.buffer == nullptr) return std::nullopt;
  if (b.width > kMaxMaskSide || b.rows > kMaxMaskSide) return std::nullopt;
  if (b.pixel_mode != native::LUMEL_PIXEL_GRAY && b.pixel_mode != native::LUMEL_PIXEL_MONO) {
    return std::nullopt;
  }
  auto px = copyBitmap({b.width, b.rows, b.pitch, b.pixel_mode, b.buffer});
  if (!px || px->empty()) return std::nullopt;
  return mask{std::move(*px), b.width, b.rows, b.left, b.top};
}

}  // namespace lumelui::fontface::detail
