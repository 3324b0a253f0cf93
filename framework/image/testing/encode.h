// Pictures made on the spot for tests: PNG and JPEG bytes of given pixels or of one colour, and
// the same bytes with the size in their header replaced (nothing past the header changes), for
// the decoders' size limits.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace lumelui::image::testing {

using Bytes = std::vector<unsigned char>;

// PNG bytes of a w x h straight RGBA picture (rgba holds w * h * 4 bytes).
Bytes EncodePNG(int w, int h, const std::vector<std::uint8_t>& rgba);
// PNG bytes of a w x h picture of one straight RGBA colour.
Bytes SolidPNG(int w, int h, std::array<std::uint8_t, 4> rgba);
// JPEG bytes of a w x h picture of one RGB colour (or, with grey, of grey level r), at quality 95.
Bytes SolidJPEG(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, bool grey = false);

// The PNG with the size in its IHDR chunk replaced, and the chunk's CRC made to match.
Bytes WithPNGSize(Bytes png, std::uint32_t w, std::uint32_t h);
// The JPEG with the size in its frame header (SOF0) replaced.
Bytes WithJPEGSize(Bytes jpeg, std::uint16_t w, std::uint16_t h);

}  // namespace lumelui::image::testing
