#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "framework/paint/paint.h"

namespace lumelui::paint {
namespace {

using Points = std::vector<Point>;

double area2(Point a, Point b, Point c) {
  return (double(b.X) - a.X) * (double(c.Y) - a.Y) - (double(b.Y) - a.Y) * (double(c.X) - a.X);
}

// Whether p lies strictly inside triangle abc.
bool strictlyInside(Point p, Point a, Point b, Point c) {
  const double d1 = area2(a, b, p), d2 = area2(b, c, p), d3 = area2(c, a, p);
  return (d1 > 0 && d2 > 0 && d3 > 0) || (d1 < 0 && d2 < 0 && d3 < 0);
}

double polygonArea(const Points& p) {
  double s = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Point a = p[i], b = p[(i + 1) % p.size()];
    s += double(a.X) * b.Y - double(b.X) * a.Y;
  }
  return std::abs(s) / 2;
}

double trianglesArea(const Points& t) {
  double s = 0;
  for (size_t i = 0; i + 2 < t.size(); i += 3) s += std::abs(area2(t[i], t[i + 1], t[i + 2])) / 2;
  return s;
}

const Points kSquare{{0, 0}, {10, 0}, {10, 10}, {0, 10}};

TEST(Triangulate, Square) {
  // The ear at index 0, then the fan of what remains.
  const Points want{{0, 10}, {0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_EQ(Triangulate(kSquare), want);

  Points closed = kSquare;
  closed.push_back(closed.front());  // the closing point is dropped
  EXPECT_EQ(Triangulate(closed), want);

  Points reversed(kSquare.rbegin(), kSquare.rend());  // reversed before clipping
  const Points got = Triangulate(reversed);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_DOUBLE_EQ(trianglesArea(got), 100);
  for (size_t i = 0; i < got.size(); i += 3) EXPECT_GT(area2(got[i], got[i + 1], got[i + 2]), 0);
}

TEST(Triangulate, TooFewOrDegenerate) {
  EXPECT_TRUE(Triangulate(Points{}).empty());
  EXPECT_TRUE(Triangulate(Points{{1, 1}}).empty());
  EXPECT_TRUE(Triangulate(Points{{0, 0}, {5, 5}}).empty());
  EXPECT_TRUE(Triangulate(Points{{0, 0}, {5, 5}, {0, 0}}).empty());  // two after the closing point
  // Three collinear points: one degenerate fan triangle.
  const Points line{{0, 0}, {5, 0}, {10, 0}};
  EXPECT_EQ(Triangulate(line), line);
}

TEST(Triangulate, InputIsNotModified) {
  Points p{{0, 10}, {10, 10}, {10, 0}, {0, 0}};
  const Points copy = p;
  Triangulate(p);
  EXPECT_EQ(p, copy);
}

// An L of six points: four triangles covering exactly the L's area, none over the notch.
TEST(Triangulate, LShapeLeavesTheNotchUncovered) {
  const Points l{{0, 0}, {10, 0}, {10, 5}, {5, 5}, {5, 10}, {0, 10}};
  const Points t = Triangulate(l);
  ASSERT_EQ(t.size(), 12u);
  EXPECT_DOUBLE_EQ(trianglesArea(t), polygonArea(l));
  EXPECT_DOUBLE_EQ(polygonArea(l), 75);
  // Sample the notch (5..10 x 5..10) on a fine grid, off every diagonal of the outline: no
  // triangle may contain any of it.
  for (float x = 5.31f; x < 10; x += 0.5f) {
    for (float y = 5.17f; y < 10; y += 0.5f) {
      for (size_t i = 0; i < t.size(); i += 3) {
        EXPECT_FALSE(strictlyInside({x, y}, t[i], t[i + 1], t[i + 2]))
            << "notch point (" << x << ", " << y << ") covered by triangle " << i / 3;
      }
    }
  }
  // And every point of the L itself is covered.
  for (float x = 0.31f; x < 10; x += 0.5f) {
    for (float y = 0.17f; y < 10; y += 0.5f) {
      if (x > 5 && y > 5) continue;
      bool covered = false;
      for (size_t i = 0; i < t.size() && !covered; i += 3) {
        covered = strictlyInside({x, y}, t[i], t[i + 1], t[i + 2]);
      }
      EXPECT_TRUE(covered) << "(" << x << ", " << y << ")";
    }
  }
}

TEST(Triangulate, ConcaveStarCoversItsArea) {
  Points star;
  for (int i = 0; i < 10; ++i) {
    const double angle = i * 3.14159265358979 / 5;
    const double r = i % 2 ? 20 : 50;
    star.push_back({float(100 + r * std::cos(angle)), float(100 + r * std::sin(angle))});
  }
  const Points t = Triangulate(star);
  ASSERT_EQ(t.size(), 3u * 8);
  EXPECT_NEAR(trianglesArea(t), polygonArea(star), 1e-2);
}

// Two vertices at one position: every convex corner of this bow tie has (5, 5) as a corner and
// the twin lies on it, so nothing is cut as an ear and the whole outline is fanned from point 0.
TEST(Triangulate, SharedVertexIsNeverAnEarCorner) {
  const Points bow{{0, 0}, {5, 5}, {10, 0}, {10, 10}, {5, 5}, {0, 10}};
  const Points fan{{0, 0}, {5, 5},  {10, 0}, {0, 0}, {10, 0}, {10, 10},
                   {0, 0}, {10, 10}, {5, 5}, {0, 0}, {5, 5},  {0, 10}};
  EXPECT_EQ(Triangulate(bow), fan);
}

TEST(Triangulate, SelfIntersectingIsNotRejected) {
  const Points figure8{{0, 0}, {10, 10}, {10, 0}, {0, 10}};
  const Points t = Triangulate(figure8);
  EXPECT_FALSE(t.empty());
  EXPECT_EQ(t.size() % 3, 0u);
  EXPECT_LE(t.size(), 6u);
}

// Outlines with NaN or infinite coordinates give some whole number of triangles and never crash
// or loop: comparisons with NaN fail, so nothing is clipped and the rest is fanned.
TEST(Triangulate, NonFiniteCoordinates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Points cases[] = {
      {{0, 0}, {nan, 0}, {10, 10}, {0, 10}},
      {{nan, nan}, {nan, nan}, {nan, nan}},
      {{0, 0}, {inf, 0}, {inf, inf}, {0, 10}, {-inf, 5}},
  };
  for (const Points& p : cases) {
    const Points t = Triangulate(p);
    EXPECT_EQ(t.size() % 3, 0u);
    EXPECT_LE(t.size(), 3 * (p.size() - 2));
  }
}

TEST(Triangulate, LargeConvexPolygon) {
  Points circle;
  for (int i = 0; i < 1000; ++i) {
    const double a = i * 2 * 3.14159265358979 / 1000;
    circle.push_back({float(500 + 400 * std::cos(a)), float(500 + 400 * std::sin(a))});
  }
  const Points t = Triangulate(circle);
  EXPECT_EQ(t.size(), 3u * 998);
  EXPECT_NEAR(trianglesArea(t), polygonArea(circle), polygonArea(circle) * 1e-5);
}

}  // namespace
}  // namespace lumelui::paint
