#include "framework/adapters/fontface/bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "framework/adapters/fontface/glue.h"

namespace lumelui::fontface::detail {

std::optional<std::vector<std::uint8_t>> copyBitmap(const bitmapView& b) {
  if (b.width <= 0 || b.rows <= 0 || b.buffer == nullptr) return std::vector<std::uint8_t>{};
  const std::size_t w = static_cast<std::size_t>(b.width);
  const std::size_t h = static_cast<std::size_t>(b.rows);
  const std::size_t stride = static_cast<std::size_t>(std::abs(static_cast<long>(b.pitch)));
  std::size_t rowBytes = 0, channels = 1;
  switch (b.mode) {
    case native::LUMEL_PIXEL_GRAY:
      rowBytes = w;
      break;
    case native::LUMEL_PIXEL_MONO:
      rowBytes = (w + 7) / 8;
      break;
    case native::LUMEL_PIXEL_BGRA:
      rowBytes = w * 4;
      channels = 4;
      break;
    default:
      return std::nullopt;
  }
  if (stride < rowBytes) return std::nullopt;
  std::vector<std::uint8_t> out(w * h * channels);
  for (std::size_t y = 0; y < h; y++) {
    // With a negative pitch the buffer starts at the bottom row.
    const std::uint8_t* row = b.pitch >= 0 ? b.buffer + y * stride : b.buffer + (h - 1 - y) * stride;
    std::uint8_t* dst = out.data() + y * w * channels;
    if (b.mode == native::LUMEL_PIXEL_MONO) {
      for (std::size_t x = 0; x < w; x++) dst[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
    } else {
      std::copy(row, row + rowBytes, dst);
    }
  }
  return out;
}

std::vector<std::uint8_t> scaleBitmap(std::span<const std::uint8_t> pixels, int w, int h,
                                      int channels, int nw, int nh) {
  if (w <= 0 || h <= 0 || nw <= 0 || nh <= 0 || channels <= 0 ||
      pixels.size() < static_cast<std::size_t>(w) * h * channels) {
    return {};
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(nw) * nh * channels);
  const double sx = static_cast<double>(w) / nw, sy = static_cast<double>(h) / nh;
  std::vector<double> acc(channels);
  for (int ty = 0; ty < nh; ty++) {
    double y0 = ty * sy, y1 = y0 + sy;
    for (int tx = 0; tx < nw; tx++) {
      double x0 = tx * sx, x1 = x0 + sx;
      std::fill(acc.begin(), acc.end(), 0.0);
      double area = 0;
      for (int y = static_cast<int>(y0); y < h && y < y1; y++) {
        double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        if (wy <= 0) continue;
        for (int x = static_cast<int>(x0); x < w && x < x1; x++) {
          double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
          if (wx <= 0) continue;
          double a = wx * wy;
          const std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * w + x) * channels;
          for (int c = 0; c < channels; c++) acc[c] += p[c] * a;
          area += a;
        }
      }
      std::uint8_t* q = out.data() + (static_cast<std::size_t>(ty) * nw + tx) * channels;
      for (int c = 0; c < channels; c++) {
        double v = area > 0 ? acc[c] / area : 0;
        q[c] = static_cast<std::uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
      }
    }
  }
  return out;
}

void unpremultiply(std::span<std::uint8_t> bgra) {
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    unsigned a = bgra[i + 3];
    if (a == 0) {
      bgra[i] = bgra[i + 1] = bgra[i + 2] = 0;
      continue;
    }
    if (a == 255) continue;
    for (int c = 0; c < 3; c++) {
      unsigned v = (bgra[i + c] * 255u + a / 2) / a;
      bgra[i + c] = static_cast<std::uint8_t>(std::min(v, 255u));
    }
  }
}

int nearestStrike(std::span<const int> heights, int size) {
  int best = 0;
  for (std::size_t i = 1; i < heights.size(); i++) {
    if (std::abs(heights[i] - size) < std::abs(heights[best] - size)) best = static_cast<int>(i);
  }
  return best;
}

}  // namespace lumelui::fontface::detail
