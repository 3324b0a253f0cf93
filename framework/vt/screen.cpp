#include "framework/vt/screen.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumelui::vt::detail {

namespace {

struct Composition {
  std::int32_t base;
  std::int32_t mark;
  std::int32_t result;
};

// Base letter plus combining mark to one precomposed character. Every pair is Unicode's canonical
// composition except l + U+0335 (short stroke overlay), which gives U+0142.
constexpr Composition kCompositions[] = {
    {'a', 0x300, 0xE0},  {'a', 0x301, 0xE1},  {'a', 0x302, 0xE2},  {'a', 0x303, 0xE3},
    {'a', 0x308, 0xE4},  {'a', 0x30A, 0xE5},  {'e', 0x300, 0xE8},  {'e', 0x301, 0xE9},
    {'e', 0x302, 0xEA},  {'e', 0x308, 0xEB},  {'i', 0x300, 0xEC},  {'i', 0x301, 0xED},
    {'i', 0x302, 0xEE},  {'i', 0x308, 0xEF},  {'o', 0x300, 0xF2},  {'o', 0x301, 0xF3},
    {'o', 0x302, 0xF4},  {'o', 0x303, 0xF5},  {'o', 0x308, 0xF6},  {'u', 0x300, 0xF9},
    {'u', 0x301, 0xFA},  {'u', 0x302, 0xFB},  {'u', 0x308, 0xFC},  {'y', 0x301, 0xFD},
    {'y', 0x308, 0xFF},  {'n', 0x301, 0x144}, {'n', 0x303, 0xF1},  {'c', 0x301, 0x107},
    {'c', 0x327, 0xE7},  {'s', 0x301, 0x15B}, {'z', 0x301, 0x17A}, {'z', 0x307, 0x17C},
    {'l', 0x335, 0x142}, {'A', 0x300, 0xC0},  {'A', 0x301, 0xC1},  {'A', 0x302, 0xC2},
    {'A', 0x308, 0xC4},  {'E', 0x300, 0xC8},  {'E', 0x301, 0xC9},  {'E', 0x302, 0xCA},
    {'E', 0x308, 0xCB},  {'I', 0x301, 0xCD},  {'O', 0x301, 0xD3},  {'O', 0x308, 0xD6},
    {'U', 0x301, 0xDA},  {'U', 0x308, 0xDC},  {'N', 0x301, 0x143}, {'N', 0x303, 0xD1},
    {'C', 0x301, 0x106}, {'C', 0x327, 0xC7},  {'S', 0x301, 0x15A}, {'Z', 0x301, 0x179},
    {'Z', 0x307, 0x17B},
};
static_assert(std::size(kCompositions) == 53);

// Whether c is the blank that erasing with the default background leaves (a space in default
// colours, no attributes, width 0): what a history row reads as past its stored cells. The first
// 16 bytes (rune, colours, attributes) are compared as two words and the width on its own; the
// padding after it is never read.
inline bool defaultBlank(const Cell& c) {
  static_assert(offsetof(Cell, Rune) == 0 && offsetof(Cell, Attr) + sizeof(Attr) == 16 &&
                offsetof(Cell, Width) == 16 && std::endian::native == std::endian::little);
  std::uint64_t lo;
  std::uint64_t hi;
  std::memcpy(&lo, &c, 8);
  std::memcpy(&hi, reinterpret_cast<const char*>(&c) + 8, 8);
  return lo == ' ' && hi == 0 && c.Width == 0;
}

// The same pairs as a table indexed by mark and base letter, so that a combining mark costs one
// load instead of a search through the list (text with many marks spent a tenth of its time there).
constexpr std::int32_t kFirstMark = 0x300;
constexpr std::int32_t kLastMark = 0x335;
constexpr std::int32_t kFirstBase = 'A';
constexpr std::int32_t kLastBase = 'z';
struct CompositionTable {
  std::uint16_t result[kLastMark - kFirstMark + 1][kLastBase - kFirstBase + 1]{};
};
constexpr CompositionTable makeCompositionTable() {
  CompositionTable t;
  for (const auto& c : kCompositions) {
    // Every pair lies inside the table's bounds, or the table does not compile.
    if (c.mark < kFirstMark || c.mark > kLastMark || c.base < kFirstBase || c.base > kLastBase || c.result > 0xFFFF) {
      throw "composition outside the table";
    }
    t.result[c.mark - kFirstMark][c.base - kFirstBase] = static_cast<std::uint16_t>(c.result);
  }
  return t;
}
constexpr CompositionTable kCompositionTable = makeCompositionTable();

}  // namespace

