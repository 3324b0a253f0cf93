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

// The wallpaper lands the right way up beneath the layers: its first row (the top of the screen
// as the backend hands it over) is the backdrop's row 0, the top of the screen.
TEST_F(GLTest, ComposerDrawsTheWallpaperTheRightWayUp) {
  ASSERT_FALSE(r_->Init(picture(8, 8, [](int, int) { return Pixel{0, 0, 0, 255}; })));
  ASSERT_FALSE(r_->SetWallpaper(picture(64, 32, [](int, int y) {
    return y < 16 ? Pixel{255, 0, 0, 255} : Pixel{0, 0, 255, 255};
  })));
  ASSERT_FALSE(r_->ComposeLayers({0, 0, 64, 32}, {}));
  auto px = textureBytes(r_->BackdropTexture(), 0, 64, 32);
  EXPECT_EQ(pixelAt(px, 64, 5, 2), (Pixel{255, 0, 0, 255})) << "top";
  EXPECT_EQ(pixelAt(px, 64, 5, 29), (Pixel{0, 0, 255, 255})) << "bottom";
}

// Every level of a 100 x 60 backdrop (odd sides from 25 x 15 down), each texel different.
std::vector<std::vector<uint8_t>> allLevels(GLuint tex, int w, int h) {
  std::vector<std::vector<uint8_t>> out;
  for (int level = 0;; level++) {
    out.push_back(textureBytes(tex, level, w, h));
    if (w == 1 && h == 1) return out;
    w = std::max(w / 2, 1);
    h = std::max(h / 2, 1);
  }
}

// A hash of the place and seed; in unsigned arithmetic, whose products wrap rather than overflow.
Pixel noise(int x, int y, int seed) {
  const uint32_t v = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u) ^
                     (static_cast<uint32_t>(seed) * 83492791u);
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), 255};
}

// A part of the wallpaper replaced and composed again within its box leaves the backdrop, at every
// mipmap level, as a whole composition of the patched wallpaper does: the box at level 0, and what
// it touches at each smaller level, drawn again; the rest kept. Boxes on the edges, corners and
// odd places, a layer across the box and one far from it.
TEST_F(GLTest, ComposingWithinABoxEqualsComposingTheWhole) {
  constexpr int W = 100, H = 60;
  const backend::Rect screen{0, 0, W, H};
  std::vector<uint8_t> layerPixels;
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 30; x++) {
      Pixel p = noise(x, y, 7);
      layerPixels.insert(layerPixels.end(), p.begin(), p.end());
    }
  // Init binds the GL entry points the layer's texture is made with.
  ASSERT_FALSE(r_->Init(picture(8, 8, [](int, int) { return Pixel{0, 0, 0, 255}; })));
  GLuint layer = layerTexture(30, 20, layerPixels);
  const backend::Rect boxes[] = {{40, 20, 16, 16}, {0, 0, 16, 60}, {84, 44, 16, 16}, {33, 7, 5, 3}, {0, 0, W, H}};
  for (const backend::Rect& box : boxes) {
    SCOPED_TRACE(::testing::Message() << "box " << box.X << "," << box.Y << " " << box.W << "x" << box.H);
    const std::vector<backend::Layer> layers = {{{30, 15, 30, 20}, layer, false, true},
                                                {{70, 2, 30, 20}, layer, true, true}};
    ASSERT_FALSE(r_->Init(picture(W, H, [](int x, int y) { return noise(x, y, 1); })));
    const backend::Backdrop before = picture(W, H, [](int x, int y) { return noise(x, y, 2); });
    ASSERT_FALSE(r_->SetWallpaper(before));
    ASSERT_FALSE(r_->ComposeLayers(screen, layers));
    const uint64_t bytes = r_->WallpaperBytes();
    backend::Backdrop part = picture(static_cast<int>(box.W), static_cast<int>(box.H),
                                     [&](int x, int y) { return noise(x + static_cast<int>(box.X), y + static_cast<int>(box.Y), 3); });
    part.Rect.X = box.X;
    part.Rect.Y = box.Y;
    ASSERT_FALSE(r_->PatchWallpaper(part));
    EXPECT_EQ(r_->WallpaperBytes() - bytes, static_cast<uint64_t>(box.W * box.H * 4)) << "only the part is uploaded";
    ASSERT_FALSE(r_->ComposeLayersWithin(screen, layers, box));
    const auto patched = allLevels(r_->BackdropTexture(), W, H);

    const backend::Backdrop after = picture(W, H, [&](int x, int y) {
      return x >= box.X && x < box.X + box.W && y >= box.Y && y < box.Y + box.H ? noise(x, y, 3) : noise(x, y, 2);
    });
    ASSERT_FALSE(r_->SetWallpaper(after));
    ASSERT_FALSE(r_->ComposeLayers(screen, layers));
    const auto whole = allLevels(r_->BackdropTexture(), W, H);
    ASSERT_EQ(patched.size(), whole.size());
    for (size_t level = 0; level < whole.size(); level++) EXPECT_TRUE(patched[level] == whole[level]) << "level " << level;
  }
  gl.DeleteTextures(1, &layer);
}

