// What a key event does to a shown find strip, whichever of its controls has the focus.
#pragma once

#include <cstdint>

#include "framework/widget/input_event.h"

namespace lumelui::widgets::detail {

inline constexpr std::uint32_t kKeyEscape = 0xff1b;
inline constexpr std::uint32_t kKeyReturn = 0xff0d;
inline constexpr std::uint32_t kKeyKeypadEnter = 0xff8d;
inline constexpr std::uint32_t kKeyUp = 0xff52;
inline constexpr std::uint32_t kKeyDown = 0xff54;

enum class FindKey {
  Swallow,      // a release: taken, nothing done
  Close,        // Escape
  StepForward,  // Return or keypad Enter
  StepBack,     // the same with Shift
  RecallOlder,  // Up: the next older query of the history
  RecallNewer,  // Down: the next newer one
  Type,         // anything else: the search field's
};

FindKey FindKeyOf(const widget::InputEvent& ev);

}  // namespace lumelui::widgets::detail
