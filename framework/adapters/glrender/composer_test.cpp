// The layer composer, the backdrop sampler and the statistics collector on real GL.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "framework/adapters/glrender/gl.h"
#include "framework/adapters/glrender/renderer.h"
#include "framework/adapters/glrender/testing/headless_gl.h"

namespace lumelui::glrender {
namespace {

using testing::HeadlessGL;
using Pixel = std::array<uint8_t, 4>;

backend::Backdrop picture(int w, int h, const std::function<Pixel(int, int)>& at) {
  backend::Backdrop b;
  b.Rect = {0, 0, w, h};
  b.Format = "rgba";
  b.Fidelity = "composited";
  b.Pixels.reserve(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      Pixel p = at(x, y);
      b.Pixels.insert(b.Pixels.end(), p.begin(), p.end());
    }
  return b;
}

Pixel pixelAt(const std::vector<uint8_t>& px, int w, int x, int y) {
  const size_t i = (static_cast<size_t>(y) * w + x) * 4;
  return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

std::vector<uint8_t> textureBytes(GLuint tex, int level, int w, int h) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  gl.BindTexture(GL_TEXTURE_2D, tex);
  gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
  gl.GetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  return out;
}

// A texture of the given straight RGBA rows (row 0 first in memory), as a backend hands over.
GLuint layerTexture(int w, int h, const std::vector<uint8_t>& rgba) {
  GLuint t = 0;
  gl.GenTextures(1, &t);
  gl.BindTexture(GL_TEXTURE_2D, t);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  return t;
}

class GLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ctx_ = HeadlessGL::Create(64, 64, &why);
    if (!ctx_) GTEST_SKIP() << why;
    r_ = New(text::NewBitmapFace(2), {});
  }
  std::unique_ptr<HeadlessGL> ctx_;
  std::unique_ptr<GLRenderer> r_;
};

// Blocks of 32 x 32 whose pixels alternate between two colours: each sample is the block's mean.
Pixel blockA(int bx, int by) { return {static_cast<uint8_t>(bx * 60), static_cast<uint8_t>(by * 200), 10, 255}; }
Pixel blockB(int bx, int by) { return {static_cast<uint8_t>(bx * 60 + 20), static_cast<uint8_t>(by * 200), 50, 255}; }

backend::Backdrop checkerBlocks(int w, int h) {
  return picture(w, h, [](int x, int y) { return ((x + y) % 2) ? blockA(x / 32, y / 32) : blockB(x / 32, y / 32); });
}

TEST_F(GLTest, SamplerReturnsTheBlockMeansOneCallLate) {
  ASSERT_FALSE(r_->Init(checkerBlocks(128, 64)));
  auto first = r_->SampleBackdrop();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), ErrBackdropEmpty);

  auto second = r_->SampleBackdrop();
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(second->Rect, (backend::Rect{0, 0, 4, 2}));
  EXPECT_EQ(second->Format, "rgba");
  EXPECT_EQ(second->Fidelity, "composited");
  ASSERT_EQ(second->Pixels.size(), 4u * 2 * 4);
  for (int by = 0; by < 2; by++)
    for (int bx = 0; bx < 4; bx++) {
      Pixel got = pixelAt(second->Pixels, 4, bx, by);
      Pixel a = blockA(bx, by), b = blockB(bx, by);
      for (int c = 0; c < 4; c++) {
        EXPECT_NEAR(got[c], (a[c] + b[c]) / 2.0, 1.0) << bx << "," << by << " channel " << c;
      }
    }

  // What one call returned stays as it was when later calls read other pictures.
  const auto kept = second->Pixels;
  ASSERT_FALSE(r_->SetBackdrop(picture(128, 64, [](int, int) { return Pixel{255, 255, 255, 255}; })));
  auto third = r_->SampleBackdrop();  // requested before the change: still the blocks
  ASSERT_TRUE(third);
  auto fourth = r_->SampleBackdrop();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(pixelAt(fourth->Pixels, 4, 0, 0), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(second->Pixels, kept);
  EXPECT_EQ(third->Pixels, kept);
}

