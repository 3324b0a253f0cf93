#include "framework/lumel/shading.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/lumel/testing/mip_weights.h"

namespace lumelui::lumel::shading {
namespace {

// A 400x200 plate filling a 400x200 surface at (100, 50) on a 1000x500 screen.
Uniforms plate() {
  Uniforms u;
  u.Params = DefaultParams();
  u.RectOrigin = {0, 0};
  u.RectSize = {400, 200};
  u.SurfaceSize = {400, 200};
  u.ScreenSize = {1000, 500};
  u.SurfaceOrigin = {100, 50};
  u.FieldOrigin = {0.1, 0.1};
  u.FieldScale = {0.4, 0.4};
  return u;
}

Vec3 grey(const BackdropRead&) { return {0.5, 0.5, 0.5}; }

TEST(Shading, BlurLevel) {
  EXPECT_NEAR(BlurLevel(DefaultParams()), std::log2(1.6) + 1.35 + std::log2(3.0), 1e-6);
  EXPECT_NEAR(BlurLevel(DefaultParams()), 3.61, 0.01);
  Params p = DefaultParams();
  p.LensMagnify = 1;
  p.Blur = 1;
  EXPECT_DOUBLE_EQ(BlurLevel(p), 1.35);
}

// Every read of the plate, with the block of screen pixels its mipmap level blends (a texel of
// the next whole level, and its bilinear neighbour), lies within the plate grown by the reach.
TEST(Shading, BackdropReachHoldsEveryRead) {
  // tight: the reads come near the reach (no lens pulling them in, no refraction the bound
  // overstates); otherwise the bound may be loose, never short.
  struct Case {
    const char* name;
    float lens, blur, refract;
    bool tight;
  };
  const Case cases[] = {
      {"defaults", 1.6f, 3.0f, 0.05f, false},
      {"blur only", 1.0f, 3.0f, 0.0f, true},
      {"least", 1.0f, 0.05f, 0.0f, false},
      {"strong refraction", 1.0f, 1.0f, 0.5f, false},
      {"most", 8.0f, 16.0f, 0.5f, true},
  };
  for (const Case& c : cases) {
    Uniforms u = plate();
    u.Params.LensMagnify = c.lens;
    u.Params.Blur = c.blur;
    u.Params.EdgeRefract = c.refract;
    const int64_t reach = BackdropReach(
        u.Params, backend::Rect{0, 0, static_cast<int64_t>(u.ScreenSize.X), static_cast<int64_t>(u.ScreenSize.Y)});
    double farthest = 0;
    for (double y = 0.5; y < 200; y += 1) {
      for (double x = 0.5; x < 400; x += 1) {
        const Fragment f = Shade(u, x, y, grey);
        ASSERT_TRUE(f.Sampled);
        const double sx = f.Read.U * u.ScreenSize.X, sy = f.Read.V * u.ScreenSize.Y;
        const double block = 1.5 * std::exp2(std::ceil(f.Read.Level));
        // How far beyond the plate (100..500 x 50..250 on the screen) the blended block reaches.
        const double out = std::max({100 - (sx - block), (sx + block) - 500, 50 - (sy - block), (sy + block) - 250});
        farthest = std::max(farthest, out);
      }
    }
    EXPECT_LE(farthest, static_cast<double>(reach)) << c.name;
    if (c.tight) {
      EXPECT_GT(farthest, reach / 3.0) << c.name << ": the reach is far larger than the reads";
    }
  }
  // The default plate on a 1280x800 screen reads about 30 pixels beyond its edges (on a 480x270
  // one, whose levels have odd sizes, 41).
  EXPECT_EQ(BackdropReach(DefaultParams(), backend::Rect{0, 0, 1280, 800}), 33);
  EXPECT_EQ(BackdropReach(DefaultParams(), backend::Rect{0, 0, 480, 270}), 41);
}

// SampleReach against the weights themselves: each level of a side is averaged from the one above
// in proportion to what each of its texels covers (as the backdrop's levels are uploaded), and a
// read anywhere on the side blends two texels of each of its two levels bilinearly. No pixel
// farther from the read than the reach has any weight in it, and some pixel comes close to it.
TEST(Shading, SampleReachHoldsEveryWeightedPixel) {
  using Level = testing::MipLevel;  // [texel][pixel of level 0]: its weight
  for (const int64_t side : {270, 160, 67, 33, 3, 1}) {
    const std::vector<Level> levels = testing::MipWeights(side);
    const auto last = static_cast<int64_t>(levels.size()) - 1;
    for (const double level : {-1.0, 0.5, 2.3, 3.61, 6.2}) {
      const int64_t lower = std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(std::floor(level)), 0), last);
      const int64_t upper = std::min<int64_t>(level > 0 ? lower + 1 : lower, last);
      double farthest = 0;
      for (double r = 0; r <= static_cast<double>(side); r += 0.125) {
        for (int64_t k = lower; k <= upper; k++) {
          const Level& l = levels[static_cast<size_t>(k)];
          const auto n = static_cast<int64_t>(l.size());
          const double t = r * static_cast<double>(n) / static_cast<double>(side) - 0.5;
          const double f = t - std::floor(t);
          const auto j0 = static_cast<size_t>(std::clamp<int64_t>(static_cast<int64_t>(std::floor(t)), 0, n - 1));
          const auto j1 = static_cast<size_t>(std::clamp<int64_t>(static_cast<int64_t>(std::floor(t)) + 1, 0, n - 1));
          for (int64_t x = 0; x < side; x++) {
            const double w = (1 - f) * l[j0][static_cast<size_t>(x)] + f * l[j1][static_cast<size_t>(x)];
            if (w <= 1e-12) continue;
            const double px = static_cast<double>(x);
            farthest = std::max({farthest, r - px, px + 1 - r});
          }
        }
      }
      const double reach = SampleReach(level, side);
      EXPECT_LE(farthest, reach + 1e-9) << "side " << side << ", level " << level;
      EXPECT_GE(farthest, reach - 0.25) << "side " << side << ", level " << level;
    }
  }
  EXPECT_EQ(SampleReach(3.61, 0), 0);
}

