// One line of text, optionally behind a scrim and after an icon, in plain, accent or heading
// style, shortened at its end (or in its middle) when it does not fit. Takes no input.
//
// Properties, in declaration order: X, Y, Width, Height (int), Visible, Enabled (bool), Caption
// (string, the id at first), Scrim (bool, true), OnLumel (bool: stands on the plate, contrast ink
// with a halo), Icon (string: an image id), AlignLeft (bool, not read: the text always starts at
// the left), Heading, Accent, ElideMiddle (bool). No events.
#pragma once

#include <memory>
#include <string_view>

#include "framework/paint/paint.h"
#include "framework/widget/input_event.h"
#include "framework/widget/theme.h"
#include "framework/widget/widget.h"

namespace lumelui::widgets {

class Label : public widget::Base {
 public:
  // Type "Label", category "Standard", bounds (0, 0, 120, 20), Caption = id.
  explicit Label(std::string_view id);

  void Paint(paint::List* list, const widget::Theme& theme) override;
  // Refuses every event.
  bool Handle(const widget::InputEvent& ev) override;

  // The width that shows the whole caption (and icon) with the theme last painted with.
  int PreferredWidth() const;
};

std::shared_ptr<Label> NewLabel(std::string_view id);

}  // namespace lumelui::widgets
