/*
 * Paints the floating card that follows the pointer during a drag. PaintDragGhost places a
 * rectangle offset from the drag position and sizes it with GhostWidth. It draws a shadow and a
 * translucent rounded card, then paintGhostFace lays the optional icon and the label left to right
 * inside it. GhostWidth and paintGhostFace share the same padding and icon arithmetic, so the
 * label's room matches the width computed for it.
 */
#include "framework/widgets/ghost.h"

#include <algorithm>

#include "framework/text/face.h"

namespace lumelui::widgets {

namespace {

constexpr std::int64_t kGhostOffset = 10;  // below and right of the pointer
constexpr std::int64_t kGhostMinW = 40;
constexpr std::int64_t kGhostMaxW = 320;
constexpr int kGhostRadius = 3;
constexpr float kGhostAlpha = 0.85f;

// The icon's side: the line height, at least 12.
std::int64_t iconSize(const widget::Theme& theme) {
  // The floor of 12 keeps the icon visible when the theme has no face and the line height is 0;
  // the no-face test draws a 12-pixel icon in a 6-pixel card.
  return std::max<std::int64_t>(text::LineHeight(theme.Font), 12);
}

void paintGhostFace(paint::List* list, const widget::Theme& theme,
                    const widget::DragPayload& payload, const backend::Rect& g) {
  const std::int64_t i = iconSize(theme);
  std::int64_t x = g.X + theme.Padding;
  if (!payload.Icon.empty()) {
    // The icon is centred vertically: with g.H 22 and i 16 it sits at g.Y + 3.
    list->Image({x, g.Y + (g.H - i) / 2, i, i}, payload.Icon, widget::OpaqueWhite);
    x += i + theme.Padding / 2;
  }
  if (!payload.Label.empty()) {
    // The room is what is left before the right padding. A 320-wide card at X 0 with Padding 6 and
    // no icon leaves 320 - 6 - 6 = 308.
    const auto room = static_cast<int>(g.X + g.W - x - theme.Padding);
    const std::string label = text::Truncate(theme.Font, payload.Label, room);
    list->TextFace({x, g.Y + text::CentreY(theme.Font, static_cast<int>(g.H)), 0, 0}, theme.Font,
                   theme.Text, label);
  }
}

}  // namespace

std::int64_t GhostWidth(const widget::Theme& theme, const widget::DragPayload& payload) {
  std::int64_t w = 2 * std::int64_t{theme.Padding};
  if (!payload.Icon.empty()) w += iconSize(theme) + theme.Padding / 2;
  w += text::Width(theme.Font, payload.Label);
  // The clamp keeps an empty payload at 40 and a long label at 320; the label is then truncated to
  // the clamped card.
  return std::clamp(w, kGhostMinW, kGhostMaxW);
}

void PaintDragGhost(paint::List* list, const widget::Theme& theme, const widget::Drag& drag) {
  // The card is one line plus one Padding high: 16 + 6 = 22 in the tests.
  const backend::Rect g{drag.X + kGhostOffset, drag.Y + kGhostOffset,
                        GhostWidth(theme, drag.Payload),
                        std::int64_t{text::LineHeight(theme.Font)} + theme.Padding};
  list->Shadow(g, theme.DropShadow, kGhostRadius, 0, 3, 5);
  list->RoundRect(g, widget::WithAlpha(theme.Content, kGhostAlpha), kGhostRadius);
  paintGhostFace(list, theme, drag.Payload, g);
}

}  // namespace lumelui::widgets
