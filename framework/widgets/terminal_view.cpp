/*
 * Paints a terminal page from a vt::Snapshot inside a clip of the bounds, and maps pixel points to
 * cells. The order is a scrim, then search marks, then runs of cells that share a rendition, then
 * the caret and the scrollbar. Paint pulls the snapshot from the source given at construction,
 * while PaintSnapshot takes one directly. Both go through paintPage, which records scrollback,
 * rows and offset so NoteScroll clamps against the page last drawn. Cell size is measured from the
 * face once, in the constructor; textArea, Grid and CellAt derive from it and the fixed margins.
 */
#include "framework/widgets/terminal_view.h"

#include <algorithm>

#include "framework/base/utf8.h"

namespace lumelui::widgets {
namespace {

constexpr int kMarginLeft = 10;
constexpr int kMarginTop = 10;
constexpr int kMarginsAcross = 28;  // 10 left, 18 right (the scrollback bar lives there)
constexpr int kMarginsDown = 20;

// The cell at (col, row), or the blank At gives outside the page; inline, since runs read every
// cell of the page once or twice per frame.
inline vt::Cell cellAt(const vt::Snapshot& s, int col, int row) {
  // Coordinates off the page, or a Cells vector shorter than Rows × Cols, fall back to At, so the
  // direct index is used only when it is in range.
  if (col < 0 || row < 0 || col >= s.Cols || row >= s.Rows) return s.At(col, row);
  const std::size_t i = static_cast<std::size_t>(row) * static_cast<std::size_t>(s.Cols) +
                        static_cast<std::size_t>(col);
  if (i >= s.Cells.size()) return s.At(col, row);
  return s.Cells[i];
}

inline bool sameRendition(const vt::Cell& a, const vt::Cell& b) {
  // Only the rendition bits: the wrap marks on a row's last cell do not change how it looks.
  return a.FG == b.FG && a.BG == b.BG &&
         (a.Attr.bits & vt::Attr::Rendition) == (b.Attr.bits & vt::Attr::Rendition);
}

inline bool isWide(const vt::Cell& c) { return c.Width == 2 || c.IsContinuation(); }

// Unicode White_Space, with the ASCII cases answered without a table look-up.
inline bool isBlank(char32_t r) {
  if (r < 0x80) return r == ' ' || (r >= 0x09 && r <= 0x0D);
  return base::IsSpace(r);
}

inline char32_t runeOf(const vt::Cell& c) {
  return c.Rune <= 0 ? U' ' : static_cast<char32_t>(c.Rune);
}

}  // namespace

Terminal::Terminal(std::string_view id, text::FacePtr face, SnapshotSource snapshot)
    : Base(id, "Terminal", widget::CategoryStandard),
      face_(std::move(face)),
      snapshot_(std::move(snapshot)) {
  DeclareGeometry();
  Declare("OnLumel", form::BoolValue(true));
  // Both sizes are raised to at least 1 so the divisions in Grid and CellAt never divide by zero.
  cellW_ = std::max(text::Width(face_, "M"), 1);
  cellH_ = std::max(text::LineHeight(face_), 1);
}

std::shared_ptr<Terminal> NewTerminal(std::string_view id, text::FacePtr face,
                                      Terminal::SnapshotSource snapshot) {
  return std::make_shared<Terminal>(id, std::move(face), std::move(snapshot));
}

backend::Rect Terminal::textArea() const {
  const backend::Rect b = Bounds();
  // Width and height never drop below one cell, so Grid reports at least 1 × 1 even when the
  // bounds are smaller than the margins.
  return {b.X + kMarginLeft, b.Y + kMarginTop, std::max<std::int64_t>(b.W - kMarginsAcross, cellW_),
          std::max<std::int64_t>(b.H - kMarginsDown, cellH_)};
}

// For example, bounds of 68 × 220 with 10 × 20 cells leave a 40 × 200 area, which is 4 columns and
// 10 rows.
std::pair<int, int> Terminal::Grid() const {
  const backend::Rect a = textArea();
  return {static_cast<int>(std::max<std::int64_t>(a.W / cellW_, 1)),
          static_cast<int>(std::max<std::int64_t>(a.H / cellH_, 1))};
}

// Points left of or above the text area clamp to column or row 0. There is no upper clamp, so a
// point past the right or bottom edge gives a column or row beyond the grid.
std::pair<int, int> Terminal::CellAt(std::int64_t x, std::int64_t y) const {
  const backend::Rect b = Bounds();
  const std::int64_t col = (x - b.X - kMarginLeft) / cellW_;
  const std::int64_t row = (y - b.Y - kMarginTop) / cellH_;
  return {static_cast<int>(std::max<std::int64_t>(col, 0)),
          static_cast<int>(std::max<std::int64_t>(row, 0))};
}

bool Terminal::Handle(const widget::InputEvent&) { return false; }

void Terminal::NoteScroll(int lines) {
  const long long next = static_cast<long long>(scroll_.offset) + lines;
  scroll_.offset = static_cast<int>(std::clamp<long long>(next, 0, scroll_.scrollback));
}

void Terminal::Paint(paint::List* list, const widget::Theme& theme) {
  RememberTheme(theme);
  if (!widget::Visible(*this) || !snapshot_) return;
  // A scrim with zero alpha adds no command; otherwise it is drawn before the clip is pushed.
  if (scrim_.A > 0) list->Rect(Bounds(), scrim_);
  const vt::Snapshot s = snapshot_();
  paintPage(list, theme, s);
}

void Terminal::PaintSnapshot(paint::List* list, const widget::Theme& theme, const vt::Snapshot& s) {
  RememberTheme(theme);
  if (!widget::Visible(*this)) return;
  if (scrim_.A > 0) list->Rect(Bounds(), scrim_);
  paintPage(list, theme, s);
}

void Terminal::paintPage(paint::List* list, const widget::Theme& theme, const vt::Snapshot& s) {
  // Recorded before painting, so a NoteScroll that follows clamps against this snapshot's
  // scrollback.
  scroll_ = {s.Scrollback, s.Rows, s.Offset};
  list->PushClip(Bounds());
  const backend::Rect area = textArea();
  // Marks are drawn before the cells, so a cell's own fill covers any mark beneath it.
  paintMarks(list, s, area);
  const std::int64_t bottom = area.Y + area.H;
  for (int row = 0; row < s.Rows; ++row) {
    const std::int64_t y = area.Y + static_cast<std::int64_t>(row) * cellH_;
    // When the snapshot has more rows than the area fits, the rows that would start below it are
    // skipped.
    if (y >= bottom) break;
    for (int col = 0; col < s.Cols;) {
      // runLength returns at least 1, so the column always advances.
      const int n = runLength(s, col, row);
      paintRun(list, s, col, row, n, area, y);
      col += n;
    }
  }
  paintCaret(list, s, area, theme);
  paintScrollbar(list, theme);
  list->PopClip();
}

// A wide cell or a continuation is a run of its own. Otherwise the run grows while cells share FG,
// BG, rendition bits and selected state, so one fill and one text command cover it. For example,
// plain "ab" followed by a bold "c" gives runs of 2 and 1.
int Terminal::runLength(const vt::Snapshot& s, int col, int row) const {
  const vt::Cell first = cellAt(s, col, row);
  if (isWide(first)) return 1;
  const bool selected = Selected(selected_, col, row);
  int n = 1;
  for (int c = col + 1; c < s.Cols; ++c, ++n) {
    const vt::Cell next = cellAt(s, c, row);
    if (isWide(next) || !sameRendition(next, first) || Selected(selected_, c, row) != selected) {
      break;
    }
  }
  return n;
}

void Terminal::paintRun(paint::List* list, const vt::Snapshot& s, int col, int row, int n,
                        const backend::Rect& area, std::int64_t y) {
  vt::Cell cell = cellAt(s, col, row);
  if (cell.IsContinuation()) return;  // the wide cell to its left painted both columns
  // Selection is shown by flipping Inverse, so a cell that is already inverse shows normally when
  // it is selected.
  if (Selected(selected_, col, row)) cell.Attr.bits ^= vt::Attr::Inverse;
  const bool wide = cell.Width == 2;
  // A wide cell's run length is 1, but its box spans two columns.
  backend::Rect box{area.X + static_cast<std::int64_t>(col) * cellW_, y,
                    static_cast<std::int64_t>(wide ? 2 : n) * cellW_, cellH_};

  // A background rect is added only when Fill reports that the cell needs one.
  if (const auto [fill, painted] = palette_.Fill(cell); painted) list->Rect(box, fill);
  const paint::RGBA ink = palette_.Ink(cell);
  paintRules(list, cell, ink, box);

  // text_ is a member buffer reused for every run.
  text_.clear();
  bool blank = true;
  if (wide) {
    const char32_t r = runeOf(cell);
    // A concealed cell shows nothing: its text ink is transparent, and a colour glyph, drawn in
    // its own colours, must not be drawn at all.
    if (cell.Attr.Has(vt::Attr::Hidden)) return;
    if (paintColourGlyph(list, r, box)) return;
    base::AppendRune(text_, r);
    blank = isBlank(r);
    // Rules were already drawn across both columns; only the text box is re-centred on the glyph.
    box = centreWide(r, box);
  } else {
    for (int c = col; c < col + n; ++c) {
      const char32_t r = runeOf(cellAt(s, c, row));
      if (r < 0x80) {
        text_.push_back(static_cast<char>(r));
      } else {
        base::AppendRune(text_, r);
      }
      if (blank && !isBlank(r)) blank = false;
    }
  }
  // A run of whitespace only adds no text command, since its fill and rules are already drawn.
  if (blank) return;
  list->TextPitch(box, face_, ink, text_, cellW_);
}

void Terminal::paintRules(paint::List* list, const vt::Cell& cell, paint::RGBA ink,
                          const backend::Rect& box) {
  if (box.W <= 0) return;
  // The underline sits 2 pixels above the cell's bottom and the strike at half height; both are
  // one pixel thick and as wide as the box.
  if (cell.Attr.Has(vt::Attr::Underline)) list->Rect({box.X, box.Y + cellH_ - 2, box.W, 1}, ink);
  if (cell.Attr.Has(vt::Attr::Strike)) list->Rect({box.X, box.Y + cellH_ / 2, box.W, 1}, ink);
}

backend::Rect Terminal::centreWide(char32_t r, backend::Rect box) const {
  if (face_ == nullptr) return box;
  // Only a glyph narrower than the box is moved; a wider one keeps the box's left edge.
  if (const std::optional<text::Glyph> g = face_->Glyph(r); g && box.W > g->Width) {
    box.X += (box.W - g->Width) / 2;
  }
  return box;
}

backend::Rect Terminal::emojiBox(const backend::Rect& box) const {
  const std::int64_t ascent = face_ == nullptr ? 0 : face_->Ascent();
  // With no face the ascent is 0, so the square is 0 wide and no image is added.
  const std::int64_t side = std::min({ascent, box.H, box.W});
  return {box.X + (box.W - side) / 2, box.Y + (box.H - side) / 2, side, side};
}

// Returns true whenever the rune has an entry, even when the square comes out empty, so the caller
// then draws no text for it.
bool Terminal::paintColourGlyph(paint::List* list, char32_t r, const backend::Rect& box) {
  if (emoji_ == nullptr) return false;
  key_.clear();
  base::AppendRune(key_, r);
  const std::optional<std::string_view> id = emoji_->Lookup(key_);
  if (!id) return false;
  const backend::Rect square = emojiBox(box);
  if (square.W > 0) list->Image(square, *id, {1, 1, 1, 1});
  return true;
}

void Terminal::paintCaret(paint::List* list, const vt::Snapshot& s, const backend::Rect& area,
                          const widget::Theme& theme) {
  if (!s.Cursor.Visible) return;
  const std::int64_t x = area.X + static_cast<std::int64_t>(s.Cursor.Col) * cellW_;
  const std::int64_t y = area.Y + static_cast<std::int64_t>(s.Cursor.Row) * cellH_;
  // The caret is drawn in the first colour of the theme's contrast pair.
  const paint::RGBA ink = widget::Contrast(theme).first;
  switch (s.Cursor.Shape) {
    case vt::CursorUnderline:
      list->Rect({x, y + cellH_ - 2, cellW_, 2}, ink);
      return;
    case vt::CursorBar:
      list->Rect({x, y, 2, cellH_}, ink);
      return;
    default:
      break;
  }
  // The block: the character under it is drawn again in the plate's colour. A concealed cell
  // stays concealed, and the colour is made opaque: at plate darkness 0 the background's own
  // alpha would leave the character invisible on the caret.
  const backend::Rect box{x, y, cellW_, cellH_};
  list->Rect(box, ink);
  const vt::Cell cell = s.At(s.Cursor.Col, s.Cursor.Row);
  // A cell that is empty, a space or concealed leaves the bare block.
  if (cell.Rune == 0 || cell.Rune == ' ' || cell.Attr.Has(vt::Attr::Hidden)) return;
  paint::RGBA under = palette_.Background;
  under.A = 1;
  text_.clear();
  base::AppendRune(text_, static_cast<char32_t>(cell.Rune));
  list->TextPitch(box, face_, under, text_, cellW_);
}

}  // namespace lumelui::widgets