std::int32_t Compose(std::int32_t base, std::int32_t mark) {
  if (mark < kFirstMark || mark > kLastMark || base < kFirstBase || base > kLastBase) return 0;
  return kCompositionTable.result[mark - kFirstMark][base - kFirstBase];
}

Screen::Screen(int c, int r, bool keep) : cols(std::max(c, 1)), rows(std::max(r, 1)), keepHistory(keep) {
  grid_.resize(static_cast<std::size_t>(rows));
  for (auto& g : grid_) g = newRow(cols);
  reset();
}

Screen::GridRow Screen::newRow(int width) {
  return GridRow{std::make_unique_for_overwrite<Cell[]>(static_cast<std::size_t>(width)), width, width};
}

void Screen::wrote(int y, int end) {
  int& extent = grid_[physical(y)].extent;
  extent = std::max(extent, end);
}

void Screen::blanked(int y) {
  if (!(pen.BG == Colour{})) wrote(y, cols);
}

bool Screen::extentsHold() const {
  for (int y = 0; y < rows; y++) {
    const GridRow& g = grid_[physical(y)];
    if (g.extent < 0 || g.extent > cols) return false;
    for (int x = g.extent; x < cols; x++) {
      if (!defaultBlank(g.cells[static_cast<std::size_t>(x)])) return false;
    }
  }
  return true;
}

Cell* Screen::cellAt(int col, int row) {
  if (col < 0 || row < 0 || col >= cols || row >= rows) return nullptr;
  return Row(row) + col;
}

const Cell* Screen::cellAt(int col, int row) const {
  if (col < 0 || row < 0 || col >= cols || row >= rows) return nullptr;
  return Row(row) + col;
}

void Screen::reset() {
  pen = Cell{};
  for (auto& g : grid_) {
    std::fill(g.cells.get(), g.cells.get() + cols, blank());
    g.extent = 0;
  }
  wideWritten_ = false;
  origin_ = 0;
  cursor_ = Cursor{};
  top_ = 0;
  bottom_ = rows - 1;
  resetTabs();
  wrapNext_ = false;
}

void Screen::resetTabs() {
  tabs_.assign(static_cast<std::size_t>(cols), 0);
  for (int c = 8; c < cols; c += 8) tabs_[static_cast<std::size_t>(c)] = 1;
}

void Screen::splitWide(int col, int row) {
  Cell* c = cellAt(col, row);
  if (c == nullptr) return;
  blanked(row);
  if (c->Width == 2) {
    *c = blank();
    if (Cell* right = cellAt(col + 1, row)) *right = blank();
  } else if (c->IsContinuation()) {
    *c = blank();
    if (Cell* left = cellAt(col - 1, row)) *left = blank();
  }
}

