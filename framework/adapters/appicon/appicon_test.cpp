/*
 * Checks Decode on the bundled 64x64 icon, on a one-pixel PNG whose half-transparent red must come
 * back unpremultiplied, and on bytes that are not a PNG, including an empty span.
 */
#include "framework/adapters/appicon/appicon.h"

#include <gtest/gtest.h>

#include "app/assets/icon.h"
#include "framework/image/testing/encode.h"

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
  // Byte (32*64+32)*4+3 is the alpha of the pixel at row 32, column 32, with four bytes per pixel.
  EXPECT_EQ(icon->Pixels[(32 * 64 + 32) * 4 + 3], 255);
}

TEST(AppIcon, PixelsStayStraight) {
  auto icon = Decode(image::testing::SolidPNG(1, 1, {255, 0, 0, 128}));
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
