// The renderer's lifecycle, its error texts and the backdrop and wallpaper uploads, on a real
// surfaceless EGL context.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/adapters/glrender/gl.h"
#include "framework/adapters/glrender/renderer.h"
#include "framework/adapters/glrender/sources.h"
#include "framework/adapters/glrender/testing/headless_gl.h"
#include "framework/adapters/glrender/textures.h"
#include "framework/text/face.h"

namespace lumelui::glrender {
namespace {

using testing::HeadlessGL;

backend::Backdrop solid(int w, int h, std::array<uint8_t, 4> px, std::string format = "rgba") {
  backend::Backdrop b;
  b.Rect = {0, 0, w, h};
  b.Format = std::move(format);
  b.Fidelity = "composited";
  for (int i = 0; i < w * h; i++) b.Pixels.insert(b.Pixels.end(), px.begin(), px.end());
  return b;
}

// Level 0 of a texture as RGBA bytes.
std::vector<uint8_t> textureBytes(GLuint tex, int w, int h) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  gl.BindTexture(GL_TEXTURE_2D, tex);
  gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
  gl.GetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  return out;
}

lumel::Frame frameOf(int w, int h) {
  lumel::Frame f;
  f.Params = lumel::DefaultParams();
  f.Surface = {0, 0, w, h};
  f.Screen = {0, 0, w, h};
  f.Live = true;
  return f;
}

// Sources that are the embedded ones except for the stages a test replaces.
struct Sources : lumel::SourceProvider {
  std::string vertex, fragment, uiVertex, uiFragment, layerVertex, layerFragment;
  Sources() {
    const auto& e = EmbeddedSources();
    vertex = e.VertexSource();
    fragment = e.FragmentSource();
    uiVertex = e.UIVertexSource();
    uiFragment = e.UIFragmentSource();
    layerVertex = e.LayerVertexSource();
    layerFragment = e.LayerFragmentSource();
  }
  std::string_view FragmentSource() const override { return fragment; }
  std::string_view LayerFragmentSource() const override { return layerFragment; }
  std::string_view LayerVertexSource() const override { return layerVertex; }
  std::string_view UIFragmentSource() const override { return uiFragment; }
  std::string_view UIVertexSource() const override { return uiVertex; }
  std::string_view VertexSource() const override { return vertex; }
};

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ctx_ = HeadlessGL::Create(32, 32, &why);
    if (!ctx_) GTEST_SKIP() << why;
  }
  std::unique_ptr<HeadlessGL> ctx_;
};

// Everything but Release, AddImages and Stats refuses to run before Init and after Release, and
// makes no GL call doing so.
TEST(RendererLifecycle, NotInitialisedBeforeInitAndAfterRelease) {
  auto r = New(text::NewBitmapFace(2), {});
  auto check = [&] {
    paint::List list;
    EXPECT_EQ(r->Draw(frameOf(8, 8)), ErrNotInitialised);
    EXPECT_EQ(r->SetBackdrop(solid(4, 4, {1, 2, 3, 255})), ErrNotInitialised);
    EXPECT_EQ(r->SetWallpaper(solid(4, 4, {1, 2, 3, 255})), ErrNotInitialised);
    EXPECT_EQ(r->ComposeLayers({0, 0, 4, 4}, {}), ErrNotInitialised);
    auto s = r->SampleBackdrop();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), ErrNotInitialised);
    EXPECT_EQ(r->Execute(list, frameOf(8, 8)), ErrNotInitialised);
    EXPECT_EQ(r->Execute(nullptr, frameOf(8, 8)), ErrNotInitialised);
    EXPECT_FALSE(r->Release());
    EXPECT_FALSE(r->AddImages({{"x", paint::Image{1, 1, {1, 2, 3, 4}}}}));
  };
  check();
  EXPECT_EQ(ErrNotInitialised.Message(), "glrender: renderer is not initialised");

  std::string why;
  auto ctx = HeadlessGL::Create(16, 16, &why);
  if (!ctx) GTEST_SKIP() << why;
  ASSERT_FALSE(r->Init(solid(4, 4, {9, 9, 9, 255})));
  EXPECT_TRUE(r->Ready());
  EXPECT_FALSE(r->Release());
  EXPECT_FALSE(r->Ready());
  check();
  // A second Init after Release works again, and so does one on a renderer that is ready (it
  // starts over with new objects).
  EXPECT_FALSE(r->Init(solid(4, 4, {9, 9, 9, 255})));
  EXPECT_FALSE(r->Init(solid(6, 2, {9, 9, 9, 255})));
  EXPECT_EQ(r->BackdropSize(), (backend::Rect{0, 0, 6, 2}));
  EXPECT_FALSE(r->Draw(frameOf(16, 16)));
  EXPECT_FALSE(r->Release());
}

