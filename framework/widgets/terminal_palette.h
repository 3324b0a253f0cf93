// The terminal palette: turns a cell's colours and attributes into the straight RGBA colours the
// terminal view paints it with (the ink of its text and rules, and its background fill, if any).
// The two default colours come from the palette itself; every indexed or direct colour is opaque.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "framework/paint/paint.h"
#include "framework/vt/cell.h"

namespace lumelui::widgets {

struct TerminalPalette {
  paint::RGBA Foreground;  // a cell on the default foreground colour
  paint::RGBA Background;  // a cell on the default background; also the ink under a block caret
  bool Bright = false;     // bold text on one of the eight basic indexed colours is drawn bright

  // Indexed colours from the 256-colour table, direct colours opaque, anything else (the default
  // colour included) the fallback unchanged.
  paint::RGBA Resolve(vt::Colour c, paint::RGBA fallback) const;
  // The colour of the cell's text and rules: brightened, swapped for inverse, transparent when
  // hidden, its alpha times 0.6 when dim.
  paint::RGBA Ink(const vt::Cell& cell) const;
  // The cell's background fill and whether to paint it: a cell on the default background is not
  // painted, so the window's plate shows through; an inverse cell is filled with its foreground.
  std::pair<paint::RGBA, bool> Fill(const vt::Cell& cell) const;
};

namespace detail {

// The 256-colour table: the 16 basic colours, the 6 x 6 x 6 cube and the 24 greys, all opaque.
const std::array<paint::RGBA, 256>& indexedTable();
inline paint::RGBA indexed(std::uint8_t i) { return indexedTable()[i]; }

}  // namespace detail
}  // namespace lumelui::widgets
