// Bounded decoding of PNG (libpng) and JPEG (libjpeg-turbo) pictures into 8-bit RGBA, rows from
// the top, straight or premultiplied by alpha as the caller asks. The size is read from the
// header and checked against a pixel limit before any pixel buffer is allocated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "framework/base/error.h"

namespace lumelui::image {

enum class Format { PNG, JPEG };
enum class Alpha { Straight, Premultiplied };

// What a picture's header says.
struct Info {
  ::lumelui::image::Format Format = Format::PNG;
  int64_t Width = 0, Height = 0;
};

struct Image {
  int64_t Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;  // Width x Height x 4 bytes, R, G, B, A
};

// 2^27 pixels (512 MiB of RGBA): the most a picture may have unless the caller asks for less.
inline constexpr int64_t MaxPixels = 134217728;

inline const Error ErrUnknownFormat = Error::New("image: unknown format");
// A picture whose first bytes say PNG (or JPEG) but whose decoder failed on what follows: cut short
// or corrupt. Wrapped with the decoder's own message, as in "png: Read Error".
inline const Error ErrDamagedPNG = Error::New("image: damaged PNG");
inline const Error ErrDamagedJPEG = Error::New("image: damaged JPEG");
// Wrapped with the decoder's prefix and the size, as in "png: 65537x16384 pixels are too many".
inline const Error ErrTooLarge = Error::New("image: too many pixels");

// The header of a PNG or JPEG picture. From a file, reading starts at the current position, which
// is left anywhere; the file must be seekable.
Result<Info> ReadInfo(std::span<const unsigned char> bytes);
Result<Info> ReadInfo(std::FILE* f);

// The whole picture, PNG or JPEG. A picture of no pixels, or of more than maxPixels (itself at
// most MaxPixels), fails with ErrTooLarge before its pixels are read. Errors of the PNG decoder
// begin with "png: ", of the JPEG decoder with "jpeg: "; those of bytes the decoder could not make
// sense of are ErrDamagedPNG or ErrDamagedJPEG (a file that failed to read, or memory running out,
// is neither). Bytes of another kind are ErrUnknownFormat. From a file as ReadInfo.
Result<Image> Decode(std::span<const unsigned char> bytes, Alpha alpha, int64_t maxPixels = MaxPixels);
Result<Image> Decode(std::FILE* f, Alpha alpha, int64_t maxPixels = MaxPixels);

// PNG only: any other bytes fail with a "png: " error (not ErrDamagedPNG).
Result<Image> DecodePNG(std::span<const unsigned char> bytes, Alpha alpha, int64_t maxPixels = MaxPixels);

// Straight RGBA to premultiplied in place, rounding as a 16-bit multiply does
// (c * 257 * a * 257 / 65535, then the high byte).
void Premultiply(std::span<uint8_t> rgba);

}  // namespace lumelui::image
