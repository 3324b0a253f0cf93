/*
 * Builds strokes and a pane from plain paint-list primitives. PaintPolyline turns each segment
 * into a quad from segmentQuad, offset by half the width along the segment's normal. It then fills
 * each interior joint with a diamond so bends show no gap. PaintTabPane draws a shadow and a
 * rounded rectangle over it.
 */
#include "framework/widgets/painters.h"

#include <array>
#include <cmath>

namespace lumelui::widgets {

namespace {

// The quad of the segment a-b, half wide on each side; false for a segment of length 0.
bool segmentQuad(paint::Point a, paint::Point b, float half, std::array<paint::Point, 4>* quad) {
  const float dx = b.X - a.X;
  const float dy = b.Y - a.Y;
  const float dd = dx * dx + dy * dy;
  const float length = dd > 0 ? std::sqrt(dd) : 0;
  // A zero-length segment has no direction, so it is skipped rather than divided by zero.
  if (length == 0) return false;
  // The normal is (-dy, dx) scaled to half. A segment from (0, 0) to (4, 0) with half 1 gives (0,
  // 1), a quad from y -1 to y 1.
  const float nx = -dy / length * half;
  const float ny = dx / length * half;
  *quad = {paint::Point{a.X + nx, a.Y + ny}, paint::Point{b.X + nx, b.Y + ny},
           paint::Point{b.X - nx, b.Y - ny}, paint::Point{a.X - nx, a.Y - ny}};
  return true;
}

}  // namespace

void PaintPolyline(paint::List* list, std::span<const paint::Point> points, float width,
                   paint::RGBA colour) {
  // The negated comparison also rejects a NaN width.
  if (points.size() < 2 || !(width > 0)) return;
  const float half = width * 0.5f;
  std::array<paint::Point, 4> quad;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    if (segmentQuad(points[i], points[i + 1], half, &quad)) list->Polygon(quad, colour);
  }
  // The first and last points get no diamond, so the line ends square at both ends.
  for (std::size_t i = 1; i + 1 < points.size(); ++i) {
    const paint::Point p = points[i];
    const std::array<paint::Point, 4> diamond{paint::Point{p.X - half, p.Y},
                                              paint::Point{p.X, p.Y - half},
                                              paint::Point{p.X + half, p.Y},
                                              paint::Point{p.X, p.Y + half}};
    list->Polygon(diamond, colour);
  }
}

void PaintTabPane(paint::List* list, const backend::Rect& rect, const widget::Theme& theme) {
  list->Shadow(rect, theme.DropShadow, 3, 0, 3, 5);
  list->RoundRect(rect, theme.Content, 3);
}

}  // namespace lumelui::widgets