// The composer's own smaller levels against the driver's GenerateMipmap of the same picture: equal
// within rounding, at every level, for even and odd sides.
TEST_F(GLTest, ComposedLevelsMatchTheDriversMipmaps) {
  for (const backend::Rect screen : {backend::Rect{0, 0, 64, 32}, backend::Rect{0, 0, 100, 60}}) {
    SCOPED_TRACE(::testing::Message() << screen.W << "x" << screen.H);
    const int w = static_cast<int>(screen.W), h = static_cast<int>(screen.H);
    ASSERT_FALSE(r_->Init(picture(8, 8, [](int, int) { return Pixel{0, 0, 0, 255}; })));
    const backend::Backdrop wall = picture(w, h, [](int x, int y) { return noise(x, y, 5); });
    ASSERT_FALSE(r_->SetWallpaper(wall));
    ASSERT_FALSE(r_->ComposeLayers(screen, {}));
    const auto ours = allLevels(r_->BackdropTexture(), w, h);
    // The same picture, its levels made by the driver.
    GLuint ref = 0;
    gl.GenTextures(1, &ref);
    gl.BindTexture(GL_TEXTURE_2D, ref);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, wall.Pixels.data());
    gl.GenerateMipmap(GL_TEXTURE_2D);
    const auto theirs = allLevels(ref, w, h);
    gl.DeleteTextures(1, &ref);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t level = 0; level < ours.size(); level++) {
      int worst = 0;
      for (size_t i = 0; i < ours[level].size(); i++) worst = std::max(worst, std::abs(ours[level][i] - theirs[level][i]));
      EXPECT_LE(worst, 2) << "level " << level;
    }
  }
}

// A part that does not fit the wallpaper, or comes before any, is refused and changes nothing; a
// composition within a box before any whole one composes everything.
TEST_F(GLTest, PatchesThatDoNotFitAreRefused) {
  ASSERT_FALSE(r_->Init(picture(8, 8, [](int, int) { return Pixel{0, 0, 0, 255}; })));
  backend::Backdrop part = picture(4, 4, [](int, int) { return Pixel{9, 9, 9, 255}; });
  EXPECT_TRUE(errors::Is(r_->PatchWallpaper(part), ErrBackdropOutside)) << "no wallpaper yet";
  ASSERT_FALSE(r_->SetWallpaper(picture(16, 8, [](int, int) { return Pixel{10, 20, 30, 255}; })));
  for (const backend::Rect at : {backend::Rect{13, 0, 4, 4}, backend::Rect{0, 5, 4, 4}, backend::Rect{-1, 0, 4, 4}}) {
    part.Rect.X = at.X;
    part.Rect.Y = at.Y;
    EXPECT_TRUE(errors::Is(r_->PatchWallpaper(part), ErrBackdropOutside)) << at.X << "," << at.Y;
  }
  backend::Backdrop shortPart = part;
  shortPart.Rect = {0, 0, 4, 4};
  shortPart.Pixels.resize(10);
  EXPECT_TRUE(errors::Is(r_->PatchWallpaper(shortPart), ErrBackdropShort));
  EXPECT_EQ(r_->WallpaperBytes(), 16u * 8 * 4) << "only the whole wallpaper was uploaded";
  ASSERT_FALSE(r_->ComposeLayersWithin({0, 0, 16, 8}, {}, {0, 0, 2, 2}));
  auto px = textureBytes(r_->BackdropTexture(), 0, 16, 8);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 16; x++) ASSERT_EQ(pixelAt(px, 16, x, y), (Pixel{10, 20, 30, 255})) << x << "," << y;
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