TEST_F(RendererTest, NoCurrentContext) {
  auto r = New(text::NewBitmapFace(2), {});
  ctx_->Uncurrent();
  Error err = r->Init(solid(4, 4, {0, 0, 0, 255}));
  EXPECT_EQ(err, ErrNoContext);
  EXPECT_EQ(err.Message(), "glrender: no current GL context");
  EXPECT_FALSE(r->Ready());
  // Once a context is current the same renderer initialises.
  ctx_->MakeCurrent();
  EXPECT_FALSE(r->Init(solid(4, 4, {0, 0, 0, 255})));
  EXPECT_TRUE(r->Ready());
}

// A stage that does not compile fails Init with the sentinel and the driver's log, whichever of
// the three programs it belongs to, and leaves the renderer unusable.
TEST_F(RendererTest, ShaderCompileFailureCarriesDriverLog) {
  const std::string broken = "#version 330 core\nvoid main() { this is not glsl; }\n";
  struct stage {
    const char* name;
    std::string Sources::*field;
    GLenum type;
  };
  const stage stages[] = {
      {"plate vertex", &Sources::vertex, GL_VERTEX_SHADER},
      {"plate fragment", &Sources::fragment, GL_FRAGMENT_SHADER},
      {"chrome vertex", &Sources::uiVertex, GL_VERTEX_SHADER},
      {"chrome fragment", &Sources::uiFragment, GL_FRAGMENT_SHADER},
      {"layer vertex", &Sources::layerVertex, GL_VERTEX_SHADER},
      {"layer fragment", &Sources::layerFragment, GL_FRAGMENT_SHADER},
  };
  for (const auto& s : stages) {
    SCOPED_TRACE(s.name);
    Sources src;
    src.*s.field = broken;
    auto r = NewWithSources(nullptr, {}, src);
    Error err = r->Init(solid(4, 4, {0, 0, 0, 255}));
    ASSERT_TRUE(err);
    EXPECT_TRUE(errors::Is(err, ErrShaderCompile));
    const std::string prefix = "glrender: shader compilation failed: ";
    ASSERT_EQ(err.Message().substr(0, prefix.size()), prefix);
    const std::string log = err.Message().substr(prefix.size());
    EXPECT_FALSE(log.empty());
    EXPECT_NE(log.back(), '\n');
    EXPECT_NE(log, "no driver log");  // Mesa explains what is wrong
    // The same text the driver gives for the stage on its own.
    auto direct = CompileStage(s.type, broken);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().Message(), err.Message());
    EXPECT_FALSE(r->Ready());
    EXPECT_EQ(r->Draw(frameOf(8, 8)), ErrNotInitialised);
  }
}

TEST_F(RendererTest, ProgramLinkFailure) {
  Sources src;
  // Both stages compile, but the fragment stage reads a value the vertex stage never writes.
  src.layerFragment =
      "#version 330 core\nin vec3 vMissing;\nout vec4 o;\nvoid main() { o = vec4(vMissing, 1.0); }\n";
  src.layerVertex =
      "#version 330 core\nlayout(location = 0) in vec2 aPos;\nout vec4 vMissing;\n"
      "void main() { vMissing = vec4(1.0); gl_Position = vec4(aPos, 0.0, 1.0); }\n";
  auto r = NewWithSources(nullptr, {}, src);
  Error err = r->Init(solid(4, 4, {0, 0, 0, 255}));
  ASSERT_TRUE(err);
  EXPECT_TRUE(errors::Is(err, ErrProgramLink));
  EXPECT_EQ(err.Message().rfind("glrender: shader program link failed: ", 0), 0u) << err.Message();
  EXPECT_FALSE(r->Ready());
}

