/*
 * Tests key and paste encoding: a table of key presses (keysym, layout text, modifier bits,
 * cursor-keys mode) against expected bytes, the modifier parameter and KeyMods::Has, paste
 * filtering, and Terminal's Encode and Paste following the modes a child sets through Write.
 */
#include "framework/vt/keys.h"

#include <string>

#include <gtest/gtest.h>

#include "framework/base/format.h"
#include "framework/vt/terminal.h"

namespace lumelui::vt {
namespace {

// Bits matching ModShift, ModAlt and ModControl.
constexpr std::uint8_t S = 1, A = 2, C = 4;

struct KeyCase {
  const char* name;
  Keysym sym;
  const char* text;
  // Raw modifier bits, built into KeyMods per case.
  std::uint8_t mods;
  // Whether application cursor-keys mode is on for the case.
  bool cursorKeys;
  std::string want;
};

// Default modes with only the cursor-keys flag chosen by the case.
Modes modesWith(bool cursorKeys) {
  Modes m = Modes::Default();
  m.Set(ModeCursorKeys, cursorKeys);
  return m;
}

TEST(EncodeKey, Table) {
  using namespace keysym;
  // Application mode changes only unmodified cursor keys; any modifier gives ESC [1;param, param
  // being 1 plus the modifier bits, so Control+Alt+Right is ESC [1;7C. F1 to F4 take ESC O in
  // either mode. Control with 1, 6 or minus has no control byte and sends the text. The Cyrillic
  // keysym with layout text 0x03 shows the layout's control character passing through.
  const KeyCase cases[] = {
      // Cursor keys, with and without application mode and modifiers.
      {"Up", Up, "", 0, false, "\x1b[A"},
      {"Up application", Up, "", 0, true, "\x1bOA"},
      {"Shift+Up", Up, "", S, false, "\x1b[1;2A"},
      {"Shift+Up application", Up, "", S, true, "\x1b[1;2A"},
      {"Control+Alt+Right", Right, "", C | A, false, "\x1b[1;7C"},
      {"Down", Down, "", 0, false, "\x1b[B"},
      {"Down application", Down, "", 0, true, "\x1bOB"},
      {"Right application", Right, "", 0, true, "\x1bOC"},
      {"End application", End, "", 0, true, "\x1bOF"},
      {"Home", Home, "", 0, false, "\x1b[H"},
      {"Alt+Up application", Up, "", A, true, "\x1b[1;3A"},
      {"Left application", Left, "", 0, true, "\x1bOD"},
      {"End", End, "", 0, false, "\x1b[F"},
      {"Home application", Home, "", 0, true, "\x1bOH"},
      {"Shift+Home", Home, "", S, false, "\x1b[1;2H"},
      {"Shift+Home application", Home, "", S, true, "\x1b[1;2H"},
      {"Control+Alt+Shift+Left", Left, "", C | A | S, false, "\x1b[1;8D"},
      // Editing keys.
      {"Insert", Insert, "", 0, false, "\x1b[2~"},
      {"Delete", Delete, "", 0, false, "\x1b[3~"},
      {"Page Up", Prior, "", 0, false, "\x1b[5~"},
      {"Control+Page Down", Next, "", C, false, "\x1b[6;5~"},
      {"Page Down", Next, "", 0, false, "\x1b[6~"},
      {"Shift+Insert application", Insert, "", S, true, "\x1b[2;2~"},
      {"Control+Alt+Shift+Page Up", Prior, "", C | A | S, false, "\x1b[5;8~"},
      {"Delete ignores text", Delete, "\x7f", 0, false, "\x1b[3~"},
      // Function keys.
      {"F1", F1, "", 0, false, "\x1bOP"},
      {"F1 application", F1, "", 0, true, "\x1bOP"},
      {"F4", F1 + 3, "", 0, false, "\x1bOS"},
      {"Shift+F1", F1, "", S, false, "\x1b[1;2P"},
      {"F5", F1 + 4, "", 0, false, "\x1b[15~"},
      {"F6", F1 + 5, "", 0, false, "\x1b[17~"},
      {"F2", F1 + 1, "", 0, false, "\x1bOQ"},
      {"F3", F1 + 2, "", 0, false, "\x1bOR"},
      {"Control+F3", F1 + 2, "", C, false, "\x1b[1;5R"},
      {"Alt+F4 application", F1 + 3, "", A, true, "\x1b[1;3S"},
      {"F7", F1 + 6, "", 0, false, "\x1b[18~"},
      {"F8", F1 + 7, "", 0, false, "\x1b[19~"},
      {"F9", F1 + 8, "", 0, false, "\x1b[20~"},
      {"F10", F1 + 9, "", 0, false, "\x1b[21~"},
      {"Control+F5", F1 + 4, "", C, false, "\x1b[15;5~"},
      {"F11", F1 + 10, "", 0, false, "\x1b[23~"},
      {"F12", F12, "", 0, false, "\x1b[24~"},
      {"Alt+F12", F12, "", A, false, "\x1b[24;3~"},
      // Simple keys.
      {"BackSpace", BackSpace, "\b", 0, false, "\x7f"},
      {"Alt+BackSpace", BackSpace, "", A, false, "\x1b\x7f"},
      {"Control+BackSpace", BackSpace, "", C, false, "\x7f"},
      {"Tab", Tab, "\t", 0, false, "\t"},
      {"Control+Alt+Tab", Tab, "\t", C | A, false, "\t"},
      {"Shift+Tab", Tab, "", S, false, "\x1b[Z"},
      {"Alt+Shift+Tab", Tab, "", S | A, false, "\x1b[Z"},
      {"Return", Return, "\r", 0, false, "\r"},
      {"Alt+Return", Return, "\r", A, false, "\r"},
      {"Alt+KP_Enter", KP_Enter, "", A, false, "\r"},
      {"Control+Shift+Return", Return, "\r", C | S, false, "\r"},
      {"Alt+Escape", Escape, "\x1b", A, false, "\x1b"},
      {"Control+Escape", Escape, "", C | A, false, "\x1b"},
      // Control characters.
      {"Control+c", 'c', "c", C, false, "\x03"},
      {"Control+Shift+A", 'A', "A", C | S, false, "\x01"},
      {"Control+Alt+a", 'a', "a", C | A, false, "\x1b\x01"},
      {"Control+z", 'z', "", C, false, "\x1a"},
      {"Control+space", ' ', " ", C, false, std::string(1, '\0')},
      {"Control+2", '2', "2", C, false, std::string(1, '\0')},
      {"Control+[", '[', "[", C, false, "\x1b"},
      {"Control+3", '3', "3", C, false, "\x1b"},
      {"Control+backslash", '\\', "\\", C, false, "\x1c"},
      {"Control+4", '4', "4", C, false, "\x1c"},
      {"Control+]", ']', "]", C, false, "\x1d"},
      {"Control+5", '5', "5", C, false, "\x1d"},
      {"Control+/", '/', "/", C, false, "\x1f"},
      {"Control+7", '7', "7", C, false, "\x1f"},
      {"control text from the layout", 0x1000000 + 0x44F, "\x03", C, false, "\x03"},
      {"Control+1 sends the digit", '1', "1", C, false, "1"},
      {"Control+6 sends the digit", '6', "6", C, false, "6"},
      {"Control+minus sends the text", '-', "-", C, false, "-"},
      // Text, with and without Alt.
      {"letter", 'x', "x", 0, false, "x"},
      {"Shift+letter", 'x', "X", S, false, "X"},
      {"Alt+x", 'x', "x", A, false, "\x1bx"},
      {"UTF-8 text", 0x6E9, "\xc3\xa9", 0, false, "\xc3\xa9"},
      {"Alt+UTF-8 text", 0x6E9, "\xc3\xa9", A, false, "\x1b\xc3\xa9"},
      // Nothing.
      {"Shift alone", 0xFFE1, "", S, false, ""},
      {"dead key", 0xFE51, "", 0, false, ""},
      {"Control+unknown key", 0xFFE3, "", C, false, ""},
  };
  for (const auto& c : cases) {
    const KeyPress key{c.sym, c.text, KeyMods(c.mods)};
    // Both sides go through base::Quote, so a failing case prints its control bytes as text.
    EXPECT_EQ(base::Quote(EncodeKey(key, modesWith(c.cursorKeys))), base::Quote(c.want))
        << c.name;
  }
}

TEST(EncodeKey, IgnoresUnrelatedModeFlags) {
  // Only the cursor-keys flag changes what a key sends.
  Modes all;
  // Every flag is on except cursor keys, so any other flag that leaked into encoding would change
  // the bytes.
  for (int i = 0; i < kModeCount; ++i) all.Set(static_cast<Mode>(i), i != ModeCursorKeys);
  EXPECT_EQ(EncodeKey({keysym::Up, "", 0}, all), "\x1b[A");
  EXPECT_EQ(EncodeKey({'a', "a", 0}, all), "a");
}

// Each value is 1 plus the held bits: Shift 2, Alt 3, Control 5, Control+Alt 7, all three 8.
TEST(ModifierParam, Values) {
  EXPECT_EQ(detail::modifierParam(0), 1);
  EXPECT_EQ(detail::modifierParam(S), 2);
  EXPECT_EQ(detail::modifierParam(A), 3);
  EXPECT_EQ(detail::modifierParam(S | A), 4);
  EXPECT_EQ(detail::modifierParam(C), 5);
  EXPECT_EQ(detail::modifierParam(C | S), 6);
  EXPECT_EQ(detail::modifierParam(C | A), 7);
  EXPECT_EQ(detail::modifierParam(C | A | S), 8);
  // Has needs every bit of its argument: Control alone lacks the Alt bit of C | A.
  EXPECT_TRUE(KeyMods(C | A).Has(ModControl));
  EXPECT_TRUE(KeyMods(C | A).Has(KeyMods(C | A)));
  EXPECT_FALSE(KeyMods(C).Has(KeyMods(C | A)));
}

TEST(EncodePaste, FiltersControls) {
  struct {
    const char* name;
    std::string text;
    bool bracketed;
    std::string want;
  } cases[] = {
      {"escape dropped inside markers", "a\x1b[31mb", true, "\x1b[200~a[31mb\x1b[201~"},
      {"empty bracketed", "", true, "\x1b[200~\x1b[201~"},
      {"empty plain", "", false, ""},
      {"end marker cannot be forged", "x\x1b[201~rm -rf /\n", true,
       "\x1b[200~x[201~rm -rf /\n\x1b[201~"},
      {"tab, LF and CR kept, LF not turned into CR", "a\tb\nc\rd", false, "a\tb\nc\rd"},
      {"other C0 and DEL dropped", std::string("a\x00\x01\x07\x08\x7f" "b", 7), false, "ab"},
      {"C1 code point kept", "a\xc2\x9b" "b", false, "a\xc2\x9b" "b"},
      {"invalid bytes become U+FFFD", "a\xff" "b\xc3", false, "a\xef\xbf\xbd" "b\xef\xbf\xbd"},
      {"non-ASCII kept", "\xe6\x97\xa5\xf0\x9f\x98\x80", false, "\xe6\x97\xa5\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::Quote(EncodePaste(c.text, c.bracketed)), base::Quote(c.want)) << c.name;
  }
}

// Encode and Paste read the modes the terminal holds: ESC [?1h turns on application cursor keys
// and ESC [?2004h bracketed paste, and the matching l sequences turn both back off; unmodified Up
// changes form, while Shift+Up keeps the CSI form.
TEST(TerminalEncode, FollowsTheModesTheChildSets) {
  auto t = New(80, 24);
  EXPECT_EQ(t->Encode({keysym::Up, "", 0}), "\x1b[A");
  EXPECT_EQ(t->Paste("a\x1b" "b"), "ab");
  t->Write("\x1b[?1h\x1b[?2004h");
  EXPECT_EQ(t->Encode({keysym::Up, "", 0}), "\x1bOA");
  EXPECT_EQ(t->Encode({keysym::Up, "", ModShift}), "\x1b[1;2A");
  EXPECT_EQ(t->Paste("a\x1b" "b"), "\x1b[200~ab\x1b[201~");
  t->Write("\x1b[?1l\x1b[?2004l");
  EXPECT_EQ(t->Encode({keysym::Up, "", 0}), "\x1b[A");
  EXPECT_EQ(t->Paste("x\ny"), "x\ny");
}

}  // namespace
}  // namespace lumelui::vt
