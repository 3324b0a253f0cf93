/*
 * Packs glyph bitmaps into one RGBA texture in shelves, which are rows of glyphs side by side with
 * a one-pixel gap after each. layout sizes a fresh atlas with atlasSize, places a known set of
 * cells, and returns the shelfPen where it stopped. addCell then places further cells from that
 * pen and grows the atlas when a cell does not fit. blit writes coverage glyphs as white with the
 * coverage as alpha, and writes colour glyphs with bytes 0 and 2 swapped.
 */
#include "framework/adapters/fontface/atlas.h"

#include <algorithm>

namespace lumelui::fontface::detail {

atlasDims atlasSize(std::span<const cell> cells) {
  std::int64_t rowHeight = 0, total = 0;
  for (const cell& c : cells) {
    rowHeight = std::max<std::int64_t>(rowHeight, std::int64_t{c.glyph.Height} + 1);
    total += std::int64_t{c.glyph.Width} + 1;
  }
  // Guards the division below when cells is empty; in that case rowHeight itself is returned as 0.
  const std::int64_t rh = std::max<std::int64_t>(rowHeight, 1);
  // Width doubles from 256 until a square of that width holds at least twice the total, capped at
  // 4096. Example: 100 cells of 10x12 give a total of 1100 and a row height of 13; 19 rows of 256
  // hold 4864, so width stays 256, rows = 1100/254+2 = 6, need is 78, and height becomes 128.
  std::int64_t width = 256;
  while (width < 4096 && (width / rh) * width < 2 * total) width *= 2;
  std::int64_t rows = total / std::max<std::int64_t>(width - 2, 1) + 2;
  std::int64_t need = rows * rh;
  std::int64_t height = 64;
  while (height < need && height < 4096) height *= 2;
  return {static_cast<int>(width), static_cast<int>(height), static_cast<int>(rowHeight)};
}

namespace {

// Copies a cell's pixels into the atlas with its top-left corner at (gx, gy); pixels outside the
// atlas are dropped.
void blit(text::Atlas& a, int gx, int gy, const cell& c) {
  const int w = std::max(c.glyph.Width, 0), h = std::max(c.glyph.Height, 0);
  if (w == 0 || h == 0) return;
  auto* px = a.Pixels.data();
  const std::size_t n = static_cast<std::size_t>(w) * h;
  auto texel = [&](std::size_t i) -> std::uint8_t* {
    const std::int64_t x = gx + static_cast<std::int64_t>(i % w);
    const std::int64_t y = gy + static_cast<std::int64_t>(i / w);
    if (x < 0 || y < 0 || x >= a.Width || y >= a.Height) return nullptr;
    return px + (static_cast<std::size_t>(y) * a.Width + static_cast<std::size_t>(x)) * 4;
  };
  if (c.colour) {
    // Copying stops at the shorter of the glyph's area and the supplied pixels, so the rest of the
    // glyph stays empty.
    const std::size_t avail = std::min(n, c.pixels.size() / 4);
    for (std::size_t i = 0; i < avail; i++) {
      const std::uint8_t* s = c.pixels.data() + i * 4;
      if (std::uint8_t* t = texel(i)) {
        t[0] = s[2];
        t[1] = s[1];
        t[2] = s[0];
        t[3] = s[3];
      }
    }
  } else {
    const std::size_t avail = std::min(n, c.pixels.size());
    for (std::size_t i = 0; i < avail; i++) {
      const std::uint8_t v = c.pixels[i];
      // A coverage of zero leaves the atlas texel as it was.
      if (v == 0) continue;
      if (std::uint8_t* t = texel(i)) {
        t[0] = t[1] = t[2] = 255;
        t[3] = v;
      }
    }
  }
}

// Doubles the atlas's height, or its width when wider is set; false at the largest side. Rows
// keep their pixels and positions.
bool grow(text::Atlas& a, bool wider) {
  if (wider) {
    if (a.Width >= kMaxAtlasSide) return false;
    const int w = std::min(a.Width * 2, kMaxAtlasSide);
    // Widening needs a new buffer because the row stride changes; growing taller just appends
    // zeroed rows.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * a.Height * 4, 0);
    for (int y = 0; y < a.Height; y++) {
      std::copy_n(a.Pixels.data() + static_cast<std::size_t>(y) * a.Width * 4,
                  static_cast<std::size_t>(a.Width) * 4, px.data() + static_cast<std::size_t>(y) * w * 4);
    }
    a.Pixels = std::move(px);
    a.Width = w;
    a.MarkChanged(0, a.Height);
    return true;
  }
  if (a.Height >= kMaxAtlasSide) return false;
  const int old = a.Height;
  a.Height = std::min(std::max(a.Height, 1) * 2, kMaxAtlasSide);
  a.Pixels.resize(static_cast<std::size_t>(a.Width) * a.Height * 4, 0);
  a.MarkChanged(old, a.Height);
  return true;
}

}  // namespace

packedAtlas layout(std::span<const cell> cells) {
  atlasDims d = atlasSize(cells);
  packedAtlas out;
  out.atlas.Width = d.width;
  out.atlas.Height = d.height;
  out.atlas.Pixels.assign(static_cast<std::size_t>(d.width) * d.height * 4, 0);
  out.glyphs.reserve(cells.size());
  int x = 1, y = 1;
  for (const cell& c : cells) {
    const int w = std::max(c.glyph.Width, 0), h = std::max(c.glyph.Height, 0);
    // The one-pixel gap counts toward the fit, and x and y start at 1 to leave a leading gap.
    if (x + w + 1 > d.width) {
      x = 1;
      y += d.rowHeight;
    }
    const int gx = x, gy = y;
    x += w + 1;
    // A glyph reaching past the last row (or wider than the atlas) has no place in the texture.
    if (gy + h > d.height || gx + w > d.width || gy >= d.height) continue;
    text::Glyph g = c.glyph;
    g.AtlasX = gx;
    g.AtlasY = gy;
    g.Colour = c.colour;
    out.glyphs[c.rune] = g;
    blit(out.atlas, gx, gy, c);
  }
  out.pen = shelfPen{x, y, d.rowHeight};
  return out;
}

std::optional<text::Glyph> addCell(text::Atlas& atlas, shelfPen& pen, const cell& c) {
  text::Glyph g = c.glyph;
  g.Colour = c.colour;
  const int w = std::max(g.Width, 0), h = std::max(g.Height, 0);
  // An empty glyph takes no texture space and reports position (0, 0).
  if (w == 0 || h == 0) {
    g.AtlasX = g.AtlasY = 0;
    return g;
  }
  for (;;) {
    // The pen.x > 1 test stops a glyph wider than the atlas from wrapping endlessly at a shelf
    // start; the atlas is widened instead.
    if (pen.x > 1 && pen.x + w + 1 > atlas.Width) {
      pen.x = 1;
      pen.y += pen.shelf;
      pen.shelf = 0;
    }
    const bool wider = pen.x + w + 1 > atlas.Width;
    if (!wider && pen.y + h + 1 <= atlas.Height) break;
    // Returns no glyph once kMaxAtlasSide is reached in the needed direction; by then the pen may
    // already have moved to a new shelf.
    if (!grow(atlas, wider)) return std::nullopt;
  }
  g.AtlasX = pen.x;
  g.AtlasY = pen.y;
  pen.x += w + 1;
  pen.shelf = std::max(pen.shelf, h + 1);
  blit(atlas, g.AtlasX, g.AtlasY, c);
  atlas.MarkChanged(g.AtlasY, g.AtlasY + h);
  return g;
}

}  // namespace lumelui::fontface::detail