// Init with an unusable backdrop reports it but leaves the renderer ready; drawing then samples
// an empty texture.
TEST_F(RendererTest, InitWithEmptyBackdrop) {
  const backend::Backdrop empties[] = {
      solid(0, 4, {1, 1, 1, 1}),
      backend::Backdrop{{0, 0, 4, 4}, "rgba", "composited", {}},
      backend::Backdrop{{0, 0, -3, 4}, "rgba", "composited", {1, 2, 3, 4}},
  };
  for (const auto& b : empties) {
    auto r = New(text::NewBitmapFace(2), {});
    Error err = r->Init(b);
    EXPECT_EQ(err, ErrBackdropEmpty);
    EXPECT_EQ(err.Message(), "glrender: backdrop is empty");
    EXPECT_TRUE(r->Ready());
    EXPECT_FALSE(r->Draw(frameOf(32, 32)));
    EXPECT_FALSE(r->Release());
  }
}

// A buffer shorter than width x height x 4 is refused and never read; the texture keeps the
// previous picture.
TEST_F(RendererTest, ShortBackdropIsRefusedAndLeavesTheTexture) {
  auto r = New(text::NewBitmapFace(2), {});
  ASSERT_FALSE(r->Init(solid(8, 4, {10, 20, 30, 255})));
  backend::Backdrop shortOne = solid(8, 4, {200, 200, 200, 255});
  shortOne.Pixels.resize(8 * 4 * 4 - 1);
  Error err = r->SetBackdrop(shortOne);
  ASSERT_TRUE(err);
  EXPECT_TRUE(errors::Is(err, ErrBackdropShort));
  EXPECT_EQ(err.Message(), "glrender: backdrop pixel buffer is too short (127 bytes for 8x4)");
  // Same for a size whose byte count does not fit the buffer at all.
  backend::Backdrop huge = solid(2, 2, {1, 1, 1, 1});
  huge.Rect = {0, 0, int64_t{1} << 40, int64_t{1} << 40};
  EXPECT_TRUE(errors::Is(r->SetBackdrop(huge), ErrBackdropShort));
  EXPECT_TRUE(errors::Is(r->SetWallpaper(shortOne), ErrBackdropShort));

  EXPECT_EQ(r->BackdropSize(), (backend::Rect{0, 0, 8, 4}));
  auto px = textureBytes(r->BackdropTexture(), 8, 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    ASSERT_EQ(px[i], 10);
    ASSERT_EQ(px[i + 1], 20);
    ASSERT_EQ(px[i + 2], 30);
  }
}

// "bgra" is swapped into place; "rgba" and any other format are taken as RGBA; a size change
// reallocates, row 0 stays the top of the screen.
TEST_F(RendererTest, BackdropFormatsAndRowOrder) {
  auto r = New(text::NewBitmapFace(2), {});
  ASSERT_FALSE(r->Init(solid(2, 2, {0, 0, 0, 255})));
  struct want {
    std::string format;
    std::array<uint8_t, 3> first;
  };
  for (const auto& w : {want{"bgra", {3, 2, 1}}, want{"rgba", {1, 2, 3}}, want{"argb", {1, 2, 3}}}) {
    SCOPED_TRACE(w.format);
    backend::Backdrop b = solid(3, 2, {1, 2, 3, 255}, w.format);
    // The bottom row is different, so a flipped upload would show.
    for (int x = 0; x < 3; x++) b.Pixels[(3 + x) * 4] = 99;
    ASSERT_FALSE(r->SetBackdrop(b));
    EXPECT_EQ(r->BackdropSize(), (backend::Rect{0, 0, 3, 2}));
    auto px = textureBytes(r->BackdropTexture(), 3, 2);
    EXPECT_EQ(px[0], w.first[0]);
    EXPECT_EQ(px[1], w.first[1]);
    EXPECT_EQ(px[2], w.first[2]);
    const size_t bottom = 3 * 4;
    EXPECT_EQ(px[bottom + (w.format == "bgra" ? 2 : 0)], 99);
  }
  ASSERT_FALSE(r->SetWallpaper(solid(5, 1, {7, 8, 9, 255}, "bgra")));
  auto wp = textureBytes(r->WallpaperTexture(), 5, 1);
  EXPECT_EQ(wp[0], 9);
  EXPECT_EQ(wp[2], 7);
}

