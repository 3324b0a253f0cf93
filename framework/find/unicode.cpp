// Character classes for the find engine, from generated Unicode 17.0 tables.
#include <algorithm>
#include <cstdint>

#include "framework/find/internal.h"

namespace lumelui::find::detail {
namespace {

struct RuneRange {
  char32_t lo;
  char32_t hi;
};

// A one-to-one case mapping; kLowerPairs must be sorted by from for the binary search in ToLower.
struct RunePair {
  char32_t from;
  char32_t to;
};

#include "framework/find/unicode_tables.inc"

}  // namespace

char32_t ToLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  const auto* end = std::end(kLowerPairs);
  // Binary search for the first pair whose from is not below r; only an exact match maps, so
  // unlisted characters come back unchanged.
  const auto* it = std::lower_bound(std::begin(kLowerPairs), end, r,
                                    [](const RunePair& p, char32_t v) { return p.from < v; });
  return (it != end && it->from == r) ? it->to : r;
}

bool IsWordRune(char32_t r) {
  if (r < 0x80) {
    return r == '_' || (r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  }
  const auto* end = std::end(kWordRanges);
  // Finds the first range starting above r, so only the range before it can contain r; kWordRanges
  // must be sorted by lo.
  const auto* it = std::upper_bound(std::begin(kWordRanges), end, r,
                                    [](char32_t v, const RuneRange& g) { return v < g.lo; });
  return it != std::begin(kWordRanges) && r <= (it - 1)->hi;
}

}  // namespace lumelui::find::detail
