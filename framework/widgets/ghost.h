// The drag ghost: a small floating label (an icon and the payload's label on a soft card) drawn
// below and right of the pointer while a drag is in flight.
#pragma once

#include <cstdint>

#include "framework/paint/paint.h"
#include "framework/widget/theme.h"
#include "framework/widget/widget.h"

namespace lumelui::widgets {

// The ghost of a drag: a card at (X + 10, Y + 10), as wide as its contents (40 to 320 pixels) and
// one line plus Padding high, with a drop shadow, the icon and the label truncated to fit.
void PaintDragGhost(paint::List* list, const widget::Theme& theme, const widget::Drag& drag);

// The card's width for a payload: 2 x Padding, the icon and a half Padding when there is one, the
// label's width in Font; clamped to 40 .. 320.
std::int64_t GhostWidth(const widget::Theme& theme, const widget::DragPayload& payload);

}  // namespace lumelui::widgets
