/*
 * Builds the built-in bitmap face. The ASCII art in kArt is checked and packed into column bytes
 * at compile time. Each bitmapFace then draws those bytes, enlarged by its scale, into its own
 * RGBA atlas when it is constructed. The atlas is a grid sixteen cells across and six down, and
 * cell i holds character U+0020 + i. The matching glyph records are stored alongside the atlas, so
 * Glyph and Measure only look up values computed at construction. No member changes the atlas or
 * the records after the constructor, so both stay fixed for the face's lifetime.
 */
#include "framework/text/bitmap_face.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "framework/base/utf8.h"

namespace lumelui::text {
namespace {

// The glyphs drawn as seven rows of five columns, top row first; 'X' is ink. Entry i is the
// character U+0020 + i. Turned into the column-byte table at compile time.
constexpr const char* kArt[95][7] = {
    {".....", ".....", ".....", ".....", ".....", ".....", "....."},  // space
    {"..X..", "..X..", "..X..", "..X..", "..X..", ".....", "..X.."},  // !
    {".X.X.", ".X.X.", ".X.X.", ".....", ".....", ".....", "....."},  // double quote
    {".X.X.", ".X.X.", "XXXXX", ".X.X.", "XXXXX", ".X.X.", ".X.X."},  // #
    {"..X..", ".XXXX", "X.X..", ".XXX.", "..X.X", "XXXX.", "..X.."},  // $
    {"XX...", "XX..X", "...X.", "..X..", ".X...", "X..XX", "...XX"},  // %
    {".XX..", "X..X.", "X.X..", ".X...", "X.X.X", "X..X.", ".XX.X"},  // &
    {"..X..", "..X..", ".X...", ".....", ".....", ".....", "....."},  // apostrophe
    {"...X.", "..X..", ".X...", ".X...", ".X...", "..X..", "...X."},  // (
    {".X...", "..X..", "...X.", "...X.", "...X.", "..X..", ".X..."},  // )
    {".....", "..X..", "X.X.X", ".XXX.", "X.X.X", "..X..", "....."},  // *
    {".....", "..X..", "..X..", "XXXXX", "..X..", "..X..", "....."},  // +
    {".....", ".....", ".....", ".....", ".XX..", "..X..", ".X..."},  // ,
    {".....", ".....", ".....", "XXXXX", ".....", ".....", "....."},  // -
    {".....", ".....", ".....", ".....", ".....", ".XX..", ".XX.."},  // .
    {".....", "....X", "...X.", "..X..", ".X...", "X....", "....."},  // /
    {".XXX.", "X...X", "X..XX", "X.X.X", "XX..X", "X...X", ".XXX."},  // 0
    {"..X..", ".XX..", "..X..", "..X..", "..X..", "..X..", ".XXX."},  // 1
    {".XXX.", "X...X", "....X", "...X.", "..X..", ".X...", "XXXXX"},  // 2
    {"XXXXX", "...X.", "..X..", "...X.", "....X", "X...X", ".XXX."},  // 3
    {"...X.", "..XX.", ".X.X.", "X..X.", "XXXXX", "...X.", "...X."},  // 4
    {"XXXXX", "X....", "XXXX.", "....X", "....X", "X...X", ".XXX."},  // 5
    {"..XX.", ".X...", "X....", "XXXX.", "X...X", "X...X", ".XXX."},  // 6
    {"XXXXX", "....X", "...X.", "..X..", ".X...", ".X...", ".X..."},  // 7
    {".XXX.", "X...X", "X...X", ".XXX.", "X...X", "X...X", ".XXX."},  // 8
    {".XXX.", "X...X", "X...X", ".XXXX", "....X", "...X.", ".XX.."},  // 9
    {".....", ".XX..", ".XX..", ".....", ".XX..", ".XX..", "....."},  // :
    {".....", ".XX..", ".XX..", ".....", ".XX..", "..X..", ".X..."},  // ;
    {"...X.", "..X..", ".X...", "X....", ".X...", "..X..", "...X."},  // <
    {".....", ".....", "XXXXX", ".....", "XXXXX", ".....", "....."},  // =
    {".X...", "..X..", "...X.", "....X", "...X.", "..X..", ".X..."},  // >
    {".XXX.", "X...X", "....X", "...X.", "..X..", ".....", "..X.."},  // ?
    {".XXX.", "X...X", "X.XXX", "X.X.X", "X.XXX", "X....", ".XXX."},  // @
    {".XXX.", "X...X", "X...X", "X...X", "XXXXX", "X...X", "X...X"},  // A
    {"XXXX.", "X...X", "X...X", "XXXX.", "X...X", "X...X", "XXXX."},  // B
    {".XXX.", "X...X", "X....", "X....", "X....", "X...X", ".XXX."},  // C
    {"XXX..", "X..X.", "X...X", "X...X", "X...X", "X..X.", "XXX.."},  // D
    {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"},  // E
    {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "X...."},  // F
    {".XXX.", "X...X", "X....", "X.XXX", "X...X", "X...X", ".XXXX"},  // G
    {"X...X", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"},  // H
    {".XXX.", "..X..", "..X..", "..X..", "..X..", "..X..", ".XXX."},  // I
    {"..XXX", "...X.", "...X.", "...X.", "...X.", "X..X.", ".XX.."},  // J
    {"X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X"},  // K
    {"X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"},  // L
    {"X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X"},  // M
    {"X...X", "X...X", "XX..X", "X.X.X", "X..XX", "X...X", "X...X"},  // N
    {".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."},  // O
    {"XXXX.", "X...X", "X...X", "XXXX.", "X....", "X....", "X...."},  // P
    {".XXX.", "X...X", "X...X", "X...X", "X.X.X", "X..X.", ".XX.X"},  // Q
    {"XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X"},  // R
    {".XXXX", "X....", "X....", ".XXX.", "....X", "....X", "XXXX."},  // S
    {"XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "..X.."},  // T
    {"X...X", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."},  // U
    {"X...X", "X...X", "X...X", "X...X", "X...X", ".X.X.", "..X.."},  // V
    {"X...X", "X...X", "X...X", "X.X.X", "X.X.X", "X.X.X", ".X.X."},  // W
    {"X...X", "X...X", ".X.X.", "..X..", ".X.X.", "X...X", "X...X"},  // X
    {"X...X", "X...X", ".X.X.", "..X..", "..X..", "..X..", "..X.."},  // Y
    {"XXXXX", "....X", "...X.", "..X..", ".X...", "X....", "XXXXX"},  // Z
    {".XXX.", ".X...", ".X...", ".X...", ".X...", ".X...", ".XXX."},  // [
    {".....", "X....", ".X...", "..X..", "...X.", "....X", "....."},  // backslash
    {".XXX.", "...X.", "...X.", "...X.", "...X.", "...X.", ".XXX."},  // ]
    {"..X..", ".X.X.", "X...X", ".....", ".....", ".....", "....."},  // ^
    {".....", ".....", ".....", ".....", ".....", ".....", "XXXXX"},  // _
    {".X...", "..X..", "...X.", ".....", ".....", ".....", "....."},  // `
    {".....", ".....", ".XXX.", "....X", ".XXXX", "X...X", ".XXXX"},  // a
    {"X....", "X....", "X.XX.", "XX..X", "X...X", "X...X", "XXXX."},  // b
    {".....", ".....", ".XXX.", "X....", "X....", "X...X", ".XXX."},  // c
    {"....X", "....X", ".XX.X", "X..XX", "X...X", "X...X", ".XXXX"},  // d
    {".....", ".....", ".XXX.", "X...X", "XXXXX", "X....", ".XXX."},  // e
    {"..XX.", ".X..X", ".X...", "XXX..", ".X...", ".X...", ".X..."},  // f
    {".....", ".XXXX", "X...X", "X...X", ".XXXX", "....X", ".XXX."},  // g
    {"X....", "X....", "X.XX.", "XX..X", "X...X", "X...X", "X...X"},  // h
    {"..X..", ".....", ".XX..", "..X..", "..X..", "..X..", ".XXX."},  // i
    {"...X.", ".....", "..XX.", "...X.", "...X.", "X..X.", ".XX.."},  // j
    {"X....", "X....", "X..X.", "X.X..", "XX...", "X.X..", "X..X."},  // k
    {".XX..", "..X..", "..X..", "..X..", "..X..", "..X..", ".XXX."},  // l
    {".....", ".....", "XX.X.", "X.X.X", "X.X.X", "X.X.X", "X.X.X"},  // m
    {".....", ".....", "X.XX.", "XX..X", "X...X", "X...X", "X...X"},  // n
    {".....", ".....", ".XXX.", "X...X", "X...X", "X...X", ".XXX."},  // o
    {".....", "XXXX.", "X...X", "X...X", "XXXX.", "X....", "X...."},  // p
    {".....", ".XXXX", "X...X", "X...X", ".XXXX", "....X", "....X"},  // q
    {".....", ".....", "X.XX.", "XX..X", "X....", "X....", "X...."},  // r
    {".....", ".....", ".XXXX", "X....", ".XXX.", "....X", "XXXX."},  // s
    {".X...", ".X...", "XXXX.", ".X...", ".X...", ".X..X", "..XX."},  // t
    {".....", ".....", "X...X", "X...X", "X...X", "X..XX", ".XX.X"},  // u
    {".....", ".....", "X...X", "X...X", "X...X", ".X.X.", "..X.."},  // v
    {".....", ".....", "X...X", "X...X", "X.X.X", "X.X.X", ".X.X."},  // w
    {".....", ".....", "X...X", ".X.X.", "..X..", ".X.X.", "X...X"},  // x
    {".....", "X...X", "X...X", "X...X", ".XXXX", "....X", ".XXX."},  // y
    {".....", ".....", "XXXXX", "...X.", "..X..", ".X...", "XXXXX"},  // z
    {"...X.", "..X..", "..X..", ".X...", "..X..", "..X..", "...X."},  // {
    {"..X..", "..X..", "..X..", "..X..", "..X..", "..X..", "..X.."},  // |
    {".X...", "..X..", "..X..", "...X.", "..X..", "..X..", ".X..."},  // }
    {".....", ".....", ".X...", "X.X.X", "...X.", ".....", "....."},  // ~
};

// Packs each glyph's art into five column bytes: an 'X' at row r, column c sets bit r of byte c,
// so the top row becomes bit 0 and bit 7 stays clear. For '!' the centre column is inked in rows 0
// to 4 and row 6, which gives 0x1F | 0x40 = 0x5F.
constexpr BitmapGlyphTable columnsFromArt() {
  BitmapGlyphTable table{};
  for (int i = 0; i < 95; ++i) {
    for (int r = 0; r < 7; ++r) {
      const char* row = kArt[i][r];
      for (int c = 0; c < 5; ++c) {
        // The | promotes to unsigned int, so the result is cast back to the byte type of the
        // table.
        if (row[c] == 'X') table[i][c] = static_cast<std::uint8_t>(table[i][c] | (1u << r));
      }
    }
  }
  return table;
}

// Evaluated by the static_assert below, so a row that is not exactly five '.' or 'X' characters
// stops the build instead of producing a wrong glyph.
constexpr bool artWellFormed() {
  for (int i = 0; i < 95; ++i) {
    for (int r = 0; r < 7; ++r) {
      const char* row = kArt[i][r];
      for (int c = 0; c < 5; ++c) {
        if (row[c] != 'X' && row[c] != '.') return false;
      }
      // Reading row[5] stays inside the literal because the loop above has just seen five non-NUL
      // characters; a row longer than five fails here.
      if (row[5] != '\0') return false;
    }
  }
  return true;
}
static_assert(artWellFormed(), "every glyph row is five of '.' and 'X'");

// Computed once at compile time; bitmapFace and BitmapGlyphs both read this one table.
constexpr BitmapGlyphTable kGlyphs = columnsFromArt();

class bitmapFace final : public Face {
 public:
  // A scale below 1 is raised to 1, so every metric and the atlas are at least their scale-1
  // sizes. The atlas is drawn here, before any accessor can run.
  explicit bitmapFace(int scale) : scale_(scale < 1 ? 1 : scale) { build(); }

  // All seven rows of the cell sit above the baseline, so the ascent equals the cell height;
  // descenders are drawn inside the cell.
  int Ascent() const override { return 7 * scale_; }
  const text::Atlas& Atlas() const override { return atlas_; }
  int CapHeight() const override { return 7 * scale_; }
  std::optional<text::Glyph> Glyph(char32_t r) const override {
    // Unsigned subtraction wraps every code point below U+0020 to a value above 94, so the single
    // comparison below rejects both ends: U+001F becomes 0xFFFFFFFF and U+007F becomes 95.
    const std::uint32_t i = static_cast<std::uint32_t>(r) - 32u;
    if (i > 94u) return std::nullopt;
    return glyphs_[i];
  }
  // Nine rows per line: the seven-row cell plus two blank rows between lines.
  int LineHeight() const override { return 9 * scale_; }
  int Measure(std::string_view s) const override {
    // Summed in 64 bits and capped at the largest int, so that a huge text cannot overflow.
    std::int64_t total = 0;
    while (!s.empty()) {
      size_t size = 0;
      const char32_t r = base::DecodeRune(s, &size);
      s.remove_prefix(size);
      // Characters outside U+0020 to U+007E add nothing. Each covered glyph adds 6k: five inked
      // columns and one blank column.
      if (auto g = Glyph(r)) total += g->Advance;
    }
    // The blank column after the last glyph is not part of the text's width.
    if (total > 0) total -= scale_;
    // At scale 2, "AB" sums 12 + 12 = 24, and removing the trailing blank column gives 22. An
    // empty text, or one with no covered characters, stays 0.
    return static_cast<int>(std::min<std::int64_t>(total, std::numeric_limits<int>::max()));
  }
  std::string Name() const override { return kBitmapFaceName; }

 private:
  void build() {
    const int k = scale_;
    // Sixteen cells of 5k across give 80k, and six rows of 7k give 42k. That is room for 96 cells,
    // of which 95 are used, so the last cell stays blank.
    atlas_.Width = 80 * k;
    atlas_.Height = 42 * k;
    // Four bytes per pixel in RGBA order, all zero, so every pixel that is not inked is
    // transparent black.
    atlas_.Pixels.assign(static_cast<size_t>(atlas_.Width) * atlas_.Height * 4, 0);
    for (int i = 0; i < 95; ++i) placeGlyph(i);
  }

  void placeGlyph(int i) {
    const int k = scale_;
    // The cell comes from the index: column i % 16, row i / 16. For 'A', i = 33 gives column 1,
    // row 2, so at scale 2 it sits at (10, 28).
    const int x = (i % 16) * 5 * k;
    const int y = (i / 16) * 7 * k;
    // A BearingY equal to the full height puts the cell's top 7k above the baseline, so its bottom
    // row rests on the baseline. Advance is one column wider than the ink, and Measure removes
    // that 1k gap after the last glyph.
    glyphs_[i] = text::Glyph{.AtlasX = x,
                             .AtlasY = y,
                             .Width = 5 * k,
                             .Height = 7 * k,
                             .BearingX = 0,
                             .BearingY = 7 * k,
                             .Colour = false,
                             .Advance = 6 * k};
    inkGlyph(i, x, y);
  }

  void inkGlyph(int i, int x, int y) {
    const int k = scale_;
    for (int c = 0; c < 5; ++c) {
      for (int r = 0; r < 7; ++r) {
        // Table column c and row r map to the k x k block offset by k*c and k*r from the cell's
        // corner. This reads the bits in the same order that columnsFromArt wrote them.
        if (kGlyphs[i][c] & (1u << r)) inkBlock(x + k * c, y + k * r);
      }
    }
  }

  // Sets the k x k block whose top-left corner is (x, y) to opaque white, skipping pixels outside
  // the atlas.
  void inkBlock(int x, int y) {
    const int k = scale_;
    for (int dy = 0; dy < k; ++dy) {
      for (int dx = 0; dx < k; ++dx) {
        const int px = x + dx, py = y + dy;
        if (px < 0 || py < 0 || px >= atlas_.Width || py >= atlas_.Height) continue;
        const size_t at = (static_cast<size_t>(py) * atlas_.Width + px) * 4;
        atlas_.Pixels[at + 0] = 255;
        atlas_.Pixels[at + 1] = 255;
        atlas_.Pixels[at + 2] = 255;
        atlas_.Pixels[at + 3] = 255;
      }
    }
  }

  // At least 1 after construction; every metric and atlas size is a multiple of it.
  int scale_;
  // Filled once by build and returned by reference from Atlas, so its address and pixel buffer do
  // not change for the face's lifetime.
  text::Atlas atlas_;
  // Indexed by code point minus 0x20, like kGlyphs; placeGlyph sets each entry.
  std::array<text::Glyph, 95> glyphs_{};
};

}  // namespace

// Returns the compile-time table itself rather than a copy; it has static storage, so the
// reference stays valid for the whole program.
const BitmapGlyphTable& BitmapGlyphs() { return kGlyphs; }

// Each call makes a new face with its own atlas, even when the scale is the same.
FacePtr NewBitmapFace(int scale) { return std::make_shared<bitmapFace>(scale); }

}  // namespace lumelui::text
