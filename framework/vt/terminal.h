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

  // The cell at (col, row), or a blank ' ' cell with all other fields zero outside the page.
  Cell At(int col, int row) const;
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
