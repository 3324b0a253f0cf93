/*
 * Keeps the anchor and head of a drag and, after every change, derives start and end in reading
 * order so Contains and Text compare against a fixed first and last cell. Begin is the only call
 * that makes the selection active; Extend moves the head and End stops following the pointer.
 */
#include "framework/widgets/terminal_selection.h"

#include <algorithm>

#include "framework/base/utf8.h"

namespace lumelui::widgets {

// Runs after each change of anchor or head; when the two are equal, start and end are both that
// cell.
void TerminalSelection::order() {
  start_ = head_.Before(anchor_) ? head_ : anchor_;
  end_ = head_.Before(anchor_) ? anchor_ : head_;
}

void TerminalSelection::Begin(int col, int row) {
  anchor_ = head_ = {col, row};
  active_ = live_ = true;
  order();
}

void TerminalSelection::Extend(int col, int row) {
  head_ = {col, row};
  order();
}

void TerminalSelection::Clear() { active_ = live_ = false; }

// Head is compared with anchor at release, so a drag that wanders off and comes back to its first
// cell is dropped just like a plain click.
void TerminalSelection::End() {
  live_ = false;
  if (head_ == anchor_) active_ = false;
}

namespace detail {

void appendRowText(std::string& out, const vt::Snapshot& s, int row, int from, int to) {
  for (int col = from; col <= to; ++col) {
    const vt::Cell c = s.At(col, row);
    if (c.IsContinuation()) continue;
    base::AppendRune(out, c.Rune == 0 ? U' ' : static_cast<char32_t>(c.Rune));
  }
}

}  // namespace detail

std::string TerminalSelection::Text(const vt::Snapshot& s) const {
  std::string out;
  if (!active_) return out;
  // Rows are clamped to the page, so a selection starting below it makes the loop empty and
  // returns "".
  const int first = std::max(start_.Row, 0);
  const int last = std::min(end_.Row, s.Rows - 1);
  for (int row = first; row <= last; ++row) {
    // The newline goes before every row except the selection's first, so the result never ends
    // with one.
    if (row != start_.Row) out += '\n';
    const int from = row == start_.Row ? std::max(start_.Col, 0) : 0;
    const int to = row == end_.Row ? std::min(end_.Col, s.Cols - 1) : s.Cols - 1;
    // Trimming stops at lineStart, so earlier lines and their newlines are never touched; a row of
    // blanks becomes an empty line.
    const std::size_t lineStart = out.size();
    detail::appendRowText(out, s, row, from, to);
    while (out.size() > lineStart && out.back() == ' ') out.pop_back();
  }
  return out;
}

}  // namespace lumelui::widgets
