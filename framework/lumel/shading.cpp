#include "framework/lumel/shading.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace lumelui::lumel::shading {
namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
double mix(double a, double b, double t) { return a + (b - a) * t; }
Vec3 mix(const Vec3& a, const Vec3& b, double t) {
  return {mix(a.R, b.R, t), mix(a.G, b.G, t), mix(a.B, b.B, t)};
}
Vec3 scale(const Vec3& a, double s) { return {a.R * s, a.G * s, a.B * s}; }
Vec3 add(const Vec3& a, const Vec3& b) { return {a.R + b.R, a.G + b.G, a.B + b.B}; }

}  // namespace

double Smoothstep(double e0, double e1, double x) {
  const double t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

double Thickness(double y) { return Smoothstep(0, 1, clamp01(2 * std::min(y, 1 - y))); }

double Slope(double y) { return (Thickness(y + 0.004) - Thickness(y - 0.004)) / 0.008; }

Vec3 FieldColour(double fieldX, double phase) {
  const double x = clamp01(fieldX + 0.06 * std::sin(phase));
  const Vec3 blue{0.30, 0.44, 0.86}, purple{0.52, 0.36, 0.80}, pink{0.86, 0.46, 0.66},
      orange{0.95, 0.63, 0.38};
  Vec3 c = mix(blue, purple, Smoothstep(0.00, 0.40, x));
  c = mix(c, pink, Smoothstep(0.34, 0.72, x));
  return mix(c, orange, Smoothstep(0.68, 1.00, x));
}

double BlurLevel(const Params& p) {
  return std::log2(std::max<double>(p.LensMagnify, 1)) + 1.35 +
         std::log2(std::max<double>(p.Blur, 0.05));
}

int64_t BackdropReach(const Params& p, const backend::Rect& screen) {
  const Reach r = ReadReach(p, screen);
  return std::max(r.X, r.Y);
}

namespace {

// Where each texel of one level of a side of the backdrop draws from, in pixels of level 0: the
// half-open span [Start[i], End[i]) of texel i.
struct Spans {
  std::vector<int64_t> Start, End;
};

// The next level's spans: the level of n texels halves to max(n / 2, 1), whose texel i spans
// [i n / m, (i + 1) n / m) of this level's texels; it draws on every texel that span touches.
Spans halveSpans(const Spans& s) {
  const auto n = static_cast<int64_t>(s.Start.size());
  const int64_t m = std::max<int64_t>(n / 2, 1);
  Spans out;
  out.Start.resize(static_cast<size_t>(m));
  out.End.resize(static_cast<size_t>(m));
  for (int64_t i = 0; i < m; i++) {
    const int64_t first = i * n / m;
    const int64_t last = std::min(((i + 1) * n + m - 1) / m - 1, n - 1);
    out.Start[static_cast<size_t>(i)] = s.Start[static_cast<size_t>(first)];
    out.End[static_cast<size_t>(i)] = s.End[static_cast<size_t>(last)];
  }
  return out;
}

// How far a bilinear read of a level with these spans draws from the place it reads, over every
// place on the side (0 .. side): a read at r takes texels j and j + 1 for j = floor(r n / side -
// 0.5), each clamped to the level.
double bilinearReach(const Spans& s, double side) {
  const auto n = static_cast<int64_t>(s.Start.size());
  const double texel = side / static_cast<double>(n);
  double reach = 0;
  for (int64_t j = -1; j < n; j++) {
    const auto a = static_cast<size_t>(std::max<int64_t>(j, 0));
    const auto b = static_cast<size_t>(std::min<int64_t>(j + 1, n - 1));
    const double from = std::max((static_cast<double>(j) + 0.5) * texel, 0.0);
    const double to = std::min((static_cast<double>(j) + 1.5) * texel, side);
    reach = std::max({reach, to - static_cast<double>(s.Start[a]), static_cast<double>(s.End[b]) - from});
  }
  return reach;
}

// The reach of a side of side pixels for a read that blends the whole levels lower .. upper.
double sampleReach(int64_t lower, int64_t upper, int64_t side) {
  Spans s;
  s.Start.resize(static_cast<size_t>(side));
  s.End.resize(static_cast<size_t>(side));
  for (int64_t i = 0; i < side; i++) {
    s.Start[static_cast<size_t>(i)] = i;
    s.End[static_cast<size_t>(i)] = i + 1;
  }
  double reach = 0;
  for (int64_t k = 0; k <= upper; k++) {
    const bool last = s.Start.size() == 1;
    if (k >= lower || last) reach = std::max(reach, bilinearReach(s, static_cast<double>(side)));
    if (last) break;
    s = halveSpans(s);
  }
  return reach;
}

// The reaches worked out last, a few per thread: ReadersOf asks for the same two sides at the same
// levels at every frame, and working one out walks vectors of the side's length for every level
// down to the ones read. Eight hold both sides of a screen at the levels of four settings; the
// oldest makes way for a new one. (No side asked for is 0, the side of an unused entry.)
class ReachMemo {
 public:
  double Get(int64_t lower, int64_t upper, int64_t side) {
    for (const Entry& e : entries_) {
      if (e.Lower == lower && e.Upper == upper && e.Side == side) return e.Reach;
    }
    const double reach = sampleReach(lower, upper, side);
    entries_[next_] = {lower, upper, side, reach};
    next_ = (next_ + 1) % entries_.size();
    return reach;
  }

 private:
  struct Entry {
    int64_t Lower = 0, Upper = 0, Side = 0;
    double Reach = 0;
  };
  std::array<Entry, 8> entries_{};
  size_t next_ = 0;
};

}  // namespace

double SampleReach(double level, int64_t side) {
  if (side <= 0) return 0;
  // The levels a trilinear read at this level of detail blends; a level past the last is the last.
  const int64_t lower = std::max<int64_t>(static_cast<int64_t>(std::floor(level)), 0);
  const int64_t upper = level > 0 ? lower + 1 : 0;
  thread_local ReachMemo memo;
  return memo.Get(lower, upper, side);
}

Reach ReadReach(const Params& p, const backend::Rect& screen) {
  const double level = BlurLevel(p);
  const double height = static_cast<double>(std::max<int64_t>(screen.H, 0));
  const double refraction = 3 * std::max<double>(p.EdgeRefract, 0) * 0.06 * height;
  return {static_cast<int64_t>(std::ceil(SampleReach(level, screen.W))) + 1,
          static_cast<int64_t>(std::ceil(SampleReach(level, screen.H) + refraction)) + 1};
}

backend::Rect ReadersOf(const Params& p, const backend::Rect& plate, const backend::Rect& part,
                        const backend::Rect& screen) {
  if (backend::IsEmpty(plate) || backend::IsEmpty(part)) return {};
  const Reach reach = ReadReach(p, screen);
  constexpr double kEndless = 1e12;
  // What is read of part, one side at a time: the lens maps a read at r to the pixel at
  // centre + (r - centre) x magnification. A read beyond the screen's edge is the read at the
  // edge, which takes what lies within the reach of it.
  const double magnify = std::max<double>(p.LensMagnify, 1);
  auto side = [&](double from, double to, double screenFrom, double screenTo, double plateFrom, double plateTo,
                  double within, int64_t* lo, int64_t* hi) {
    const double a = from - within <= screenFrom ? -kEndless : from - within;
    const double b = to + within >= screenTo ? kEndless : to + within;
    const double centre = (plateFrom + plateTo) / 2;
    *lo = static_cast<int64_t>(std::floor(std::clamp(centre + (a - centre) * magnify, plateFrom, plateTo)));
    *hi = static_cast<int64_t>(std::ceil(std::clamp(centre + (b - centre) * magnify, plateFrom, plateTo)));
  };
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  side(static_cast<double>(part.X), static_cast<double>(part.X + part.W), static_cast<double>(screen.X),
       static_cast<double>(screen.X + screen.W), static_cast<double>(plate.X), static_cast<double>(plate.X + plate.W),
       static_cast<double>(reach.X), &x0, &x1);
  side(static_cast<double>(part.Y), static_cast<double>(part.Y + part.H), static_cast<double>(screen.Y),
       static_cast<double>(screen.Y + screen.H), static_cast<double>(plate.Y), static_cast<double>(plate.Y + plate.H),
       static_cast<double>(reach.Y), &y0, &y1);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

Fragment Shade(const Uniforms& u, double x, double y, const Backdrop& backdrop) {
  const Params& p = u.Params;
  // 1. Position inside the plate, y from the bottom edge.
  const Vec2 local{(x - u.RectOrigin.X) / std::max(u.RectSize.X, 1.0),
                   (y - u.RectOrigin.Y) / std::max(u.RectSize.Y, 1.0)};
  // 2. Position on the screen, y down, and as a fraction of the screen, y up.
  const Vec2 onScreen{u.SurfaceOrigin.X + x, u.SurfaceOrigin.Y + (u.SurfaceSize.Y - y)};
  const Vec2 screenUV{onScreen.X / std::max(u.ScreenSize.X, 1.0),
                      (u.ScreenSize.Y - onScreen.Y) / std::max(u.ScreenSize.Y, 1.0)};
  // 3, 4. Slab thickness and its slope.
  const double thickness = Thickness(local.Y);
  const double gradient = Slope(local.Y);
  // 5, 6. The drifting colour field.
  const Vec2 field{u.FieldOrigin.X + local.X * u.FieldScale.X,
                   u.FieldOrigin.Y + local.Y * u.FieldScale.Y};
  const double phase =
      2 * std::numbers::pi * u.Time / std::max<double>(p.FieldPeriodSeconds, 1);
  const Vec3 fieldColour = FieldColour(field.X, phase);
  // 7. Field weight and rim.
  const double weight = p.Ambient * (0.35 + 0.65 * thickness);
  const double rim = 1 - thickness;
  // 8. Highlight.
  const double nLen = std::sqrt(gradient * 0.35 * gradient * 0.35 + 1);
  const double ny = gradient * 0.35 / nLen, nz = 1 / nLen;
  const double lLen = std::sqrt(0.35 * 0.35 + 0.75 * 0.75 + 0.55 * 0.55);
  const double lambert = clamp01((ny * 0.75 + nz * 0.55) / lLen);  // normal.x is 0
  const double specular = std::pow(lambert, 28) * thickness * p.Reflection;
  // 9. Lit terms.
  const Vec3 lit = add(scale(fieldColour, specular), scale(fieldColour, rim * rim * 0.22));

  Fragment out;
  // 10. Translucent plate: the display server blurs what lies behind.
  if (u.Translucent) {
    const double hidden = 1 - (1 - weight) * (1 - clamp01(p.Dim));
    const double alpha = std::clamp(hidden, 0.001, 1.0);
    const Vec3 added = add(scale(fieldColour, weight), lit);
    out.Colour = {clamp01(added.R / alpha), clamp01(added.G / alpha), clamp01(added.B / alpha)};
    out.Alpha = alpha;
    return out;
  }
  // 11. Lens sample.
  const double pull = 1 - 1 / std::max<double>(p.LensMagnify, 1);
  const Vec2 bend{(local.X - 0.5) * pull * u.RectSize.X / std::max(u.ScreenSize.X, 1.0),
                  (local.Y - 0.5) * pull * u.RectSize.Y / std::max(u.ScreenSize.Y, 1.0)};
  const Vec2 refracted{screenUV.X - bend.X,
                       screenUV.Y - bend.Y + gradient * p.EdgeRefract * 0.06};
  out.Read = BackdropRead{clamp01(refracted.X), clamp01(1 - refracted.Y), BlurLevel(p)};
  out.Sampled = true;
  const Vec3 sample = backdrop ? backdrop(out.Read) : Vec3{};
  // 12. Temper.
  const double luma = sample.R * 0.2126 + sample.G * 0.7152 + sample.B * 0.0722;
  const Vec3 lensed = scale(mix(sample, Vec3{luma, luma, luma}, clamp01(p.Desaturate)),
                            1 - clamp01(p.Dim));
  // 13. Field and highlight; a substituted backdrop keeps a quarter less of them.
  Vec3 colour = add(mix(lensed, fieldColour, weight), lit);
  colour = mix(colour, lensed, (1 - LiveFactor(u.Live)) * 0.25);
  // 14. Opaque, unclamped.
  out.Colour = colour;
  out.Alpha = 1;
  return out;
}

}  // namespace lumelui::lumel::shading