void Screen::put(std::int32_t r, bool autowrap) {
  // The width table is read here directly: most text that gets this far is in its range, and a
  // call into RuneWidth costs more than the lookup.
  const int w = (r >= 0xA0 && r < kPlaneWidthsEnd)
                    ? (widths_[static_cast<std::size_t>(r) >> 2] >> ((r & 3) * 2)) & 3
                    : RuneWidth(r);
  if (w == 0) {
    combine(r);
    return;
  }
  if (wrapNext_ && autowrap) wrapLine();
  if (w == 2 && cursor_.Col + 1 >= cols) {
    if (!autowrap) return;
    splitWide(cursor_.Col, cursor_.Row);
    if (Cell* c = cellAt(cursor_.Col, cursor_.Row)) *c = blank();
    blanked(cursor_.Row);
    wrapLine(/*gap=*/true);  // the last column is left blank: the wide character did not fit
  }
  write(r, w);
  if (cursor_.Col + w >= cols) {
    cursor_.Col = cols - 1;
    wrapNext_ = autowrap;
  } else {
    cursor_.Col += w;
  }
}

void Screen::putASCII(const char* p, std::size_t n, bool autowrap) {
  while (n > 0) {
    if (wrapNext_) {
      if (!autowrap) {
        // Every character lands on the last column; only the last one stays.
        write(static_cast<unsigned char>(p[n - 1]), 1);
        wrapNext_ = false;
        return;
      }
      wrapLine();
    }
    const int col = cursor_.Col;
    const std::size_t room = static_cast<std::size_t>(cols - col);
    const std::size_t k = std::min(n, room);
    // A right half without its left half (left behind when insert or delete characters moved
    // cells) inside the run makes one-by-one printing blank the character just printed before
    // it; such runs take the one-by-one path so that both give the same cells.
    // Only a wide character leaves halves of itself in the grid, so a grid that has had none
    // since it was last blanked needs no look at all.
    if (wideWritten_) {
      // A rune of 0 is only ever a right half (printing never stores 0), and the one-by-one path
      // is right whatever it finds.
      bool orphan = false;
      const Cell* row = Row(cursor_.Row) + col;
      for (std::size_t i = 1; i < k; i++) orphan |= row[i].Rune == 0;
      if (orphan) {
        for (std::size_t i = 0; i < n; i++) put(static_cast<unsigned char>(p[i]), autowrap);
        return;
      }
      // Overwriting cells col..col+k-1 in turn only ever leaves half of a wide character at the
      // two ends of the run.
      splitWide(col, cursor_.Row);
      splitWide(col + static_cast<int>(k) - 1, cursor_.Row);
    }
    GridRow& g = grid_[physical(cursor_.Row)];
    g.extent = std::max(g.extent, col + static_cast<int>(k));
    Cell* row = g.cells.get() + col;
    // Each cell is three plain stores of words held in registers: the pen's bytes with the rune
    // in the low half of the first word. (Copying a template cell instead reloads it from memory
    // every time, which measured several times slower.)
    // The words are read straight from the pen and adjusted in registers (rune cleared, width
    // 1): building a modified copy first would make the loads wait on its partial stores.
    static_assert(offsetof(Cell, Rune) == 0 && offsetof(Cell, Width) == 16 && sizeof(Cell) == 20 &&
                  std::endian::native == std::endian::little);
    // Two cells (40 bytes) are five words: the second cell's rune shares a word with the first
    // cell's last four bytes, and its remaining 16 bytes are the pen's bytes 4..19 again.
    std::uint64_t w0;
    std::uint64_t w1;
    std::uint32_t w2;
    std::uint64_t w3;
    std::uint64_t w4;
    std::memcpy(&w0, reinterpret_cast<const char*>(&pen), 8);
    std::memcpy(&w1, reinterpret_cast<const char*>(&pen) + 8, 8);
    std::memcpy(&w2, reinterpret_cast<const char*>(&pen) + 16, 4);
    w0 &= ~std::uint64_t{0xFFFFFFFF};
    w2 = (w2 & ~std::uint32_t{0xFF}) | 1u;
    w3 = (w0 >> 32) | (w1 << 32);                          // pen bytes 4..11
    w4 = (w1 >> 32) | (static_cast<std::uint64_t>(w2) << 32);  // pen bytes 12..19, width 1
    std::size_t i = 0;
#if defined(__SSE2__)
    if (k >= 8) {
      // Four cells are 80 bytes: five 16-byte stores of the pen pattern, with the four runes
      // dropped into the first four at byte offsets 0, 4, 8 and 12 (their upper bytes stay 0).
      alignas(16) unsigned char tpl[80];
      for (int c = 0; c < 4; c++) {
        std::memcpy(tpl + c * 20, &w0, 8);
        std::memcpy(tpl + c * 20 + 8, &w1, 8);
        std::memcpy(tpl + c * 20 + 16, &w2, 4);
      }
      const __m128i t0 = _mm_load_si128(reinterpret_cast<const __m128i*>(tpl));
      const __m128i t1 = _mm_load_si128(reinterpret_cast<const __m128i*>(tpl + 16));
      const __m128i t2 = _mm_load_si128(reinterpret_cast<const __m128i*>(tpl + 32));
      const __m128i t3 = _mm_load_si128(reinterpret_cast<const __m128i*>(tpl + 48));
      const __m128i t4 = _mm_load_si128(reinterpret_cast<const __m128i*>(tpl + 64));
      for (; i + 4 <= k; i += 4) {
        auto* dst = reinterpret_cast<__m128i*>(row + i);
        const auto* src = reinterpret_cast<const unsigned char*>(p + i);
        _mm_storeu_si128(dst, _mm_insert_epi16(t0, src[0], 0));
        _mm_storeu_si128(dst + 1, _mm_insert_epi16(t1, src[1], 2));
        _mm_storeu_si128(dst + 2, _mm_insert_epi16(t2, src[2], 4));
        _mm_storeu_si128(dst + 3, _mm_insert_epi16(t3, src[3], 6));
        _mm_storeu_si128(dst + 4, t4);
      }
    }
#endif
    for (; i + 2 <= k; i += 2) {
      char* dst = reinterpret_cast<char*>(row + i);
      const std::uint64_t first = w0 | static_cast<unsigned char>(p[i]);  // little-endian: rune in the low bytes
      const std::uint64_t mid = w2 | (static_cast<std::uint64_t>(static_cast<unsigned char>(p[i + 1])) << 32);
      std::memcpy(dst, &first, 8);
      std::memcpy(dst + 8, &w1, 8);
      std::memcpy(dst + 16, &mid, 8);
      std::memcpy(dst + 24, &w3, 8);
      std::memcpy(dst + 32, &w4, 8);
    }
    if (i < k) {
      char* dst = reinterpret_cast<char*>(row + i);
      const std::uint64_t first = w0 | static_cast<unsigned char>(p[i]);
      std::memcpy(dst, &first, 8);
      std::memcpy(dst + 8, &w1, 8);
      std::memcpy(dst + 16, &w2, 4);
    }
    p += k;
    n -= k;
    if (k == room) {
      cursor_.Col = cols - 1;
      wrapNext_ = autowrap;
      if (!autowrap && n > 0) {
        row[k - 1].Rune = static_cast<unsigned char>(p[n - 1]);
        return;
      }
    } else {
      cursor_.Col = col + static_cast<int>(k);
    }
  }
}

