// The terminal view: on every paint it takes a fresh snapshot of the page the emulator presents
// (the live screen or a page of scrollback) and draws it as a grid of fixed-size cells: search
// marks, then runs of cells (a fill only where the background is not the default, so the plate
// shows through, then underline and strike rules, then one text operation per run at the cell
// pitch), the caret and the scrollback bar. Keys and pointer input reach the emulator through
// TerminalInput, not through the view's own Handle.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/find/find.h"
#include "framework/paint/paint.h"
#include "framework/text/face.h"
#include "framework/vt/terminal.h"
#include "framework/widget/widget.h"
#include "framework/widgets/cursored.h"
#include "framework/widgets/terminal_glyphs.h"
#include "framework/widgets/terminal_palette.h"
#include "framework/widgets/terminal_scrollbar.h"
#include "framework/widgets/terminal_selection.h"

namespace lumelui::widgets {

// Marked cells on one row: a search match, or its part on one row when it goes on past a wrap.
// Row counts from the first row the emulator's history ever kept (vt::TextLines::Dropped plus the
// row's index), so a mark stays on its text while the history drops rows from its top.
struct TerminalMark {
  std::int64_t Row = 0;
  int Col = 0;
  int Width = 0;
  bool Current = false;  // part of the current match: drawn stronger
  bool operator==(const TerminalMark&) const = default;
};

// What a view marks when the marks are many (every match of a search over the whole history): the
// results, and the marks of any run of rows, asked at each paint for the rows the page shows.
class TerminalMarker {
 public:
  virtual ~TerminalMarker() = default;
  virtual const find::Results& MarkedResults() const = 0;
  // The marks on rows [first, first + count), rows counted as TerminalMark::Row, in order.
  virtual std::vector<TerminalMark> MarksIn(std::int64_t first, int count) const = 0;
};

class Terminal : public widget::Base, public Cursored {
 public:
  // The page to paint; called once per paint (the session's Snapshot).
  using SnapshotSource = std::function<vt::Snapshot()>;

  // Type "Terminal", category "Standard"; the geometry properties and "OnLumel" = true. Cells are
  // face->Measure("M") wide and face->LineHeight() high, each at least 1.
  Terminal(std::string_view id, text::FacePtr face, SnapshotSource snapshot);

  // The grid the text area holds: (columns, rows), each at least 1.
  std::pair<int, int> Grid() const;
  // The cell under a surface point, each coordinate at least 0 and not bounded above.
  std::pair<int, int> CellAt(std::int64_t x, std::int64_t y) const;
  // The scroll offset of the page painted last (lines above the live screen), as moved by the
  // scrolls noted since.
  int ScrollRow() const { return scroll_.offset; }
  // (cell width, cell height).
  std::pair<int, int> CellSize() const { return {cellW_, cellH_}; }
  const text::FacePtr& Face() const { return face_; }

  void SetPalette(const TerminalPalette& p) { palette_ = p; }
  const TerminalPalette& Palette() const { return palette_; }
  // The colour-glyph cache for wide cells (not owned; null draws them as text).
  void SetEmoji(TerminalEmoji* e) { emoji_ = e; }
  // The selection to show (not owned; null shows none).
  void SetSelection(const TerminalSelection* s) { selected_ = s; }
  // The search results whose matches are marked, each match on the row of its Line (an index into
  // the history then the screen) from cell Col for Width cells.
  void SetMatches(find::Results r);
  // The marked results: the marker's when there is one.
  const find::Results& Matches() const { return marker_ ? marker_->MarkedResults() : matches_; }
  // Marks given by cells instead (and the results they came from, for Matches).
  void SetMarks(std::vector<TerminalMark> marks, find::Results r = {});
  // Marks asked of m (not owned; null for none) for the page at every paint, so that they cost
  // the rows shown, not every match; replaces marks given before.
  void SetMarker(const TerminalMarker* m);
  // The marks given, or with a marker those of the page painted last.
  const std::vector<TerminalMark>& Marks() const { return marks_; }
  // A colour laid over the whole bounds before anything else when its alpha is above zero.
  void SetScrim(paint::RGBA c) { scrim_ = c; }

