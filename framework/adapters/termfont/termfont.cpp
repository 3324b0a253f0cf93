/*
 * Builds the terminal's font face and its colour-glyph rasteriser from the fontface module.
 * OpenFace passes straight to fontface::NewRefusingSubstitutes. NewColourRasteriser wraps a
 * fontface::ColourRasteriser in a function and hands it to NewColourRasteriserOver. That
 * function's colourFace calls it for each character and keeps only the width, height and pixels.
 */
#include "framework/adapters/termfont/termfont.h"

#include "framework/adapters/fontface/fontface.h"

namespace lumelui::termfont {

namespace {

class colourFace : public widgets::TerminalRasteriser {
 public:
  explicit colourFace(std::function<std::optional<fontface::ColourBitmap>(char32_t)> inner)
      : inner_(std::move(inner)) {}

  std::optional<widgets::TerminalGlyph> Glyph(char32_t r) override {
    std::optional<fontface::ColourBitmap> b = inner_(r);
    // A missing bitmap and one that Empty() rejects both give no glyph.
    if (!b || b->Empty()) return std::nullopt;
    return widgets::TerminalGlyph{b->Width, b->Height, std::move(b->Pixels)};
  }

 private:
  std::function<std::optional<fontface::ColourBitmap>(char32_t)> inner_;
};

}  // namespace

Result<text::FacePtr> OpenFace(const std::string& name, int size) {
  return fontface::NewRefusingSubstitutes(name, size);
}

std::unique_ptr<widgets::TerminalRasteriser> NewColourRasteriserOver(
    std::function<std::optional<fontface::ColourBitmap>(char32_t)> inner) {
  return std::make_unique<colourFace>(std::move(inner));
}

std::unique_ptr<widgets::TerminalRasteriser> NewColourRasteriser(int size) {
  std::shared_ptr<fontface::ColourRasteriser> r = fontface::NewColourRasteriser(size);
  // The lambda holds its own shared_ptr, so the rasteriser lives as long as the adapter does.
  return NewColourRasteriserOver([r](char32_t c) { return r->Glyph(c); });
}

}  // namespace lumelui::termfont
