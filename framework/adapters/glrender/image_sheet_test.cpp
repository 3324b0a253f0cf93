// The image sheet on a real context: images registered after start-up go in as sub-images (the
// texture is not rebuilt), their mipmap levels match a sheet built with them from the start, a
// full sheet is rebuilt taller, and premultiplied artwork is drawn with the colours it stores.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "framework/adapters/glrender/gl.h"
#include "framework/adapters/glrender/renderer.h"
#include "framework/adapters/glrender/sheet.h"
#include "framework/adapters/glrender/testing/headless_gl.h"
#include "framework/assets/assets.h"
#include "framework/text/bitmap_face.h"

namespace lumelui::glrender {
namespace {

using testing::HeadlessGL;
using Pixel = std::array<uint8_t, 4>;
constexpr int kW = 128, kH = 96;

lumel::Frame frame() {
  lumel::Frame f;
  f.Params = lumel::DefaultParams();
  f.Surface = {0, 0, kW, kH};
  f.Screen = {0, 0, kW, kH};
  return f;
}

backend::Backdrop blackBackdrop() {
  backend::Backdrop b;
  b.Rect = {0, 0, 4, 4};
  b.Format = "rgba";
  b.Pixels.assign(4 * 4 * 4, 0);
  return b;
}

// A 32 x 32 picture with soft edges: a disc whose colour changes across it.
paint::Image disc(uint8_t tint) {
  paint::Image img{32, 32, std::vector<uint8_t>(32 * 32 * 4, 0)};
  for (int y = 0; y < 32; y++) {
    for (int x = 0; x < 32; x++) {
      const double d = std::hypot(x - 15.5, y - 15.5);
      const double a = std::clamp(14.0 - d, 0.0, 1.0);
      uint8_t* p = &img.Pixels[(static_cast<size_t>(y) * 32 + x) * 4];
      p[0] = static_cast<uint8_t>(x * 8);
      p[1] = tint;
      p[2] = static_cast<uint8_t>(y * 8);
      p[3] = static_cast<uint8_t>(std::lround(a * 255));
    }
  }
  return img;
}

class ImageSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ctx_ = HeadlessGL::Create(kW, kH, &why);
    if (!ctx_) GTEST_SKIP() << why;
    // Tests that use the sheet without a renderer need the entry points the renderer would load.
    ASSERT_FALSE(BindGL());
  }

  // The image drawn over a flat grey plate at 1:1 and shrunk to 12 x 12.
  static std::vector<uint8_t> scene(GLRenderer& r, const std::string& id) {
    paint::List list;
    list.Rect({0, 0, kW, kH}, paint::RGBA{0.5f, 0.5f, 0.5f, 1});
    list.Image({4, 4, 32, 32}, id, paint::RGBA{1, 1, 1, 1});
    list.Image({50, 4, 12, 12}, id, paint::RGBA{1, 1, 1, 1});
    EXPECT_FALSE(r.Execute(list, frame()));
    return testing::ReadPixels(0, 0, kW, kH, kH);
  }

  // At 1:1 the image's pixels are exact wherever it lies in the sheet. Shrunk, its mipmap texels
  // depend on how it is aligned to each level's 2 x 2 blocks, so only closely alike; a level not
  // brought up to date would show the plate alone.
  static void expectSame(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = 0;
    for (int y = 0; y < 40; y++) {
      for (int x = 0; x < 64; x++) {
        for (int c = 0; c < 4; c++) {
          const size_t i = (static_cast<size_t>(y) * kW + x) * 4 + c;
          const int d = std::abs(a[i] - b[i]);
          if (x < 40) {
            ASSERT_EQ(d, 0) << "at " << x << "," << y;
          } else {
            worst = std::max(worst, d);
          }
        }
      }
    }
    EXPECT_LE(worst, 48);
  }

  std::unique_ptr<HeadlessGL> ctx_;
};

TEST_F(ImageSheetTest, LateImagesGoInAsSubImagesWithTheirMipmaps) {
  auto late = New(text::NewBitmapFace(1), {});
  ASSERT_FALSE(late->Init(blackBackdrop()));
  const GLuint texture = late->Chrome()->Sheet().Texture();
  ASSERT_FALSE(late->AddImages({{"emoji:1:a", disc(40)}}));
  ASSERT_FALSE(late->AddImages({{"emoji:2:b", disc(200)}}));
  // Replaced by an image of the same size: written over its old place.
  ASSERT_FALSE(late->AddImages({{"emoji:1:a", disc(120)}}));
  const ImageSheet& sheet = late->Chrome()->Sheet();
  EXPECT_EQ(sheet.Texture(), texture);  // never rebuilt
  EXPECT_EQ(sheet.SubUploads(), 3);
  const auto lateScene1 = scene(*late, "emoji:1:a");
  const auto lateScene2 = scene(*late, "emoji:2:b");

  // The same images packed from the start: the same pixels at 1:1 and shrunk.
  auto early = New(text::NewBitmapFace(1), {{"emoji:1:a", disc(120)}, {"emoji:2:b", disc(200)}});
  ASSERT_FALSE(early->Init(blackBackdrop()));
  EXPECT_EQ(early->Chrome()->Sheet().SubUploads(), 0);
  expectSame(scene(*early, "emoji:1:a"), lateScene1);
  expectSame(scene(*early, "emoji:2:b"), lateScene2);
  // An image given as empty loses its cell.
  ASSERT_FALSE(late->AddImages({{"emoji:2:b", paint::Image{}}}));
  EXPECT_FALSE(late->Chrome()->Sheet().Cell("emoji:2:b"));
}