// Inlined into put, where it runs once for every character outside plain ASCII runs.
[[gnu::always_inline]] inline void Screen::write(std::int32_t r, int width) {
  // The cursor is always inside the grid, so its cell is addressed directly: the bounds checks
  // of cellAt, once per printed character, were a fifth of the cost of printing wide text.
  GridRow& g = grid_[physical(cursor_.Row)];
  Cell* c = g.cells.get() + cursor_.Col;
  if (c->Width == 2 || c->IsContinuation()) splitWide(cursor_.Col, cursor_.Row);
  const bool right = width == 2 && cursor_.Col + 1 < cols;
  g.extent = std::max(g.extent, cursor_.Col + (right ? 2 : 1));
  if (right && (c[1].Width == 2 || c[1].IsContinuation())) splitWide(cursor_.Col + 1, cursor_.Row);
  if (width == 2) wideWritten_ = true;
  // Whole-cell copies from the pen, then single-field stores: never a partial store reloaded
  // as part of a wider one.
  *c = pen;
  c->Rune = r;
  c->Width = static_cast<std::int8_t>(width);
  if (right) {
    c[1] = pen;
    c[1].Rune = 0;
    c[1].Width = 0;
  }
}

void Screen::combine(std::int32_t mark) {
  const int col = wrapNext_ ? cursor_.Col : cursor_.Col - 1;
  Cell* c = cellAt(col, cursor_.Row);
  if (c == nullptr || c->Rune == 0) return;
  if (const std::int32_t composed = Compose(c->Rune, mark)) c->Rune = composed;
}