TEST_F(GLTest, SamplerFollowsTheTextureSize) {
  // Level 5 of 1920 x 1080 is what GL says it is, and the read-back has that size.
  auto big = picture(1920, 1080, [](int, int) { return Pixel{40, 80, 120, 255}; });
  ASSERT_FALSE(r_->Init(big));
  GLint w = 0, h = 0;
  gl.BindTexture(GL_TEXTURE_2D, r_->BackdropTexture());
  gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 5, GL_TEXTURE_WIDTH, &w);
  gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 5, GL_TEXTURE_HEIGHT, &h);
  EXPECT_EQ(w, 60);
  EXPECT_EQ(h, 33);
  EXPECT_EQ(Sampler::LevelRect({0, 0, 1920, 1080}), (backend::Rect{0, 0, 60, 33}));
  EXPECT_EQ(Sampler::LevelRect({0, 0, 31, 2000}), (backend::Rect{0, 0, 0, 62}));

  EXPECT_FALSE(r_->SampleBackdrop());
  // The size changes between two calls: the second returns the first size's read-back.
  ASSERT_FALSE(r_->SetBackdrop(checkerBlocks(128, 64)));
  auto s1 = r_->SampleBackdrop();
  ASSERT_TRUE(s1);
  EXPECT_EQ(s1->Rect, (backend::Rect{0, 0, 60, 33}));
  EXPECT_EQ(pixelAt(s1->Pixels, 60, 59, 32), (Pixel{40, 80, 120, 255}));
  auto s2 = r_->SampleBackdrop();
  ASSERT_TRUE(s2);
  EXPECT_EQ(s2->Rect, (backend::Rect{0, 0, 4, 2}));

  // A texture less than 32 pixels wide cannot be sampled at all.
  ASSERT_FALSE(r_->SetBackdrop(picture(31, 2000, [](int, int) { return Pixel{1, 1, 1, 255}; })));
  ASSERT_TRUE(r_->SampleBackdrop());  // the 4 x 2 one requested before
  for (int i = 0; i < 3; i++) EXPECT_EQ(r_->SampleBackdrop().error(), ErrBackdropEmpty);
}

// After Release and a new Init the sampler starts afresh: its new buffers get storage at the first
// request even when the size is the one sampled before, and nothing of the old read-back is
// collected.
TEST_F(GLTest, SamplerWorksAgainAfterReleaseAndInit) {
  const auto grey = picture(64, 64, [](int, int) { return Pixel{90, 90, 90, 255}; });
  ASSERT_FALSE(r_->Init(grey));
  ASSERT_FALSE(r_->SampleBackdrop());
  ASSERT_TRUE(r_->SampleBackdrop());  // leaves a request pending
  ASSERT_FALSE(r_->Release());

  ASSERT_FALSE(r_->Init(picture(64, 64, [](int, int) { return Pixel{200, 100, 50, 255}; })));
  auto first = r_->SampleBackdrop();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), ErrBackdropEmpty);
  auto second = r_->SampleBackdrop();
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(second->Rect, (backend::Rect{0, 0, 2, 2}));
  EXPECT_EQ(pixelAt(second->Pixels, 2, 1, 1), (Pixel{200, 100, 50, 255}));

  // The same through a second Init on a ready renderer.
  ASSERT_FALSE(r_->Init(grey));
  ASSERT_FALSE(r_->SampleBackdrop());
  auto again = r_->SampleBackdrop();
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(pixelAt(again->Pixels, 2, 0, 0), (Pixel{90, 90, 90, 255}));
}

