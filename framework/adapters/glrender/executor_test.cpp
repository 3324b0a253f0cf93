// Executing display lists: draw-call counters and pixels read back from real frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "framework/adapters/glrender/gl.h"
#include "framework/adapters/glrender/renderer.h"
#include "framework/adapters/glrender/testing/headless_gl.h"
#include "framework/text/bitmap_face.h"

namespace lumelui::glrender {
namespace {

using testing::HeadlessGL;
using Pixel = std::array<uint8_t, 4>;
constexpr int kW = 128, kH = 128;

backend::Backdrop greyBackdrop() {
  backend::Backdrop b;
  b.Rect = {0, 0, kW, kH};
  b.Format = "bgra";
  b.Fidelity = "unavailable";
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      // A soft diagonal gradient so that the plate has something to blur.
      uint8_t v = static_cast<uint8_t>(60 + (x + y) / 2);
      b.Pixels.insert(b.Pixels.end(), {static_cast<uint8_t>(255 - v), v, 90, 255});
    }
  return b;
}

lumel::Frame frame() {
  lumel::Frame f;
  f.Params = lumel::DefaultParams();
  f.Surface = {0, 0, kW, kH};
  f.Screen = {0, 0, kW, kH};
  f.Live = true;
  return f;
}

class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ctx_ = HeadlessGL::Create(kW, kH, &why);
    if (!ctx_) GTEST_SKIP() << why;
    face_ = text::NewBitmapFace(2);
    r_ = New(face_, {{"dot", solidImage(4, 4, {0, 255, 0, 255})}});
    ASSERT_FALSE(r_->Init(greyBackdrop()));
  }

  static paint::Image solidImage(int w, int h, Pixel p) {
    paint::Image img{w, h, {}};
    for (int i = 0; i < w * h; i++) img.Pixels.insert(img.Pixels.end(), p.begin(), p.end());
    return img;
  }

  // Clears to opaque black, executes, reads the whole surface back.
  std::vector<uint8_t> run(const paint::List& list, lumel::Frame f = frame()) {
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    Error err = r_->Execute(list, f);
    EXPECT_FALSE(err) << err.Message();
    return testing::ReadPixels(0, 0, kW, kH, kH);
  }

  static Pixel at(const std::vector<uint8_t>& px, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * kW + x) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
  }

  std::unique_ptr<HeadlessGL> ctx_;
  text::FacePtr face_;
  std::unique_ptr<GLRenderer> r_;
};

const paint::RGBA kRed{1, 0, 0, 1}, kGreen{0, 1, 0, 1}, kBlue{0, 0, 1, 1}, kWhite{1, 1, 1, 1};

TEST_F(ExecutorTest, OneDrawForRectsTextAndImagesInOneFace) {
  paint::List list;
  for (int i = 0; i < 20; i++) {
    list.Rect({i, i, 10, 10}, kRed);
    list.Text({i, 40, 0, 0}, kWhite, "Hello");
    list.TextFace({i, 60, 0, 0}, face_, kWhite, "same face");
    list.Image({i, 80, 8, 8}, "dot", kWhite);
    list.Polygon(std::vector<paint::Point>{{0, 0}, {5, 0}, {5, 5}}, kBlue);
    list.EdgeGlow({0, 0, 50, 50}, kWhite);
  }
  run(list);
  FrameStats s = r_->Stats();
  EXPECT_EQ(s.Draws, 1);
  EXPECT_EQ(s.Ops, 120);
  EXPECT_EQ(s.Texts, 40);
  EXPECT_EQ(s.Rects, 20);
  EXPECT_EQ(s.Images, 20);
}

