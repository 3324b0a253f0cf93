// Composition of a COLR colour glyph: every layer's outline is rendered as a coverage mask under
// the layer's transform, and the masks are blended, first layer at the bottom, into one
// straight-alpha canvas that spans them all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "framework/adapters/fontface/cell.h"
#include "framework/adapters/fontface/colr.h"

namespace lumelui::fontface::detail {

// A layer's coverage: width x height bytes, rows from the top; bearingX is the left edge relative
// to the origin, bearingY the top row's height above the baseline.
struct mask {
  std::vector<std::uint8_t> pixels;
  int width = 0;
  int height = 0;
  int bearingX = 0;
  int bearingY = 0;
};

// Where layer masks come from.
class maskSource {
 public:
  virtual ~maskSource() = default;
  // The glyph's advance in pixels.
  virtual int Advance(std::uint16_t gid) = 0;
  // The glyph's outline rendered under t (linear part as in the font, translation in pixels).
  virtual std::optional<mask> Mask(std::uint16_t gid, const affine& t) = 0;
};

// Pixel coordinates, y down, origin at the pen position on the baseline.
struct bounds {
  std::int64_t minX = 2147483647, minY = 2147483647;
  std::int64_t maxX = -2147483648LL, maxY = -2147483648LL;
  void include(const mask& m);
};

struct canvas {
  detail::bounds bounds;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // B, G, R, A, straight alpha

  void drawLayer(const mask& m, rgba c);
  void blend(std::int64_t pixel, rgba c, std::uint8_t coverage);
};

// A zeroed canvas over the bounds; nothing when it would exceed kMaxMaskSide on a side.
std::optional<canvas> newCanvas(const bounds& b);

struct renderedMasks {
  std::vector<mask> masks;  // one per layer; empty where the layer draws nothing
  detail::bounds bounds;
};

// Masks of every layer at scale pixels per font unit; nothing when no layer draws or the masks
// together would exceed kMaxMaskBytes.
std::optional<renderedMasks> renderMasks(std::span<const layer> layers, double scale,
                                         maskSource& source);

// The colour glyph gid of font as a cell for character r at size pixels per em.
std::optional<cell> compose(const colrFont& font, double size, char32_t r, std::uint16_t gid,
                            maskSource& source, rgba ink);

}  // namespace lumelui::fontface::detail
