/*
 * Paints the rim as four one-pixel rectangles when the theme's look is legacy, and as a single
 * edge-glow operation otherwise.
 */
#include "framework/widgets/edge.h"

namespace lumelui::widgets {

namespace {

void paintLegacyRim(paint::List* list, const widget::Theme& theme, const backend::Rect& r) {
  list->Rect({r.X, r.Y, 1, r.H}, theme.RimLeft);
  list->Rect({r.X, r.Y, r.W, 1}, theme.RimTop);
  list->Rect({r.X + r.W - 1, r.Y, 1, r.H}, theme.RimRight);
  // With H 0 the bottom line lands at Y - 1, one row above r.
  list->Rect({r.X, r.Y + r.H - 1, r.W, 1}, theme.RimBottom);
}

}  // namespace

void PaintEdge(paint::List* list, const widget::Theme& theme, const backend::Rect& r) {
  if (theme.Look == widget::LookLegacy) {
    paintLegacyRim(list, theme, r);
    return;
  }
  list->EdgeGlow(r, theme.EdgeGlow);
}

}  // namespace lumelui::widgets