TEST_F(ImageSheetTest, AFullSheetIsRebuiltTaller) {
  ImageSheet sheet = ImageSheet::New({{"a", disc(1)}});
  ASSERT_EQ(sheet.Width(), 256);
  ASSERT_EQ(sheet.Height(), 64);
  // One shelf of 34 rows fits under the first; a third does not.
  std::map<paint::ImageID, paint::Image> more;
  for (int i = 0; i < 6; i++) more["b" + std::to_string(i)] = disc(2);
  EXPECT_TRUE(sheet.Insert(more));
  EXPECT_FALSE(sheet.Insert({{"c", disc(3)}}));
  EXPECT_TRUE(sheet.Cell("b5"));

  // Only a sheet that can grow, or has places to reclaim, is worth rebuilding.
  EXPECT_TRUE(sheet.Reclaimable());
  ImageSheet largest = ImageSheet::New({{"a", disc(1)}}, 4096);
  ASSERT_EQ(largest.Height(), 4096);
  EXPECT_FALSE(largest.Reclaimable());
  EXPECT_TRUE(largest.Insert({{"a", disc(2)}}));  // same size: its own place
  EXPECT_FALSE(largest.Reclaimable());
  EXPECT_TRUE(largest.Insert({{"a", paint::Image{16, 16, std::vector<uint8_t>(16 * 16 * 4)}}}));
  EXPECT_TRUE(largest.Reclaimable());
  largest.Release();
}

// A picture with a hard-edged, translucent block whose colour changes across it.
paint::Image block(int w, int h, uint8_t tint) {
  paint::Image img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 0)};
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      uint8_t* p = &img.Pixels[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = tint;
      p[2] = static_cast<uint8_t>(y * 255 / h);
      p[3] = static_cast<uint8_t>(128 + (x + y) % 128);
    }
  }
  return img;
}

// Every level of the sheet's texture over the rows that filtering a cell can reach at that level
// (down to the row under its lowest cell's last one, and one more): level 0 holds each image at
// its cell and no alpha elsewhere; every further level is the 2 x 2 mean of the level above,
// colour weighted by alpha (a block without alpha keeps the mean of its bled colours).
void expectSheetLevels(const ImageSheet& sheet,
                       const std::map<paint::ImageID, paint::Image>& images) {
  int bottom = 0;
  for (const auto& [id, img] : images) {
    auto cell = sheet.Cell(id);
    ASSERT_TRUE(cell) << id;
    bottom = std::max(bottom, static_cast<int>(std::lround(cell->v1 * sheet.Height())));
  }
  gl.BindTexture(GL_TEXTURE_2D, sheet.Texture());
  gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
  std::vector<uint8_t> above;
  int aw = 0;
  for (int k = 0; (sheet.Width() >> k) >= 1 || (sheet.Height() >> k) >= 1; k++) {
    const int w = std::max(sheet.Width() >> k, 1), h = std::max(sheet.Height() >> k, 1);
    std::vector<uint8_t> level(static_cast<size_t>(w) * h * 4);
    gl.GetTexImage(GL_TEXTURE_2D, k, GL_RGBA, GL_UNSIGNED_BYTE, level.data());
    const int rows = std::min(h, ((bottom + (1 << k) - 1) >> k) + 1);
    const auto at = [](std::vector<uint8_t>& px, int stride, int x, int y) {
      return &px[(static_cast<size_t>(y) * stride + x) * 4];
    };
    if (k == 0) {
      std::vector<bool> inCell(static_cast<size_t>(w) * h, false);
      for (const auto& [id, img] : images) {
        auto cell = sheet.Cell(id);
        const int cx = static_cast<int>(std::lround(cell->u0 * w));
        const int cy = static_cast<int>(std::lround(cell->v0 * h));
        for (int y = 0; y < img.Height; y++) {
          ASSERT_EQ(0, std::memcmp(at(level, w, cx, cy + y),
                                   &img.Pixels[static_cast<size_t>(y) * img.Width * 4],
                                   static_cast<size_t>(img.Width) * 4))
              << id << " row " << y;
          const size_t row = static_cast<size_t>(cy + y) * w + cx;
          for (int x = 0; x < img.Width; x++) inCell[row + x] = true;
        }
      }
      for (int y = 0; y < rows; y++) {
        for (int x = 0; x < w; x++) {
          if (inCell[static_cast<size_t>(y) * w + x]) continue;
          ASSERT_EQ(at(level, w, x, y)[3], 0) << x << "," << y;
        }
      }
    } else {
      for (int y = 0; y < rows; y++) {
        for (int x = 0; x < w; x++) {
          unsigned a = 0, plain[3] = {0, 0, 0}, weighted[3] = {0, 0, 0};
          for (int j : {2 * y, 2 * y + 1}) {
            for (int i : {2 * x, 2 * x + 1}) {
              const uint8_t* p = at(above, aw, std::min(i, aw - 1), std::min(j, 2 * h - 1));
              a += p[3];
              for (int c = 0; c < 3; c++) {
                plain[c] += p[c];
                weighted[c] += p[c] * p[3];
              }
            }
          }
          const uint8_t* got = at(level, w, x, y);
          for (int c = 0; c < 3; c++) {
            const unsigned want = a ? (weighted[c] + a / 2) / a : (plain[c] + 2) / 4;
            ASSERT_EQ(got[c], want) << "level " << k << " at " << x << "," << y;
          }
          ASSERT_EQ(got[3], (a + 2) / 4) << "level " << k << " at " << x << "," << y;
        }
      }
    }
    above = std::move(level);
    aw = w;
    if (w == 1 && h == 1) break;
  }
}