// The wallpaper beneath, then each layer over its own rectangle: an inverted layer has its
// texture's row 0 at its top, another at its bottom; an opaque layer is written with alpha 255.
TEST_F(GLTest, ComposerDrawsWallpaperAndLayers) {
  ASSERT_FALSE(r_->Init(picture(8, 8, [](int, int) { return Pixel{0, 0, 0, 255}; })));
  // A 2 x 2 wallpaper stretched over the screen: only its colour matters here.
  ASSERT_FALSE(r_->SetWallpaper(picture(2, 2, [](int, int) { return Pixel{10, 20, 30, 255}; })));

  // Two-row layer textures: row 0 red, row 1 blue, alpha 0 everywhere.
  std::vector<uint8_t> rows;
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 2; x++) {
      Pixel p = y == 0 ? Pixel{255, 0, 0, 0} : Pixel{0, 0, 255, 0};
      rows.insert(rows.end(), p.begin(), p.end());
    }
  GLuint inverted = layerTexture(2, 2, rows), upright = layerTexture(2, 2, rows);
  std::vector<uint8_t> half(2 * 2 * 4);
  for (size_t i = 0; i < half.size(); i += 4) half[i + 1] = 200, half[i + 3] = 128;
  GLuint translucent = layerTexture(2, 2, half);

  const backend::Rect screen{0, 0, 64, 32};
  std::vector<backend::Layer> layers = {
      {{0, 0, 16, 16}, inverted, true, true},
      {{20, 0, 16, 16}, upright, false, true},
      {{40, 0, 16, 16}, translucent, false, false},
      {{48, 8, 16, 16}, 0, false, true},  // no texture: skipped
  };
  ASSERT_FALSE(r_->ComposeLayers(screen, layers));
  EXPECT_EQ(r_->BackdropSize(), (backend::Rect{0, 0, 64, 32}));
  EXPECT_TRUE(gl.IsEnabled(GL_BLEND));
  GLint fb = -1;
  gl.GetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
  EXPECT_EQ(fb, 0);

  auto px = textureBytes(r_->BackdropTexture(), 0, 64, 32);
  // Row 0 of the backdrop is the top of the screen.
  EXPECT_EQ(pixelAt(px, 64, 2, 1), (Pixel{255, 0, 0, 255}));    // inverted: texture row 0 on top
  EXPECT_EQ(pixelAt(px, 64, 2, 14), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(pixelAt(px, 64, 22, 1), (Pixel{0, 0, 255, 255}));   // upright: texture row 0 below
  EXPECT_EQ(pixelAt(px, 64, 22, 14), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(pixelAt(px, 64, 44, 4), (Pixel{0, 200, 0, 128}));   // keeps its own alpha, not blended
  EXPECT_EQ(pixelAt(px, 64, 60, 28), (Pixel{10, 20, 30, 255}));  // wallpaper where no layer is
  EXPECT_EQ(pixelAt(px, 64, 17, 20), (Pixel{10, 20, 30, 255}));

  // The mipmaps were rebuilt from the composed picture: level 5 is 2 x 1 and not black.
  auto l5 = textureBytes(r_->BackdropTexture(), 5, 2, 1);
  EXPECT_GT(l5[0] + l5[1] + l5[2], 30);

  // Composing again with no layers brings back the wallpaper everywhere.
  ASSERT_FALSE(r_->ComposeLayers(screen, {}));
  px = textureBytes(r_->BackdropTexture(), 0, 64, 32);
  for (int y = 0; y < 32; y += 5)
    for (int x = 0; x < 64; x += 5) ASSERT_EQ(pixelAt(px, 64, x, y), (Pixel{10, 20, 30, 255}));

  GLuint all[] = {inverted, upright, translucent};
  gl.DeleteTextures(3, all);
}

TEST_F(GLTest, StatsCountFramesWithoutGPUTime) {
  ASSERT_FALSE(r_->Init(picture(4, 4, [](int, int) { return Pixel{0, 0, 0, 255}; })));
  lumel::Frame f;
  f.Params = lumel::DefaultParams();
  f.Surface = {0, 0, 64, 64};
  f.Screen = {0, 0, 64, 64};
  EXPECT_EQ(r_->Stats(), FrameStats{});
  paint::List list;
  list.Rect({0, 0, 10, 10}, {1, 0, 0, 1});
  list.Text({0, 0, 0, 0}, {1, 1, 1, 1}, "Hi");
  list.Image({0, 0, 8, 8}, "close", {1, 1, 1, 1});
  list.Image({0, 0, 8, 8}, "no such image", {1, 1, 1, 1});
  paint::Op odd;
  odd.Kind = "sparkle";
  list.Append(odd);
  for (uint64_t frame = 1; frame <= 3; frame++) {
    ASSERT_FALSE(r_->Execute(list, f));
    FrameStats s = r_->Stats();
    EXPECT_EQ(s.Frame, frame);
    EXPECT_EQ(s.GPUNanos, 0u);
    EXPECT_EQ(s.Ops, 5);
    EXPECT_EQ(s.Rects, 1);
    EXPECT_EQ(s.Texts, 1);
    EXPECT_EQ(s.Images, 2);  // the unknown id is counted though it draws nothing
    EXPECT_EQ(s.Draws, 1);
    EXPECT_EQ(s.Binds, 2);
    EXPECT_EQ(s.Uploads, 1);
    EXPECT_EQ(s.Vertices, 6 * 4);  // a rectangle, two glyphs and one image
    EXPECT_EQ(s.UploadBytes, 6 * 4 * 56);
  }
}

TEST_F(GLTest, StatsReadGPUTimeOneFrameLate) {
  r_->CollectGPUTime(true);
  ASSERT_FALSE(r_->Init(picture(4, 4, [](int, int) { return Pixel{0, 0, 0, 255}; })));
  lumel::Frame f;
  f.Params = lumel::DefaultParams();
  f.Surface = {0, 0, 64, 64};
  f.Screen = {0, 0, 64, 64};
  paint::List list;
  for (int i = 0; i < 50; i++) list.Lumel({0, 0, 64, 64}, lumel::DefaultParams());
  ASSERT_FALSE(r_->Execute(list, f));
  EXPECT_EQ(r_->Stats().GPUNanos, 0u);  // nothing was timed before the first list
  uint64_t seen = 0;
  for (int i = 0; i < 5 && seen == 0; i++) {
    gl.Finish();  // the previous list's query has its result now
    ASSERT_FALSE(r_->Execute(list, f));
    seen = r_->Stats().GPUNanos;
  }
  EXPECT_GT(seen, 0u);
}

}  // namespace
}  // namespace lumelui::glrender
