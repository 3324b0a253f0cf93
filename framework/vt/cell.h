// One cell of the grid (character, colours, attributes, width) and the cursor record: the plain
// values every other part of the engine stores and the renderer reads from snapshots.
#pragma once

#include <cstdint>
#include <type_traits>

namespace lumelui::vt {

// Kind of a colour: 0 default, 1 palette index, 2 direct RGB.
using ColourKind = std::uint8_t;
inline constexpr ColourKind ColourDefault = 0;
inline constexpr ColourKind ColourIndexed = 1;
inline constexpr ColourKind ColourRGB = 2;

// A cell colour. The all-zero value is the default colour.
struct Colour {
  ColourKind Kind = 0;
  std::uint8_t Index = 0;
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;

  static constexpr Colour Indexed(std::uint8_t i) { return Colour{ColourIndexed, i, 0, 0, 0}; }
  static constexpr Colour RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Colour{ColourRGB, 0, r, g, b};
  }
  friend constexpr bool operator==(const Colour&, const Colour&) = default;
};

// Attribute bits of a cell.
struct Attr {
  std::uint16_t bits = 0;

  static constexpr std::uint16_t Bold = 0x01;
  static constexpr std::uint16_t Dim = 0x02;
  static constexpr std::uint16_t Italic = 0x04;
  static constexpr std::uint16_t Underline = 0x08;
  static constexpr std::uint16_t Blink = 0x10;
  static constexpr std::uint16_t Inverse = 0x20;
  static constexpr std::uint16_t Hidden = 0x40;
  static constexpr std::uint16_t Strike = 0x80;
  // The bits above change how a cell looks; these two record where an automatic wrap left a row
  // and are set only by printing, on the row's last cell: the row goes on at the start of the
  // next one (Wrapped), and the cell is a blank left because the wide character that came next
  // did not fit (WrapGap). Rewriting or erasing the cell clears them.
  static constexpr std::uint16_t Wrapped = 0x100;
  static constexpr std::uint16_t WrapGap = 0x200;
  static constexpr std::uint16_t Rendition = 0xFF;

  constexpr Attr() = default;
  constexpr Attr(std::uint16_t b) : bits(b) {}  // NOLINT: attributes read like plain bit sets
  constexpr operator std::uint16_t() const { return bits; }

  // True when the attribute and `bit` share a set bit.
  constexpr bool Has(std::uint16_t bit) const { return (bits & bit) != 0; }
};

// One character cell (20 bytes, trivially copyable so rows move as blocks).
struct Cell {
  std::int32_t Rune = 0;  // 0 for the right half of a wide character, ' ' for a blank
  Colour FG;
  Colour BG;
  vt::Attr Attr;
  std::int8_t Width = 0;  // 1 narrow, 2 left half of a wide character, 0 blank or right half

  // The right half of a wide character (also true for the all-zero padding cell).
  constexpr bool IsContinuation() const { return Width == 0 && Rune == 0; }
  friend constexpr bool operator==(const Cell&, const Cell&) = default;
};

static_assert(sizeof(Cell) == 20);
static_assert(std::is_trivially_copyable_v<Cell>);

using CursorShape = std::uint8_t;
inline constexpr CursorShape CursorBlock = 0;
inline constexpr CursorShape CursorUnderline = 1;
inline constexpr CursorShape CursorBar = 2;

struct Cursor {
  int Col = 0;
  int Row = 0;
  bool Visible = true;
  CursorShape Shape = CursorBlock;
  bool Blink = true;
  friend constexpr bool operator==(const Cursor&, const Cursor&) = default;
};

// Number of columns a character occupies: 0, 1 or 2.
int RuneWidth(std::int32_t r);

}  // namespace lumelui::vt
