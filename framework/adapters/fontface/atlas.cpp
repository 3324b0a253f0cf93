#include "framework/adapters/fontface/atlas.h"

#include <algorithm>

namespace lumelui::fontface::detail {

atlasDims atlasSize(std::span<const cell> cells) {
  std::int64_t rowHeight = 0, total = 0;
  for (const cell& c : cells) {
    rowHeight = std::max<std::int64_t>(rowHeight, std::int64_t{c.glyph.Height} + 1);
    total += std::int64_t{c.glyph.Width} + 1;
  }
  const std::int64_t rh = std::max<std::int64_t>(rowHeight, 1);
  std::int64_t width = 256;
  while (width < 4096 && (width / rh) * width < 2 * total) width *= 2;
  std::int64_t rows = total / std::max<std::int64_t>(width - 2, 1) + 2;
  std::int64_t need = rows * rh;
  std::int64_t height = 64;
  while (height < need && height < 4096) height *= 2;
  return {static_cast<int>(width), static_cast<int>(height), static_cast<int>(rowHeight)};
}

packedAtlas layout(std::span<const cell> cells) {
  atlasDims d = atlasSize(cells);
  packedAtlas out;
  out.atlas.Width = d.width;
  out.atlas.Height = d.height;
  out.atlas.Pixels.assign(static_cast<std::size_t>(d.width) * d.height * 4, 0);
  out.glyphs.reserve(cells.size());
  auto* px = out.atlas.Pixels.data();
  int x = 1, y = 1;
  for (const cell& c : cells) {
    const int w = std::max(c.glyph.Width, 0), h = std::max(c.glyph.Height, 0);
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
    const std::size_t n = static_cast<std::size_t>(w) * h;
    if (c.colour) {
      const std::size_t avail = std::min(n, c.pixels.size() / 4);
      for (std::size_t i = 0; i < avail; i++) {
        const std::uint8_t* s = c.pixels.data() + i * 4;
        std::uint8_t* t = px + ((static_cast<std::size_t>(gy) + i / w) * d.width + gx + i % w) * 4;
        t[0] = s[2];
        t[1] = s[1];
        t[2] = s[0];
        t[3] = s[3];
      }
    } else {
      const std::size_t avail = std::min(n, c.pixels.size());
      for (std::size_t i = 0; i < avail; i++) {
        std::uint8_t a = c.pixels[i];
        if (a == 0) continue;
        std::uint8_t* t = px + ((static_cast<std::size_t>(gy) + i / w) * d.width + gx + i % w) * 4;
        t[0] = t[1] = t[2] = 255;
        t[3] = a;
      }
    }
  }
  return out;
}

}  // namespace lumelui::fontface::detail
