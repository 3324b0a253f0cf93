// Small painters of the toolkit: a thick polyline as polygons (the find strip's close cross) and a
// raised content pane (a drop shadow under a rounded rectangle).
#pragma once

#include <span>

#include "framework/backend/backend.h"
#include "framework/paint/paint.h"
#include "framework/widget/theme.h"

namespace lumelui::widgets {

// One quad per segment of non-zero length (width wide, centred on the segment), in order, then
// one diamond per interior point as the joint; no end caps. Nothing for fewer than 2 points or a
// width not above 0.
void PaintPolyline(paint::List* list, std::span<const paint::Point> points, float width,
                   paint::RGBA colour);

// A DropShadow shadow of rect (radius 3, 3 pixels down, 5 layers) under a Content rounded
// rectangle of radius 3; nothing for an empty rect.
void PaintTabPane(paint::List* list, const backend::Rect& rect, const widget::Theme& theme);

}  // namespace lumelui::widgets
