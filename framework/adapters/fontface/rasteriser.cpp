#include "framework/adapters/fontface/rasteriser.h"

#include <new>
#include <utility>

#include "framework/adapters/fontface/fallback.h"
#include "framework/adapters/fontface/render.h"

namespace lumelui::fontface {

ColourRasteriser::ColourRasteriser(int size)
    : size_(size), fallback_(std::make_unique<detail::fallbackSet>(size)) {}
ColourRasteriser::~ColourRasteriser() = default;
ColourRasteriser::ColourRasteriser(ColourRasteriser&&) noexcept = default;
ColourRasteriser& ColourRasteriser::operator=(ColourRasteriser&&) noexcept = default;

std::shared_ptr<ColourRasteriser> NewColourRasteriser(int size) {
  return std::make_shared<ColourRasteriser>(size);
}

std::optional<ColourBitmap> ColourRasteriser::Glyph(char32_t r) {
  // An allocation failure while composing is no glyph, never an exception out of the package.
  try {
    return compose(r);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<ColourBitmap> ColourRasteriser::compose(char32_t r) {
  if (!fallback_) return std::nullopt;
  native::lumel_face face = fallback_->faceFor(r);
  if (face == nullptr) return std::nullopt;
  auto c = fallback_->colourCell(face, r, detail::rgba{ink_[0], ink_[1], ink_[2], ink_[3]});
  if (!c || c->pixels.empty()) {
    // No COLR glyph: a colour bitmap strike (the only emoji font of many systems has nothing
    // else), scaled to the size and turned into straight alpha. A plain outline gives nothing.
    c = detail::renderCell(face, r, fallback_->size);
    if (!c || !c->colour || c->pixels.empty()) return std::nullopt;
  }
  ColourBitmap out;
  out.Width = c->glyph.Width;
  out.Height = c->glyph.Height;
  out.Pixels = std::move(c->pixels);
  for (std::size_t i = 0; i + 3 < out.Pixels.size(); i += 4) std::swap(out.Pixels[i], out.Pixels[i + 2]);
  out.BearingX = c->glyph.BearingX;
  out.BearingY = c->glyph.BearingY;
  out.Advance = c->glyph.Advance;
  return out;
}

void ColourRasteriser::Close() { fallback_.reset(); }

}  // namespace lumelui::fontface
