// Pixel helpers shared by the system face and the colour-glyph rasteriser: copying FreeType's
// bitmaps out at their row pitch, scaling bitmap strikes, undoing premultiplied alpha, and
// choosing a bitmap strike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumelui::fontface::detail {

// The largest side, in pixels, of a layer mask or a composed colour glyph.
inline constexpr int kMaxMaskSide = 2048;
// The most coverage bytes the layer masks of one colour glyph may hold together: sixteen masks of
// the largest side. A real glyph's layers are small parts of its em; a crafted paint graph that
// repeats a large glyph hundreds of times is stopped here rather than holding a gigabyte.
inline constexpr std::size_t kMaxMaskBytes = 16 * std::size_t{kMaxMaskSide} * kMaxMaskSide;

// A bitmap as FreeType delivers it. mode is one of the glue's lumel_pixel_mode values.
struct bitmapView {
  int width = 0;
  int rows = 0;
  int pitch = 0;  // bytes from one row to the next; negative for rows stored bottom-up
  int mode = 0;
  const std::uint8_t* buffer = nullptr;
};

// The bitmap as packed rows from the top: one coverage byte per pixel for grey and 1-bit
// bitmaps (1-bit pixels become 0 or 255), four bytes B, G, R, A for colour. Empty for an empty
// bitmap; nothing for a pixel layout it cannot read or a pitch too short for the width.
std::optional<std::vector<std::uint8_t>> copyBitmap(const bitmapView& b);

// Resamples packed pixels of `channels` bytes each from w x h to nw x nh by averaging the source
// area under each target pixel. Colour must be premultiplied for the average to be right.
std::vector<std::uint8_t> scaleBitmap(std::span<const std::uint8_t> pixels, int w, int h,
                                      int channels, int nw, int nh);

// Turns premultiplied B, G, R, A pixels into straight alpha in place.
void unpremultiply(std::span<std::uint8_t> bgra);

// The index of the strike whose height is nearest size; ties keep the earlier strike. 0 for an
// empty list.
int nearestStrike(std::span<const int> heights, int size);

}  // namespace lumelui::fontface::detail
