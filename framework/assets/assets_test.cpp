/*
 * Tests the embedded picture map and the decoding under it: the count and sizes of the shipped
 * pictures, premultiplied output, ids, and refusal of damaged or oversized PNGs. The last two
 * tests use chunk and zlib to build PNG bytes by hand, giving DecodePNG input that no encoder
 * would write.
 */
#include "framework/assets/assets.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "framework/image/image.h"
#include "framework/image/testing/encode.h"

namespace lumelui::assets {
namespace {

TEST(Assets, IconsHoldEightyEightIconsAndTheBackground) {
  auto icons = Icons();
  ASSERT_TRUE(icons) << icons.error().Message();
  // 89 is the 88 icons plus the one background, "bokeh", which alone is not 64 by 64.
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
    // Pixels are RGBA, 4 bytes each, so i steps through pixel starts and i + 3 is alpha.
    for (size_t i = 0; i < img.Pixels.size(); i += 4) {
      if (img.Pixels[i + 3] > 128) inked++;
      for (int c = 0; c < 3; c++) ASSERT_LE(img.Pixels[i + c], img.Pixels[i + 3]);
    }
    EXPECT_GT(inked, 64) << "too little ink";
    // 64 * 64 * 3 / 4 = 3072, so an icon with three quarters or more of its 4096 pixels solid
    // fails as too much ink.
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
  // A red pixel at alpha 128, then an opaque pixel; decoded straight, the bytes come back
  // unchanged.
  auto png = image::testing::EncodePNG(2, 1, {255, 0, 0, 128, 10, 200, 255, 255});
  auto img = image::DecodePNG(png, image::Alpha::Straight);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Pixels, (std::vector<uint8_t>{255, 0, 0, 128, 10, 200, 255, 255}));
  image::Premultiply(img->Pixels);
  // For red, 255 * 128 / 255 = 128; the opaque pixel is unchanged because alpha 255 scales
  // nothing.
  EXPECT_EQ(img->Pixels, (std::vector<uint8_t>{128, 0, 0, 128, 10, 200, 255, 255}));

  // The names are unsorted on purpose, and the two-dot name checks that LoadDir keys by IDOf,
  // giving "b.two.dots".
  detail::File files[] = {{"b.two.dots.png", png}, {"a.png", png}};
  ImageMap out;
  ASSERT_FALSE(detail::LoadDir("icons", files, out));
  ASSERT_TRUE(out.contains("b.two.dots"));
  // A red byte of 128 shows that LoadDir asked for premultiplied pixels, unlike the straight
  // decode above.
  EXPECT_EQ(out["a"].Pixels[0], 128);
}

TEST(Assets, IDsDropOnlyTheLastExtension) {
  EXPECT_EQ(IDOf("close.png"), "close");
  EXPECT_EQ(IDOf("folder.open.png"), "folder.open");
  EXPECT_EQ(IDOf("noext"), "noext");
  EXPECT_EQ(IDOf(".png"), "");
}

TEST(Assets, ADamagedPictureFailsTheFolder) {
  auto good = image::testing::EncodePNG(1, 1, {1, 2, 3, 4});
  // Half of a valid file: the signature survives but the chunks are cut.
  std::vector<unsigned char> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<unsigned char> junk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  for (const std::vector<unsigned char>* bad : {&truncated, &junk}) {
    detail::File files[] = {{"good.png", good}, {"bad.png", *bad}};
    ImageMap out;
    Error err = detail::LoadDir("icons", files, out);
    ASSERT_TRUE(err);
    // rfind at position 0 matches only at the start, so this checks the message prefix, with the
    // decoder's "png: " error wrapped after the file name.
    EXPECT_EQ(err.Message().rfind("assets: decode bad.png: png: ", 0), 0u) << err.Message();
  }
  EXPECT_FALSE(image::DecodePNG({}, image::Alpha::Straight));
}

// A PNG chunk: length, type, data, CRC.
void chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
  const uint32_t n = static_cast<uint32_t>(data.size());
  // The length comes first, big-endian, most significant byte first.
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(n >> s));
  std::vector<unsigned char> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  // The CRC covers the type and the data but not the length, as PNG requires.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(crc >> s));
}

// A crafted header whose RGBA buffer size wraps around 32 bits (65537 x 16384 x 4 = 2^32 + 2^16),
// followed by a few real rows: decoding must fail without writing past a buffer sized from the
// wrapped figure.
TEST(Assets, APictureWhoseSizeWrapsThirtyTwoBitsIsRefused) {
  const uint32_t w = 65537, h = 16384;
  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> ihdr;
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<unsigned char>(v >> s));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
  chunk(png, "IHDR", ihdr);
  // Each row is one filter byte plus w * 4 pixel bytes, 262149 in all, so one row alone is far
  // above the 65536 bytes that the wrapped size gives.
  std::vector<unsigned char> rows(3 * (1 + static_cast<size_t>(w) * 4), 0x7F);
  for (size_t r = 0; r < 3; r++) rows[r * (1 + static_cast<size_t>(w) * 4)] = 0;  // filter: none
  // compressBound gives the worst-case size, and the resize below trims the buffer to what
  // compress wrote.
  uLongf packed = compressBound(static_cast<uLong>(rows.size()));
  std::vector<unsigned char> idat(packed);
  ASSERT_EQ(compress(idat.data(), &packed, rows.data(), static_cast<uLong>(rows.size())), Z_OK);
  idat.resize(packed);
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", {});
  auto img = image::DecodePNG(png, image::Alpha::Straight);
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().Message().rfind("png: ", 0), 0u) << img.error().Message();
}

}  // namespace
}  // namespace lumelui::assets
