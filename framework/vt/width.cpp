#include <algorithm>
#include <cstdint>
#include <iterator>

#include "framework/vt/cell.h"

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

}  // namespace

int RuneWidth(std::int32_t r) {
  if (r < 0x20) return 0;
  if (r < 0x7F) return 1;
  if (r <= 0x9F) return 0;
  if (r < 0xAD) return 1;
  if (inTable(std::begin(kZeroWidthRanges), std::end(kZeroWidthRanges), r)) return 0;
  if (r >= 0x1100 && inTable(std::begin(kWideRanges), std::end(kWideRanges), r)) return 2;
  return 1;
}

namespace detail {

// Exposed for tests: the generated tables as (low, high) pairs.
int ZeroWidthRangeCount() { return static_cast<int>(std::size(kZeroWidthRanges)); }
int WideRangeCount() { return static_cast<int>(std::size(kWideRanges)); }
std::pair<std::int32_t, std::int32_t> ZeroWidthRange(int i) { return {kZeroWidthRanges[i].lo, kZeroWidthRanges[i].hi}; }
std::pair<std::int32_t, std::int32_t> WideRange(int i) { return {kWideRanges[i].lo, kWideRanges[i].hi}; }

}  // namespace detail

}  // namespace lumelui::vt
