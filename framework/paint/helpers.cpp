/*
 * Small value helpers for colours and integer rectangles. Rectangles are half-open: X+W and Y+H
 * lie just outside.
 */
#include <algorithm>

#include "framework/paint/paint.h"

namespace lumelui::paint {

// Each 0..255 channel maps onto 0..1, e.g. 51 -> 0.2.
RGBA Colour(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return RGBA{static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
              static_cast<float>(b) / 255.0f, static_cast<float>(a) / 255.0f};
}

// There is no clamp: t of 0 gives a, 1 gives b, and values outside 0..1 extrapolate.
RGBA Lerp(RGBA a, RGBA b, float t) {
  return RGBA{a.R + (b.R - a.R) * t, a.G + (b.G - a.G) * t, a.B + (b.B - a.B) * t,
              a.A + (b.A - a.A) * t};
}

backend::Rect Offset(const backend::Rect& r, std::int64_t dx, std::int64_t dy) {
  return backend::Rect{r.X + dx, r.Y + dy, r.W, r.H};
}

bool Contains(const backend::Rect& r, std::int64_t x, std::int64_t y) {
  return r.X <= x && x < r.X + r.W && r.Y <= y && y < r.Y + r.H;
}

backend::Rect Intersect(const backend::Rect& a, const backend::Rect& b) {
  const std::int64_t left = std::max(a.X, b.X);
  const std::int64_t top = std::max(a.Y, b.Y);
  const std::int64_t right = std::min(a.X + a.W, b.X + b.W);
  const std::int64_t bottom = std::min(a.Y + a.H, b.Y + b.H);
  // Touching or disjoint rectangles, or one with a non-positive side, give the empty Rect.
  if (left >= right || top >= bottom) return {};
  return backend::Rect{left, top, right - left, bottom - top};
}

backend::Rect Square(const backend::Rect& r, std::int64_t side) {
  // Only the width bounds the side, so a short rect gets a negative offset, e.g. {0,0,4,1} with
  // side 3 gives y -1.
  side = std::min(side, r.W);
  return backend::Rect{r.X + (r.W - side) / 2, r.Y + (r.H - side) / 2, side, side};
}

}  // namespace lumelui::paint