void Screen::moveTo(int col, int row) {
  row = std::clamp(row, 0, rows - 1);
  col = std::clamp(col, 0, cols - 1);
  if (col > 0 && Row(row)[col].IsContinuation()) col--;
  cursor_.Col = col;
  cursor_.Row = row;
  wrapNext_ = false;
}

void Screen::moveBy(int dx, int dy) {
  // Wide arithmetic: dx and dy come from parameters that may be large.
  const long long col = std::clamp<long long>(static_cast<long long>(cursor_.Col) + dx, 0, cols - 1);
  long long row = static_cast<long long>(cursor_.Row) + dy;
  if (cursor_.Row >= top_) row = std::max<long long>(row, top_);
  if (cursor_.Row <= bottom_) row = std::min<long long>(row, bottom_);
  row = std::clamp<long long>(row, 0, rows - 1);
  int c = static_cast<int>(col);
  const int r = static_cast<int>(row);
  if (c > 0 && Row(r)[c].IsContinuation()) c--;
  cursor_.Col = c;
  cursor_.Row = r;
  wrapNext_ = false;
}

void Screen::lineFeed(bool endWrap) {
  if (endWrap) wrapNext_ = false;
  if (cursor_.Row == bottom_) {
    scrollUp(1);
  } else if (cursor_.Row < rows - 1) {
    cursor_.Row++;
  }
}

void Screen::reverseIndex() {
  if (cursor_.Row == top_) {
    scrollDown(1);
  } else if (cursor_.Row > 0) {
    cursor_.Row--;
  }
}

void Screen::newLine() {
  cursor_.Col = 0;
  lineFeed();
  wrapNext_ = false;
}

void Screen::wrapLine(bool gap) {
  Cell& last = Row(cursor_.Row)[cols - 1];
  last.Attr.bits = static_cast<std::uint16_t>(last.Attr.bits | Attr::Wrapped | (gap ? Attr::WrapGap : 0));
  grid_[physical(cursor_.Row)].extent = cols;
  newLine();
}

void Screen::carriageReturn() {
  cursor_.Col = 0;
  wrapNext_ = false;
}

void Screen::backspace() {
  if (wrapNext_) {
    wrapNext_ = false;
  } else if (cursor_.Col > 0) {
    cursor_.Col--;
  }
}

void Screen::setTabStop() { tabs_[static_cast<std::size_t>(cursor_.Col)] = 1; }
void Screen::clearTabStop() { tabs_[static_cast<std::size_t>(cursor_.Col)] = 0; }
void Screen::clearTabStops() { std::fill(tabs_.begin(), tabs_.end(), 0); }

void Screen::setRegion(int top, int bottom) {
  if (bottom <= top || bottom >= rows) {
    top = 0;
    bottom = rows - 1;
  }
  top_ = std::clamp(top, 0, rows - 1);
  bottom_ = std::clamp(bottom, 0, rows - 1);
  moveTo(0, top_);
}

void Screen::setCursorStyle(CursorShape shape, bool blink) {
  cursor_.Shape = shape;
  cursor_.Blink = blink;
}

void Screen::restoreCursor(const Cursor& saved) {
  cursor_ = saved;
  moveTo(saved.Col, saved.Row);
}

