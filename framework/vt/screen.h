// The cells: one screen's grid, its cursor, margins and tab stops, and the history rows that
// scrolled off its top, with the operations that keep them consistent. Used under the terminal's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "framework/vt/cell.h"

namespace lumelui::vt::detail {

inline constexpr int kHistoryLimit = 5000;

// A row that scrolled off the top. `width` is the row's full width; cells past `used` up to it
// read as default blanks (space, default colours, no attributes, width 0), and such blanks at the
// end of a row are not stored.
struct HistoryRow {
  std::unique_ptr<Cell[]> buf;  // room for at least `used` cells, which are the row's first
  int used = 0;
  int width = 0;
  int capacity = 0;

  const Cell* data() const { return buf.get(); }
  std::size_t size() const { return static_cast<std::size_t>(used); }

  // Cell x of the row as it was stored (x below width).
  Cell at(int x) const {
    if (x >= 0 && x < used) return buf[static_cast<std::size_t>(x)];
    return Cell{' ', Colour{}, Colour{}, Attr{}, 0};
  }
};
static_assert(sizeof(HistoryRow) <= 32);

// The generated width tables, for tests.
int ZeroWidthRangeCount();
int WideRangeCount();
std::pair<std::int32_t, std::int32_t> ZeroWidthRange(int i);
std::pair<std::int32_t, std::int32_t> WideRange(int i);
int RuneWidthBySearch(std::int32_t r);

// Widths of every character below kPlaneWidthsEnd, two bits each (character r in bits
// (r & 3) * 2 of byte r >> 2). Right for r from 0xA0 up; below that RuneWidth decides.
inline constexpr std::int32_t kPlaneWidthsEnd = 0x20000;
const std::uint8_t* PlaneWidths();

// The precomposed character for (base, mark), or 0 when the pair does not compose.
std::int32_t Compose(std::int32_t base, std::int32_t mark);

// One grid of cells with its cursor, pen, deferred wrap, scroll region, tab stops and history.
// Not locked: the terminal's mutex guards it. Every operation skips cells outside the grid.
//
// Each row has its own block of cells, addressed through a rotating origin, so a full-screen scroll
// moves no cells. History rows sit in a ring whose slots are reused once it is full. A row that
// scrolls off the top is stored without its trailing blanks: a short one is copied into the oldest
// slot, a long one hands its block to the ring and takes the block it displaces; either way the
// grid row's block is then blanked to become the new bottom row.
class Screen {
 public:
  Screen(int cols, int rows, bool keepHistory);

  int cols = 1;
  int rows = 1;
  Cell pen;
  int offset = 0;
  bool keepHistory = false;

  // The cursor, the deferred wrap, the scroll region and the tab stops are changed only through
  // the operations below, which keep them inside the grid and consistent with each other.
  const Cursor& cursor() const { return cursor_; }
  bool wrapPending() const { return wrapNext_; }
  int top() const { return top_; }
  int bottom() const { return bottom_; }
  const std::vector<std::uint8_t>& tabStops() const { return tabs_; }

  Cell* Row(int y) { return grid_[physical(y)].cells.get(); }
  const Cell* Row(int y) const { return grid_[physical(y)].cells.get(); }
  Cell* cellAt(int col, int row);
  const Cell* cellAt(int col, int row) const;

