// The colour-glyph rasteriser: one character from the COLR version 1 table of a colour fallback
// font, composed at a fixed pixel size into a straight-alpha RGBA image with its bearings and
// advance; or, for a font without a COLR glyph for it, from the font's colour bitmap strike scaled
// to that size. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace lumelui::fontface {

namespace detail {
class fallbackSet;
}

struct ColourBitmap {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Pixels;  // R, G, B, A, straight alpha, rows from the top
  int BearingX = 0;  // from the pen position to the image's left edge
  int BearingY = 0;  // from the baseline up to the image's top row
  int Advance = 0;

  bool Empty() const {
    return Width <= 0 || Height <= 0 ||
           Pixels.size() != static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height) * 4;
  }
};

class ColourRasteriser {
 public:
  // A rasteriser at size pixels per em whose foreground-coloured layers are opaque white.
  explicit ColourRasteriser(int size);
  ~ColourRasteriser();
  ColourRasteriser(ColourRasteriser&&) noexcept;
  ColourRasteriser& operator=(ColourRasteriser&&) noexcept;

  // The colour image of r, or nothing: no fallback font for r, or one that has neither a COLR
  // glyph nor a colour bitmap for it (a plain outline font), or layers that all render empty.
  // Every call composes afresh.
  std::optional<ColourBitmap> Glyph(char32_t r);
  // Releases the fallback faces; Glyph finds nothing afterwards.
  void Close();

  int Size() const { return size_; }

 private:
  std::optional<ColourBitmap> compose(char32_t r);

  int size_;
  std::unique_ptr<detail::fallbackSet> fallback_;
  std::uint8_t ink_[4] = {255, 255, 255, 255};
};

// A rasteriser shared by whoever holds it (the terminal view's adapter copies it freely).
std::shared_ptr<ColourRasteriser> NewColourRasteriser(int size);

}  // namespace lumelui::fontface
