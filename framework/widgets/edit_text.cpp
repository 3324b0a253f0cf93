#include "framework/widgets/edit_text.h"

#include <algorithm>
#include <vector>

#include "framework/base/utf8.h"

namespace lumelui::widgets::detail {
namespace {

// Bytes of the character at the start of s (at least 1, so an invalid byte is one character).
size_t charSize(std::string_view s) {
  size_t size = 0;
  base::DecodeRune(s, &size);
  return size == 0 ? 1 : size;
}

// Byte offsets of the character boundaries of s: where each character starts, then s.size().
std::vector<size_t> charBounds(std::string_view s) {
  std::vector<size_t> bounds;
  bounds.reserve(s.size() + 1);
  for (size_t at = 0; at < s.size(); at += charSize(s.substr(at))) bounds.push_back(at);
  bounds.push_back(s.size());
  return bounds;
}

int clampIndex(int i, int n) { return std::clamp(i, 0, n); }

// Keeps r in typed text: no C0 control (bar the asked-for newline and tab), DEL, C1 control or
// replacement character.
bool typable(char32_t r, bool keepNewlines, bool keepTabs) {
  if (r == U'\n') return keepNewlines;
  if (r == U'\t') return keepTabs;
  return r >= 0x20 && r != 0x7F && !(r >= 0x80 && r <= 0x9F) && r != base::kReplacementChar;
}

// The first k characters of s whose end lies at bounds[k].
int measurePrefix(const text::Face* face, std::string_view s, const std::vector<size_t>& bounds,
                  size_t k) {
  return text::Width(face, s.substr(0, bounds[k]));
}

}  // namespace

std::pair<int, int> TextCursor::Range(int n) const {
  const int c = clampIndex(Caret, n);
  const int a = clampIndex(Anchor, n);
  return {std::min(c, a), std::max(c, a)};
}

bool TextCursor::Empty(int n) const {
  const auto [lo, hi] = Range(n);
  return lo == hi;
}

void TextCursor::Place(int i, int n) { Caret = Anchor = clampIndex(i, n); }

void TextCursor::Extend(int i, int n) {
  Caret = clampIndex(i, n);
  Anchor = clampIndex(Anchor, n);
}

void TextCursor::SelectAll(int n) {
  Anchor = 0;
  Caret = std::max(n, 0);
}

int CharCount(std::string_view s) { return static_cast<int>(base::RuneCount(s)); }

size_t ByteOffset(std::string_view s, int i) {
  size_t at = 0;
  for (; i > 0 && at < s.size(); --i) at += charSize(s.substr(at));
  return at;
}

std::string_view SliceChars(std::string_view s, int lo, int hi) {
  const size_t from = ByteOffset(s, lo);
  const size_t to = std::max(from, ByteOffset(s, hi));
  return s.substr(from, to - from);
}

std::string SpliceChars(std::string_view s, int lo, int hi, std::string_view inserted) {
  const size_t from = ByteOffset(s, lo);
  const size_t to = std::max(from, ByteOffset(s, hi));
  std::string out;
  out.reserve(s.size() - (to - from) + inserted.size());
  out.append(s.substr(0, from)).append(inserted).append(s.substr(to));
  return out;
}

Deletion DeleteAround(std::string_view s, int caret, int anchor, int direction) {
  const int n = CharCount(s);
  auto [lo, hi] = TextCursor{caret, anchor}.Range(n);
  if (lo == hi) {
    if (direction < 0) lo += direction;
    if (direction > 0) hi += direction;
  }
  if (lo < 0 || hi > n || lo == hi) return {std::string(s), clampIndex(caret, n), false};
  return {SpliceChars(s, lo, hi, {}), lo, true};
}

std::string TypableText(std::string_view s, bool keepNewlines, bool keepTabs) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    size_t size = 0;
    const char32_t r = base::DecodeRune(s, &size);
    if (size == 0) size = 1;
    // An invalid byte decodes as U+FFFD, which is never typable, so it is dropped with it.
    if (typable(r, keepNewlines, keepTabs)) out.append(s.substr(0, size));
    s.remove_prefix(size);
  }
  return out;
}

std::string Displayable(std::string_view s) {
  if (base::ValidUTF8(s)) return std::string(s);
  return base::FromRunes(base::ToRunes(s));
}

int ColumnAt(const text::Face* face, std::string_view s, int x) {
  const std::vector<size_t> bounds = charBounds(s);
  const size_t n = bounds.size() - 1;
  // Prefix widths grow with the prefix, so the first character whose right edge lies beyond x is
  // found by bisection: measuring every prefix in turn would cost the square of a long text.
  size_t lo = 0, hi = n;  // the answer lies in [lo, hi]
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (x < measurePrefix(face, s, bounds, mid + 1)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return static_cast<int>(lo);
}

std::string TruncateEnd(const text::Face* face, std::string_view s, int max) {
  if (!face || face->Measure(s) <= max) return std::string(s);
  // The shortest prefix that is already too wide: text::Truncate of it gives the same result as
  // of s (every longer candidate is wider still), and measures only its candidates.
  const std::vector<size_t> bounds = charBounds(s);
  if (bounds.size() == 1) return "";  // an empty text wider than max: max is negative
  size_t lo = 1, hi = bounds.size() - 1;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (measurePrefix(face, s, bounds, mid) > max) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return text::Truncate(face, s.substr(0, bounds[lo]), max);
}

}  // namespace lumelui::widgets::detail
