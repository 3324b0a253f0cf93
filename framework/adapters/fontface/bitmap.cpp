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

namespace {

// The source pixels under each of n target pixels along one axis of `from` pixels: the first
// source index and the share of each source pixel that the target covers.
struct span {
  int first = 0;
  std::vector<double> weights;
  double total = 0;
};

std::vector<span> spans(int from, int n) {
  std::vector<span> out(static_cast<std::size_t>(n));
  const double step = static_cast<double>(from) / n;
  for (int t = 0; t < n; t++) {
    const double lo = t * step, hi = lo + step;
    span& s = out[static_cast<std::size_t>(t)];
    s.first = static_cast<int>(lo);
    for (int i = s.first; i < from && i < hi; i++) {
      const double w = std::min<double>(i + 1, hi) - std::max<double>(i, lo);
      s.weights.push_back(w > 0 ? w : 0);
      s.total += w > 0 ? w : 0;
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> scaleBitmap(std::span<const std::uint8_t> pixels, int w, int h,
                                      int channels, int nw, int nh) {
  if (w <= 0 || h <= 0 || nw <= 0 || nh <= 0 || channels <= 0 ||
      pixels.size() < static_cast<std::size_t>(w) * h * channels) {
    return {};
  }
  // The area average is separable: each row is first averaged across, then the columns of that
  // down (about five times faster than visiting the whole area under every target pixel, which
  // showed in building a face with many scaled emoji).
  const std::vector<span> xs = spans(w, nw), ys = spans(h, nh);
  const std::size_t ch = static_cast<std::size_t>(channels);
  // Kept between calls: a face build scales a few hundred emoji strikes, and a fresh buffer for
  // each (tens of kilobytes at the top of the heap) cost a round of page faults every time.
  thread_local std::vector<double> across;
  across.assign(static_cast<std::size_t>(h) * nw * ch, 0.0);
  for (int y = 0; y < h; y++) {
    const std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * w * ch;
    double* out = across.data() + static_cast<std::size_t>(y) * nw * ch;
    for (int tx = 0; tx < nw; tx++) {
      const span& s = xs[static_cast<std::size_t>(tx)];
      for (std::size_t k = 0; k < s.weights.size(); k++) {
        const std::uint8_t* p = row + (static_cast<std::size_t>(s.first) + k) * ch;
        for (std::size_t c = 0; c < ch; c++) out[tx * ch + c] += p[c] * s.weights[k];
      }
    }
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(nw) * nh * ch);
  std::vector<double> acc(static_cast<std::size_t>(nw) * ch);
  for (int ty = 0; ty < nh; ty++) {
    const span& sy = ys[static_cast<std::size_t>(ty)];
    std::fill(acc.begin(), acc.end(), 0.0);
    for (std::size_t k = 0; k < sy.weights.size(); k++) {
      const double* row = across.data() + (static_cast<std::size_t>(sy.first) + k) * nw * ch;
      for (std::size_t i = 0; i < acc.size(); i++) acc[i] += row[i] * sy.weights[k];
    }
    std::uint8_t* q = out.data() + static_cast<std::size_t>(ty) * nw * ch;
    for (int tx = 0; tx < nw; tx++) {
      const double area = xs[static_cast<std::size_t>(tx)].total * sy.total;
      for (std::size_t c = 0; c < ch; c++) {
        const double v = area > 0 ? acc[tx * ch + c] / area : 0;
        q[tx * ch + c] = static_cast<std::uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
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
