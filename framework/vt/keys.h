// Key and paste encoding: turns one key press, or a pasted text, into the bytes the child program
// reads, by the xterm conventions (control characters, cursor and function key sequences with the
// modifier parameter, the Alt prefix, bracketed paste). These are pure functions of the key and the
// terminal's mode flags; the terminal calls them after reading its modes under its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/vt/mode.h"

namespace lumelui::vt {

// An X11 keysym value.
using Keysym = std::uint32_t;

// Modifier bits of a key press: 1 Shift, 2 Alt, 4 Control. (The toolkit's own order differs: the
// terminal view maps its bits onto these and drops Super.)
struct KeyMods {
  std::uint8_t bits = 0;

  constexpr KeyMods() = default;
  constexpr KeyMods(std::uint8_t b) : bits(b) {}  // NOLINT: modifiers read like plain bit sets
  constexpr operator std::uint8_t() const { return bits; }

  // True when every bit of m is set.
  constexpr bool Has(KeyMods m) const { return (bits & m.bits) == m.bits; }
};

inline constexpr KeyMods ModShift{1};
inline constexpr KeyMods ModAlt{2};
inline constexpr KeyMods ModControl{4};

// A key to encode.
struct KeyPress {
  Keysym Sym = 0;    // the key's unshifted keysym
  std::string Text;  // the UTF-8 text the keyboard layout produces for the press, possibly empty
  KeyMods Mods;
};

// Keysyms the encoder knows by name.
namespace keysym {
inline constexpr Keysym BackSpace = 0xFF08;
inline constexpr Keysym Tab = 0xFF09;
inline constexpr Keysym Return = 0xFF0D;
inline constexpr Keysym Escape = 0xFF1B;
inline constexpr Keysym Home = 0xFF50;
inline constexpr Keysym Left = 0xFF51;
inline constexpr Keysym Up = 0xFF52;
inline constexpr Keysym Right = 0xFF53;
inline constexpr Keysym Down = 0xFF54;
inline constexpr Keysym Prior = 0xFF55;  // page up
inline constexpr Keysym Next = 0xFF56;   // page down
inline constexpr Keysym End = 0xFF57;
inline constexpr Keysym Insert = 0xFF63;
inline constexpr Keysym KP_Enter = 0xFF8D;
inline constexpr Keysym F1 = 0xFFBE;
inline constexpr Keysym F12 = 0xFFC9;
inline constexpr Keysym Delete = 0xFFFF;
}  // namespace keysym

// The bytes for one key press; empty when the key produces none.
std::string EncodeKey(const KeyPress& key, const Modes& modes);

// Pasted text with every C0 control but tab, line feed and carriage return removed, and DEL
// removed; invalid UTF-8 becomes U+FFFD. Wrapped in ESC [200~ ... ESC [201~ when bracketed.
std::string EncodePaste(std::string_view text, bool bracketed);

namespace detail {
// The xterm modifier parameter: 1 + 1 for Shift + 2 for Alt + 4 for Control (2 to 8 when any of
// them is held, 1 when none is).
int modifierParam(KeyMods mods);
// The control character for Control with this key, if it has one.
std::optional<char> controlByte(Keysym sym, std::string_view text);
// The filtering step of EncodePaste on its own.
std::string stripPasteControls(std::string_view text);
}  // namespace detail

}  // namespace lumelui::vt
