// The edit field's keyboard and pointer input, its editing and its clipboard.
#include <string>
#include <utility>

#include "framework/form/value.h"
#include "framework/widgets/edit.h"

namespace lumelui::widgets {
namespace {

// X11 keysyms.
constexpr std::uint32_t kKeyHome = 0xFF50;
constexpr std::uint32_t kKeyLeft = 0xFF51;
constexpr std::uint32_t kKeyRight = 0xFF53;
constexpr std::uint32_t kKeyEnd = 0xFF57;
constexpr std::uint32_t kKeyReturn = 0xFF0D;
constexpr std::uint32_t kKeyBackSpace = 0xFF08;
constexpr std::uint32_t kKeyDelete = 0xFFFF;
constexpr std::uint32_t kKeyEscape = 0xFF1B;

// The Control shortcuts, by the unshifted keysym of a lower-case letter.
enum class command { none, selectAll, copy, cut, paste };

command commandOf(std::uint32_t keysym) {
  switch (keysym) {
    case 'a': return command::selectAll;
    case 'c': return command::copy;
    case 'x': return command::cut;
    case 'v': return command::paste;
    default: return command::none;
  }
}

// The clipboard's text, or "" when there is none or it cannot be read.
std::string pasteFromClipboard(TextClipboard* clipboard) {
  if (clipboard == nullptr) return "";
  Result<std::string> text = clipboard->Read();
  return text ? std::move(*text) : std::string();
}

}  // namespace

bool Edit::Handle(const widget::InputEvent& ev) {
  if (!widget::Visible(*this) || !widget::Enabled(*this)) return false;
  // A wheel step arrives as a press and release of buttons 4 to 7: it neither takes the focus nor
  // leaves it (scrolling the terminal must not send the next keys typed for the field to the
  // shell), and it does not end a drag.
  if ((ev.Kind == widget::InputPress || ev.Kind == widget::InputRelease) && widget::IsWheelButton(ev.Button)) {
    return false;
  }
  if (ev.Kind == widget::InputKey) return typeKey(ev);
  if (ev.Kind == widget::InputPress) return press(ev);
  if (ev.Kind == widget::InputMotion) return drag(ev);
  if (ev.Kind == widget::InputRelease) return std::exchange(dragging_, false);
  return false;
}

bool Edit::press(const widget::InputEvent& ev) {
  focused_ = paint::Contains(Bounds(), ev.X, ev.Y);
  if (!focused_) return false;
  const int at = offsetAt(ev.X);
  if (ev.Mods.Has(widget::ModShift)) {
    cursor_.Extend(at, count());
  } else {
    cursor_.Place(at, count());
  }
  dragging_ = true;
  return true;
}

bool Edit::drag(const widget::InputEvent& ev) {
  if (!dragging_) return false;
  // Leaving the surface is no position: the selection keeps its end until the pointer moves on.
  if (!widget::LeftSurface(ev)) cursor_.Extend(offsetAt(ev.X), count());
  return true;
}

bool Edit::typeKey(const widget::InputEvent& ev) {
  if (!focused_ || !ev.Pressed) return false;
  if (ev.Mods.Has(widget::ModControl) && commandOf(ev.Keysym) != command::none) {
    return runCommand(ev.Keysym, ev);
  }
  switch (ev.Keysym) {
    case kKeyLeft:
    case kKeyRight:
    case kKeyHome:
    case kKeyEnd:
      return navigate(ev);
    case kKeyReturn:
      Emit("OnAccept", this, ev);
      return true;
    case kKeyBackSpace:
      return remove(-1, ev);
    case kKeyDelete:
      return remove(+1, ev);
    case kKeyEscape:
      focused_ = false;
      return true;
    default:
      return typeText(ev);
  }
}

bool Edit::runCommand(std::uint32_t keysym, const widget::InputEvent& ev) {
  switch (commandOf(keysym)) {
    case command::selectAll: SelectAll(); break;
    case command::copy: copySelection(); break;
    case command::cut: cutSelection(ev); break;
    case command::paste: paste(ev); break;
    case command::none: return false;
  }
  return true;
}

bool Edit::navigate(const widget::InputEvent& ev) {
  const int n = count();
  const bool extend = ev.Mods.Has(widget::ModShift);
  cursor_.Extend(cursor_.Caret, n);  // clamps both ends, as every use does
  const detail::TextCursor before = cursor_;
  const auto [lo, hi] = cursor_.Range(n);
  const bool collapse = !extend && lo != hi;  // a plain arrow leaves a selection at its end
  int target = 0;
  switch (ev.Keysym) {
    case kKeyLeft: target = collapse ? lo : cursor_.Caret - 1; break;
    case kKeyRight: target = collapse ? hi : cursor_.Caret + 1; break;
    case kKeyHome: target = 0; break;
    case kKeyEnd: target = n; break;
    default: return false;
  }
  if (extend) {
    cursor_.Extend(target, n);
  } else {
    cursor_.Place(target, n);
  }
  // Left at the start or Right at the end changes nothing and is left to other widgets.
  return cursor_ != before;
}

bool Edit::typeText(const widget::InputEvent& ev) {
  if (!ev.Text.empty()) return insertText(ev.Text, ev);
  if (ev.Keysym >= 0x20 && ev.Keysym <= 0x7E) {
    const char c = static_cast<char>(ev.Keysym);
    return insertText(std::string_view(&c, 1), ev);
  }
  return false;
}

bool Edit::insertText(std::string_view typed, const widget::InputEvent& ev) {
  const std::string kept = detail::TypableText(typed, false, false);
  if (kept.empty()) return false;
  const auto [lo, hi] = cursor_.Range(count());
  SetProperty("Text", form::StringValue(detail::SpliceChars(text(), lo, hi, kept)));
  cursor_.Place(lo + detail::CharCount(kept), count());
  Emit("OnChange", this, ev);
  return true;
}

bool Edit::remove(int direction, const widget::InputEvent& ev) {
  detail::Deletion d = detail::DeleteAround(text(), cursor_.Caret, cursor_.Anchor, direction);
  if (!d.Deleted) return false;
  SetProperty("Text", form::StringValue(d.Text));
  cursor_.Place(d.Caret, count());
  Emit("OnChange", this, ev);
  return true;
}

std::shared_ptr<TextClipboard> Edit::clipboard() const {
  return clip_ ? clip_ : InstalledClipboard();
}

void Edit::copySelection() {
  if (Secret() || cursor_.Empty(count())) return;
  if (auto clip = clipboard()) clip->Write(SelectedText());  // a failed copy changes nothing
}

void Edit::cutSelection(const widget::InputEvent& ev) {
  if (Secret() || cursor_.Empty(count())) return;
  auto clip = clipboard();
  // The text goes only once the clipboard holds it.
  if (!clip || clip->Write(SelectedText())) return;
  remove(0, ev);
}

void Edit::paste(const widget::InputEvent& ev) {
  insertText(pasteFromClipboard(clipboard().get()), ev);
}

}  // namespace lumelui::widgets
