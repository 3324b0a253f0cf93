/*
 * Renders a colour glyph. The maskSource supplies each layer's coverage mask, renderMasks gathers
 * the masks with their joint bounds, and newCanvas sizes a zeroed canvas to those bounds.
 * drawLayer then places each mask by its bearings and blends it in pixel by pixel, with the first
 * layer at the bottom.
 */
#include "framework/adapters/fontface/compose.h"

#include <algorithm>

#include "framework/adapters/fontface/bitmap.h"

namespace lumelui::fontface::detail {

void bounds::include(const mask& m) {
  minX = std::min<std::int64_t>(minX, m.bearingX);
  // bearingY counts up from the baseline while bounds run y down, so the mask spans rows -bearingY
  // to -bearingY + height.
  minY = std::min<std::int64_t>(minY, -std::int64_t{m.bearingY});
  maxX = std::max<std::int64_t>(maxX, std::int64_t{m.bearingX} + m.width);
  maxY = std::max<std::int64_t>(maxY, -std::int64_t{m.bearingY} + m.height);
}

std::optional<canvas> newCanvas(const bounds& b) {
  std::int64_t w = b.maxX - b.minX, h = b.maxY - b.minY;
  // Bounds that never took a mask keep min above max, so w or h comes out negative and no canvas
  // is made.
  if (w <= 0 || h <= 0 || w > kMaxMaskSide || h > kMaxMaskSide) return std::nullopt;
  canvas c;
  c.bounds = b;
  c.width = static_cast<int>(w);
  c.height = static_cast<int>(h);
  c.pixels.assign(static_cast<std::size_t>(w * h * 4), 0);
  return c;
}

void canvas::blend(std::int64_t p, rgba c, std::uint8_t coverage) {
  if (p < 0 || p >= std::int64_t{width} * height) return;
  // Straight-alpha source-over: alpha 255 at coverage 128 gives sa 128. Over an opaque pixel, outA
  // is 128 + 255*127/255 = 255 and each channel becomes (128s + 127d) / 255.
  unsigned sa = c.a * unsigned{coverage} / 255;
  if (sa == 0) return;
  std::uint8_t* px = pixels.data() + p * 4;
  unsigned da = px[3];
  unsigned outA = sa + da * (255 - sa) / 255;
  auto over = [&](unsigned s, unsigned d) {
    unsigned v = (s * sa + d * da * (255 - sa) / 255) / outA;
    return static_cast<std::uint8_t>(std::min(v, 255u));
  };
  px[0] = over(c.b, px[0]);
  px[1] = over(c.g, px[1]);
  px[2] = over(c.r, px[2]);
  px[3] = static_cast<std::uint8_t>(outA);
}

void canvas::drawLayer(const mask& m, rgba c) {
  if (m.width <= 0 || m.height <= 0) return;
  for (int y = 0; y < m.height; y++) {
    for (int x = 0; x < m.width; x++) {
      std::uint8_t a = m.pixels[static_cast<std::size_t>(y) * m.width + x];
      if (a == 0) continue;
      std::int64_t cy = y - std::int64_t{m.bearingY} - bounds.minY;
      std::int64_t cx = std::int64_t{m.bearingX} + x - bounds.minX;
      if (cx < 0 || cx >= width || cy < 0 || cy >= height) continue;
      blend(cy * width + cx, c, a);
    }
  }
}

std::optional<renderedMasks> renderMasks(std::span<const layer> layers, double scale,
                                         maskSource& source) {
  renderedMasks out;
  std::size_t held = 0;  // coverage bytes of the masks kept so far
  for (const layer& l : layers) {
    affine t = l.transform;
    // Only the translation is scaled to pixels; maskSource::Mask takes the linear part in font
    // terms.
    t.dx *= scale;
    t.dy *= scale;
    auto m = source.Mask(l.glyphID, t);
    if (!m || m->width <= 0 || m->height <= 0 ||
        m->pixels.size() < static_cast<std::size_t>(m->width) * m->height) {
      // An empty mask keeps masks index-aligned with layers, which the drawing loop in compose
      // relies on.
      out.masks.emplace_back();
      continue;
    }
    held += m->pixels.size();
    if (held > kMaxMaskBytes) return std::nullopt;
    out.bounds.include(*m);
    out.masks.push_back(std::move(*m));
  }
  if (out.bounds.maxX <= out.bounds.minX || out.bounds.maxY <= out.bounds.minY) return std::nullopt;
  return out;
}

std::optional<cell> compose(const colrFont& font, double size, char32_t r, std::uint16_t gid,
                            maskSource& source, rgba ink) {
  std::vector<layer> layers = font.layersFor(gid, ink);
  // The negated test also turns away a NaN upem; size 32 at upem 1000 gives 0.032 pixels per font
  // unit.
  if (layers.empty() || !(font.upem > 0)) return std::nullopt;
  double scale = size / font.upem;
  auto masks = renderMasks(layers, scale, source);
  if (!masks) return std::nullopt;
  auto cv = newCanvas(masks->bounds);
  if (!cv) return std::nullopt;
  for (std::size_t i = 0; i < layers.size(); i++) cv->drawLayer(masks->masks[i], layers[i].fill.colour);
  cell c;
  c.rune = r;
  c.colour = true;
  c.glyph.Width = cv->width;
  c.glyph.Height = cv->height;
  c.glyph.BearingX = static_cast<int>(cv->bounds.minX);
  // minY is the top row in y-down pixels, so its negation is the height above the baseline.
  c.glyph.BearingY = static_cast<int>(-cv->bounds.minY);
  c.glyph.Colour = true;
  c.glyph.Advance = source.Advance(gid);
  c.pixels = std::move(cv->pixels);
  return c;
}

}  // namespace lumelui::fontface::detail
