#include <algorithm>
#include <vector>

#include "framework/paint/paint.h"

namespace lumelui::paint {
namespace {

float cross(Point a, Point b, Point c) {
  return (b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X);
}

// Inside or on the boundary of triangle abc, whichever way it winds.
bool inTriangle(Point p, Point a, Point b, Point c) {
  const float d1 = cross(a, b, p);
  const float d2 = cross(b, c, p);
  const float d3 = cross(c, a, p);
  const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
  const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
  return !(negative && positive);
}

// Index of the first ear of the working outline, or -1 when it has none.
std::ptrdiff_t findEar(const std::vector<Point>& poly) {
  const std::size_t n = poly.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t prev = (i + n - 1) % n;
    const std::size_t next = (i + 1) % n;
    const Point a = poly[prev], b = poly[i], c = poly[next];
    if (!(cross(a, b, c) > 0)) continue;
    bool blocked = false;
    for (std::size_t j = 0; j < n && !blocked; ++j) {
      if (j == prev || j == i || j == next) continue;
      blocked = inTriangle(poly[j], a, b, c);
    }
    if (!blocked) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

}  // namespace

std::vector<Point> Triangulate(std::span<const Point> points) {
  std::size_t count = points.size();
  // A closing point that repeats the first is dropped (once).
  if (count > 1 && points[count - 1] == points[0]) --count;
  if (count < 3) return {};

  // Doubled signed area; negative means the outline winds the other way, so it is reversed.
  float area2 = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Point p = points[i], q = points[(i + 1) % count];
    area2 += p.X * q.Y - q.X * p.Y;
  }

  std::vector<Point> poly(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(count));
  if (area2 < 0) std::reverse(poly.begin(), poly.end());

  const std::size_t n = poly.size();
  std::vector<Point> out;
  out.reserve(3 * (n - 2));
  std::size_t cut = 0;
  while (poly.size() > 3 && cut < n * n) {
    const std::ptrdiff_t ear = findEar(poly);
    if (ear < 0) break;
    const std::size_t m = poly.size();
    const std::size_t i = static_cast<std::size_t>(ear);
    out.push_back(poly[(i + m - 1) % m]);
    out.push_back(poly[i]);
    out.push_back(poly[(i + 1) % m]);
    poly.erase(poly.begin() + ear);
    ++cut;
  }
  // What remains (a triangle after a full clip) is drawn as a fan.
  for (std::size_t k = 1; k + 1 < poly.size(); ++k) {
    out.push_back(poly[0]);
    out.push_back(poly[k]);
    out.push_back(poly[k + 1]);
  }
  return out;
}

}  // namespace lumelui::paint
