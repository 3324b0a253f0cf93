// The panel: a container that paints a rounded background (unless it stands on the plate), clips
// its children to its bounds and passes input to them.
#pragma once

#include <memory>
#include <string_view>

#include "framework/paint/paint.h"
#include "framework/widget/theme.h"
#include "framework/widget/widget.h"

namespace lumelui::widgets {

// Type "Panel", category "Containers", no events. Properties: the geometry (X, Y, Width, Height,
// Visible, Enabled), then "OnLumel" (bool, false: no background when true) and "Radius" (int, 0).
class Panel : public widget::Base {
 public:
  // Bounds (0, 0, 200, 150), written through to the geometry properties.
  explicit Panel(std::string_view id);

  // Remembers the theme; nothing when invisible; else the background (a Content rounded
  // rectangle of radius Radius, unless OnLumel), then the children inside a clip of the bounds.
  void Paint(paint::List* list, const widget::Theme& theme) override;
  // False when invisible or disabled; else the children, last first.
  bool Handle(const widget::InputEvent& ev) override;

  // Sets the Radius property.
  void SetRadius(int radius);
};

// widgets.NewPanel.
inline std::shared_ptr<Panel> NewPanel(std::string_view id) { return std::make_shared<Panel>(id); }

}  // namespace lumelui::widgets
