// Reader of the colour tables of an OpenType font: the sfnt table directory, head (units per em),
// CPAL palette 0 and COLR version 1. A colour glyph's paint graph is flattened into an ordered list
// of layers, each one glyph outline of the same font under one affine transform in one colour.
//
// Everything here is pure, bounds-checked byte parsing: malformed fonts give an error or no layers,
// never a read outside the bytes, and a paint graph that points back at itself is cut off by a
// depth limit and a per-glyph visit budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/base/error.h"

namespace lumelui::fontface {

// A COLR, head or CPAL table is missing, or the COLR table is not version 1.
inline const Error ErrTableNotPresent = Error::New("fontface: table not present");
// Any structural fault of the font's tables.
inline const Error ErrMalformedTable = Error::New("fontface: malformed font table");

namespace detail {

using bytes = std::span<const std::uint8_t>;

// A big-endian cursor over bytes with a sticky error: after the first read past the end every
// read yields zero and the error stays.
class reader {
 public:
  reader() = default;
  explicit reader(bytes data) : data_(data) {}

  bytes take(std::size_t n);
  std::uint8_t uint8();
  std::uint16_t uint16();
  std::int16_t int16();
  std::uint32_t uint24();
  std::uint32_t uint32();
  double f2dot14();
  double fixed();
  void skip(std::size_t n) { take(n); }
  // A new cursor over the same bytes at offset; an offset outside the bytes gives a cursor that
  // is already in error.
  reader at(std::int64_t offset) const;
  bool ok() const { return !err_; }
  const Error& err() const { return err_; }
  std::size_t pos() const { return pos_; }

 private:
  bytes data_;
  std::size_t pos_ = 0;
  Error err_;
};

struct rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const rgba&) const = default;
};

// A 2x3 affine transform of font units, y up: (x, y) -> (xx*x + xy*y + dx, yx*x + yy*y + dy).
struct affine {
  double xx = 1, yx = 0, xy = 0, yy = 1, dx = 0, dy = 0;
  // This transform composed with m, m applied first.
  affine mul(const affine& m) const;
  bool operator==(const affine&) const = default;
};

affine rotation(double halfTurns);
affine skew(double xHalfTurns, double yHalfTurns);
affine aroundCentre(const affine& m, double cx, double cy);

struct fill {
  rgba colour;
};

struct layer {
  std::uint16_t glyphID = 0;
  affine transform;
  detail::fill fill;
};

double clamp01(double x);

// Table tag -> the table's bytes (views into the file's bytes).
using tables = std::map<std::string, bytes>;

Result<tables> readTables(bytes file);
Result<std::vector<rgba>> parseCPAL(bytes cpal);

// Limits of the flattening.
inline constexpr int kMaxDepth = 64;
inline constexpr std::size_t kMaxLayers = 256;
inline constexpr int kMaxStops = 64;
// Paints visited (walked or reduced to a colour) per glyph; a legitimate glyph needs a few per
// layer, while a graph whose layer lists point back at their parents would otherwise fan out
// exponentially within the depth limit.
inline constexpr int kVisitBudget = 4096;

// A parsed colour font. Only the COLR table's bytes, palette 0 and the base glyph map are kept.
class colrFont {
 public:
  std::vector<std::uint8_t> colr;
  std::vector<rgba> palette;
  std::unordered_map<std::uint16_t, std::uint64_t> baseGlyph;  // glyph id -> root paint offset
  std::uint32_t layerList = 0;
  double upem = 0;

  bool HasGlyph(std::uint16_t gid) const { return baseGlyph.contains(gid); }
  // The flattened layers of a colour glyph, in drawing order; none when it has no entry.
  std::vector<layer> layersFor(std::uint16_t gid, rgba ink) const;
  rgba colourAt(std::uint16_t paletteIndex, double alpha, rgba ink) const;
  // One colour for the paint at offset; budget (when given) is decremented per paint visited.
  bool fillAt(std::int64_t offset, rgba ink, int depth, rgba* out, int* budget = nullptr) const;

  Error readBaseGlyphs();

 private:
  bool solidFill(reader& r, rgba ink, rgba* out) const;
  bool gradientFill(std::int64_t offset, reader& r, int format, rgba ink, rgba* out) const;
  rgba firstSolidBeneath(std::int64_t offset, int format, reader& r, rgba ink, int depth,
                         int* budget) const;
  friend struct paintWalk;
};

Result<colrFont> parseCOLR(bytes file);

}  // namespace detail
}  // namespace lumelui::fontface
