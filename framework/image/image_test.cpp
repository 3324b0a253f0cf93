#include "framework/image/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/image/testing/encode.h"
#include "tests/support/temp_dir.h"

namespace lumelui::image {
namespace {

using testing::Bytes;
using testing::EncodePNG;
using testing::SolidJPEG;
using testing::WithJPEGSize;
using testing::WithPNGSize;

const Bytes halfRed = EncodePNG(2, 1, {255, 0, 0, 128, 10, 200, 255, 255});

TEST(Image, PNGStraightOrPremultiplied) {
  struct Case {
    Alpha alpha;
    std::vector<uint8_t> want;
  } cases[] = {
      {Alpha::Straight, {255, 0, 0, 128, 10, 200, 255, 255}},
      {Alpha::Premultiplied, {128, 0, 0, 128, 10, 200, 255, 255}},
  };
  for (const auto& c : cases) {
    for (auto img : {Decode(halfRed, c.alpha), DecodePNG(halfRed, c.alpha)}) {
      ASSERT_TRUE(img) << img.error().Message();
      EXPECT_EQ(img->Width, 2);
      EXPECT_EQ(img->Height, 1);
      EXPECT_EQ(img->Pixels, c.want);
    }
  }
}

TEST(Image, JPEGIsOpaqueRGBA) {
  auto jpeg = SolidJPEG(16, 8, 200, 40, 90);
  auto info = ReadInfo(jpeg);
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->Format, Format::JPEG);
  EXPECT_EQ(info->Width, 16);
  EXPECT_EQ(info->Height, 8);
  auto img = Decode(jpeg, Alpha::Premultiplied);
  ASSERT_TRUE(img) << img.error().Message();
  ASSERT_EQ(img->Pixels.size(), 16u * 8 * 4);
  for (size_t i = 0; i < img->Pixels.size(); i += 4) {
    EXPECT_NEAR(img->Pixels[i], 200, 3);
    EXPECT_NEAR(img->Pixels[i + 1], 40, 3);
    EXPECT_NEAR(img->Pixels[i + 2], 90, 3);
    ASSERT_EQ(img->Pixels[i + 3], 255);
  }
  // A grey picture comes out as RGBA too.
  auto grey = Decode(SolidJPEG(8, 8, 77, 0, 0, true), Alpha::Straight);
  ASSERT_TRUE(grey) << grey.error().Message();
  EXPECT_NEAR(grey->Pixels[0], 77, 2);
  EXPECT_EQ(grey->Pixels[0], grey->Pixels[1]);
  EXPECT_EQ(grey->Pixels[0], grey->Pixels[2]);
  EXPECT_EQ(grey->Pixels[3], 255);
  // The PNG-only entry point does not take a JPEG.
  auto png = DecodePNG(jpeg, Alpha::Straight);
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error().Message().rfind("png: ", 0), 0u) << png.error().Message();
}

// Headers that claim more pixels than the limit fail before any pixel is read: a buffer of the
// claimed size (up to 17 GB) would not be made in time, or at all.
TEST(Image, TooManyPixelsAreRefusedFromTheHeader) {
  const Bytes jpeg = SolidJPEG(8, 8, 0, 0, 0);
  struct Case {
    std::string name;
    Bytes bytes;
    int64_t limit;
    std::string prefix;
  } cases[] = {
      {"png 65535 x 65535", WithPNGSize(halfRed, 65535, 65535), MaxPixels, "png: 65535x65535 pixels"},
      {"png just over 2^27", WithPNGSize(halfRed, 16384, 8193), MaxPixels, "png: 16384x8193 pixels"},
      {"png over a caller's limit", halfRed, 1, "png: 2x1 pixels"},
      {"png limit above the ceiling", WithPNGSize(halfRed, 16384, 16385), MaxPixels * 4, "png: 16384x16385"},
      {"jpeg 65500 x 65500", WithJPEGSize(jpeg, 65500, 65500), MaxPixels, "jpeg: 65500x65500 pixels"},
      {"jpeg over a caller's limit", jpeg, 63, "jpeg: 8x8 pixels"},
  };
  for (const auto& c : cases) {
    auto img = Decode(c.bytes, Alpha::Straight, c.limit);
    ASSERT_FALSE(img) << c.name;
    EXPECT_TRUE(errors::Is(img.error(), ErrTooLarge)) << c.name << ": " << img.error().Message();
    EXPECT_EQ(img.error().Message().rfind(c.prefix, 0), 0u) << c.name << ": " << img.error().Message();
  }
  // Exactly at a caller's limit is allowed.
  EXPECT_TRUE(Decode(jpeg, Alpha::Straight, 64));
  EXPECT_TRUE(Decode(halfRed, Alpha::Straight, 2));
}

