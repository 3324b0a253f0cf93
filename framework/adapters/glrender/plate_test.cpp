// The plate program against a CPU port of its shading steps, on real frames read back from a
// surfaceless EGL context.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "framework/adapters/glrender/gl.h"
#include "framework/adapters/glrender/renderer.h"
#include "framework/adapters/glrender/testing/headless_gl.h"

namespace lumelui::glrender {
namespace {

using testing::HeadlessGL;
using Vec3 = std::array<double, 3>;

// --- CPU port of the plate (double precision) ---------------------------------------------------

double smoothstep(double e0, double e1, double x) {
  // Clamps the position to [0,1] and then applies the Hermite curve 3t²−2t³, the same as GLSL
  // smoothstep. For example, e0 0, e1 1 and x 0.25 give t 0.25 and a result of 0.15625. e0 and e1
  // must differ.
  double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}
// The plate's thickness across y: 2·min(y,1−y) runs from 0 at both edges to 1 at the middle. For
// example, y 0.25 gives 0.5 and a result of 0.5. Values outside [0,1] give 0.
double slab(double y) { return smoothstep(0, 1, std::clamp(2 * std::min(y, 1 - y), 0.0, 1.0)); }
Vec3 mix(Vec3 a, Vec3 b, double t) {
  // The factor t is not clamped.
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

// The mipmap chain GL builds for a power-of-two texture: 2x2 box averages stored in 8 bits.
struct Mips {
  // levels[0] is the full texture and each later level is half the size. All values are multiples
  // of 1/255 in [0,1].
  std::vector<std::vector<double>> levels;  // RGB per texel, rows from the top
  std::vector<int> w, h;

  // Keeps only the colour channels, and rgba must hold W·H·4 bytes. Halving continues until 1×1,
  // so a 256×128 texture gives nine levels: 256×128, 128×64 and so on down to 2×1 and then 1×1.
  explicit Mips(const std::vector<uint8_t>& rgba, int W, int H) {
    std::vector<double> l0(static_cast<size_t>(W) * H * 3);
    for (int i = 0; i < W * H; i++)
      for (int c = 0; c < 3; c++) l0[i * 3 + c] = rgba[i * 4 + c] / 255.0;
    levels.push_back(l0);
    w.push_back(W);
    h.push_back(H);
    while (w.back() > 1 || h.back() > 1) {
      int pw = w.back(), ph = h.back();
      // Once a side has reached 1 it stays at 1 while the other side keeps halving, as in 2×1
      // becoming 1×1.
      int nw = std::max(pw / 2, 1), nh = std::max(ph / 2, 1);
      const auto& p = levels.back();
      std::vector<double> n(static_cast<size_t>(nw) * nh * 3);
      for (int y = 0; y < nh; y++)
        for (int x = 0; x < nw; x++)
          for (int c = 0; c < 3; c++) {
            // A side that is already 1 wide has no texel 2x+1, so the clamp reuses the last row or
            // column.
            auto at = [&](int xx, int yy) {
              xx = std::min(xx, pw - 1);
              yy = std::min(yy, ph - 1);
              return p[(static_cast<size_t>(yy) * pw + xx) * 3 + c];
            };
            double v = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                        at(2 * x + 1, 2 * y + 1)) / 4;
            // Rounding each average to the nearest 1/255 gives every level the 8-bit precision of
            // the texture.
            n[(static_cast<size_t>(y) * nw + x) * 3 + c] = std::round(v * 255) / 255;
          }
      levels.push_back(n);
      w.push_back(nw);
      h.push_back(nh);
    }
  }

  // Texel centres lie at (i+0.5)/W, so u·W−0.5 is a position in texel units, and neighbours off
  // the edge repeat the edge texel. For example, W 4 and u 0.5 give x 1.5, which blends texels 1
  // and 2 equally.
  Vec3 bilinear(int l, double u, double v) const {
    const int W = w[l], H = h[l];
    double x = u * W - 0.5, y = v * H - 0.5;
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    double fx = x - x0, fy = y - y0;
    auto texel = [&](int xx, int yy) {
      xx = std::clamp(xx, 0, W - 1);
      yy = std::clamp(yy, 0, H - 1);
      const double* t = &levels[l][(static_cast<size_t>(yy) * W + xx) * 3];
      return Vec3{t[0], t[1], t[2]};
    };
    Vec3 top = mix(texel(x0, y0), texel(x0 + 1, y0), fx);
    Vec3 bottom = mix(texel(x0, y0 + 1), texel(x0 + 1, y0 + 1), fx);
    return mix(top, bottom, fy);
  }

  // The level of detail is clamped to the chain, and two neighbouring levels are blended by its
  // fraction. For example, lod 2.3 gives 0.7 of level 2 plus 0.3 of level 3. At the last level
  // there is nothing above to blend with.
  Vec3 trilinear(double u, double v, double lod) const {
    const int last = static_cast<int>(levels.size()) - 1;
    lod = std::clamp(lod, 0.0, static_cast<double>(last));
    int l0 = static_cast<int>(std::floor(lod));
    if (l0 >= last) return bilinear(last, u, v);
    return mix(bilinear(l0, u, v), bilinear(l0 + 1, u, v), lod - l0);
  }
};

// The colour (straight RGB and alpha) the plate gives the pixel at column x, row y from the top of
// the surface, for a plate over rect.
std::array<double, 4> shade(const Mips& mips, const lumel::Frame& f, const backend::Rect& rect,
                            int x, int y) {
  const auto& p = f.Params;
  const double sh = static_cast<double>(f.Surface.H);
  // Pixel centres, with rows turned to count from the bottom. For example, on a 64-row surface row
  // 0 becomes wy 63.5.
  const double wx = x + 0.5, wy = sh - y - 0.5;  // window position, origin bottom-left
  // rect is given from the top-left; roy is its bottom edge counted from the bottom. For example,
  // {10,20,60,30} on 64 rows gives roy 14.
  const double rox = static_cast<double>(rect.X), roy = sh - static_cast<double>(rect.Y + rect.H);
  const double rw = static_cast<double>(rect.W), rh = static_cast<double>(rect.H);
  // lx and ly run from 0 to 1 across the rectangle, with ly measured upward. The max(…,1) avoids
  // dividing by zero for an empty rectangle.
  const double lx = (wx - rox) / std::max(rw, 1.0), ly = (wy - roy) / std::max(rh, 1.0);
  const double SW = static_cast<double>(f.Screen.W), SH = static_cast<double>(f.Screen.H);
  // The pixel's position on the screen, from the top, using where the surface sits (Origin). su
  // and sv are screen texture coordinates with sv from the bottom. For example, pixel (0,0) at
  // Origin (64,32) on a 256×128 screen gives su ≈ 0.252 and sv ≈ 0.746.
  const double onx = static_cast<double>(f.Origin.X) + wx;
  const double ony = static_cast<double>(f.Origin.Y) + (sh - wy);
  const double su = onx / std::max(SW, 1.0), sv = (SH - ony) / std::max(SH, 1.0);

  const double thickness = slab(ly);
  // A central difference with 0.004 on each side gives the slope of the thickness along y.
  const double gradient = (slab(ly + 0.004) - slab(ly - 0.004)) / 0.008;

  // The field: the rectangle moved to screen pixels, placed in the screen.
  double fox = 0, fsx = 1;
  // The field spans the screen, so a plate shows the part of it under its position. Without a
  // screen size the field spans the rectangle itself. In frameWith's frame, fox is 64/256 = 0.25
  // and fsx is 96/256 = 0.375.
  if (SW > 0 && SH > 0) {
    fox = (static_cast<double>(rect.X + f.Surface.X) - static_cast<double>(f.Screen.X)) / SW;
    fsx = rw / SW;
  }
  const double fieldX = fox + lx * fsx;
  // The period is at least one second, and the field drifts by up to 0.06 sideways over each
  // period.
  const double phase = 2 * M_PI * f.TimeSeconds / std::max<double>(p.FieldPeriodSeconds, 1);
  const double fx = std::clamp(fieldX + 0.06 * std::sin(phase), 0.0, 1.0);
  // Four colour stops, blended along fx by overlapping smoothsteps.
  Vec3 c = mix({0.30, 0.44, 0.86}, {0.52, 0.36, 0.80}, smoothstep(0.00, 0.40, fx));
  c = mix(c, {0.86, 0.46, 0.66}, smoothstep(0.34, 0.72, fx));
  const Vec3 field = mix(c, {0.95, 0.63, 0.38}, smoothstep(0.68, 1.00, fx));

  // The field's share rises from 35% at the edges to 100% at the middle, scaled by Ambient.
  const double weight = p.Ambient * (0.35 + 0.65 * thickness);
  const double rim = 1 - thickness;
  // The surface normal (0, ny, 1) tilts with the slope. lambert is its cosine with the normalised
  // light direction, clamped to 0 for a normal facing away.
  const double ny = gradient * 0.35, nlen = std::sqrt(ny * ny + 1);
  const double L[3] = {-0.35, 0.75, 0.55};
  const double llen = std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
  const double lambert = std::clamp((ny * L[1] + L[2]) / nlen / llen, 0.0, 1.0);
  // The exponent 28 narrows the highlight, and the thickness factor removes it at the edges.
  const double specular = std::pow(lambert, 28) * thickness * p.Reflection;
  Vec3 lit;
  // lit is the highlight plus a rim glow that grows as (1−thickness)² toward the edges.
  for (int i = 0; i < 3; i++) lit[i] = field[i] * specular + field[i] * rim * rim * 0.22;

  // A translucent plate samples no backdrop. Its alpha combines weight and Dim with the over rule,
  // so weight 0.3 and Dim 0 give 0.3. Colour is divided by alpha to make it straight, and the
  // floor stops a division by zero.
  if (f.Translucent) {
    const double hidden = 1 - (1 - weight) * (1 - std::clamp<double>(p.Dim, 0, 1));
    const double alpha = std::clamp(hidden, 0.001, 1.0);
    return {std::clamp((field[0] * weight + lit[0]) / alpha, 0.0, 1.0),
            std::clamp((field[1] * weight + lit[1]) / alpha, 0.0, 1.0),
            std::clamp((field[2] * weight + lit[2]) / alpha, 0.0, 1.0), alpha};
  }

  // The lens strength: LensMagnify 1 or less gives k 0 and no bending, and 1.6 gives 0.375.
  const double k = 1 - 1 / std::max<double>(p.LensMagnify, 1);
  // Samples are pulled toward the rectangle's centre in screen units, which makes what lies behind
  // look larger. For example, lx 1, k 0.375 and rw 96 on a 256-wide screen give bx ≈ 0.0703.
  const double bx = (lx - 0.5) * k * rw / std::max(SW, 1.0);
  const double by = (ly - 0.5) * k * rh / std::max(SH, 1.0);
  // Refraction shifts the sample vertically in proportion to the slope, so it shows near the top
  // and bottom edges. v flips the result back to rows from the top, which is the order the Mips
  // rows use.
  const double ru = su - bx, rv = sv - by + gradient * p.EdgeRefract * 0.06;
  const double u = std::clamp(ru, 0.0, 1.0), v = std::clamp(1 - rv, 0.0, 1.0);
  // Magnification and blur both raise the mip level. For example, LensMagnify 1 and Blur 1 give
  // lod 1.35. Blur is floored at 0.05.
  const double lod = std::log2(std::max<double>(p.LensMagnify, 1)) + 1.35 +
                     std::log2(std::max<double>(p.Blur, 0.05));
  const Vec3 s = mips.trilinear(u, v, lod);
  // The standard Rec. 709 luma weights; Desaturate moves the sample toward that grey.
  const double luma = s[0] * 0.2126 + s[1] * 0.7152 + s[2] * 0.0722;
  Vec3 lensed = mix(s, {luma, luma, luma}, std::clamp<double>(p.Desaturate, 0, 1));
  for (auto& ch : lensed) ch *= 1 - std::clamp<double>(p.Dim, 0, 1);
  // The field is laid over the lensed backdrop by weight and the lit terms are added. Then up to
  // 25% of the lensed backdrop is mixed back in, more of it the further LiveFactor(f.Live) falls
  // below 1.
  Vec3 col = mix(lensed, field, weight);
  for (int i = 0; i < 3; i++) col[i] += lit[i];
  col = mix(col, lensed, (1 - lumel::LiveFactor(f.Live)) * 0.25);
  // The colour can go above 1 here, so callers clamp it.
  return {col[0], col[1], col[2], 1};
}

// --- fixtures -----------------------------------------------------------------------------------

constexpr int kScreenW = 256, kScreenH = 128;
// The surface is smaller than the screen, and frameWith places it at (64,32).
constexpr int kSurfW = 96, kSurfH = 64;

// The whole screen in one opaque grey level.
backend::Backdrop flatGrey(uint8_t level) {
  backend::Backdrop b;
  b.Rect = {0, 0, kScreenW, kScreenH};
  b.Format = "rgba";
  b.Fidelity = "unavailable";
  b.Pixels.resize(static_cast<size_t>(kScreenW) * kScreenH * 4);
  for (size_t i = 0; i < b.Pixels.size(); i += 4) {
    b.Pixels[i] = b.Pixels[i + 1] = b.Pixels[i + 2] = level;
    b.Pixels[i + 3] = 255;
  }
  return b;
}

// Vertical stripes 16 pixels wide in two colours, with green rising toward the bottom so that the
// vertical placement of every sample shows; stored as BGRA to exercise the byte order.
backend::Backdrop stripes(std::vector<uint8_t>* rgbaOut) {
  backend::Backdrop b;
  b.Rect = {0, 0, kScreenW, kScreenH};
  b.Format = "bgra";
  b.Fidelity = "composited";
  rgbaOut->resize(static_cast<size_t>(kScreenW) * kScreenH * 4);
  b.Pixels.resize(rgbaOut->size());
  for (int y = 0; y < kScreenH; y++)
    for (int x = 0; x < kScreenW; x++) {
      // Even 16-pixel columns are the first colour and odd ones the second; green is 2·y, so it
      // reaches 254 on the last row.
      const bool even = (x / 16) % 2 == 0;
      uint8_t r = even ? 220 : 30, g = static_cast<uint8_t>(y * 2), bl = even ? 40 : 200;
      size_t i = (static_cast<size_t>(y) * kScreenW + x) * 4;
      (*rgbaOut)[i] = r;
      (*rgbaOut)[i + 1] = g;
      (*rgbaOut)[i + 2] = bl;
      (*rgbaOut)[i + 3] = 255;
      // Stored in B, G, R, A order.
      b.Pixels[i] = bl;
      b.Pixels[i + 1] = g;
      b.Pixels[i + 2] = r;
      b.Pixels[i + 3] = 255;
    }
  return b;
}

// The surface sits at (64,32) of the 256×128 screen. A fixed time puts the field at the same phase
// in both the GPU frame and the CPU port.
lumel::Frame frameWith(lumel::Params p, bool live) {
  lumel::Frame f;
  f.Params = p;
  f.Surface = {64, 32, kSurfW, kSurfH};
  f.Screen = {0, 0, kScreenW, kScreenH};
  f.Origin = {64, 32, 0, 0};
  f.TimeSeconds = 7.25f;
  f.Live = live;
  return f;
}

std::string outPath(const std::string& name) { return testing::ArtifactPath(name); }

// Largest difference over all pixels and channels, in 1/255 steps.
double worstDiff(const std::vector<uint8_t>& got, const Mips& mips, const lumel::Frame& f,
                 const backend::Rect& rect, int* wx, int* wy) {
  // got is indexed with row 0 at the top, the same as shade's y. The expected value is clamped
  // because shade's opaque colour can exceed 1. Strict > keeps the first pixel that reaches the
  // worst difference.
  double worst = 0;
  for (int y = 0; y < kSurfH; y++)
    for (int x = 0; x < kSurfW; x++) {
      auto want = shade(mips, f, rect, x, y);
      for (int c = 0; c < 3; c++) {
        double w = std::clamp(want[c], 0.0, 1.0) * 255;
        double d = std::abs(w - got[(static_cast<size_t>(y) * kSurfW + x) * 4 + c]);
        if (d > worst) {
          worst = d;
          *wx = x;
          *wy = y;
        }
      }
    }
  return worst;
}

class PlateTest : public ::testing::Test {
 protected:
  // Skips every test when no headless GL context can be made. The renderer gets a bitmap face and
  // no extra images.
  void SetUp() override {
    std::string why;
    ctx_ = HeadlessGL::Create(kSurfW, kSurfH, &why);
    if (!ctx_) GTEST_SKIP() << why;
    r_ = New(text::NewBitmapFace(2), {});
  }
  std::unique_ptr<HeadlessGL> ctx_;
  std::unique_ptr<GLRenderer> r_;
};

TEST_F(PlateTest, MatchesCPUShadingOnFlatAndStripedBackdrops) {
  std::vector<uint8_t> stripeRGBA;
  const backend::Backdrop striped = stripes(&stripeRGBA);
  const backend::Backdrop grey = flatGrey(150);
  struct scene {
    const char* name;
    const backend::Backdrop* backdrop;
    const std::vector<uint8_t>* rgba;
    float lens;
    bool live;
  };
  // Grey sampling shows the lens and field arithmetic without any dependence on where samples
  // land; stripes show their placement. One grey scene is not live, which exercises the final mix.
  const scene scenes[] = {
      {"grey, lens 1", &grey, &grey.Pixels, 1.0f, true},
      {"grey, lens 1.6, not live", &grey, &grey.Pixels, 1.6f, false},
      {"stripes, lens 1", &striped, &stripeRGBA, 1.0f, true},
      {"stripes, lens 1.6", &striped, &stripeRGBA, 1.6f, true},
  };
  // Error converts to false on success.
  ASSERT_FALSE(r_->Init(grey));
  for (const auto& s : scenes) {
    SCOPED_TRACE(s.name);
    ASSERT_FALSE(r_->SetBackdrop(*s.backdrop));
    lumel::Params p = lumel::DefaultParams();
    p.LensMagnify = s.lens;
    p.EdgeRefract = 0.3f;  // large enough that the refraction's shift shows in the stripes
    lumel::Frame f = frameWith(p, s.live);
    ASSERT_FALSE(r_->Draw(f));
    auto got = testing::ReadPixels(0, 0, kSurfW, kSurfH, kSurfH);
    // The chain is built from the RGBA copy, because the backdrop itself is stored in BGRA.
    Mips mips(*s.rgba, kScreenW, kScreenH);
    int wx = 0, wy = 0;
    double worst = worstDiff(got, mips, f, {0, 0, kSurfW, kSurfH}, &wx, &wy);
    // A tolerance of two 8-bit steps allows for float against double and the rounding of the
    // read-back.
    EXPECT_LE(worst, 2.0) << "at " << wx << "," << wy;
    if (std::string(s.name) == "stripes, lens 1.6") {
      EXPECT_TRUE(testing::WritePNG(outPath("plate-stripes.png"), kSurfW, kSurfH, got));
    }
  }
}

// The lens really bends: with magnification the stripes seen through the plate are wider than
// without, so the two frames differ.
TEST_F(PlateTest, LensMagnifyChangesTheSampledPicture) {
  std::vector<uint8_t> rgba;
  // Stripes make a change in magnification visible; a flat backdrop would look the same at any
  // lens.
  ASSERT_FALSE(r_->Init(stripes(&rgba)));
  lumel::Params p = lumel::DefaultParams();
  p.LensMagnify = 1;
  ASSERT_FALSE(r_->Draw(frameWith(p, true)));
  auto flat = testing::ReadPixels(0, 0, kSurfW, kSurfH, kSurfH);
  p.LensMagnify = 4;
  ASSERT_FALSE(r_->Draw(frameWith(p, true)));
  auto lensed = testing::ReadPixels(0, 0, kSurfW, kSurfH, kSurfH);
  EXPECT_NE(flat, lensed);
}

// A plate operation covers only its rectangle and samples the backdrop behind each pixel.
TEST_F(PlateTest, PlateOperationOverSubRectangle) {
  // Inside the rectangle the plate is checked against the CPU port; outside it, the green paint
  // must be left exactly as it was.
  std::vector<uint8_t> rgba;
  ASSERT_FALSE(r_->Init(stripes(&rgba)));
  lumel::Frame f = frameWith(lumel::DefaultParams(), true);
  // Paint the surface a known colour first, then a plate over part of it.
  paint::List list;
  list.Rect({0, 0, kSurfW, kSurfH}, paint::RGBA{0, 1, 0, 1});
  const backend::Rect rect{10, 20, 60, 30};
  list.Lumel(rect, lumel::DefaultParams());
  ASSERT_FALSE(r_->Execute(list, f));
  auto got = testing::ReadPixels(0, 0, kSurfW, kSurfH, kSurfH);
  Mips mips(rgba, kScreenW, kScreenH);
  double worst = 0;
  for (int y = 0; y < kSurfH; y++)
    for (int x = 0; x < kSurfW; x++) {
      const uint8_t* px = &got[(static_cast<size_t>(y) * kSurfW + x) * 4];
      // The rectangle is in top-left coordinates, matching the read-back rows.
      const bool inside = x >= rect.X && x < rect.X + rect.W && y >= rect.Y && y < rect.Y + rect.H;
      if (!inside) {
        ASSERT_EQ(px[0], 0) << x << "," << y;
        ASSERT_EQ(px[1], 255) << x << "," << y;
        continue;
      }
      auto want = shade(mips, f, rect, x, y);
      for (int c = 0; c < 3; c++)
        worst = std::max(worst, std::abs(std::clamp(want[c], 0.0, 1.0) * 255 - px[c]));
    }
  EXPECT_LE(worst, 2.0);
}

// A translucent plate never writes alpha 0: with no ambient weight and no dimming its alpha is
// the floor 0.001 and its colour the lit terms divided by it, clamped. An 8-bit buffer cannot
// hold 0.001, so this frame is drawn into a float framebuffer.
TEST_F(PlateTest, TranslucentAlphaFloor) {
  // A float texture as the target, so that alpha 0.001 is stored without rounding.
  ASSERT_FALSE(r_->Init(flatGrey(90)));
  GLuint tex = 0, fbo = 0;
  gl.GenTextures(1, &tex);
  gl.BindTexture(GL_TEXTURE_2D, tex);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kSurfW, kSurfH, 0, GL_RGBA, GL_FLOAT, nullptr);
  gl.GenFramebuffers(1, &fbo);
  gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
  gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  ASSERT_EQ(gl.CheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

  // Ambient 0 makes the weight 0, which with Dim 0 makes the alpha exactly the 0.001 floor; 0.3
  // checks the ordinary case.
  for (float ambient : {0.0f, 0.3f}) {
    SCOPED_TRACE(ambient);
    lumel::Params p = lumel::DefaultParams();
    p.Ambient = ambient;
    p.Dim = 0;
    lumel::Frame f = frameWith(p, true);
    f.Translucent = true;
    ASSERT_FALSE(r_->Draw(f));
    std::vector<float> px(static_cast<size_t>(kSurfW) * kSurfH * 4);
    gl.Finish();
    gl.ReadPixels(0, 0, kSurfW, kSurfH, GL_RGBA, GL_FLOAT, px.data());
    // A tiny unused chain: the translucent branch of shade never samples the backdrop.
    Mips none(flatGrey(0).Pixels, 2, 2);
    double worst = 0, minAlpha = 1;
    for (int gy = 0; gy < kSurfH; gy++)
      for (int x = 0; x < kSurfW; x++) {
        // gl.ReadPixels returns rows from the bottom, so each row is mapped back to shade's
        // top-down y.
        const int y = kSurfH - 1 - gy;  // GL rows are bottom-up
        auto want = shade(none, f, {0, 0, kSurfW, kSurfH}, x, y);
        const float* got = &px[(static_cast<size_t>(gy) * kSurfW + x) * 4];
        minAlpha = std::min<double>(minAlpha, got[3]);
        worst = std::max(worst, std::abs(got[3] - want[3]));
        // Blending over the transparent clear leaves the colour premultiplied.
        for (int c = 0; c < 3; c++) worst = std::max(worst, std::abs(got[c] - want[c] * want[3]));
      }
    // Float buffers allow a far tighter bound than the two 8-bit steps used elsewhere.
    EXPECT_LT(worst, 1e-4);
    if (ambient == 0) {
      EXPECT_NEAR(minAlpha, 0.001, 1e-6);
    }
  }
  // Rebinding the default framebuffer before deleting sends later draws back to the surface.
  gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
  gl.DeleteFramebuffers(1, &fbo);
  gl.DeleteTextures(1, &tex);
}

}  // namespace
}  // namespace lumelui::glrender

