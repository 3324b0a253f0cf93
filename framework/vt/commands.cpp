// What the controls, escape commands, OSC titles and character sets that the parser collects do
// to the terminal. Control sequences are in csi.cpp.
#include <algorithm>

#include "framework/base/utf8.h"
#include "framework/vt/engine.h"

namespace lumelui::vt::detail {

namespace {

// DEC special graphics for 0x5F..0x7E.
constexpr std::int32_t kDECGraphics[] = {
    0x0020,                                                  // _
    0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0,  // ` a b c d e f
    0x00B1, 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514,  // g h i j k l m
    0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,  // n o p q r s t
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0,  // u v w x y z {
    0x2260, 0x00A3, 0x00B7,                                  // | } ~
};
// Sized from the range 0x5F..0x7E, so the table has exactly 32 entries and a lookup at index r -
// 0x5F cannot run past its end.
static_assert(std::size(kDECGraphics) == 0x7E - 0x5F + 1);

}  // namespace

// Characters outside 0x5F..0x7E pass through unchanged, so only the lowercase letters and a few
// symbols are replaced.
std::int32_t DECGraphics(std::int32_t r) {
  if (r < 0x5F || r > 0x7E) return r;
  return kDECGraphics[r - 0x5F];
}

std::string SanitiseTitle(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t size = 0;
    const char32_t r = base::DecodeRune(text.substr(i), &size);
    // Advancing by at least one byte keeps the loop moving even when decoding reports a size of
    // zero.
    i += std::max<std::size_t>(size, 1);
    // Drops C0 controls and DEL. Runes from 0x80 up, C1 controls included, are kept.
    if (r < 0x20 || r == 0x7F) continue;
    base::AppendRune(out, r);
    // The limit is checked after appending, so the result can exceed kMaxTitle by up to one
    // encoded rune.
    if (out.size() > kMaxTitle) break;
  }
  return out;
}

// Only OSC 0, 1 and 2 are acted on, and all three set the title. For example, "2;vim" sets the
// title to "vim". Other numbers, and text with no ';', change nothing.
void Engine::oscCommand(std::string_view text) {
  const auto semi = text.find(';');
  if (semi == std::string_view::npos) return;
  const std::string_view num = text.substr(0, semi);
  if (num == "0" || num == "1" || num == "2") title = SanitiseTitle(text.substr(semi + 1));
}

void Engine::selectCharset(std::uint8_t designator, std::uint8_t set) {
  switch (designator) {
    case '(':
      charsets[0] = set;
      break;
    case ')':
      charsets[1] = set;
      break;
    case '*':
      charsets[2] = set;
      break;
    case '+':
      charsets[3] = set;
      break;
    default:
      break;
  }
}

std::int32_t Engine::mapRune(std::int32_t r) const {
  // Shift Out and Shift In (0x0E and 0x0F in control) pick slot 1 or slot 0. Slots 2 and 3 are
  // stored by selectCharset but never read here.
  const std::uint8_t set = shifted ? charsets[1] : charsets[0];
  if (set == '0') return DECGraphics(r);
  return r;
}

void Engine::print(std::int32_t r) {
  cur->offset = 0;
  cur->put(mapRune(r), modes.Has(ModeAutowrap));
}

void Engine::control(std::uint8_t b) {
  cur->offset = 0;
  Screen& s = *cur;
  switch (b) {
    case 0x07:
      bell++;
      break;
    case 0x08:
      s.backspace();
      break;
    case 0x09:
      s.tab();
      break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
      // LF, VT and FF all act as a line feed. In newline mode they also return the carriage.
      s.lineFeed(true);
      if (modes.Has(ModeNewline)) s.carriageReturn();
      break;
    case 0x0D:
      s.carriageReturn();
      break;
    case 0x0E:
      shifted = true;
      break;
    case 0x0F:
      shifted = false;
      break;
    default:
      break;
  }
}

void Engine::saveCursor() { saved = SavedCursor{cur->cursor(), cur->pen, true}; }

void Engine::restoreCursor() {
  // With nothing saved, restoring homes the cursor to (0, 0).
  if (!saved.valid) {
    cur->moveTo(0, 0);
    return;
  }
  cur->restoreCursor(saved.cursor);
  cur->pen = saved.pen;
}

void Engine::escapeCommand(std::uint8_t b) {
  Screen& s = *cur;
  switch (b) {
    case '7':
      saveCursor();
      break;
    case '8':
      restoreCursor();
      break;
    case '=':
      modes.Set(ModeKeypad, true);
      break;
    case '>':
      modes.Set(ModeKeypad, false);
      break;
    case 'D':
      s.lineFeed();
      break;
    case 'E':
      s.newLine();
      break;
    case 'H':
      s.setTabStop();
      break;
    case 'M':
      s.reverseIndex();
      break;
    case 'c':
      hardReset();
      break;
    default:
      break;
  }
}

void Engine::hardReset() {
  // The alternate screen is left with save false, so the cursor saved for it is not restored into
  // the main screen before everything is reset.
  useAltScreen(false, false);
  main.reset();
  alt.reset();
  main.clearHistory();
  main.offset = 0;
  modes = Modes::Default();
  saved = SavedCursor{};
  charsets = {'B', 'B', 'B', 'B'};
  shifted = false;
}

void Engine::useAltScreen(bool on, bool save) {
  // Repeating a request for the current screen does nothing. This keeps a second 1049 from
  // overwriting the saved cursor.
  if (modes.Has(ModeAltScreen) == on) return;
  modes.Set(ModeAltScreen, on);
  if (on) {
    // The cursor is saved before cur switches, so it records the main screen's cursor.
    if (save) saveCursor();
    alt.reset();
    cur = &alt;
    return;
  }
  cur = &main;
  // cur already points at main, so the saved cursor lands on the main screen.
  if (save) restoreCursor();
}

}  // namespace lumelui::vt::detail
