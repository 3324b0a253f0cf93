// Packing a face's cells into its atlas.
#pragma once

#include <span>
#include <unordered_map>
#include <vector>

#include "framework/adapters/fontface/cell.h"
#include "framework/text/face.h"

namespace lumelui::fontface::detail {

struct atlasDims {
  int width = 0;
  int height = 0;
  int rowHeight = 0;
};

// Width: the smallest of 256 ... 4096 whose square, cut into rows, holds twice the glyphs' total
// width; height: what the rows need plus two, as a power of two from 64 to 4096.
atlasDims atlasSize(std::span<const cell> cells);

struct packedAtlas {
  text::Atlas atlas;
  std::unordered_map<char32_t, text::Glyph> glyphs;
};

// Shelf-packs the cells in order from (1, 1) with one transparent column and row between glyphs.
// Masks become white with the coverage in alpha; colour cells (B, G, R, A) are stored as R, G, B,
// A. A cell that would reach past the atlas's last row is left out of the glyph table.
packedAtlas layout(std::span<const cell> cells);

}  // namespace lumelui::fontface::detail