TEST_F(ExecutorTest, FlushAtEveryFaceChangeAndAroundPlatesAndClips) {
  auto other = text::NewBitmapFace(3);
  struct tc {
    const char* name;
    std::function<void(paint::List&)> fill;
    int64_t draws;
  };
  const tc cases[] = {
      {"alternating faces",
       [&](paint::List& l) {
         l.TextFace({0, 0, 0, 0}, face_, kWhite, "a");
         l.TextFace({0, 20, 0, 0}, other, kWhite, "b");
         l.TextFace({0, 40, 0, 0}, face_, kWhite, "c");
         l.Rect({0, 0, 4, 4}, kRed);  // rectangles never force a flush
         l.Text({0, 60, 0, 0}, kWhite, "UI face is face_");
       },
       3},
      {"rect, plate, rect",
       [&](paint::List& l) {
         l.Rect({0, 0, 10, 10}, kRed);
         l.Lumel({0, 0, 50, 50}, lumel::DefaultParams());
         l.Rect({0, 0, 10, 10}, kRed);
       },
       2},
      {"clip push and pop",
       [&](paint::List& l) {
         l.Rect({0, 0, 10, 10}, kRed);
         l.PushClip({0, 0, 50, 50});
         l.Rect({0, 0, 10, 10}, kRed);
         l.PopClip();
         l.Rect({0, 0, 10, 10}, kRed);
       },
       3},
      {"empty runs draw nothing",
       [&](paint::List& l) {
         l.PushClip({0, 0, 50, 50});
         l.PushClip({0, 0, 50, 50});
         l.PopClip();
         l.PopClip();
         l.Image({0, 0, 10, 10}, "not registered", kWhite);
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    paint::List list;
    c.fill(list);
    run(list);
    EXPECT_EQ(r_->Stats().Draws, c.draws);
    EXPECT_EQ(r_->Stats().Binds, 2 * c.draws);
  }
}

TEST_F(ExecutorTest, NestedClipsAndTheirPops) {
  paint::List list;
  list.PushClip({0, 0, 100, 100});
  list.PushClip({50, 50, 100, 100});  // intersected: (50, 50, 50, 50)
  list.Rect({0, 0, kW, kH}, kGreen);
  list.PopClip();
  list.Rect({0, 0, kW, 40}, kRed);  // back to the outer clip
  list.PopClip();
  list.Rect({0, 120, kW, 8}, kBlue);  // no clip at all
  list.PushClip({10, 10, 0, 5});      // an empty clip hides what follows
  list.Rect({0, 0, kW, kH}, kWhite);
  list.PopClip();
  // So do clips beyond the 32-bit range, on every side.
  const int64_t far = int64_t{1} << 32;
  for (backend::Rect c : {backend::Rect{far, 0, 64, kH}, backend::Rect{-far, 0, 64, kH},
                          backend::Rect{0, far, kW, 64}, backend::Rect{0, -far, kW, 64}}) {
    list.PushClip(c);
    list.Rect({0, 0, kW, kH}, kWhite);
    list.PopClip();
  }
  auto px = run(list);
  const Pixel black{0, 0, 0, 255}, green{0, 255, 0, 255}, red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  EXPECT_EQ(at(px, 50, 50), green);
  EXPECT_EQ(at(px, 99, 99), green);
  EXPECT_EQ(at(px, 100, 75), black);
  EXPECT_EQ(at(px, 75, 100), black);
  EXPECT_EQ(at(px, 49, 75), black);
  EXPECT_EQ(at(px, 0, 0), red);
  EXPECT_EQ(at(px, 99, 39), red);
  EXPECT_EQ(at(px, 100, 39), black);
  EXPECT_EQ(at(px, 0, 120), blue);
  EXPECT_EQ(at(px, 127, 127), blue);
  EXPECT_FALSE(gl.IsEnabled(GL_SCISSOR_TEST));
  EXPECT_TRUE(gl.IsEnabled(GL_BLEND));
  GLint vao = -1;
  gl.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
  EXPECT_EQ(vao, 0);
}

// The rounded box's coverage, computed as the chrome program does it, at a pixel centre.
double roundedCoverage(double px, double py, backend::Rect r, double radius) {
  const double cx = r.X + 0.5 * r.W, cy = r.Y + 0.5 * r.H, hw = 0.5 * r.W, hh = 0.5 * r.H;
  const double dx = std::abs(px - cx) - (hw - radius), dy = std::abs(py - cy) - (hh - radius);
  const double dist = std::hypot(std::max(dx, 0.0), std::max(dy, 0.0)) + std::min(std::max(dx, dy), 0.0) - radius;
  double t = std::clamp((dist + 0.7) / 1.4, 0.0, 1.0);
  return 1 - t * t * (3 - 2 * t);
}

TEST_F(ExecutorTest, RoundedCornersAreAntiAliasedWithAnExactInterior) {
  const backend::Rect box{20, 30, 60, 40};
  paint::List list;
  list.RoundRect(box, kWhite, 12);
  list.Rect({90, 30, 20, 20}, kWhite);  // radius 0: not masked at all
  auto px = run(list);
  int partial = 0;
  for (int y = 25; y < 75; y++)
    for (int x = 15; x < 85; x++) {
      const bool inRect = x >= box.X && x < box.X + box.W && y >= box.Y && y < box.Y + box.H;
      double want = inRect ? roundedCoverage(x + 0.5, y + 0.5, box, 12) : 0;
      if (want < 0.002) want = 0;  // discarded
      ASSERT_NEAR(at(px, x, y)[0], want * 255, 1.0) << x << "," << y;
      if (want > 0.02 && want < 0.98) partial++;
    }
  EXPECT_GT(partial, 8);  // the corners really are blended
  EXPECT_EQ(at(px, 50, 50)[0], 255);
  EXPECT_EQ(at(px, 20, 30)[0], 0);  // the corner pixel lies outside the arc
  EXPECT_EQ(at(px, 90, 30), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(at(px, 109, 49), (Pixel{255, 255, 255, 255}));
}

TEST_F(ExecutorTest, BitmapFaceDrawsItsFiveBySevenBits) {
  for (int scale : {1, 3}) {
    SCOPED_TRACE(scale);
    auto face = text::NewBitmapFace(scale);
    paint::List list;
    list.TextFace({10, 20, 0, 0}, face, kWhite, "AH");
    auto px = run(list);
    const auto& table = text::BitmapGlyphs();
    const char letters[] = {'A', 'H'};
    for (int g = 0; g < 2; g++) {
      const auto& cols = table[letters[g] - 32];
      const int left = 10 + g * 6 * scale;
      for (int c = 0; c < 5 * scale; c++)
        for (int r = 0; r < 7 * scale; r++) {
          const bool ink = (cols[c / scale] >> (r / scale)) & 1;
          ASSERT_EQ(at(px, left + c, 20 + r)[0], ink ? 255 : 0) << letters[g] << " " << c << "," << r;
        }
      // The gap column after the glyph stays dark.
      for (int r = 0; r < 7 * scale; r++) ASSERT_EQ(at(px, left + 5 * scale, 20 + r)[0], 0);
    }
  }
}

TEST_F(ExecutorTest, PaintersOrderAcrossAPlate) {
  paint::List list;
  list.Rect({0, 0, kW, kH}, kRed);
  list.Lumel({20, 20, 60, 60}, lumel::DefaultParams());
  list.Rect({40, 40, 10, 10}, kGreen);
  auto px = run(list);
  EXPECT_EQ(at(px, 10, 10), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(at(px, 45, 45), (Pixel{0, 255, 0, 255}));
  // The plate covered the red beneath it with the frosted backdrop.
  for (auto [x, y] : {std::pair{25, 25}, {70, 70}, {30, 60}}) {
    Pixel p = at(px, x, y);
    EXPECT_LT(p[0], 200) << x << "," << y;
    EXPECT_GT(p[1] + p[2], 60) << x << "," << y;
  }
}

TEST_F(ExecutorTest, ImagesAreRegisteredReplacedAndTinted) {
  paint::List list;
  list.Image({10, 10, 16, 16}, "dot", kWhite);
  list.Image({40, 10, 16, 16}, "dot", paint::RGBA{1, 1, 1, 0.5f});
  list.Image({70, 10, 16, 16}, "missing", kWhite);
  auto px = run(list);
  EXPECT_EQ(at(px, 18, 18), (Pixel{0, 255, 0, 255}));
  EXPECT_NEAR(at(px, 48, 18)[1], 128, 1);
  EXPECT_EQ(at(px, 78, 18), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(r_->Stats().Images, 3);

  ASSERT_FALSE(r_->AddImages({{"dot", solidImage(4, 4, {0, 0, 255, 255})},
                              {"missing", solidImage(2, 2, {255, 255, 0, 255})}}));
  px = run(list);
  EXPECT_EQ(at(px, 18, 18), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(at(px, 78, 18), (Pixel{255, 255, 0, 255}));
}

TEST_F(ExecutorTest, ImagesAddedBeforeInitAreInTheFirstSheet) {
  auto r = New(face_, {});
  ASSERT_FALSE(r->AddImages({{"early", solidImage(3, 3, {255, 0, 255, 255})}}));
  ASSERT_FALSE(r->Init(greyBackdrop()));
  ASSERT_TRUE(r->Chrome()->Sheet().Cell("early"));
  ASSERT_TRUE(r->Chrome()->Sheet().Cell("search"));
  paint::List list;
  list.Image({0, 0, 12, 12}, "early", kWhite);
  ASSERT_FALSE(r->Execute(list, frame()));
  auto px = testing::ReadPixels(0, 0, kW, kH, kH);
  EXPECT_EQ(at(px, 6, 6), (Pixel{255, 0, 255, 255}));
}

// Values at pixel centres: the top row at the middle is fully lit; the top-left pixel combines
// the top floor and the left side; deep inside nothing is drawn.
TEST_F(ExecutorTest, LitEdgeOfAPlate) {
  paint::List list;
  list.EdgeGlow({10, 20, 100, 50}, kWhite);
  auto px = run(list);
  EXPECT_EQ(at(px, 60, 20)[0], 255);
  EXPECT_NEAR(at(px, 10, 20)[0], 0.70 * 255, 2);
  EXPECT_EQ(at(px, 60, 20 + 5)[0], 0);   // more than 2 + 3 - 1 pixels below the top
  EXPECT_EQ(at(px, 10 + 4, 45)[0], 0);   // more than 3 pixels in from the left
  EXPECT_GT(at(px, 60, 20 + 3)[0], 0);   // the glow still reaches here
  EXPECT_GT(at(px, 10, 45)[0], 0);       // the left side is lit along its length
  EXPECT_EQ(at(px, 9, 45)[0], 0);        // nothing outside the box
  // The right and bottom edges are lit on their outermost pixels as the left and top are.
  EXPECT_NEAR(at(px, 109, 45)[0], at(px, 10, 45)[0], 1);
  EXPECT_NEAR(at(px, 108, 45)[0], at(px, 11, 45)[0], 1);
  EXPECT_NEAR(at(px, 60, 69)[0], 0.26 * 255, 2);  // the bottom's core
  EXPECT_NEAR(at(px, 60, 68)[0], 0.26 * 255, 2);
  EXPECT_LT(at(px, 60, 67)[0], at(px, 60, 68)[0]);  // then its glow fades inward
  EXPECT_EQ(at(px, 110, 45)[0], 0);
  EXPECT_EQ(at(px, 60, 70)[0], 0);
  // The glow's last lit pixels: exactly 4 in from the top, exactly 3 in from a side.
  EXPECT_NEAR(at(px, 60, 20 + 4)[0], 0.75 * std::exp(-2.0) * 255, 2);
  EXPECT_GT(at(px, 10 + 3, 45)[0], 0);
}

TEST_F(ExecutorTest, TranslucentFrameStartsFromTransparent) {
  paint::List list;
  list.Rect({0, 0, 10, 10}, paint::RGBA{1, 0, 0, 0.5f});
  lumel::Frame f = frame();
  f.Translucent = true;
  auto px = run(list, f);
  EXPECT_EQ(at(px, 50, 50), (Pixel{0, 0, 0, 0}));
  // Straight colour in, premultiplied colour with its coverage out.
  Pixel p = at(px, 5, 5);
  EXPECT_NEAR(p[0], 128, 1);
  EXPECT_NEAR(p[3], 128, 1);
}

TEST_F(ExecutorTest, VertexBufferGrowsToTheLargestBatchOnly) {
  auto rects = [](int n) {
    paint::List l;
    for (int i = 0; i < n; i++) l.Rect({i, 0, 1, 1}, kRed);
    return l;
  };
  run(rects(10));
  EXPECT_EQ(r_->Chrome()->Capacity(), 10 * 6 * 56);
  run(rects(3));
  EXPECT_EQ(r_->Chrome()->Capacity(), 10 * 6 * 56);
  EXPECT_EQ(r_->Stats().UploadBytes, 3 * 6 * 56);
  run(rects(25));
  EXPECT_EQ(r_->Chrome()->Capacity(), 25 * 6 * 56);
}

// A texture operation draws a foreign GL texture at once, white-tinted when it has no colour; a
// texture name of 0 draws nothing. Vertical text is counted as text.
TEST_F(ExecutorTest, ForeignTexturesAndVerticalText) {
  GLuint tex = 0;
  gl.GenTextures(1, &tex);
  gl.BindTexture(GL_TEXTURE_2D, tex);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  const uint8_t texel[] = {200, 100, 50, 255};
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);

  paint::List list;
  list.Rect({0, 0, 8, 8}, kRed);
  paint::Op op;
  op.Kind = "texture";
  op.Rect = {20, 20, 10, 10};
  op.Texture = tex;
  list.Append(op);
  op.Rect = {40, 20, 10, 10};
  op.Colour = {0, 1, 1, 1};
  list.Append(op);
  op.Rect = {60, 20, 10, 10};
  op.Texture = 0;
  list.Append(op);
  paint::Op vertical;
  vertical.Kind = "text-vertical";
  vertical.Rect = {100, 100, 0, 0};
  vertical.Colour = kWhite;
  vertical.Text = "H";
  list.Append(vertical);
  auto px = run(list);
  EXPECT_EQ(at(px, 25, 25), (Pixel{200, 100, 50, 255}));
  EXPECT_EQ(at(px, 45, 25), (Pixel{0, 100, 50, 255}));
  EXPECT_EQ(at(px, 65, 25), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(at(px, 4, 4), (Pixel{255, 0, 0, 255}));
  // The H turned a quarter anticlockwise over x 100..113, y 90..99: its top row runs down the
  // left edge (lit only where the stems are, the left stem at the bottom) and its crossbar is a
  // full column.
  for (int y = 90; y < 100; y++) {
    const bool stem = y <= 91 || y >= 98;
    EXPECT_EQ(at(px, 100, y)[0], stem ? 255 : 0) << y;
    EXPECT_EQ(at(px, 106, y)[0], 255) << y;
  }
  EXPECT_EQ(at(px, 100, 89)[0], 0);
  EXPECT_EQ(at(px, 100, 100)[0], 0);
  FrameStats s = r_->Stats();
  EXPECT_EQ(s.Draws, 4);  // the rect, two textures, the vertical text
  EXPECT_EQ(s.Texts, 1);
  EXPECT_EQ(s.Ops, 5);
  gl.DeleteTextures(1, &tex);
}

// A small composed scene against a golden picture. Set LUMELUI_UPDATE_GOLDEN=1 to rewrite it.
TEST_F(ExecutorTest, GoldenScene) {
  paint::List list;
  list.Lumel({0, 0, kW, kH}, lumel::DefaultParams());
  list.EdgeGlow({0, 0, kW, kH}, paint::RGBA{1, 1, 1, 0.6f});
  list.Rect({0, 0, kW, 28}, paint::RGBA{0.2f, 0.1f, 0.35f, 0.55f});
  list.TextShadow({8, 7, 0, 0}, kWhite, paint::RGBA{0, 0, 0, 0.6f}, "Lumel");
  list.Image({74, 6, 16, 16}, "minimise", kWhite);
  list.Image({92, 6, 16, 16}, "maximise", kWhite);
  list.Image({110, 6, 16, 16}, "close", paint::RGBA{1, 0.5f, 0.5f, 1});
  list.RoundRect({12, 40, 104, 60}, paint::RGBA{0.05f, 0.05f, 0.1f, 0.6f}, 8);
  list.PushClip({12, 40, 104, 60});
  list.Text({18, 48, 0, 0}, paint::RGBA{0.7f, 1, 0.7f, 1}, "$ ls -la ~/some/long/path");
  list.Image({18, 70, 24, 24}, "search", kWhite);
  list.PopClip();
  list.Polygon(std::vector<paint::Point>{{60, 110}, {80, 104}, {100, 120}, {64, 124}}, paint::RGBA{1, 0.8f, 0.2f, 0.9f});
  auto px = run(list);

  const std::string golden = std::string(LUMELUI_GLRENDER_TESTDATA) + "/scene.png";
  const std::string actual = testing::ArtifactPath("scene-actual.png");
  ASSERT_TRUE(testing::WritePNG(actual, kW, kH, px));
  if (std::getenv("LUMELUI_UPDATE_GOLDEN")) {
    ASSERT_TRUE(testing::WritePNG(golden, kW, kH, px));
  }
  int w = 0, h = 0;
  std::vector<uint8_t> want;
  ASSERT_TRUE(testing::ReadPNG(golden, &w, &h, &want)) << golden;
  ASSERT_EQ(w, kW);
  ASSERT_EQ(h, kH);
  int worst = 0, off = 0;
  for (size_t i = 0; i < px.size(); i++) {
    int d = std::abs(int(px[i]) - int(want[i]));
    worst = std::max(worst, d);
    if (d > 3) off++;
  }
  // Small driver differences are allowed; a moved or missing element is not.
  EXPECT_LE(off, 20) << "see " << actual;
  EXPECT_LE(worst, 40) << "see " << actual;
}

}  // namespace
}  // namespace lumelui::glrender