void Screen::tab() {
  for (int c = cursor_.Col + 1; c < cols; c++) {
    if (tabs_[static_cast<std::size_t>(c)]) {
      cursor_.Col = c;
      return;
    }
  }
  cursor_.Col = cols - 1;
}

void Screen::backtab() {
  // Moving left leaves the last column, so a pending wrap no longer applies: left set, the next
  // character would be printed on the following line instead of at the tab stop.
  wrapNext_ = false;
  for (int c = std::min(cursor_.Col, cols) - 1; c > 0; c--) {
    if (tabs_[static_cast<std::size_t>(c)]) {
      cursor_.Col = c;
      return;
    }
  }
  cursor_.Col = 0;
}

const Cell* Screen::blankTemplate() {
  if (blankRow_.size() != static_cast<std::size_t>(cols) || !(blankBG_ == pen.BG)) {
    blankRow_.assign(static_cast<std::size_t>(cols), blank());
    blankBG_ = pen.BG;
  }
  return blankRow_.data();
}

void Screen::blankRow(int y) {
  GridRow& g = grid_[physical(y)];
  const Cell* tpl = blankTemplate();
  // In the default background only the cells before the row's extent need clearing: the rest are
  // such blanks already. A scrolling line of a few characters then clears a few cells, not 80.
  const bool plain = blankBG_ == Colour{};
  const int n = plain ? std::clamp(g.extent, 0, cols) : cols;
  std::memcpy(static_cast<void*>(g.cells.get()), static_cast<const void*>(tpl),
              static_cast<std::size_t>(n) * sizeof(Cell));
  g.extent = plain ? 0 : cols;
}

void Screen::moveRow(int from, int to) {
  std::memmove(static_cast<void*>(Row(to)), static_cast<const void*>(Row(from)),
               static_cast<std::size_t>(cols) * sizeof(Cell));
  grid_[physical(to)].extent = grid_[physical(from)].extent;
}

HistoryRow& Screen::nextSlot() {
  if (ring_.size() < static_cast<std::size_t>(kHistoryLimit)) return ring_.emplace_back();
  // Full: the oldest slot takes the new row.
  HistoryRow& slot = ring_[ringStart_];
  if (++ringStart_ == ring_.size()) ringStart_ = 0;
  dropped_++;
  return slot;
}

namespace {

// The cells of a row up to its last one that is not a default blank (none past `extent` is).
int storedLength(const Cell* row, int width, int extent) {
  int used = std::clamp(extent, 0, width);
  while (used > 0 && defaultBlank(row[used - 1])) used--;
  return used;
}

}  // namespace

// Only the cells before a row's trailing default blanks are kept. Once the history is full every
// scroll writes one slot that was last touched thousands of rows ago; writing a whole row there
// (1600 bytes at 80 columns) for a short line cost more in memory traffic than printing the line.
void Screen::pushRow(int y) {
  GridRow& g = grid_[physical(y)];
  const int used = storedLength(g.cells.get(), cols, g.extent);
  if (used * 2 <= cols) {
    remember(g.cells.get(), cols, used);
    return;
  }
  // A long row hands its block to the ring whole, and the block it displaces (none while the ring
  // is still growing) becomes the grid row, to be blanked: copying the row would cost as much as
  // blanking that block.
  HistoryRow& slot = nextSlot();
  std::swap(slot.buf, g.cells);
  std::swap(slot.capacity, g.capacity);
  slot.used = used;
  slot.width = cols;
  if (g.capacity < cols) g = newRow(cols);
  g.extent = cols;  // unknown until blanked
}

void Screen::remember(const Cell* row, int width, int used) {
  HistoryRow* slot = &nextSlot();
  if (!slot->buf || slot->capacity < used) {
    // Room for the full width at once, so slots stop allocating after one round; an empty row gets
    // it too, so that every stored row has cells to point at.
    slot->buf = std::make_unique_for_overwrite<Cell[]>(static_cast<std::size_t>(width));
    slot->capacity = width;
  }
  if (used > 0) {
    std::memcpy(static_cast<void*>(slot->buf.get()), static_cast<const void*>(row),
                static_cast<std::size_t>(used) * sizeof(Cell));
  }
  slot->used = used;
  slot->width = width;
}

