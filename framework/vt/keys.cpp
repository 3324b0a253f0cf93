/*
 * Encodes key presses and pasted text into the bytes the child reads. EncodeKey tries named keys
 * first (fixed keys, then the cursor, editing and function tables), then Control combinations
 * through controlByte, then the layout's text. For named sequences Alt travels in the modifier
 * parameter, while in the BackSpace, Control and text paths it prefixes ESC. EncodePaste filters
 * through stripPasteControls and, when bracketed, wraps the result in the paste markers. Of the
 * modes, only the cursor-keys flag is read.
 */
#include "framework/vt/keys.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "framework/base/utf8.h"

namespace lumelui::vt {

namespace {

constexpr char kEsc = '\x1b';

// Cursor keys: keysym to the final letter of their sequence.
constexpr std::array<std::pair<Keysym, char>, 6> kCursorKeys{{
    {keysym::Up, 'A'},
    {keysym::Down, 'B'},
    {keysym::Right, 'C'},
    {keysym::Left, 'D'},
    {keysym::End, 'F'},
    {keysym::Home, 'H'},
}};

// Editing keys: keysym to the number of their tilde sequence.
constexpr std::array<std::pair<Keysym, int>, 4> kTildeKeys{{
    {keysym::Insert, 2},
    {keysym::Delete, 3},
    {keysym::Prior, 5},
    {keysym::Next, 6},
}};

// F1 to F4 end in a letter; F5 to F12 use tilde codes.
constexpr std::array<char, 4> kFunctionLetters{'P', 'Q', 'R', 'S'};
// F5 to F12 in order: index n minus 4, so F7 (n = 6) takes 18.
constexpr std::array<int, 8> kFunctionCodes{15, 17, 18, 19, 20, 21, 23, 24};

// Keysyms (besides letters) that give a control character with Control held.
constexpr std::array<std::pair<Keysym, char>, 10> kControlSyms{{
    {' ', '\x00'},
    {'2', '\x00'},
    {'[', '\x1b'},
    {'3', '\x1b'},
    {'\\', '\x1c'},
    {'4', '\x1c'},
    {']', '\x1d'},
    {'5', '\x1d'},
    {'/', '\x1f'},
    {'7', '\x1f'},
}};

// Linear scan returning the first pair whose key matches, or nullptr; the tables hold at most 10
// entries.
template <typename Table>
auto lookup(const Table& table, Keysym sym) -> const typename Table::value_type* {
  for (const auto& entry : table) {
    if (entry.first == sym) return &entry;
  }
  return nullptr;
}

std::string withAlt(KeyMods mods, std::string bytes) {
  if (mods.Has(ModAlt)) bytes.insert(bytes.begin(), kEsc);
  return bytes;
}

// ESC [ code ~, or ESC [ code ; param ~ with modifiers.
std::string tilde(int code, KeyMods mods) {
  if (mods == 0) return fmt::format("\x1b[{}~", code);
  return fmt::format("\x1b[{};{}~", code, detail::modifierParam(mods));
}

// ESC O letter with no modifier (in the mode that asks for it), else ESC [1;param letter.
std::string lettered(char letter, KeyMods mods, bool application) {
  // Any modifier forces the CSI form even in application mode: Shift+Up gives ESC [1;2A.
  if (mods != 0) return fmt::format("\x1b[1;{}{}", detail::modifierParam(mods), letter);
  return std::string{kEsc, application ? 'O' : '[', letter};
}

// Fixed bytes that ignore the layout's text; only BackSpace honours Alt, Shift turns Tab into
// back-tab, and Return and Escape ignore every modifier.
std::optional<std::string> encodeSimple(const KeyPress& key) {
  switch (key.Sym) {
    case keysym::BackSpace:
      return withAlt(key.Mods, "\x7f");
    case keysym::Tab:
      return key.Mods.Has(ModShift) ? std::string("\x1b[Z") : std::string("\t");
    case keysym::Return:
    case keysym::KP_Enter:
      return std::string("\r");
    case keysym::Escape:
      return std::string(1, kEsc);
    default:
      return std::nullopt;
  }
}

std::optional<std::string> encodeNamed(const KeyPress& key, const Modes& modes) {
  if (auto s = encodeSimple(key)) return s;
  // Masking keeps bits other than the three modifiers out of the parameter.
  const KeyMods mods = key.Mods & (ModShift | ModAlt | ModControl);
  if (const auto* c = lookup(kCursorKeys, key.Sym)) {
    return lettered(c->second, mods, modes.Has(ModeCursorKeys));
  }
  if (const auto* t = lookup(kTildeKeys, key.Sym)) return tilde(t->second, mods);
  // F1 to F12 are contiguous keysyms, so n runs 0..11; F1 to F4 always take the ESC O form,
  // whatever the cursor-keys mode.
  if (key.Sym >= keysym::F1 && key.Sym <= keysym::F12) {
    const auto n = key.Sym - keysym::F1;
    if (n < kFunctionLetters.size()) return lettered(kFunctionLetters[n], mods, true);
    return tilde(kFunctionCodes[n - kFunctionLetters.size()], mods);
  }
  return std::nullopt;
}

}  // namespace

// Worked: Control+Alt is 1 + 2 + 4 = 7; no modifier gives 1.
int detail::modifierParam(KeyMods mods) {
  int p = 1;
  if (mods.Has(ModShift)) p += 1;
  if (mods.Has(ModAlt)) p += 2;
  if (mods.Has(ModControl)) p += 4;
  return p;
}

std::optional<char> detail::controlByte(Keysym sym, std::string_view text) {
  // A control character the layout already produced wins, whatever the keysym.
  if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x20) return text[0];
  // Letters of either case map to 1..26: c gives 0x03.
  if (sym >= 'a' && sym <= 'z') return static_cast<char>(sym - 'a' + 1);
  if (sym >= 'A' && sym <= 'Z') return static_cast<char>(sym - 'A' + 1);
  if (const auto* c = lookup(kControlSyms, sym)) return c->second;
  return std::nullopt;
}