// Only the top of a sheet is filled, computed and uploaded; the images at its bottom edge must
// still filter at every level exactly as over a sheet filled all the way down, and images that
// go in later below that edge must land in the texture with their levels.
TEST_F(ImageSheetTest, EveryLevelIsDefinedDownToTheLowestImage) {
  std::map<paint::ImageID, paint::Image> images = {
      {"a", block(61, 45, 10)}, {"b", block(100, 13, 90)}, {"c", block(7, 3, 200)},
      {"d", block(120, 33, 40)}, {"e", block(9, 1, 250)}};
  // Room below (1024 rows) for many shelves: the sheet holds far fewer.
  ImageSheet sheet = ImageSheet::New(images, 1024);
  ASSERT_EQ(sheet.Height(), 1024);
  {
    SCOPED_TRACE("as built");
    expectSheetLevels(sheet, images);
  }
  // Shelf after shelf below the first one, each taller than the rows held under the last.
  for (int i = 0; i < 6; i++) {
    std::map<paint::ImageID, paint::Image> more = {
        {fmt::format("m{}", i), block(200, 17 + 23 * i, static_cast<uint8_t>(30 * i))}};
    ASSERT_TRUE(sheet.Insert(more));
    images.insert(more.begin(), more.end());
    SCOPED_TRACE(fmt::format("after insert {}", i));
    expectSheetLevels(sheet, images);
  }
  sheet.Release();
}

// The toolkit artwork is premultiplied; drawn at its own size over a flat plate, each of its
// pixels shows exactly the colour it stores: premultiplied colour plus the plate times one less
// its alpha. Edge pixels (alpha between 0 and 1) are where the two conventions part.
TEST_F(ImageSheetTest, PremultipliedArtworkKeepsItsEdges) {
  auto icons = assets::Icons();
  ASSERT_TRUE(icons) << icons.error().Message();
  const paint::Image& close = icons->at("close");
  ASSERT_LE(close.Width, kW);
  ASSERT_LE(close.Height, kH);
  auto r = New(text::NewBitmapFace(1), {});
  ASSERT_FALSE(r->Init(blackBackdrop()));
  const float plate = 0.25f;
  paint::List list;
  list.Rect({0, 0, kW, kH}, paint::RGBA{plate, plate, plate, 1});
  list.Image({0, 0, close.Width, close.Height}, "close", paint::RGBA{1, 1, 1, 1});
  ASSERT_FALSE(r->Execute(list, frame()));
  auto px = testing::ReadPixels(0, 0, kW, kH, kH);
  int edges = 0, worst = 0;
  for (int y = 0; y < close.Height; y++) {
    for (int x = 0; x < close.Width; x++) {
      const uint8_t* s = &close.Pixels[(static_cast<size_t>(y) * close.Width + x) * 4];
      if (s[3] == 0 || s[3] == 255) continue;
      edges++;
      const uint8_t* got = &px[(static_cast<size_t>(y) * kW + x) * 4];
      for (int c = 0; c < 3; c++) {
        const double want = s[c] + plate * 255 * (1 - s[3] / 255.0);
        worst = std::max(worst, static_cast<int>(std::lround(std::abs(got[c] - want))));
      }
    }
  }
  EXPECT_GT(edges, 20);
  EXPECT_LE(worst, 3);
}

}  // namespace
}  // namespace lumelui::glrender
