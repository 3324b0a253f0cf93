// The push button: a caption with an optional icon, drawn raised (a soft shadow under a filled
// rounded face) or flat (no face until it is checked, hovered or pressed). Emits "OnMouseDown" on
// a press inside, "OnMouseUp" on the release that follows, and "OnClick" when that release lands
// inside too. Only the primary pointer button (1) works it: a wheel step, which arrives as a press
// and release of buttons 4 to 7, or a middle or right click never clicks a button.
//
// Properties, in declaration order: X, Y, Width, Height (int), Visible, Enabled (bool), Caption
// (string, the id at first), Icon (string: an image id, empty for none), Flat, Checked, AlignLeft,
// Primary, IconFill, IconMuted (bool, false). Events: "OnClick", "OnMouseDown", "OnMouseUp"; each
// signal carries the button as Source and the input event that caused it.
#pragma once

#include <memory>
#include <string_view>

#include "framework/paint/paint.h"
#include "framework/widget/input_event.h"
#include "framework/widget/theme.h"
#include "framework/widget/widget.h"

namespace lumelui::widgets {

class Button : public widget::Base {
 public:
  // Type "Button", category "Standard", bounds (0, 0, 96, 26), Caption = id.
  explicit Button(std::string_view id);

  void Paint(paint::List* list, const widget::Theme& theme) override;
  bool Handle(const widget::InputEvent& ev) override;

  // The pointer was inside at the last motion.
  bool Hovered() const { return hover_; }

 private:
  bool hover_ = false;
  bool active_ = false;  // a press landed inside and its release has not come yet
};

std::shared_ptr<Button> NewButton(std::string_view id);

namespace detail {
// Side of an icon drawn in a control of height h with the theme's padding: with fill the larger of
// h - 6 and 12; otherwise h - pad - 6 clamped to 12..32.
int IconExtent(int h, int pad, bool fill);
}  // namespace detail

}  // namespace lumelui::widgets