std::string EncodeKey(const KeyPress& key, const Modes& modes) {
  if (auto named = encodeNamed(key, modes)) return *named;
  if (key.Mods.Has(ModControl)) {
    // Only when Control is held; without a mapping, as for the digit 1, the press falls through to
    // its text.
    if (auto c = detail::controlByte(key.Sym, key.Text)) return withAlt(key.Mods, std::string(1, *c));
  }
  if (!key.Text.empty()) return withAlt(key.Mods, key.Text);
  // No named sequence, no control byte and no text: nothing is sent.
  return {};
}

std::string detail::stripPasteControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t size = 0;
    const char32_t r = base::DecodeRune(text, &size);
    // A size of 0 means the decoder made no progress, so the loop stops instead of spinning.
    if (size == 0) break;
    // Tab, LF and CR pass, as does every code point from 0x20 except DEL, so C1 code points such
    // as U+009B are kept.
    if (r == '\t' || r == '\n' || r == '\r' || (r >= 0x20 && r != 0x7F)) {
      // Invalid input is written as a freshly encoded U+FFFD, since its original bytes are not
      // UTF-8.
      if (r == base::kReplacementChar) {
        base::AppendRune(out, r);
      } else {
        out.append(text.substr(0, size));  // valid: copy the original bytes
      }
    }
    text.remove_prefix(size);
  }
  return out;
}

std::string EncodePaste(std::string_view text, bool bracketed) {
  std::string body = detail::stripPasteControls(text);
  if (!bracketed) return body;
  std::string out;
  // 12 is the byte length of the two 6-byte markers.
  out.reserve(body.size() + 12);
  out += "\x1b[200~";
  out += body;
  out += "\x1b[201~";
  return out;
}

}  // namespace lumelui::vt
