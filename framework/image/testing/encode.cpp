/*
 * Makes PNG and JPEG test pictures in memory with libpng's simplified API and libjpeg. It also
 * rewrites the size stored in a PNG's IHDR chunk or a JPEG's SOF0 header, leaving every other byte
 * as it was. Failures are non-fatal gtest checks, so a test carries on with whatever bytes came
 * out.
 */
#include "framework/image/testing/encode.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace lumelui::image::testing {

Bytes EncodePNG(int w, int h, const std::vector<std::uint8_t>& rgba) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // A null buffer makes libpng report only the size needed; the second call fills a buffer that
  // large. A row stride of 0 lets libpng work the stride out from the width and format.
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, rgba.data(), 0, nullptr));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, rgba.data(), 0, nullptr));
  out.resize(size);
  return out;
}

Bytes SolidPNG(int w, int h, std::array<std::uint8_t, 4> rgba) {
  std::vector<std::uint8_t> px;
  for (int i = 0; i < w * h; i++) px.insert(px.end(), rgba.begin(), rgba.end());
  return EncodePNG(w, h, px);
}

Bytes SolidJPEG(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, bool grey) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = grey ? 1 : 3;
  c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // Must come after in_color_space is set, because jpeg_set_defaults reads it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(static_cast<size_t>(w) * 3);
  for (int x = 0; x < w; x++) row[x * 3] = r, row[x * 3 + 1] = g, row[x * 3 + 2] = b;
  // The row is always w * 3 bytes; a grey picture reads only the first w of them, and all are set
  // to r.
  if (grey) std::fill(row.begin(), row.end(), r);
  while (c.next_scanline < c.image_height) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(mem, mem + size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

Bytes WithPNGSize(Bytes png, std::uint32_t w, std::uint32_t h) {
  unsigned char* ihdr = png.data() + 8;  // length, "IHDR", width, height, five bytes, CRC
  // Big-endian, storing the low byte of each shift, so a width of 0x00000280 is written as 00 00
  // 02 80.
  for (int i = 0; i < 4; i++) ihdr[8 + i] = w >> (24 - 8 * i), ihdr[12 + i] = h >> (24 - 8 * i);
  // The CRC covers the 4-byte type and the 13 data bytes (17 in all), and is stored right after
  // them at offset 21.
  const auto crc = static_cast<std::uint32_t>(crc32(0, ihdr + 4, 17));
  for (int i = 0; i < 4; i++) ihdr[21 + i] = crc >> (24 - 8 * i);
  return png;
}

Bytes WithJPEGSize(Bytes jpeg, std::uint16_t w, std::uint16_t h) {
  for (size_t i = 2; i + 8 < jpeg.size(); i++) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      // SOF0 is the marker, two length bytes and a precision byte, then the height and the width,
      // so the loop's bound keeps i + 8 inside the buffer.
      jpeg[i + 5] = h >> 8, jpeg[i + 6] = h & 0xFF, jpeg[i + 7] = w >> 8, jpeg[i + 8] = w & 0xFF;
      return jpeg;
    }
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

}  // namespace lumelui::image::testing
