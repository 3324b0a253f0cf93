#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "framework/vt/cell.h"
#include "framework/vt/screen.h"

namespace lumelui::vt {

namespace {

struct Range {
  std::int32_t lo;
  std::int32_t hi;
};

#include "framework/vt/width_tables.inc"

bool inTable(const Range* begin, const Range* end, std::int32_t r) {
  // First range whose high end is at or above r.
  const Range* it = std::lower_bound(begin, end, r, [](const Range& g, std::int32_t v) { return g.hi < v; });
  return it != end && it->lo <= r;
}

int searchWidth(std::int32_t r) {
  if (inTable(std::begin(kZeroWidthRanges), std::end(kZeroWidthRanges), r)) return 0;
  if (r >= 0x1100 && inTable(std::begin(kWideRanges), std::end(kWideRanges), r)) return 2;
  return 1;
}

// Widths of planes 0 and 1, two bits per code point: nearly all printed text and emoji lie there,
// and one load is much cheaper than two binary searches. Built by the compiler from the range
// tables, so no process spends time on it (filling it at run time by searching for each code
// point took some 17 million instructions at the first screen).
constexpr std::int32_t kTableEnd = detail::kPlaneWidthsEnd;
struct PlaneTable {
  std::array<std::uint8_t, kTableEnd / 4> packed{};

  constexpr void set(std::int32_t r, int w) {
    std::uint8_t& b = packed[static_cast<std::size_t>(r) >> 2];
    const int shift = (r & 3) * 2;
    b = static_cast<std::uint8_t>((b & ~(3 << shift)) | (w << shift));
  }
  // The ranges' code points below the table's end get width w.
  template <std::size_t N>
  constexpr void mark(const Range (&ranges)[N], std::int32_t from, int w) {
    for (const Range& g : ranges) {
      for (std::int32_t r = std::max(g.lo, from); r <= g.hi && r < kTableEnd; r++) set(r, w);
    }
  }
  int at(std::int32_t r) const { return (packed[static_cast<std::size_t>(r) >> 2] >> ((r & 3) * 2)) & 3; }
};

// As searchWidth decides: width 1 unless wide (from U+1100 on), zero width before either.
// Code points below U+00AD are 1 here; RuneWidth answers for the controls among them.
constexpr PlaneTable makePlaneTable() {
  PlaneTable t;
  t.packed.fill(0x55);  // width 1 in all four fields
  t.mark(kWideRanges, 0x1100, 2);
  t.mark(kZeroWidthRanges, 0xAD, 0);
  return t;
}

constexpr PlaneTable kPlaneTable = makePlaneTable();

const PlaneTable& bmpWidths() { return kPlaneTable; }

}  // namespace

namespace detail {
const std::uint8_t* PlaneWidths() { return bmpWidths().packed.data(); }
}  // namespace detail

int RuneWidth(std::int32_t r) {
  if (r < 0x20) return 0;
  if (r < 0x7F) return 1;
  if (r <= 0x9F) return 0;
  if (r < 0xAD) return 1;
  if (r < kTableEnd) return bmpWidths().at(r);
  if (r <= 0x3FFFD) return (r & 0xFFFF) >= 0xFFFE ? 1 : 2;  // planes 2 and 3 are wide throughout
  return searchWidth(r);
}

namespace detail {
// The width by the range tables alone, for checking the plane table against them.
int RuneWidthBySearch(std::int32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return 0;
  if (r < 0xAD) return 1;
  return searchWidth(r);
}
}  // namespace detail

namespace detail {

// Exposed for tests: the generated tables as (low, high) pairs.
int ZeroWidthRangeCount() { return static_cast<int>(std::size(kZeroWidthRanges)); }
int WideRangeCount() { return static_cast<int>(std::size(kWideRanges)); }
std::pair<std::int32_t, std::int32_t> ZeroWidthRange(int i) { return {kZeroWidthRanges[i].lo, kZeroWidthRanges[i].hi}; }
std::pair<std::int32_t, std::int32_t> WideRange(int i) { return {kWideRanges[i].lo, kWideRanges[i].hi}; }

}  // namespace detail

}  // namespace lumelui::vt