// Bytes of another kind are an unknown format; a PNG or JPEG the decoder cannot read through, cut
// short or corrupt, is a damaged one of its kind.
TEST(Image, DamagedOrForeignBytesFail) {
  const Bytes png = halfRed, jpeg = SolidJPEG(32, 32, 1, 2, 3);
  // One byte of the first chunk's data changed: its checksum no longer matches.
  Bytes badCRC = png;
  badCRC[16 + 3] ^= 0x01;  // signature, IHDR length and type, then the width's low byte
  // The JPEG's first marker after SOI turned into a start of scan, before any frame header.
  Bytes badMarker = jpeg;
  badMarker[3] = 0xDA;
  struct Case {
    std::string name;
    Bytes bytes;
    Error is;
    std::string prefix;
  } cases[] = {
      {"empty", {}, ErrUnknownFormat, "image: unknown format"},
      {"gif", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, ErrUnknownFormat, "image: unknown format"},
      {"png signature only", Bytes(png.begin(), png.begin() + 8), ErrDamagedPNG, "png: "},
      {"png cut in half", Bytes(png.begin(), png.begin() + png.size() / 2), ErrDamagedPNG, "png: "},
      {"png with a bad checksum", badCRC, ErrDamagedPNG, "png: "},
      {"jpeg signature only", Bytes(jpeg.begin(), jpeg.begin() + 3), ErrDamagedJPEG, "jpeg: "},
      {"jpeg cut in half", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), ErrDamagedJPEG, "jpeg: "},
      {"jpeg with a bad marker", badMarker, ErrDamagedJPEG, "jpeg: "},
  };
  for (const auto& c : cases) {
    auto img = Decode(c.bytes, Alpha::Straight);
    ASSERT_FALSE(img) << c.name;
    EXPECT_EQ(img.error().Message().rfind(c.prefix, 0), 0u) << c.name << ": " << img.error().Message();
    for (const Error& kind : {ErrUnknownFormat, ErrDamagedPNG, ErrDamagedJPEG}) {
      EXPECT_EQ(errors::Is(img.error(), kind), kind == c.is) << c.name << ": " << img.error().Message();
    }
  }
  // A picture too large is not a damaged one, and the PNG-only reader calls a JPEG no damaged PNG.
  EXPECT_FALSE(errors::Is(Decode(halfRed, Alpha::Straight, 1).error(), ErrDamagedPNG));
  EXPECT_FALSE(errors::Is(DecodePNG(jpeg, Alpha::Straight).error(), ErrDamagedPNG));
}

// From a file, reading starts where the file stands: a header read, a seek back, a decode.
TEST(Image, FromAFile) {
  lumelui::testing::TempDir dir;
  struct Case {
    std::string name;
    Bytes bytes;
    Format format;
    int64_t w, h;
  } cases[] = {
      {"p.png", halfRed, Format::PNG, 2, 1},
      {"j.jpg", SolidJPEG(40, 24, 0, 255, 0), Format::JPEG, 40, 24},
  };
  for (const auto& c : cases) {
    std::FILE* f = std::fopen(dir.File(c.name).c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(c.bytes.data(), 1, c.bytes.size(), f), c.bytes.size());
    std::rewind(f);
    auto info = ReadInfo(f);
    ASSERT_TRUE(info) << c.name << ": " << info.error().Message();
    EXPECT_EQ(info->Format, c.format);
    EXPECT_EQ(info->Width, c.w);
    EXPECT_EQ(info->Height, c.h);
    std::rewind(f);
    auto img = Decode(f, Alpha::Premultiplied);
    std::fclose(f);
    ASSERT_TRUE(img) << c.name << ": " << img.error().Message();
    EXPECT_EQ(img->Pixels.size(), static_cast<size_t>(c.w * c.h * 4)) << c.name;
  }
}

TEST(Image, PremultiplyRoundsAsASixteenBitMultiply) {
  std::vector<uint8_t> px = {255, 0, 0, 128, 255, 255, 255, 0, 100, 150, 200, 255, 1, 2, 255, 1};
  Premultiply(px);
  EXPECT_EQ(px, (std::vector<uint8_t>{128, 0, 0, 128, 0, 0, 0, 0, 100, 150, 200, 255, 0, 0, 1, 1}));
}

}  // namespace
}  // namespace lumelui::image