// Level `level` of the bound 2D texture as RGBA bytes, with its size.
std::vector<uint8_t> levelBytes(int level, int* w, int* h) {
  gl.GetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, w);
  gl.GetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, h);
  std::vector<uint8_t> out(static_cast<size_t>(*w) * *h * 4);
  gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
  gl.GetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  return out;
}

// The next level of a w x h picture by area: each texel of the (w / 2) x (h / 2) level (sides at
// least 1) is the mean of the part of the picture it covers, partly covered texels counted by the
// share of them it covers.
std::vector<double> areaHalf(const std::vector<uint8_t>& px, int w, int h) {
  const int dw = std::max(w / 2, 1), dh = std::max(h / 2, 1);
  const double sx = static_cast<double>(w) / dw, sy = static_cast<double>(h) / dh;
  std::vector<double> out(static_cast<size_t>(dw) * dh * 4, 0);
  for (int y = 0; y < dh; y++) {
    for (int x = 0; x < dw; x++) {
      for (int j = 0; j < h; j++) {
        const double wy =
            std::max(0.0, std::min(j + 1.0, (y + 1) * sy) - std::max(1.0 * j, y * sy));
        for (int i = 0; i < w && wy > 0; i++) {
          const double wx =
              std::max(0.0, std::min(i + 1.0, (x + 1) * sx) - std::max(1.0 * i, x * sx));
          for (int c = 0; c < 4; c++) {
            out[(static_cast<size_t>(y) * dw + x) * 4 + c] +=
                px[(static_cast<size_t>(j) * w + i) * 4 + c] * wx * wy / (sx * sy);
          }
        }
      }
    }
  }
  return out;
}

// Every mipmap level of an uploaded backdrop, down to 1 x 1, is the area mean of the level above
// it: for even sides the 2 x 2 mean the driver's own mipmaps give, for odd sides one that keeps
// the last row and column. A flat picture stays the same colour at every level.
TEST_F(RendererTest, BackdropMipmapsAverageEveryLevel) {
  auto r = New(text::NewBitmapFace(2), {});
  ASSERT_FALSE(r->Init(solid(4, 4, {0, 0, 0, 255})));
  struct Case {
    int w, h;
    bool flat;
  };
  for (const Case& c : {Case{64, 32, false}, Case{37, 21, false}, Case{6, 5, false},
                        Case{1, 7, false}, Case{45, 3, true}}) {
    SCOPED_TRACE(fmt::format("{}x{}", c.w, c.h));
    backend::Backdrop b = solid(c.w, c.h, {90, 160, 30, 255});
    uint32_t seed = 7;
    for (auto& v : b.Pixels) {
      if (c.flat) break;
      seed = seed * 1103515245 + 12345;
      v = static_cast<uint8_t>(seed >> 23);
    }
    ASSERT_FALSE(r->SetBackdrop(b));
    gl.BindTexture(GL_TEXTURE_2D, r->BackdropTexture());
    int w = 0, h = 0;
    std::vector<uint8_t> above = levelBytes(0, &w, &h);
    ASSERT_EQ(above, b.Pixels);
    int level = 1;
    for (; w > 1 || h > 1; level++) {
      const std::vector<double> want = areaHalf(above, w, h);
      above = levelBytes(level, &w, &h);
      ASSERT_EQ(above.size(), want.size()) << "level " << level;
      for (size_t i = 0; i < want.size(); i++) {
        if (c.flat) {
          ASSERT_EQ(above[i], b.Pixels[i % 4]) << "level " << level << " at " << i;
        }
        ASSERT_LE(std::abs(above[i] - want[i]), 1.5) << "level " << level << " at " << i;
      }
    }
    EXPECT_GT(level, 2);

    // Even sides: the same as the driver generates from the same picture.
    if (c.w % 2 || c.h % 2) continue;
    GLuint t = NewBackdropTexture();
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, c.w, c.h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                  b.Pixels.data());
    gl.GenerateMipmap(GL_TEXTURE_2D);
    int dw = 0, dh = 0;
    const std::vector<uint8_t> driver = levelBytes(1, &dw, &dh);
    gl.BindTexture(GL_TEXTURE_2D, r->BackdropTexture());
    const std::vector<uint8_t> ours = levelBytes(1, &w, &h);
    ASSERT_EQ(ours.size(), driver.size());
    for (size_t i = 0; i < ours.size(); i++) ASSERT_LE(std::abs(ours[i] - driver[i]), 1) << i;
    gl.DeleteTextures(1, &t);
  }
}