  // The view takes no input through the widget tree: always false.
  bool Handle(const widget::InputEvent& ev) override;
  // Takes one snapshot from the source and paints it (nothing when invisible or sourceless).
  void Paint(paint::List* list, const widget::Theme& theme) override;
  // Paints the given snapshot as Paint paints the one it takes.
  void PaintSnapshot(paint::List* list, const widget::Theme& theme, const vt::Snapshot& s);

  // --- The scrollback bar, in the metrics of the page painted last.
  ScrollMetrics Metrics() const;
  // A press on the bar's track: (offset in lines to scroll to, true); else (current, false).
  std::pair<int, bool> PressScrollbar(const widget::InputEvent& ev);
  // While the thumb is held: (offset under the pointer, true); else (current, false).
  std::pair<int, bool> DragScrollbar(const widget::InputEvent& ev);
  // Ends a drag; whether the thumb was held.
  bool ReleaseScrollbar();
  bool ScrollbarHeld() const { return bar_.Dragging(); }
  // "vertical-scroll" over the bar's track while there is scrollback; nothing elsewhere.
  std::optional<backend::Cursor> CursorAt(std::int64_t x, std::int64_t y) override;

  // Records that the emulator's view moved by `lines` (towards older lines when positive) since
  // the last paint, so that a second scroll request before the next paint starts from there.
  void NoteScroll(int lines);
  // Records that the emulator's view returned to the live screen.
  void NoteScrollToBottom() { scroll_.offset = 0; }

 private:
  struct scrollState {
    int scrollback = 0;  // scrollback lines of the snapshot
    int rows = 0;        // rows of the page
    int offset = 0;      // lines the view was scrolled above the live screen
  };

  // The text area: the bounds less 10 pixels left, top and bottom and 18 right, at least a cell.
  backend::Rect textArea() const;
  void paintPage(paint::List* list, const widget::Theme& theme, const vt::Snapshot& s);
  int runLength(const vt::Snapshot& s, int col, int row) const;
  void paintRun(paint::List* list, const vt::Snapshot& s, int col, int row, int n,
                const backend::Rect& area, std::int64_t y);
  void paintRules(paint::List* list, const vt::Cell& cell, paint::RGBA ink,
                  const backend::Rect& box);
  bool paintColourGlyph(paint::List* list, char32_t r, const backend::Rect& box);
  backend::Rect emojiBox(const backend::Rect& box) const;
  backend::Rect centreWide(char32_t r, backend::Rect box) const;
  void paintCaret(paint::List* list, const vt::Snapshot& s, const backend::Rect& area,
                  const widget::Theme& theme);
  void paintMarks(paint::List* list, const vt::Snapshot& s, const backend::Rect& area);
  void paintScrollbar(paint::List* list, const widget::Theme& theme);
  int lineFor(std::int64_t position) const;

  text::FacePtr face_;
  SnapshotSource snapshot_;
  TerminalEmoji* emoji_ = nullptr;
  const TerminalSelection* selected_ = nullptr;
  TerminalPalette palette_;
  paint::RGBA scrim_;
  int cellW_ = 1;
  int cellH_ = 1;
  Scrollbar bar_;
  scrollState scroll_;
  find::Results matches_;
  const TerminalMarker* marker_ = nullptr;
  std::vector<TerminalMark> marks_;
  bool marksByLine_ = false;  // marks_ rows are buffer indexes (SetMatches), not counted from the first row ever kept
  std::string text_;  // a run's text, reused from run to run
  std::string key_;   // a wide cell's character, the colour-glyph cache's key
};

// A new view (the shell window adds it to its window as "terminal").
std::shared_ptr<Terminal> NewTerminal(std::string_view id, text::FacePtr face,
                                      Terminal::SnapshotSource snapshot);

}  // namespace lumelui::widgets