namespace lumelui::glrender {
namespace {

// The uniforms a plate operation sets, read back from the program after the draw.
TEST_F(PlateTest, UniformsOfAPlateRectangle) {
  ASSERT_FALSE(r_->Init(flatGrey(100)));
  const LumelProgram* plate = r_->Plate();
  ASSERT_NE(plate, nullptr);
  // Every one of the twenty uniforms must be found in the linked program.
  for (const auto& [name, loc] : plate->UniformLocations()) EXPECT_GE(loc, 0) << name;
  EXPECT_EQ(plate->UniformLocations().size(), 20u);

  // Reads up to four floats of a uniform and keeps the first n.
  auto read = [&](const char* name, int n) {
    std::array<float, 4> v{};
    gl.GetUniformfv(plate->Program(), UniformAt(plate->UniformLocations(), name), v.data());
    return std::vector<float>(v.begin(), v.begin() + n);
  };
  lumel::Frame f = frameWith(lumel::DefaultParams(), false);
  f.Surface = {0, 0, 400, 300};
  // A 400×300 surface. The rectangle {10,20,100,50} has its bottom at 300 − 20 − 50 = 230 rows,
  // and its NDC corners are 10/400·2−1 = −0.95, 230/300·2−1 ≈ 0.533, 110/400·2−1 = −0.45 and
  // 280/300·2−1 ≈ 0.867.
  f.Screen = {0, 0, 0, 900};  // no width: the field falls back to the whole plate
  f.Translucent = true;
  paint::List list;
  lumel::Params p = lumel::DefaultParams();
  p.Blur = 7;
  list.Lumel({10, 20, 100, 50}, p);
  ASSERT_FALSE(r_->Execute(list, f));
  EXPECT_EQ(read("uRectOrigin", 2), (std::vector<float>{10, 230}));
  auto ndc = read("uRectNDC", 4);
  EXPECT_FLOAT_EQ(ndc[0], -0.95f);
  EXPECT_NEAR(ndc[1], 0.5333333, 1e-6);
  EXPECT_FLOAT_EQ(ndc[2], -0.45f);
  EXPECT_NEAR(ndc[3], 0.8666667, 1e-6);
  EXPECT_EQ(read("uRectSize", 2), (std::vector<float>{100, 50}));
  EXPECT_EQ(read("uFieldOrigin", 2), (std::vector<float>{0, 0}));
  EXPECT_EQ(read("uFieldScale", 2), (std::vector<float>{1, 1}));
  EXPECT_EQ(read("uLive", 1), (std::vector<float>{0}));
  EXPECT_EQ(read("uTranslucent", 1), (std::vector<float>{1}));
  EXPECT_EQ(read("uBlur", 1), (std::vector<float>{7}));  // the operation's own parameters

  // Draw sets every uniform again, so nothing of the earlier plate operation remains: the whole
  // surface maps to NDC −1…1.
  ASSERT_FALSE(r_->Draw(frameWith(lumel::DefaultParams(), true)));
  EXPECT_EQ(read("uRectNDC", 4), (std::vector<float>{-1, -1, 1, 1}));
  EXPECT_EQ(read("uRectOrigin", 2), (std::vector<float>{0, 0}));
  EXPECT_EQ(read("uSurfaceOrigin", 2), (std::vector<float>{64, 32}));
  EXPECT_EQ(read("uLive", 1), (std::vector<float>{1}));
  // The surface placed at (64, 32) of a 256 x 128 screen.
  EXPECT_EQ(read("uFieldOrigin", 2), (std::vector<float>{0.25f, 0.25f}));
  // The field scale is the surface size over the screen: 96/256 and 64/128.
  EXPECT_EQ(read("uFieldScale", 2), (std::vector<float>{96 / 256.f, 0.5f}));
}

}  // namespace
}  // namespace lumelui::glrender
