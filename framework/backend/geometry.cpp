/*
 * Implements the shared geometry and luminance helpers on int64 values, where sums either saturate
 * or return an empty or zero result instead of overflowing. Overlap feeds OverlapArea, which
 * MonitorFor uses to rank monitors. PixelStride and BackdropSize size the buffer FlatBackdrop
 * fills and give the row stride MeanLuminance indexes by. UsableOn, WorkAreaOn and the surface
 * functions narrow a rectangle to what a monitor or screen leaves free.
 */
#include "framework/backend/geometry.h"

#include <algorithm>
#include <limits>
#include <new>

namespace lumelui::backend {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// a + b, saturated, so that hostile rectangles near the limits of int64 cannot overflow.
int64_t SatAdd(int64_t a, int64_t b) {
  int64_t out;
  // The sign of b gives the direction of overflow: SatAdd(kMax - 1, 5) yields kMax.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
  return out;
}

int64_t SatSub(int64_t a, int64_t b) {
  int64_t out;
  // Subtracting a negative b can only overflow upward, and subtracting a positive one only
  // downward.
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kMax : kMin;
  return out;
}

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) {
  // An inverted range yields lo, so clamping onto an empty screen puts the position at the
  // screen's origin.
  if (hi < lo || v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

}  // namespace

Rect Overlap(const Rect& a, const Rect& b) {
  int64_t x0 = std::max(a.X, b.X);
  int64_t y0 = std::max(a.Y, b.Y);
  // Far edges saturate, so a rectangle whose X + W passes the int64 limit reaches kMax instead of
  // wrapping negative.
  int64_t x1 = std::min(SatAdd(a.X, a.W), SatAdd(b.X, b.W));
  int64_t y1 = std::min(SatAdd(a.Y, a.H), SatAdd(b.Y, b.H));
  // Touching edges give x1 == x0 and count as empty, e.g. {0,0,10,10} against {10,0,5,5}.
  if (x1 <= x0 || y1 <= y0) return Rect{};
  int64_t w, h;
  // x1 - x0 can still overflow when x0 is very negative and x1 very positive; that case is
  // reported as empty.
  if (__builtin_sub_overflow(x1, x0, &w) || __builtin_sub_overflow(y1, y0, &h)) return Rect{};
  return Rect{x0, y0, w, h};
}

int64_t OverlapArea(const Rect& a, const Rect& b) {
  Rect o = Overlap(a, b);
  if (IsEmpty(o)) return 0;
  int64_t area;
  // An area too large for int64 saturates at kMax, so it still ranks highest in MonitorFor.
  if (__builtin_mul_overflow(o.W, o.H, &area)) return kMax;
  return area;
}

int64_t PixelStride(int64_t w) {
  int64_t s;
  if (w <= 0 || __builtin_mul_overflow(w, int64_t{4}, &s)) return 0;
  return s;
}

int64_t BackdropSize(int64_t w, int64_t h) {
  int64_t stride = PixelStride(w);
  int64_t size;
  if (stride == 0 || h <= 0 || __builtin_mul_overflow(stride, h, &size)) return 0;
  return size;
}

float ChannelLuminance(uint8_t r, uint8_t g, uint8_t b) {
  return (0.2126f * static_cast<float>(r) + 0.7152f * static_cast<float>(g) + 0.0722f * static_cast<float>(b)) /
         255.0f;
}

std::optional<float> MeanLuminance(const Backdrop* bd, const Rect& r) {
  if (bd == nullptr || bd->Pixels.empty()) return std::nullopt;
  // A buffer shorter than its rectangle says is refused outright: its rows cannot be trusted.
  if (!BackdropComplete(*bd)) return std::nullopt;
  Rect o = Overlap(r, bd->Rect);
  if (IsEmpty(o)) return std::nullopt;
  int64_t stride = PixelStride(bd->Rect.W);
  if (stride == 0) return std::nullopt;
  const bool bgra = bd->Format == FormatBGRA;
  const int64_t len = static_cast<int64_t>(bd->Pixels.size());
  const uint8_t* px = bd->Pixels.data();
  float sum = 0;
  int count = 0;
  // Each sample lies gy/32 of the way down the overlap: with o.H = 64 the rows are 0, 2, ..., 62,
  // never o.Y + o.H.
  for (int64_t gy = 0; gy < 32; ++gy) {
    int64_t y = o.Y + (o.H * gy) / 32;
    for (int64_t gx = 0; gx < 32; ++gx) {
      int64_t x = o.X + (o.W * gx) / 32;
      int64_t i = (y - bd->Rect.Y) * stride + (x - bd->Rect.X) * 4;
      // Samples whose four bytes would fall outside the buffer are skipped rather than read.
      if (i < 0 || i + 4 > len) continue;
      uint8_t c0 = px[i], c1 = px[i + 1], c2 = px[i + 2];
      // In "bgra" the first byte is blue, so the channels are swapped; every other format is read
      // as RGBA.
      sum += bgra ? ChannelLuminance(c2, c1, c0) : ChannelLuminance(c0, c1, c2);
      ++count;
    }
  }
  if (count == 0) return std::nullopt;
  return sum / static_cast<float>(count);
}

std::shared_ptr<Backdrop> FlatBackdrop(const Rect& r, uint8_t level) {
  int64_t size = BackdropSize(r.W, r.H);
  if (size == 0) return nullptr;
  try {
    auto bd = std::make_shared<Backdrop>();
    bd->Rect = r;
    bd->Format = std::string(FormatBGRA);
    bd->Fidelity = std::string(FidelityUnavailable);
    bd->Pixels.assign(static_cast<size_t>(size), level);
    // Every fourth byte is alpha, so each pixel ends as (level, level, level, 255).
    for (size_t i = 3; i < bd->Pixels.size(); i += 4) bd->Pixels[i] = 255;
    return bd;
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
}

Monitor MonitorFor(const Rect& r, std::span<const Monitor> monitors) {
  const Monitor* best = nullptr;
  int64_t bestArea = 0;
  for (const Monitor& m : monitors) {
    int64_t a = OverlapArea(r, m.Rect);
    // The strict comparison keeps the first of equal overlaps and never picks a monitor with zero
    // overlap, leaving best null for the primary fallback.
    if (a > bestArea) {
      best = &m;
      bestArea = a;
    }
  }
  if (best != nullptr) return *best;
  for (const Monitor& m : monitors) {
    if (m.Primary) return m;
  }
  if (!monitors.empty()) return monitors.front();
  return Monitor{};
}

bool SpansEdge(int64_t start, int64_t end, int64_t spanStart, int64_t spanLen) {
  if (end <= start) return true;
  // Half-open test: a band ending at 500 does not meet a span starting at 500.
  return start < SatAdd(spanStart, spanLen) && spanStart < end;
}

Rect UsableOn(const Monitor& m, const Rect& screen, std::span<const Strut> struts) {
  if (IsEmpty(m.Rect)) return screen;
  Rect area = m.Rect;
  const Rect& mr = m.Rect;
  for (const Strut& s : struts) {
    // Strut thicknesses are measured from the screen's edges, not the monitor's. A top strut of 30
    // on a monitor at Y 0 moves Y to 30 and cuts H by 30.
    if (s.Top > 0 && SpansEdge(s.TopStartX, s.TopEndX, mr.X, mr.W)) {
      int64_t edge = SatAdd(screen.Y, s.Top);
      if (area.Y < edge) {
        area.H = SatSub(area.H, SatSub(edge, area.Y));
        area.Y = edge;
      }
    }
    if (s.Bottom > 0 && SpansEdge(s.BottomStartX, s.BottomEndX, mr.X, mr.W)) {
      // The bottom edge lies Bottom pixels above the screen's bottom, and the height is trimmed so
      // the area ends there.
      int64_t edge = SatSub(SatAdd(screen.Y, screen.H), s.Bottom);
      if (edge < SatAdd(area.Y, area.H)) area.H = SatSub(edge, area.Y);
    }
    if (s.Left > 0 && SpansEdge(s.LeftStartY, s.LeftEndY, mr.Y, mr.H)) {
      int64_t edge = SatAdd(screen.X, s.Left);
      if (area.X < edge) {
        area.W = SatSub(area.W, SatSub(edge, area.X));
        area.X = edge;
      }
    }
    if (s.Right > 0 && SpansEdge(s.RightStartY, s.RightEndY, mr.Y, mr.H)) {
      int64_t edge = SatSub(SatAdd(screen.X, screen.W), s.Right);
      if (edge < SatAdd(area.X, area.W)) area.W = SatSub(edge, area.X);
    }
  }
  // Struts that consume everything, such as Top = 2000 on a 1080-high monitor, return the full
  // monitor.
  if (IsEmpty(area)) return m.Rect;
  return area;
}

Rect WorkAreaOn(const Monitor& m, const Rect& work) {
  if (IsEmpty(m.Rect)) return work;
  if (IsEmpty(work)) return m.Rect;
  Rect o = Overlap(m.Rect, work);
  if (IsEmpty(o)) return m.Rect;
  return o;
}

int64_t ClampThickness(int64_t screenH, int64_t thickness) {
  if (screenH <= 0 || thickness <= 0) return 1;
  return std::min(thickness, screenH);
}

Rect AnchorRect(const Rect& screen, std::string_view anchor, int64_t thickness) {
  int64_t t = ClampThickness(screen.H, thickness);
  // Any anchor other than "top" gives a bottom strip.
  if (anchor == AnchorTop) return Rect{screen.X, screen.Y, screen.W, t};
  return Rect{screen.X, SatSub(SatAdd(screen.Y, screen.H), t), screen.W, t};
}

Rect SurfaceRect(const Rect& screen, const SurfaceSpec& spec) {
  if (spec.Anchor.empty()) return ClampToScreen(spec.Rect, screen);
  return AnchorRect(screen, spec.Anchor, spec.Thickness);
}

Rect ClampToScreen(const Rect& r, const Rect& screen) {
  Rect out;
  out.W = (r.W <= 0 || r.W > screen.W) ? screen.W : r.W;
  out.H = (r.H <= 0 || r.H > screen.H) ? screen.H : r.H;
  // The upper bound keeps the right edge on screen: with width 1920 and W 800, X 1900 becomes
  // 1120.
  out.X = Clamp(r.X, screen.X, SatSub(SatAdd(screen.X, screen.W), out.W));
  out.Y = Clamp(r.Y, screen.Y, SatSub(SatAdd(screen.Y, screen.H), out.H));
  return out;
}

}  // namespace lumelui::backend
