#include "framework/adapters/appicon/appicon.h"

#include <gtest/gtest.h>
#include <png.h>

#include "app/assets/icon.h"

namespace lumelui::appicon {
namespace {

TEST(AppIcon, DecodesTheEmbeddedIcon) {
  auto icon = Decode(lumelterm::assets::Icon());
  ASSERT_TRUE(icon) << icon.error().Message();
  EXPECT_EQ(icon->Width, 64);
  EXPECT_EQ(icon->Height, 64);
  EXPECT_FALSE(icon->Empty());
  // Transparent corners, an opaque middle.
  EXPECT_EQ(icon->Pixels[3], 0);
  EXPECT_EQ(icon->Pixels[(32 * 64 + 32) * 4 + 3], 255);
}

TEST(AppIcon, PixelsStayStraight) {
  const uint8_t px[] = {255, 0, 0, 128};
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = 1;
  img.height = 1;
  img.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> bytes(1024);
  png_alloc_size_t size = bytes.size();
  ASSERT_TRUE(png_image_write_to_memory(&img, bytes.data(), &size, 0, px, 0, nullptr));
  bytes.resize(size);
  auto icon = Decode(bytes);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->Pixels, (std::vector<uint8_t>{255, 0, 0, 128}));
}

TEST(AppIcon, NotAPicture) {
  const unsigned char junk[] = "GIF89a but not really";
  auto icon = Decode(junk);
  ASSERT_FALSE(icon);
  EXPECT_TRUE(errors::Is(icon.error(), ErrCannotDecode));
  EXPECT_EQ(icon.error().Message().rfind("appicon: cannot decode icon: ", 0), 0u) << icon.error().Message();
  EXPECT_FALSE(Decode({}));
}

}  // namespace
}  // namespace lumelui::appicon
