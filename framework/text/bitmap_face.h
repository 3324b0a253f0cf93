// The built-in 5x7 bitmap face: the 95 printable ASCII characters, drawn when no system font is
// loaded.
#pragma once

#include <array>
#include <cstdint>

#include "framework/text/face.h"

namespace lumelui::text {

// The glyph table: entry i is the character U+0020 + i. Each of the 5 bytes is one column, left to
// right; bit 0 is the top row and bit 6 the bottom row of the 7-row cell; bit 7 is always clear.
// Capitals and digits use all seven rows (their bottom row sits on the baseline); lower case sits
// on rows 2 to 6, with the descenders of g, j, p, q and y drawn inside the cell.
using BitmapGlyphTable = std::array<std::array<std::uint8_t, 5>, 95>;
const BitmapGlyphTable& BitmapGlyphs();

// The family name of the built-in face.
inline constexpr const char* kBitmapFaceName = "LumelUI built-in 5x7";

}  // namespace lumelui::text