void Screen::clearHistory() {
  dropped_ += ring_.size();
  ring_.clear();
  ring_.shrink_to_fit();
  ringStart_ = 0;
}

void Screen::scrollUp(int n) {
  n = std::clamp(n, 0, bottom_ - top_ + 1);
  if (n == 0) return;
  if (top_ == 0 && bottom_ == rows - 1) {
    // Whole screen: rotate the origin instead of moving rows.
    if (keepHistory) {
      for (int i = 0; i < n; i++) pushRow(i);
    }
    origin_ = (origin_ + n) % rows;
    for (int y = rows - n; y < rows; y++) blankRow(y);
    return;
  }
  for (int y = top_; y + n <= bottom_; y++) moveRow(y + n, y);
  for (int y = bottom_ - n + 1; y <= bottom_; y++) blankRow(y);
}

void Screen::scrollDown(int n) {
  n = std::clamp(n, 0, bottom_ - top_ + 1);
  if (n == 0) return;
  for (int y = bottom_; y - n >= top_; y--) moveRow(y - n, y);
  for (int y = top_; y < top_ + n; y++) blankRow(y);
}

void Screen::fill(int x0, int y0, int x1, int y1) {
  const int ya = std::max(y0, 0);
  const int yb = std::min(y1, rows - 1);
  for (int y = ya; y <= yb; y++) {
    splitWide(x0, y);
    splitWide(x1, y);
    const int xa = std::max(x0, 0);
    const int xb = std::min(x1, cols - 1);
    if (xa > xb) continue;
    Cell* row = Row(y);
    std::fill(row + xa, row + xb + 1, blank());
    blanked(y);
  }
}

void Screen::insertLines(int n) {
  const int r = cursor_.Row;
  if (r < top_ || r > bottom_) return;
  n = std::clamp(n, 0, bottom_ - r + 1);
  if (n == 0) return;
  for (int y = bottom_; y - n >= r; y--) moveRow(y - n, y);
  for (int y = r; y < r + n; y++) blankRow(y);
}

void Screen::deleteLines(int n) {
  const int r = cursor_.Row;
  if (r < top_ || r > bottom_) return;
  n = std::clamp(n, 0, bottom_ - r + 1);
  if (n == 0) return;
  for (int y = r; y + n <= bottom_; y++) moveRow(y + n, y);
  for (int y = bottom_ - n + 1; y <= bottom_; y++) blankRow(y);
}

namespace {

// Takes the wrap marks off a row of `cols` cells; whether it had wrapped.
bool takeWrap(Cell* row, int cols) {
  // The wrap belongs to the row, not to the cell that happens to be last: inserting or deleting
  // characters moves that cell away (or off the row) and puts another one there, and the row
  // still goes on at the start of the next one. The gap mark does not carry over: the cell now
  // last is no blank left by a wide character that did not fit.
  Cell& last = row[cols - 1];
  const bool wrapped = last.Attr.Has(Attr::Wrapped);
  last.Attr.bits = static_cast<std::uint16_t>(last.Attr.bits & ~(Attr::Wrapped | Attr::WrapGap));
  return wrapped;
}

// Puts the wrap mark taken by takeWrap back on the row's last cell.
void putWrap(Cell* row, int cols, bool wrapped) {
  if (wrapped) row[cols - 1].Attr.bits = static_cast<std::uint16_t>(row[cols - 1].Attr.bits | Attr::Wrapped);
}

}  // namespace

