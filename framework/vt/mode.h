// The emulator's mode flags (DEC and ANSI modes) by index, and the set of them a terminal holds.
#pragma once

#include <cstdint>

namespace lumelui::vt {

// Index of one of the emulator's mode flags. Values outside 0..13 name no flag.
enum Mode : int {
  ModeAutowrap = 0,         // DEC 7
  ModeCursorVisible = 1,    // DEC 25
  ModeOrigin = 2,           // DEC 6
  ModeInsert = 3,           // ANSI 4 (stored only: printing always overwrites)
  ModeNewline = 4,          // ANSI 20: LF, VT and FF also return to column 0
  ModeReverse = 5,          // DEC 5 (stored only)
  ModeCursorKeys = 6,       // DEC 1: application cursor keys
  ModeKeypad = 7,           // DEC 66, ESC = and ESC >
  ModeBracketedPaste = 8,   // DEC 2004
  ModeMouseButtons = 9,     // DEC 1000 (stored only)
  ModeMouseDrag = 10,       // DEC 1002 (stored only)
  ModeMouseMotion = 11,     // DEC 1003 (stored only)
  ModeMouseSGR = 12,        // DEC 1006 (stored only)
  ModeAltScreen = 13,       // DEC 47, 1047, 1049
};

inline constexpr int kModeCount = 14;

// The whole set of mode flags, a plain value. The start values are autowrap and cursor shown.
struct Modes {
  std::uint16_t bits = 0;

  static constexpr Modes Default() {
    Modes m;
    m.Set(ModeAutowrap, true);
    m.Set(ModeCursorVisible, true);
    return m;
  }

  // True when the flag is set; false for any value outside 0..13.
  constexpr bool Has(Mode m) const {
    const int i = static_cast<int>(m);
    if (i < 0 || i >= kModeCount) return false;
    return (bits >> i) & 1u;
  }

  // Sets or clears one flag; values outside 0..13 are ignored.
  constexpr void Set(Mode m, bool on) {
    const int i = static_cast<int>(m);
    if (i < 0 || i >= kModeCount) return;
    if (on) {
      bits = static_cast<std::uint16_t>(bits | (1u << i));
    } else {
      bits = static_cast<std::uint16_t>(bits & ~(1u << i));
    }
  }

  friend constexpr bool operator==(const Modes&, const Modes&) = default;
};

}  // namespace lumelui::vt
