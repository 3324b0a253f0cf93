/*
 * Turns a rectangle in screen pixels into fractions of the screen, measured from the screen's
 * top-left.
 */
#include "framework/lumel/frame.h"

namespace lumelui::lumel {

FieldPlacement PlaceInField(const backend::Rect& rect, const backend::Rect& screen) {
  // Without this check, a zero or negative screen size would be used as a divisor.
  if (screen.W <= 0 || screen.H <= 0) return FieldPlacement{.Origin = {0, 0}, .Scale = {1, 1}};
  const float sw = static_cast<float>(screen.W);
  const float sh = static_cast<float>(screen.H);
  return FieldPlacement{
      .Origin = {static_cast<float>(rect.X - screen.X) / sw,
                 static_cast<float>(rect.Y - screen.Y) / sh},
      .Scale = {static_cast<float>(rect.W) / sw, static_cast<float>(rect.H) / sh},
  };
}

}  // namespace lumelui::lumel
