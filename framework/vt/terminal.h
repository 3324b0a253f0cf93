// The terminal emulator as the rest of the program sees it: bytes in (Write, from the session's
// parser thread), snapshots, status, keys and pastes out (from the frame loop's thread), all
// behind one mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.h"
#include "framework/vt/cell.h"
#include "framework/vt/mode.h"

namespace lumelui::vt {

struct KeyPress;

// The cheap per-frame summary of the terminal.
struct Status {
  std::uint64_t Revision = 0;
  int Offset = 0;       // rows the view is scrolled back into the history
  vt::Cursor Cursor;    // the current screen's cursor record as stored
  std::string Title;
  std::uint64_t Bell = 0;
  bool Visible = false;  // record visible, cursor-shown mode on, and Offset 0
};

// The page to paint.
struct Snapshot {
  int Cols = 0;
  int Rows = 0;
  std::vector<Cell> Cells;  // Rows x Cols, row by row
  vt::Cursor Cursor;        // Visible replaced by the computed visibility
  std::string Title;
  int Scrollback = 0;  // history rows of the current screen
  int Offset = 0;
  std::uint64_t Bell = 0;
  std::uint64_t Revision = 0;
  // Rows the history dropped from its top over the screen's life (as TextLines::Dropped): history
  // row i is row Dropped + i of everything the screen ever kept.
  std::uint64_t Dropped = 0;

  // The cell at (col, row), or a blank ' ' cell with all other fields zero outside the page.
  Cell At(int col, int row) const;
};

// The current screen's text as the user reads it, for searching: its rows (history, oldest
// first, then the screen) joined into logical lines where an automatic wrap continued a row on the
// next one. Each character counts once: the right half of a wide character adds nothing, and
// neither does the blank a wide character left at a row's end when it did not fit. Trailing blanks
// of a logical line are cut. Columns in a line are characters; Cells maps them back to cells.
struct TextLines {
  // How one row of the buffer contributes to its line.
  struct Row {
    int Line = 0;   // the logical line the row belongs to
    int Start = 0;  // where its characters begin in that line
    int Count = 0;  // how many characters it gives
    // Index in Cols of Count + 1 cell columns: where each of its characters begins, then where the
    // last one ends. -1 when character k is the single cell in column k (no wide character).
    int Map = -1;
  };
  // A stretch of cells on one row: its index in Rows, its first column and its width in cells.
  struct Span {
    int Row = 0;
    int Col = 0;
    int Width = 0;
    bool operator==(const Span&) const = default;
  };

  std::vector<std::string> Lines;
  std::vector<Row> Rows;          // one per buffer row, history first
  std::vector<int> FirstRow;      // per line, its first row
  std::vector<int> Cols;
  // Rows the history dropped from its top before Rows[0] over the screen's life: row i is row
  // Dropped + i of everything the screen ever kept, a number that stays with a row as it scrolls.
  std::uint64_t Dropped = 0;

  // The cells that characters [col, col + width) of line `line` occupy, one span per row in
  // order; empty when the line does not exist or the characters are outside it.
  std::vector<Span> Cells(int line, int col, int width) const;
  // The same spans appended to *out (no allocation once *out has room): for mapping many matches.
  void AppendCells(int line, int col, int width, std::vector<Span>* out) const;
  // One line per row, character k in column k: the mapping of text read one character per cell.
  static TextLines FromRows(std::vector<std::string> rows);
};

namespace detail {
class Engine;
}

// The emulator: main and alternate screens, parser, modes, saved cursor, title, bell counter
// and pending replies, all behind one mutex.
class Terminal {
 public:
  Terminal(int cols, int rows);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Feeds the child's output through the parser; always consumes every byte.
  Result<std::size_t> Write(std::string_view bytes);
  void Resize(int cols, int rows);
  vt::Status Status() const;
  vt::Snapshot Snapshot() const;
  // History rows (oldest first) then screen rows, one character per cell, trailing blanks cut.
  std::vector<std::string> Buffer() const;
  // The same rows as logical lines, with the way back to their cells (see TextLines).
  TextLines Text() const;
  // Pending device replies; leaves none pending.
  std::string Replies();
  bool ScrollBy(int lines);
  bool ScrollToBottom();
  bool Mode(vt::Mode mode) const;
  vt::Modes Modes() const;
  // The bytes for one key press (empty when it produces none), by the current modes.
  std::string Encode(const KeyPress& key) const;
  // Pasted text filtered of controls, bracketed when the child asked for it.
  std::string Paste(std::string_view text) const;

  // Checks the engine's internal invariants (cursor inside the grid, sane scroll region and tab
  // list, bounded history, parser buffers within their limits). Empty when all hold, else a
  // description of the first broken one. For tests and the fuzzer.
  std::string CheckInvariants() const;

 private:
  mutable std::mutex mu_;
  std::atomic<std::uint64_t> revision_{0};
  std::unique_ptr<detail::Engine> e_;
};

// A new terminal of at least 1 x 1 cells.
std::shared_ptr<Terminal> New(int cols, int rows);

}  // namespace lumelui::vt
