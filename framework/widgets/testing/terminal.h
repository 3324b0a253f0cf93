// Fixtures for the terminal view's tests: a page built from strings with attribute overrides, and
// a face of round cell metrics, so that expected display-list listings stay short and readable.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/utf8.h"
#include "framework/text/face.h"
#include "framework/vt/terminal.h"

namespace lumelui::widgets::testing {

// A page of cols x rows blank cells (space, default colours, width 0, as the emulator blanks).
class Page {
 public:
  Page(int cols, int rows) {
    s_.Cols = cols;
    s_.Rows = rows;
    s_.Cells.assign(static_cast<std::size_t>(cols) * rows, vt::Cell{' ', {}, {}, {}, 0});
    s_.Cursor.Visible = false;
  }
  // Writes text from column col of row as the emulator prints it: a wide character takes two
  // cells, the second a continuation (rune 0, width 0).
  Page& Text(int row, std::string_view text, int col = 0) {
    for (char32_t r : base::ToRunes(text)) {
      const int w = vt::RuneWidth(static_cast<std::int32_t>(r)) == 2 ? 2 : 1;
      if (col + w > s_.Cols) break;
      cell(col, row) =
          vt::Cell{static_cast<std::int32_t>(r), {}, {}, {}, static_cast<std::int8_t>(w)};
      if (w == 2) cell(col + 1, row) = vt::Cell{0, {}, {}, {}, 0};
      col += w;
    }
    return *this;
  }
  // Sets the colours and attributes of n cells from (col, row), runes kept.
  Page& Style(int row, int col, int n, vt::Colour fg, vt::Colour bg, std::uint16_t attr = 0) {
    for (int c = col; c < col + n; ++c) {
      cell(c, row).FG = fg;
      cell(c, row).BG = bg;
      cell(c, row).Attr = vt::Attr(attr);
    }
    return *this;
  }
  Page& Cursor(int col, int row, vt::CursorShape shape = vt::CursorBlock, bool visible = true) {
    s_.Cursor = vt::Cursor{col, row, visible, shape, true};
    return *this;
  }
  Page& Scroll(int scrollback, int offset) {
    s_.Scrollback = scrollback;
    s_.Offset = offset;
    return *this;
  }
  vt::Cell& cell(int col, int row) {
    return s_.Cells[static_cast<std::size_t>(row) * s_.Cols + col];
  }
  const vt::Snapshot& Snapshot() const { return s_; }

 private:
  vt::Snapshot s_;
};

// A face of 10 x 20 cells, ascent 16, named "cells". Every character has a glyph 8 pixels wide,
// wide (East Asian) ones 14, except the characters listed as missing.
class CellFace : public text::Face {
 public:
  explicit CellFace(std::u32string missing = U"", int ascent = 16)
      : missing_(std::move(missing)), ascent_(ascent) {}
  int Ascent() const override { return ascent_; }
  const text::Atlas& Atlas() const override { return atlas_; }
  int CapHeight() const override { return 12; }
  std::optional<text::Glyph> Glyph(char32_t r) const override {
    if (missing_.find(r) != std::u32string::npos) return std::nullopt;
    const bool wide = vt::RuneWidth(static_cast<std::int32_t>(r)) == 2;
    return text::Glyph{0, 0, wide ? 14 : 8, 14, 1, 14, false, wide ? 20 : 10};
  }
  int LineHeight() const override { return 20; }
  int Measure(std::string_view s) const override {
    return 10 * static_cast<int>(base::RuneCount(s));
  }
  std::string Name() const override { return "cells"; }

 private:
  std::u32string missing_;
  int ascent_;
  text::Atlas atlas_;
};

}  // namespace lumelui::widgets::testing