  void reset();
  void resetTabs();
  void put(std::int32_t r, bool autowrap);
  // Prints a run of bytes 0x20..0x7E (each one narrow character): the same as put for each.
  void putASCII(const char* p, std::size_t n, bool autowrap);
  void write(std::int32_t r, int width);
  void combine(std::int32_t mark);
  void moveTo(int col, int row);
  void moveBy(int dx, int dy);
  // Moves down a row, scrolling at the bottom of the region; with endWrap a pending wrap is
  // dropped as well (a line feed does that, an index does not).
  void lineFeed(bool endWrap = false);
  void reverseIndex();
  void newLine();
  void carriageReturn();
  void backspace();
  void tab();
  void backtab();
  void setTabStop();
  void clearTabStop();
  void clearTabStops();
  // Sets the scroll region to rows top..bottom (0-based); an empty or out-of-range region is the
  // whole screen. The cursor goes to column 0 of the region's top row.
  void setRegion(int top, int bottom);
  void setCursorStyle(CursorShape shape, bool blink);
  // Puts back a saved cursor record, moved inside the grid as it is now.
  void restoreCursor(const Cursor& saved);
  void scrollUp(int n);
  void scrollDown(int n);
  void fill(int x0, int y0, int x1, int y1);
  void eraseAll() { fill(0, 0, cols - 1, rows - 1); }
  void clearRow(int y) { fill(0, y, cols - 1, y); }
  void insertLines(int n);
  void deleteLines(int n);
  void insertChars(int n);
  void deleteChars(int n);
  void eraseChars(int n);
  void resize(int cols, int rows);

  int historySize() const { return static_cast<int>(ring_.size()); }
  // History row i, 0 the oldest.
  const HistoryRow& historyRow(int i) const {
    return ring_[(ringStart_ + static_cast<std::size_t>(i)) % ring_.size()];
  }
  void clearHistory();
  // History rows dropped from the top since the screen was made (the oldest row of a full history
  // giving way, or the history cleared): history row i is row dropped() + i of all the rows the
  // screen ever kept, a number that stays with the row while it moves up.
  std::uint64_t dropped() const { return dropped_; }

  Cell blank() const { return Cell{' ', Colour{}, pen.BG, Attr{}, 0}; }

  // Whether every row's cells past its recorded extent are default blanks, as printing and
  // scrolling into the history rely on. For the invariant check.
  bool extentsHold() const;

 private:
  std::size_t physical(int y) const {
    int p = origin_ + y;
    if (p >= rows) p -= rows;
    return static_cast<std::size_t>(p);
  }

  // One grid row's storage: room for at least `capacity` cells, of which the first `cols` are
  // the row. Every cell from `extent` on is a default blank (what erasing with the default
  // background leaves); cells before it may be anything. Writers raise it, blanking lowers it.
  struct GridRow {
    std::unique_ptr<Cell[]> cells;
    int capacity = 0;
    int extent = 0;
  };
  static GridRow newRow(int width);
  void splitWide(int col, int row);
  void blankRow(int y);
  HistoryRow& nextSlot();
  // Copies the first `used` cells of a row of `width` cells into the history (the rest are default
  // blanks).
  void remember(const Cell* row, int width, int used);
  // Records that cells of row y before `end` may no longer be default blanks.
  void wrote(int y, int end);
  // Records that blanks in the pen's background were written into row y.
  void blanked(int y);
  // Stores grid row y in the history; row y is left to be blanked.
  void pushRow(int y);
  void moveRow(int from, int to);
  // An automatic wrap: marks the cursor row's last cell as going on at the next row (gap: it is a
  // blank left because a wide character did not fit), then moves to the next row's start.
  void wrapLine(bool gap = false);
  // Whether row y shows nothing: spaces on the default background, without an attribute that
  // draws on a blank (underline, inverse, strike).
  bool showsNothing(int y) const;

  // A row of blanks for the background in blankBG_, copied over rows being cleared.
  const Cell* blankTemplate();

  Cursor cursor_;
  bool wrapNext_ = false;
  int top_ = 0;
  int bottom_ = 0;
  std::vector<std::uint8_t> tabs_;

  std::vector<GridRow> grid_;
  int origin_ = 0;
  std::vector<Cell> blankRow_;
  Colour blankBG_;
  // A wide character was written since the grid was last blanked whole. While false the grid
  // holds no cell of width 2 and no right half, so printing needs no wide-character repair.
  bool wideWritten_ = false;
  const std::uint8_t* widths_ = PlaneWidths();
  std::vector<HistoryRow> ring_;
  std::size_t ringStart_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace lumelui::vt::detail
