#include "framework/widgets/find_strip_keys.h"

namespace lumelui::widgets::detail {

FindKey FindKeyOf(const widget::InputEvent& ev) {
  if (!ev.Pressed) return FindKey::Swallow;
  // Return (0xff0d) and keypad Enter (0xff8d) differ only in bit 0x80.
  if ((ev.Keysym | 0x80) == kKeyKeypadEnter) {
    return ev.Mods.Has(widget::ModShift) ? FindKey::StepBack : FindKey::StepForward;
  }
  switch (ev.Keysym) {
    case kKeyEscape:
      return FindKey::Close;
    case kKeyUp:
      return FindKey::RecallOlder;
    case kKeyDown:
      return FindKey::RecallNewer;
    default:
      return FindKey::Type;
  }
}

}  // namespace lumelui::widgets::detail
