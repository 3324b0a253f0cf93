/*
 * Provides text helpers that work for any face: width and line-height lookups that return 0 for a
 * null face, truncation with an ellipsis at the end or in the middle, vertical centring,
 * family-name comparison, and the row-version bookkeeping of Atlas. The truncation functions first
 * split the text into character boundaries and cut only there. They then try ever shorter
 * candidates, measuring each with the face, until one fits.
 */
#include "framework/text/face.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/utf8.h"

namespace lumelui::text {
namespace {

constexpr std::string_view kEllipsis = "...";

// Byte offsets of the character boundaries of s: bounds[i] is where character i starts and
// bounds.back() == s.size(). Invalid bytes are one character each, kept as they are.
std::vector<size_t> characterBounds(std::string_view s) {
  std::vector<size_t> bounds;
  bounds.reserve(s.size() + 1);
  size_t at = 0;
  while (at < s.size()) {
    bounds.push_back(at);
    size_t size = 0;
    base::DecodeRune(s.substr(at), &size);
    // A zero size would stall the loop, so at least one byte is always consumed.
    at += size == 0 ? 1 : size;
  }
  bounds.push_back(s.size());
  return bounds;
}

bool fits(const Face* face, const std::string& candidate, int max) {
  return face->Measure(candidate) <= max;
}

}  // namespace

// Returns the half-open row range [top, bottom) that covers every row stamped after version v, or
// {0, 0} when nothing is newer. For RowVersions {1, 3, 2, 1} and v = 1, top stops at 1 and bottom
// at 3.
std::pair<int, int> Atlas::ChangedSince(std::uint64_t v) const {
  if (v >= Version) return {0, 0};
  const int rows = std::min(Height, static_cast<int>(RowVersions.size()));
  int top = 0;
  while (top < rows && RowVersions[static_cast<size_t>(top)] <= v) ++top;
  if (top == rows) return {0, 0};
  int bottom = rows;
  while (RowVersions[static_cast<size_t>(bottom - 1)] <= v) --bottom;
  return {top, bottom};
}

void Atlas::MarkChanged(int top, int bottom) {
  ++Version;
  // Keeps one entry per row and resizes when Height changes. New rows start at 0, so they count as
  // unchanged for any v.
  if (RowVersions.size() != static_cast<size_t>(std::max(Height, 0))) {
    RowVersions.resize(static_cast<size_t>(std::max(Height, 0)), 0);
  }
  top = std::max(top, 0);
  bottom = std::min(bottom, Height);
  // The version is bumped even when the clamped range is empty, but then no row carries the new
  // version and ChangedSince reports nothing.
  for (int y = top; y < bottom; ++y) RowVersions[static_cast<size_t>(y)] = Version;
}

int Width(const Face* face, std::string_view s) { return face ? face->Measure(s) : 0; }

int LineHeight(const Face* face) { return face ? face->LineHeight() : 0; }

std::string Truncate(const Face* face, std::string_view s, int max) {
  // With no face, or with text that already fits, the text comes back unchanged.
  if (!face || face->Measure(s) <= max) return std::string(s);
  const std::vector<size_t> bounds = characterBounds(s);
  const size_t n = bounds.size() - 1;
  std::string candidate;
  // Tries k = n - 1 characters down to 0, each followed by the ellipsis. At k = 0 the candidate is
  // the ellipsis alone, and if even that is too wide the result is empty.
  for (size_t k = n; k-- > 0;) {
    candidate.assign(s.substr(0, bounds[k]));
    candidate.append(kEllipsis);
    if (fits(face, candidate, max)) return candidate;
  }
  return "";
}

std::string TruncateMiddle(const Face* face, std::string_view s, int max) {
  if (!face || face->Measure(s) <= max) return std::string(s);
  const std::vector<size_t> bounds = characterBounds(s);
  const size_t n = bounds.size() - 1;
  std::string candidate;

  // Keep the last path segment: shorten what comes before its slash.
  if (const size_t slash = s.rfind('/'); slash != std::string_view::npos) {
    std::string suffix(kEllipsis);
    suffix.append(s.substr(slash));
    size_t before = 0;  // characters before the slash
    while (bounds[before] < slash) ++before;
    // Starts with the whole head before the slash, then drops one character each time. Every
    // candidate ends in the ellipsis, the slash and the final segment.
    for (size_t k = before + 1; k-- > 0;) {
      candidate.assign(s.substr(0, bounds[k]));
      candidate.append(suffix);
      if (fits(face, candidate, max)) return candidate;
    }
  }

  // Keep the head and the tail, the tail taking the odd character.
  for (size_t keep = n > 0 ? n - 1 : 0; keep >= 1; --keep) {
    const size_t head = keep / 2;
    const size_t tail = keep - head;
    candidate.assign(s.substr(0, bounds[head]));
    candidate.append(kEllipsis);
    candidate.append(s.substr(bounds[n - tail]));
    if (fits(face, candidate, max)) return candidate;
  }
  return "";
}

int CentreY(const Face* face, int h) {
  if (!face) return 0;
  const int cap = face->CapHeight();
  // Gives the top of the line box that centres the capitals in h, because the cap top lies Ascent
  // - CapHeight below the box top. With cap = ascent = 7 and h = 20, (20 - 7) / 2 = 6. A negative
  // result is clamped to 0.
  const int y = (h - cap) / 2 + cap - face->Ascent();
  return y < 0 ? 0 : y;
}

bool SameFamily(std::string_view a, std::string_view b) {
  // Returns the next byte that is not a space, lower-cased with std::tolower, or -1 at the end.
  // Spaces and case are therefore ignored, so "Noto Sans" matches "notosans".
  auto next = [](std::string_view s, std::size_t& i) {
    while (i < s.size() && s[i] == ' ') ++i;
    return i < s.size() ? std::tolower(static_cast<unsigned char>(s[i++])) : -1;
  };
  std::size_t i = 0, j = 0;
  for (;;) {
    const int x = next(a, i), y = next(b, j);
    if (x != y) return false;
    // x equals y here, so both strings ended at the same point.
    if (x < 0) return true;
  }
}

}  // namespace lumelui::text
