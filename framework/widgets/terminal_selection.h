// The terminal selection: a stretch of cells of the page shown, in reading order, from where a
// drag began (the anchor) to where it is now (the head). The view paints it as inverse video and
// the shell copies its text. Its cells are screen cells, not text: when output scrolls, the
// selection stays on the same cells.
#pragma once

#include <string>

#include "framework/vt/terminal.h"

namespace lumelui::widgets {

// A cell of the page shown, counted from the top-left cell (0, 0).
struct TerminalCell {
  int Col = 0;
  int Row = 0;

  // Whether this cell comes before o in reading order.
  constexpr bool Before(TerminalCell o) const {
    return Row < o.Row || (Row == o.Row && Col < o.Col);
  }
  friend constexpr bool operator==(TerminalCell, TerminalCell) = default;
};

// What decides how a selection is painted; the shell compares it between frames.
struct TerminalSelectionState {
  TerminalCell Anchor;
  TerminalCell Head;
  bool Active = false;
  friend constexpr bool operator==(const TerminalSelectionState&,
                                   const TerminalSelectionState&) = default;
};

// The selection record. Its owner (the shell window) hands its address to the view and to the
// input adapter, so it can be neither copied nor moved: an owner holding it by value becomes
// unmovable too, and the two pointers cannot be left dangling by a move.
class TerminalSelection {
 public:
  TerminalSelection() = default;
  TerminalSelection(const TerminalSelection&) = delete;
  TerminalSelection& operator=(const TerminalSelection&) = delete;

  // Anchor and head at the cell; active and following the pointer.
  void Begin(int col, int row);
  // Moves the head.
  void Extend(int col, int row);
  // No selection.
  void Clear();
  // Stops following the pointer; a selection whose head is its anchor (a click) is dropped.
  void End();
  // A selection exists and follows the pointer.
  bool Dragging() const { return active_ && live_; }
  bool Active() const { return active_; }
  TerminalSelectionState State() const { return {anchor_, head_, active_}; }

  // Whether the cell lies from start to end in reading order, both included.
  bool Contains(int col, int row) const {
    if (!active_) return false;
    const TerminalCell c{col, row};
    return !c.Before(start_) && !end_.Before(c);
  }

  // The text of the selected cells of the snapshot: one line per row, joined by "\n", each with
  // its trailing spaces removed; a wide character counted once; cut at the page's edges. "" when
  // nothing is selected.
  std::string Text(const vt::Snapshot& s) const;

 private:
  void order();

  TerminalCell anchor_;
  TerminalCell head_;
  TerminalCell start_;  // anchor and head in reading order
  TerminalCell end_;
  bool active_ = false;
  bool live_ = false;
};

// Contains for a selection that may be absent.
inline bool Selected(const TerminalSelection* s, int col, int row) {
  return s != nullptr && s->Contains(col, row);
}

namespace detail {
// The runes of row `row` from column `from` to `to`, both included, as UTF-8: continuation cells
// skipped, rune 0 as a space.
void appendRowText(std::string& out, const vt::Snapshot& s, int row, int from, int to);
}  // namespace detail

}  // namespace lumelui::widgets