// SampleReach keeps what it worked out, per thread: asked again, in any order, it answers as a
// fresh working out does. Each (level, side) is first worked out on a thread of its own, which
// has kept nothing yet; then this thread asks for them in turns that find each kept, pushed out by
// the others and worked out again. Levels -1 and 0.5 share their lower level and differ in the
// upper one; 3.1 and 3.9 read the same two levels.
TEST(Shading, SampleReachAskedAgainAnswersAsWorkedOutAfresh) {
  struct Ask {
    double level;
    int64_t side;
  };
  std::vector<Ask> asks;
  for (const int64_t side : {1920, 1080, 3840, 2160, 270, 67, 1}) {
    for (const double level : {-1.0, 0.5, 1.0, 2.3, 3.1, 3.9, 6.2}) asks.push_back({level, side});
  }
  std::vector<double> fresh(asks.size());
  for (size_t i = 0; i < asks.size(); i++) {
    std::thread([&, i] { fresh[i] = SampleReach(asks[i].level, asks[i].side); }).join();
  }
  auto check = [&](size_t i, const char* turn) {
    EXPECT_EQ(SampleReach(asks[i].level, asks[i].side), fresh[i])
        << turn << ": level " << asks[i].level << ", side " << asks[i].side;
  };
  for (size_t i = 0; i < asks.size(); i++) {
    check(i, "in order");
    check(i, "again at once");
  }
  for (size_t i = asks.size(); i-- > 0;) check(i, "backwards");
  for (size_t i = 0; i < asks.size(); i++) {
    check(i, "from both ends");
    check(asks.size() - 1 - i, "from both ends");
  }
}

TEST(Shading, SlabThicknessAndSlope) {
  EXPECT_DOUBLE_EQ(Thickness(0.5), 1);
  EXPECT_DOUBLE_EQ(Thickness(0), 0);
  EXPECT_DOUBLE_EQ(Thickness(1), 0);
  EXPECT_DOUBLE_EQ(Thickness(0.25), 0.5);
  EXPECT_NEAR(Slope(0.5), 0, 1e-9);
  EXPECT_NEAR(Slope(0.25), 3, 1e-3);    // steepest a quarter of the height in
  EXPECT_NEAR(Slope(0.75), -3, 1e-3);
  EXPECT_NEAR(Slope(0.0), 0, 0.05);     // nearly flat again at the edges (one-sided there)
  EXPECT_LT(std::abs(Slope(0.1)), std::abs(Slope(0.25)));
}

TEST(Shading, FieldColourEnds) {
  const Vec3 left = FieldColour(0, 0);
  EXPECT_DOUBLE_EQ(left.R, 0.30);
  EXPECT_DOUBLE_EQ(left.B, 0.86);
  const Vec3 right = FieldColour(1, 0);
  EXPECT_DOUBLE_EQ(right.R, 0.95);
  EXPECT_DOUBLE_EQ(right.G, 0.63);
  // The drift moves the read by at most 0.06.
  const Vec3 drifted = FieldColour(0.5, std::numbers::pi / 2);
  const Vec3 shifted = FieldColour(0.56, 0);
  EXPECT_DOUBLE_EQ(drifted.R, shifted.R);
}

