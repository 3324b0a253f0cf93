// A rasterised glyph before it is packed into a face's atlas.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/text/face.h"

namespace lumelui::fontface::detail {

struct cell {
  char32_t rune = 0;
  bool colour = false;  // the pixels are colour
  text::Glyph glyph;    // size, bearings and advance; atlas position not yet
  // A mask: Width x Height coverage bytes, rows from the top. Colour: Width x Height x 4 bytes
  // B, G, R, A, straight alpha. Empty for a glyph without ink.
  std::vector<std::uint8_t> pixels;
};

}  // namespace lumelui::fontface::detail
