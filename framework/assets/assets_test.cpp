#include "framework/assets/assets.h"

#include <gtest/gtest.h>
#include <png.h>

namespace lumelui::assets {
namespace {

// PNG bytes of a straight RGBA picture.
std::vector<unsigned char> encode(int w, int h, const std::vector<uint8_t>& rgba) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, rgba.data(), 0, nullptr));
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, rgba.data(), 0, nullptr));
  out.resize(size);
  return out;
}

TEST(Assets, IconsHoldEightyEightIconsAndTheBackground) {
  auto icons = Icons();
  ASSERT_TRUE(icons) << icons.error().Message();
  EXPECT_EQ(icons->size(), 89u);
  for (const auto& [id, img] : *icons) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(img.Empty());
    if (id == "bokeh") {
      EXPECT_EQ(img.Width, 704);
      EXPECT_EQ(img.Height, 384);
      continue;
    }
    ASSERT_EQ(img.Width, 64);
    ASSERT_EQ(img.Height, 64);
    // Every icon has ink, none is a filled square, and premultiplied colour never exceeds alpha.
    int inked = 0;
    for (size_t i = 0; i < img.Pixels.size(); i += 4) {
      if (img.Pixels[i + 3] > 128) inked++;
      for (int c = 0; c < 3; c++) ASSERT_LE(img.Pixels[i + c], img.Pixels[i + 3]);
    }
    EXPECT_GT(inked, 64) << "too little ink";
    EXPECT_LT(inked, 64 * 64 * 3 / 4) << "too much ink";
  }
  for (const char* id : {"search", "minimise", "maximise", "close", "folderdesktop", "folderdownloads",
                         "folderdocuments", "foldermusic", "folderpictures", "foldervideos"}) {
    EXPECT_TRUE(icons->contains(id)) << id;
  }
  // The window buttons differ from one another.
  EXPECT_NE(icons->at("minimise").Pixels, icons->at("maximise").Pixels);
  EXPECT_NE(icons->at("maximise").Pixels, icons->at("close").Pixels);
}

TEST(Assets, DecodedPixelsArePremultiplied) {
  auto png = encode(2, 1, {255, 0, 0, 128, 10, 200, 255, 255});
  auto img = DecodePNG(png);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Pixels, (std::vector<uint8_t>{255, 0, 0, 128, 10, 200, 255, 255}));
  Premultiply(*img);
  EXPECT_EQ(img->Pixels, (std::vector<uint8_t>{128, 0, 0, 128, 10, 200, 255, 255}));

  detail::File files[] = {{"b.two.dots.png", png}, {"a.png", png}};
  ImageMap out;
  ASSERT_FALSE(detail::LoadDir("icons", files, out));
  ASSERT_TRUE(out.contains("b.two.dots"));
  EXPECT_EQ(out["a"].Pixels[0], 128);
}

TEST(Assets, IDsDropOnlyTheLastExtension) {
  EXPECT_EQ(IDOf("close.png"), "close");
  EXPECT_EQ(IDOf("folder.open.png"), "folder.open");
  EXPECT_EQ(IDOf("noext"), "noext");
  EXPECT_EQ(IDOf(".png"), "");
}

TEST(Assets, ADamagedPictureFailsTheFolder) {
  auto good = encode(1, 1, {1, 2, 3, 4});
  std::vector<unsigned char> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<unsigned char> junk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  for (const std::vector<unsigned char>* bad : {&truncated, &junk}) {
    detail::File files[] = {{"good.png", good}, {"bad.png", *bad}};
    ImageMap out;
    Error err = detail::LoadDir("icons", files, out);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message().rfind("assets: decode bad.png: png: ", 0), 0u) << err.Message();
  }
  EXPECT_FALSE(DecodePNG({}));
}

}  // namespace
}  // namespace lumelui::assets