TEST_F(RendererTest, ExecuteRefusesNilAndUnbalancedLists) {
  auto r = New(text::NewBitmapFace(2), {});
  ASSERT_FALSE(r->Init(solid(4, 4, {0, 0, 0, 255})));
  gl.ClearColor(0, 0, 1, 1);
  gl.Clear(GL_COLOR_BUFFER_BIT);

  Error err = r->Execute(nullptr, frameOf(32, 32));
  EXPECT_EQ(err, ErrNilList);
  EXPECT_EQ(err.Message(), "glrender: nil display list");

  paint::List list;
  list.Rect({0, 0, 32, 32}, {1, 0, 0, 1});
  list.PopClip();
  list.PushClip({0, 0, 10, 10});
  list.Rect({0, 0, 32, 32}, {1, 0, 0, 1});
  err = r->Execute(list, frameOf(32, 32));
  EXPECT_EQ(err, ErrUnbalancedClips);
  EXPECT_EQ(err.Message(), "glrender: display list has unbalanced clips");
  // Nothing was drawn and nothing was counted.
  auto px = testing::ReadPixels(0, 0, 32, 32, 32);
  for (size_t i = 0; i < px.size(); i += 4) ASSERT_EQ(px[i + 2], 255);
  EXPECT_EQ(r->Stats().Frame, 0u);
}

// Sizes beyond what GL can hold are refused up front, without allocating anything for them.
TEST_F(RendererTest, PicturesLargerThanATextureAreRefused) {
  auto r = New(text::NewBitmapFace(2), {});
  ASSERT_FALSE(r->Init(solid(4, 4, {5, 6, 7, 255})));
  GLint max = 0;
  gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
  ASSERT_GT(max, 0);
  Error err = r->SetBackdrop(solid(max + 1, 1, {1, 1, 1, 255}));
  EXPECT_TRUE(errors::Is(err, ErrTooLarge)) << err.Message();
  EXPECT_TRUE(errors::Is(r->SetWallpaper(solid(1, max + 1, {1, 1, 1, 255})), ErrTooLarge));
  err = r->ComposeLayers({0, 0, int64_t{1} << 40, int64_t{1} << 40}, {});
  EXPECT_EQ(err.Message(), fmt::format("glrender: picture is larger than the largest texture "
                                       "(1099511627776x1099511627776, at most {} on a side)", max));
  EXPECT_EQ(r->BackdropSize(), (backend::Rect{0, 0, 4, 4}));
  EXPECT_EQ(textureBytes(r->BackdropTexture(), 4, 4)[0], 5);
  // The sampler still works on the picture that was kept.
  EXPECT_FALSE(r->SampleBackdrop());
}

TEST_F(RendererTest, ComposeLayersRefusesAnEmptyScreen) {
  auto r = New(text::NewBitmapFace(2), {});
  ASSERT_FALSE(r->Init(solid(4, 4, {0, 0, 0, 255})));
  EXPECT_EQ(r->ComposeLayers({0, 0, 0, 10}, {}), ErrNotInitialised);
  EXPECT_EQ(r->ComposeLayers({0, 0, 10, -1}, {}), ErrNotInitialised);
  EXPECT_FALSE(r->ComposeLayers({0, 0, 10, 10}, {}));
}

// The toolkit artwork is registered at construction; images given to New win over it.
TEST(RendererArtwork, GivenImagesOverArtwork) {
  paint::Image mine{1, 1, {1, 2, 3, 4}};
  auto r = New(nullptr, {{"search", mine}, {"zz-own", mine}});
  const auto& images = r->Images();
  EXPECT_EQ(images.size(), 90u);  // 88 icons, the background picture and one of our own
  EXPECT_EQ(images.at("search").Pixels, mine.Pixels);
  EXPECT_EQ(images.at("close").Width, 64);
  EXPECT_EQ(images.at("bokeh").Width, 704);
}

}  // namespace
}  // namespace lumelui::glrender
