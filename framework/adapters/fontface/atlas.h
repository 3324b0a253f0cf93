// Packing a face's cells into its atlas.
#pragma once

#include <optional>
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

// The largest width and height an atlas grows to.
inline constexpr int kMaxAtlasSide = 4096;

// Where the next glyph goes: (x, y) on the current shelf, whose height (gap row included) is
// shelf. A new shelf starts below it.
struct shelfPen {
  int x = 1;
  int y = 1;
  int shelf = 0;
};

struct packedAtlas {
  text::Atlas atlas;
  std::unordered_map<char32_t, text::Glyph> glyphs;
  shelfPen pen;  // where a glyph added later goes
};

// Shelf-packs the cells in order from (1, 1) with one transparent column and row between glyphs.
// Masks become white with the coverage in alpha; colour cells (B, G, R, A) are stored as R, G, B,
// A. A cell that would reach past the atlas's last row is left out of the glyph table.
packedAtlas layout(std::span<const cell> cells);

// Adds one cell at the pen and returns its glyph with its atlas position. Rows written are marked
// changed in the atlas; when the cell does not fit, the atlas grows first (height doubling, or
// width for a cell wider than it, up to kMaxAtlasSide), which keeps every earlier glyph's pixel
// position. Nothing when the atlas cannot grow any further. A glyph without ink takes no room.
std::optional<text::Glyph> addCell(text::Atlas& atlas, shelfPen& pen, const cell& c);

}  // namespace lumelui::fontface::detail
