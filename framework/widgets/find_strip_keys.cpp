#include "framework/widgets/find_strip_keys.h"

#include "framework/paint/paint.h"
#include "framework/widgets/find_strip.h"

namespace lumelui::widgets {
namespace detail {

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

}  // namespace detail

bool FindStrip::Handle(const widget::InputEvent& ev) {
  if (!widget::Visible(*this) || !widget::Enabled(*this)) return false;
  if (ev.Kind == widget::InputKey) return handleKey(ev);
  if (takeCross(ev)) return true;
  // HandleChildren offers the event to a copy of the child list: a handler may close the strip,
  // and the host's re-layout may then add or remove children.
  if (HandleChildren(ev)) {
    // A press into the replacement field gives it the keys; one caret only.
    if (ev.Kind == widget::InputPress && replacementHasKeys()) field_->SetFocused(false);
    return true;
  }
  return ev.Kind == widget::InputPress && paint::Contains(Bounds(), ev.X, ev.Y);
}

bool FindStrip::replacementHasKeys() const { return replaceShown_ && replacement_->Focused(); }

bool FindStrip::handleKey(const widget::InputEvent& ev) {
  switch (detail::FindKeyOf(ev)) {
    case detail::FindKey::Swallow:
      return true;
    case detail::FindKey::Close:
      Close();
      return true;
    case detail::FindKey::StepForward:
      Step(1);
      return true;
    case detail::FindKey::StepBack:
      Step(-1);
      return true;
    case detail::FindKey::RecallOlder:
      recall(1);
      return true;
    case detail::FindKey::RecallNewer:
      recall(-1);
      return true;
    case detail::FindKey::Type:
      break;
  }
  // Every key press is taken, also one the field refuses (Tab, Control+D, Left at the start,
  // function keys): otherwise it would fall through to whatever lies behind the strip, and a
  // Control+D meant for the search would reach the shell and end it. The keys go to the search
  // field unless the replacement field was clicked into.
  Edit& target = replacementHasKeys() ? *replacement_ : *field_;
  target.SetFocused(true);
  target.Handle(ev);
  return true;
}

bool FindStrip::takeCross(const widget::InputEvent& ev) {
  if (!flag("Closable")) return false;
  const bool over = paint::Contains(CrossRect(), ev.X, ev.Y);
  if (ev.Kind == widget::InputMotion) {
    crossHot_ = over;
    return false;  // the controls still see the motion
  }
  // Like every clicking control of the toolkit, the cross answers the primary button alone: a
  // wheel notch with the pointer resting over it must not close the strip.
  if (ev.Kind == widget::InputPress && ev.Pressed && ev.Button == widget::ButtonPrimary && over) {
    crossHot_ = false;
    Close();
    return true;
  }
  return false;
}

}  // namespace lumelui::widgets