// With LensMagnify 1 and EdgeRefract 0 the read is exactly the backdrop behind the pixel.
TEST(Shading, NoLensNoRefractionReadsStraightBehind) {
  Uniforms u = plate();
  u.Params.LensMagnify = 1;
  u.Params.EdgeRefract = 0;
  for (double x : {0.5, 123.5, 399.5}) {
    for (double y : {0.5, 50.5, 199.5}) {
      const Fragment f = Shade(u, x, y, grey);
      ASSERT_TRUE(f.Sampled);
      EXPECT_NEAR(f.Read.U, (100 + x) / 1000, 1e-12);
      EXPECT_NEAR(f.Read.V, (50 + (200 - y)) / 500, 1e-12);  // V = 0 is the screen's top
    }
  }
  // EdgeRefract alone shifts the read vertically where the slab slopes, and only there.
  u.Params.EdgeRefract = 0.5;
  EXPECT_NEAR(Shade(u, 200, 100, grey).Read.V, (50 + 100) / 500.0, 1e-9);  // middle line
  const double quarter = Shade(u, 200, 50, grey).Read.V;
  EXPECT_NEAR(quarter, (50 + 150) / 500.0 - 3 * 0.5 * 0.06, 1e-3);
  // The lens pulls toward the plate's centre: a read left of centre moves right.
  u.Params.LensMagnify = 2;
  u.Params.EdgeRefract = 0;
  EXPECT_GT(Shade(u, 0.5, 100, grey).Read.U, (100 + 0.5) / 1000);
  EXPECT_NEAR(Shade(u, 200, 100, grey).Read.U, 0.3, 1e-12);
}

TEST(Shading, MiddleAndEdges) {
  Uniforms u = plate();
  u.Params.Reflection = 0;  // no highlight, so the rim is the only lit term
  const Vec3 back{0.2, 0.6, 0.4};
  auto backdrop = [&](const BackdropRead&) { return back; };
  const Params& p = u.Params;
  const double luma = 0.2 * 0.2126 + 0.6 * 0.7152 + 0.4 * 0.0722;
  auto lensed = [&](double c) { return (c + (luma - c) * p.Desaturate) * (1 - p.Dim); };

  // Middle line: thickness 1, no rim, weight = Ambient.
  const Fragment mid = Shade(u, 200, 100, backdrop);
  const Vec3 fieldMid = FieldColour(0.1 + 0.5 * 0.4, 0);
  EXPECT_NEAR(mid.Colour.G, lensed(0.6) + (fieldMid.G - lensed(0.6)) * p.Ambient, 1e-6);
  EXPECT_EQ(mid.Alpha, 1);

  // Bottom edge (local.y = 0): thickness 0, weight 0.35 * Ambient, rim term 0.22 * field.
  const Fragment edge = Shade(u, 200, 0, backdrop);
  const Vec3 fieldEdge = FieldColour(0.1 + 0.5 * 0.4, 0);
  const double w = 0.35 * p.Ambient;
  EXPECT_NEAR(edge.Colour.R, lensed(0.2) + (fieldEdge.R - lensed(0.2)) * w + 0.22 * fieldEdge.R,
              1e-6);
}

TEST(Shading, SubstituteBackdropKeepsLessFieldAndLight) {
  Uniforms u = plate();
  const Fragment live = Shade(u, 200, 100, grey);
  u.Live = false;
  const Fragment flat = Shade(u, 200, 100, grey);
  const double lensed = 0.5 * (1 - u.Params.Dim);
  EXPECT_NEAR(flat.Colour.R, live.Colour.R + (lensed - live.Colour.R) * 0.25, 1e-7);
}

TEST(Shading, TranslucentAlphaFloor) {
  Uniforms u = plate();
  u.Translucent = true;
  u.Params.Ambient = 0;
  u.Params.Dim = 0;
  bool any = false;
  for (double y : {0.5, 20.5, 100.5, 199.5}) {
    const Fragment f = Shade(u, 200, y, [&](const BackdropRead&) {
      any = true;
      return Vec3{};
    });
    EXPECT_FALSE(f.Sampled);
    EXPECT_DOUBLE_EQ(f.Alpha, 0.001);
    for (double c : {f.Colour.R, f.Colour.G, f.Colour.B}) {
      EXPECT_GE(c, 0);
      EXPECT_LE(c, 1);
    }
  }
  EXPECT_FALSE(any);  // no backdrop read for a translucent plate
  // Near the edge the rim term divided by 0.001 saturates.
  const Fragment edge = Shade(u, 200, 0.5, grey);
  EXPECT_DOUBLE_EQ(edge.Colour.R, 1);

  // Full dim hides everything behind.
  u.Params.Dim = 1;
  EXPECT_DOUBLE_EQ(Shade(u, 200, 100, grey).Alpha, 1);
}

}  // namespace
}  // namespace lumelui::lumel::shading
