/*
 * Builds the panel and paints and routes input for it: painting draws an optional rounded
 * background, then the children inside a clip of the bounds whose push is always matched by a pop.
 */
#include "framework/widgets/panel.h"

namespace lumelui::widgets {

Panel::Panel(std::string_view id) : Base(id, "Panel", widget::CategoryContainers) {
  SetBounds({0, 0, 200, 150});
  DeclareGeometry();
  Declare("OnLumel", form::BoolValue(false));
  Declare("Radius", form::IntValue(0));
}

void Panel::Paint(paint::List* list, const widget::Theme& theme) {
  // Stored before the visibility check, so a hidden panel still holds the current theme.
  RememberTheme(theme);
  if (!widget::Visible(*this)) return;
  const backend::Rect r = Bounds();
  if (!widget::BoolOf(*this, "OnLumel", false)) {
    list->RoundRect(r, theme.Content, static_cast<int>(widget::IntOf(*this, "Radius", 0)));
  }
  list->PushClip(r);
  PaintChildren(list, theme);
  list->PopClip();
}

bool Panel::Handle(const widget::InputEvent& ev) {
  if (!widget::Visible(*this) || !widget::Enabled(*this)) return false;
  return HandleChildren(ev);
}

void Panel::SetRadius(int radius) { SetProperty("Radius", form::IntValue(radius)); }

}  // namespace lumelui::widgets