void Screen::insertChars(int n) {
  const int col = cursor_.Col;
  n = std::clamp(n, 0, cols - col);
  if (n == 0) return;
  Cell* row = Row(cursor_.Row);
  const bool wrapped = takeWrap(row, cols);
  wrote(cursor_.Row, cols);
  std::memmove(static_cast<void*>(row + col + n), static_cast<const void*>(row + col),
               static_cast<std::size_t>(cols - col - n) * sizeof(Cell));
  fill(col, cursor_.Row, col + n - 1, cursor_.Row);
  putWrap(row, cols, wrapped);
}

void Screen::deleteChars(int n) {
  const int col = cursor_.Col;
  n = std::clamp(n, 0, cols - col);
  if (n == 0) return;
  Cell* row = Row(cursor_.Row);
  const bool wrapped = takeWrap(row, cols);
  wrote(cursor_.Row, cols);
  std::memmove(static_cast<void*>(row + col), static_cast<const void*>(row + col + n),
               static_cast<std::size_t>(cols - col - n) * sizeof(Cell));
  fill(cols - n, cursor_.Row, cols - 1, cursor_.Row);
  putWrap(row, cols, wrapped);
}

void Screen::eraseChars(int n) {
  n = std::clamp(n, 1, cols - cursor_.Col);
  fill(cursor_.Col, cursor_.Row, cursor_.Col + n - 1, cursor_.Row);
}

bool Screen::showsNothing(int y) const {
  const GridRow& g = grid_[physical(y)];
  const Cell* row = g.cells.get();
  const int end = std::clamp(g.extent, 0, cols);  // every cell from the extent on is a default blank
  constexpr std::uint16_t drawnOnBlank = Attr::Underline | Attr::Inverse | Attr::Strike;
  for (int x = 0; x < end; x++) {
    const Cell& c = row[x];
    if (c.Rune != ' ' || !(c.BG == Colour{}) || c.Attr.Has(drawnOnBlank)) return false;
  }
  return true;
}

void Screen::resize(int newCols, int newRows) {
  newCols = std::max(newCols, 1);
  newRows = std::max(newRows, 1);
  if (newCols == cols && newRows == rows) return;
  // A shorter main screen first gives up the blank rows at its bottom, below the cursor, so that
  // what a shell printed above its prompt stays in view; only the rows still needed to keep the
  // cursor on the page leave at the top, into the history. A row below the cursor that shows
  // anything stops the dropping: it goes nowhere but up. The alternate screen keeps no history and
  // always gives up its top rows.
  int shift = 0;
  if (newRows < rows) {
    int dropped = 0;
    if (keepHistory) {
      while (dropped < rows - newRows && rows - 1 - dropped > cursor_.Row && showsNothing(rows - 1 - dropped)) {
        dropped++;
      }
    }
    shift = rows - newRows - dropped;
  }
  if (keepHistory) {
    for (int y = 0; y < shift; y++) remember(Row(y), cols, storedLength(Row(y), cols, grid_[physical(y)].extent));
  }
  std::vector<GridRow> grid(static_cast<std::size_t>(newRows));
  const int keepRows = std::min(newRows, rows);
  const int keepCols = std::min(newCols, cols);
  for (int y = 0; y < newRows; y++) {
    GridRow& g = grid[static_cast<std::size_t>(y)];
    g = newRow(newCols);
    std::fill(g.cells.get(), g.cells.get() + newCols, blank());
    if (y >= keepRows || y + shift >= rows) continue;
    std::memcpy(static_cast<void*>(g.cells.get()), static_cast<const void*>(Row(y + shift)),
                static_cast<std::size_t>(keepCols) * sizeof(Cell));
  }
  grid_ = std::move(grid);
  origin_ = 0;
  cols = newCols;
  rows = newRows;
  top_ = 0;
  bottom_ = rows - 1;
  resetTabs();
  cursor_.Col = std::clamp(cursor_.Col, 0, cols - 1);
  cursor_.Row = std::clamp(cursor_.Row - shift, 0, rows - 1);
  wrapNext_ = false;
}

}  // namespace lumelui::vt::detail
