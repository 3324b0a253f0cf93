// The rim of the window's plate: the renderer's lit edge in the classic look, or four thin
// coloured lines in the legacy look.
#pragma once

#include "framework/backend/backend.h"
#include "framework/paint/paint.h"
#include "framework/widget/theme.h"

namespace lumelui::widgets {

// The rim over r: in the "legacy" look four one-pixel rectangles (left, top, right, bottom in the
// Rim colours; later lines win at the corners), each skipped only when it has no area itself, so
// a flat r still gets its top and bottom lines; in any other look one "edge-glow" operation in
// EdgeGlow, nothing for an empty r.
void PaintEdge(paint::List* list, const widget::Theme& theme, const backend::Rect& r);

}  // namespace lumelui::widgets
