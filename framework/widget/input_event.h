// The toolkit's input event: one record for every kind of input a widget receives, whatever
// display system produced it, and its translation from backend events.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/backend/backend.h"
#include "framework/base/duration.h"

namespace lumelui::widget {

// What happened.
using InputKind = std::string;
inline constexpr std::string_view InputKey = "key";
inline constexpr std::string_view InputPress = "press";
inline constexpr std::string_view InputRelease = "release";
inline constexpr std::string_view InputMotion = "motion";
inline constexpr std::string_view InputDrop = "drop";

// Modifier bits, the same values as the backend's: 1 Shift, 2 Control, 4 Alt, 8 Super.
struct Mods {
  std::uint8_t Bits = 0;

  constexpr Mods() = default;
  constexpr Mods(std::uint8_t bits) : Bits(bits) {}  // NOLINT: implicit, a plain bit set

  // Every bit of m is set: Has(ModControl | ModShift) asks for both.
  constexpr bool Has(Mods m) const { return (Bits & m.Bits) == m.Bits; }
  constexpr Mods operator|(Mods o) const { return Mods(static_cast<std::uint8_t>(Bits | o.Bits)); }
  friend constexpr bool operator==(Mods, Mods) = default;
};
inline constexpr Mods ModShift{1};
inline constexpr Mods ModControl{2};
inline constexpr Mods ModAlt{4};
inline constexpr Mods ModSuper{8};

// Pointer buttons, X11 numbering. A wheel step arrives as a press and release of a button from 4
// to 7 at one spot, so the toolkit's clicking controls (buttons, the window's controls and frame,
// the find strip's close cross) react to the primary button alone: one notch must not click them.
inline constexpr int ButtonPrimary = 1;
constexpr bool IsWheelButton(int button) { return button >= 4 && button <= 7; }

// One input event. A field that the kind does not carry is zero.
struct InputEvent {
  InputKind Kind;
  std::int64_t X = 0;  // pointer in surface pixels (press, release, motion, drop)
  std::int64_t Y = 0;
  int Button = 0;  // X11 numbering: 1 left, 2 middle, 3 right, 4/5 wheel up/down, 6/7 left/right
  std::uint32_t Keysym = 0;         // unshifted X11 keysym (key)
  std::uint32_t ShiftedKeysym = 0;  // keysym with layout and modifiers applied (key)
  std::string Text;                 // UTF-8 a key produces; for "drop" the paths, one per line
  widget::Mods Mods;                // modifiers held (key, press, release, motion)
  std::int64_t RootX = 0;           // pointer in screen pixels
  std::int64_t RootY = 0;
  std::uint32_t Millis = 0;  // display-server time of a press or release (wraps)
  bool Pressed = false;      // key or button went down

  bool operator==(const InputEvent&) const = default;
};

// Whether ev is the motion that reports the pointer leaving the surface (X = Y =
// backend::PointerLeft, no screen position). It clears hover states like any motion, but it is
// no position: a drag or a window gesture in progress keeps where the pointer last was.
inline bool LeftSurface(const InputEvent& ev) {
  return ev.Kind == InputMotion && ev.X == backend::PointerLeft && ev.Y == backend::PointerLeft;
}

// The toolkit event for a backend event: key, button (press or release), motion and drop
// translate; resize, expose, focus, quit and anything else give false.
bool TranslateEvent(const backend::Event& ev, InputEvent* out);

// Backend modifier bits reduced to Shift, Control, Alt and Super.
Mods TranslateMods(backend::Mods m);

// The events with each run of adjacent "motion" events reduced to its last member. When no two
// motions are adjacent the input itself is returned, untouched (move it in to avoid a copy).
std::vector<backend::Event> CompressMotion(std::vector<backend::Event> events);

// Seconds from start to now as a float, 0 when now is before start.
float ElapsedSeconds(base::TimePoint start, base::TimePoint now);

}  // namespace lumelui::widget
