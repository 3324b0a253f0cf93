// Input events for widget tests: a key event and a pointer event holding the fields a test names,
// zero elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "framework/widget/input_event.h"

namespace lumelui::widget::testing {

// A key event; the keysym stands for both the unshifted and the shifted keysym.
inline InputEvent Key(std::uint32_t keysym, Mods mods = {}, bool pressed = true,
                      std::string text = "") {
  InputEvent ev;
  ev.Kind = std::string(InputKey);
  ev.Keysym = keysym;
  ev.ShiftedKeysym = keysym;
  ev.Text = std::move(text);
  ev.Mods = mods;
  ev.Pressed = pressed;
  return ev;
}

// A pointer event of the kind ("press", "release" or "motion") at (x, y): Pressed for a press; the
// button (1 unless told) for a press or release, none for a motion.
inline InputEvent Pointer(std::string_view kind, std::int64_t x, std::int64_t y, int button = 1,
                          Mods mods = {}) {
  InputEvent ev;
  ev.Kind = std::string(kind);
  ev.X = x;
  ev.Y = y;
  ev.Button = kind == InputMotion ? 0 : button;
  ev.Mods = mods;
  ev.Pressed = kind == InputPress;
  return ev;
}

}  // namespace lumelui::widget::testing
