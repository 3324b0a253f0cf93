// Control sequences: the command table (final byte to handler), the DEC and ANSI mode tables,
// SGR and the device replies.
#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "framework/vt/engine.h"

namespace lumelui::vt::detail {

namespace {

using Handler = void (*)(Engine&, const Command&);

Screen& S(Engine& e) { return *e.cur; }

void insertChars(Engine& e, const Command& c) { S(e).insertChars(c.at(0, 1)); }
void cursorUp(Engine& e, const Command& c) { S(e).moveBy(0, -c.at(0, 1)); }
void cursorDown(Engine& e, const Command& c) { S(e).moveBy(0, c.at(0, 1)); }
void cursorForward(Engine& e, const Command& c) { S(e).moveBy(c.at(0, 1), 0); }
void cursorBack(Engine& e, const Command& c) { S(e).moveBy(-c.at(0, 1), 0); }
void cursorNextLine(Engine& e, const Command& c) {
  S(e).moveBy(0, c.at(0, 1));
  S(e).carriageReturn();
}
void cursorPrevLine(Engine& e, const Command& c) {
  S(e).moveBy(0, -c.at(0, 1));
  S(e).carriageReturn();
}
void cursorColumn(Engine& e, const Command& c) { S(e).moveTo(c.at(0, 1) - 1, S(e).cursor().Row); }
void cursorRow(Engine& e, const Command& c) { S(e).moveTo(S(e).cursor().Col, c.at(0, 1) - 1); }

void cursorPosition(Engine& e, const Command& c) {
  int row = c.at(0, 1);
  const int col = c.at(1, 1);
  if (e.modes.Has(ModeOrigin)) row += S(e).top();
  S(e).moveTo(col - 1, row - 1);
}

void forwardTab(Engine& e, const Command& c) {
  const int n = std::clamp(c.at(0, 1), 0, S(e).cols);
  for (int i = 0; i < n; i++) S(e).tab();
}

void backTab(Engine& e, const Command& c) {
  const int n = std::clamp(c.at(0, 1), 0, S(e).cols);
  for (int i = 0; i < n; i++) S(e).backtab();
}

void eraseDisplay(Engine& e, const Command& c) {
  Screen& s = S(e);
  switch (c.at(0, 0)) {
    case 1:
      s.fill(0, 0, s.cols - 1, s.cursor().Row - 1);
      s.fill(0, s.cursor().Row, s.cursor().Col, s.cursor().Row);
      break;
    case 2:
      s.eraseAll();
      break;
    case 3:
      s.clearHistory();
      s.offset = 0;
      break;
    default:
      s.fill(s.cursor().Col, s.cursor().Row, s.cols - 1, s.cursor().Row);
      s.fill(0, s.cursor().Row + 1, s.cols - 1, s.rows - 1);
      break;
  }
}

void eraseLine(Engine& e, const Command& c) {
  Screen& s = S(e);
  switch (c.at(0, 0)) {
    case 1:
      s.fill(0, s.cursor().Row, s.cursor().Col, s.cursor().Row);
      break;
    case 2:
      s.clearRow(s.cursor().Row);
      break;
    default:
      s.fill(s.cursor().Col, s.cursor().Row, s.cols - 1, s.cursor().Row);
      break;
  }
}

void insertLines(Engine& e, const Command& c) { S(e).insertLines(c.at(0, 1)); }
void deleteLines(Engine& e, const Command& c) { S(e).deleteLines(c.at(0, 1)); }
void deleteChars(Engine& e, const Command& c) { S(e).deleteChars(c.at(0, 1)); }
void scrollUp(Engine& e, const Command& c) { S(e).scrollUp(c.at(0, 1)); }
void scrollDown(Engine& e, const Command& c) { S(e).scrollDown(c.at(0, 1)); }
void eraseChars(Engine& e, const Command& c) { S(e).eraseChars(c.at(0, 1)); }

void clearTab(Engine& e, const Command& c) {
  Screen& s = S(e);
  if (c.at(0, 0) == 3) {
    s.clearTabStops();
  } else {
    s.clearTabStop();
  }
}

// DEC private mode number to flag.
struct DECMode {
  int number;
  Mode mode;
};
constexpr DECMode kDECModes[] = {
    {1, ModeCursorKeys},     {5, ModeReverse},         {6, ModeOrigin},          {7, ModeAutowrap},
    {25, ModeCursorVisible}, {66, ModeKeypad},         {1000, ModeMouseButtons}, {1002, ModeMouseDrag},
    {1003, ModeMouseMotion}, {1006, ModeMouseSGR},     {2004, ModeBracketedPaste},
};

void setModes(Engine& e, const Command& c, bool set) {
  for (int i = 0; i < c.count; i++) {
    const int n = c.params[static_cast<std::size_t>(i)];
    if (c.priv == '?') {
      if (n == 47 || n == 1047 || n == 1049) {
        e.useAltScreen(set, n == 1049);
        continue;
      }
      for (const auto& m : kDECModes) {
        if (m.number != n) continue;
        e.modes.Set(m.mode, set);
        if (m.mode == ModeOrigin && set) S(e).moveTo(0, S(e).top());
      }
      continue;
    }
    if (n == 4) e.modes.Set(ModeInsert, set);
    if (n == 20) e.modes.Set(ModeNewline, set);
  }
}
void setMode(Engine& e, const Command& c) { setModes(e, c, true); }
void resetMode(Engine& e, const Command& c) { setModes(e, c, false); }

// SGR code to attribute bits set, and code to bits cleared.
struct AttrCode {
  int code;
  std::uint16_t bits;
};
constexpr AttrCode kAttrCodes[] = {
    {1, Attr::Bold},  {2, Attr::Dim},     {3, Attr::Italic}, {4, Attr::Underline}, {5, Attr::Blink},
    {6, Attr::Blink}, {7, Attr::Inverse}, {8, Attr::Hidden}, {9, Attr::Strike},
};
constexpr AttrCode kAttrOffCodes[] = {
    {21, Attr::Bold},  {22, Attr::Bold | Attr::Dim}, {23, Attr::Italic}, {24, Attr::Underline},
    {25, Attr::Blink}, {27, Attr::Inverse},          {28, Attr::Hidden}, {29, Attr::Strike},
};

// The attribute bits each code below 30 sets and clears, looked up by code: SGR runs for every
// coloured cell a program draws, so no table is searched.
struct AttrStep {
  std::uint16_t set = 0;
  std::uint16_t clear = 0;
};
constexpr std::array<AttrStep, 30> makeAttrSteps() {
  std::array<AttrStep, 30> t{};
  for (const auto& a : kAttrCodes) t[static_cast<std::size_t>(a.code)].set = a.bits;
  for (const auto& a : kAttrOffCodes) t[static_cast<std::size_t>(a.code)].clear = a.bits;
  return t;
}
constexpr std::array<AttrStep, 30> kAttrSteps = makeAttrSteps();

std::uint8_t component(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// The colour after 38 or 48 in params[i..]; returns how many parameters it used (not counting
// the 38 or 48).
int extendedColour(const Command& c, int i, Colour& out) {
  const int left = c.count - i;
  if (left <= 0) return 0;
  const int sel = c.params[static_cast<std::size_t>(i)];
  if (sel == 5) {
    if (left < 2) return 1;
    out = Colour::Indexed(component(c.params[static_cast<std::size_t>(i + 1)]));
    return 2;
  }
  if (sel == 2) {
    if (left < 4) return left;
    out = Colour::RGB(component(c.params[static_cast<std::size_t>(i + 1)]),
                      component(c.params[static_cast<std::size_t>(i + 2)]),
                      component(c.params[static_cast<std::size_t>(i + 3)]));
    return 4;
  }
  return 1;
}

// One SGR code written with ':' sub-parameters: 4:0 ends underlining and 4:1 to 4:5 (the
// underline styles) start it; 38 and 48 take 5:n, 2:r:g:b or 2::r:g:b (an empty colour space id).
// Any other form is ignored together with its code, so no sub-parameter is ever read as a code.
void applySubRendition(Cell& pen, int code, std::span<const int> sub) {
  if (code == 4) {
    if (sub[0] == 0) pen.Attr = static_cast<std::uint16_t>(pen.Attr.bits & ~Attr::Underline);
    if (sub[0] >= 1 && sub[0] <= 5) pen.Attr = static_cast<std::uint16_t>(pen.Attr.bits | Attr::Underline);
    return;
  }
  if (code != 38 && code != 48) return;
  Colour& out = code == 38 ? pen.FG : pen.BG;
  if (sub[0] == 5 && sub.size() == 2) {
    out = Colour::Indexed(component(sub[1]));
  } else if (sub[0] == 2 && (sub.size() == 4 || sub.size() == 5)) {
    const auto rgb = sub.last(3);
    out = Colour::RGB(component(rgb[0]), component(rgb[1]), component(rgb[2]));
  }
}

// One SGR step on params[i]; returns how many parameters it used.
int applyRendition(Cell& pen, const Command& c, int i) {
  const int code = c.params[static_cast<std::size_t>(i)];
  if (const auto sub = c.subsOf(i); !sub.empty()) {
    applySubRendition(pen, code, sub);
    return 1;
  }
  if (code > 0 && code < static_cast<int>(kAttrSteps.size())) {
    const AttrStep a = kAttrSteps[static_cast<std::size_t>(code)];
    pen.Attr = static_cast<std::uint16_t>((pen.Attr.bits | a.set) & ~a.clear);
    return 1;
  }
  if (code == 0) {
    pen = Cell{};
  } else if (code >= 30 && code <= 37) {
    pen.FG = Colour::Indexed(static_cast<std::uint8_t>(code - 30));
  } else if (code == 39) {
    pen.FG = Colour{};
  } else if (code >= 40 && code <= 47) {
    pen.BG = Colour::Indexed(static_cast<std::uint8_t>(code - 40));
  } else if (code == 49) {
    pen.BG = Colour{};
  } else if (code >= 90 && code <= 97) {
    pen.FG = Colour::Indexed(static_cast<std::uint8_t>(code - 90 + 8));
  } else if (code >= 100 && code <= 107) {
    pen.BG = Colour::Indexed(static_cast<std::uint8_t>(code - 100 + 8));
  } else if (code == 38) {
    return 1 + extendedColour(c, i + 1, pen.FG);
  } else if (code == 48) {
    return 1 + extendedColour(c, i + 1, pen.BG);
  }
  return 1;
}

void rendition(Engine& e, const Command& c) {
  Cell& pen = S(e).pen;
  if (c.count == 0) {
    pen = Cell{};
    return;
  }
  for (int i = 0; i < c.count;) i += applyRendition(pen, c, i);
}

// Markers are ignored: CSI ? 6 n asks for the same report as CSI 6 n.
void report(Engine& e, const Command& c) {
  const Screen& s = S(e);
  switch (c.at(0, 0)) {
    case 5:
      e.reply("\x1b[0n");
      break;
    case 6: {
      int row = s.cursor().Row + 1;
      if (e.modes.Has(ModeOrigin)) row -= s.top();
      char buf[32];
      auto end = fmt::format_to_n(buf, sizeof buf, "\x1b[{};{}R", row, s.cursor().Col + 1);
      e.reply(std::string_view(buf, end.size));
      break;
    }
    default:
      break;
  }
}

void scrollRegion(Engine& e, const Command& c) {
  Screen& s = S(e);
  s.setRegion(c.at(0, 1) - 1, c.at(1, s.rows) - 1);
}

void saveCursor(Engine& e, const Command&) { e.saveCursor(); }
void restoreCursor(Engine& e, const Command&) { e.restoreCursor(); }

void attributes(Engine& e, const Command& c) {
  if (c.priv == '>') {
    e.reply("\x1b[>0;276;0c");
  } else {
    e.reply("\x1b[?62;1;2;6;9;15;22c");
  }
}

void cursorStyle(Engine& e, const Command& c) {
  const int n = c.at(0, 1);
  S(e).setCursorStyle(n <= 2 ? CursorBlock : n <= 4 ? CursorUnderline : CursorBar, (n % 2) == 1);
}

struct Entry {
  Handler handler = nullptr;
  // The command gives the private marker a meaning of its own. A sequence with a marker whose
  // command has none is ignored rather than run as the plain command: ESC [ > 4 ; m (sent by
  // editors to reset a key protocol) must not start underlining.
  bool takesPrivate = false;
  // The intermediate byte the command is written with (0: none). A sequence with any other is a
  // different command, ignored whole: ESC [ 2 SP J must not erase the screen, and ESC [ 1 $ c
  // must not be answered as a device attributes query.
  std::uint8_t intermed = 0;
};

constexpr std::array<Entry, 128> makeTable() {
  std::array<Entry, 128> t{};
  t['@'] = {insertChars};
  t['A'] = {cursorUp};
  t['B'] = {cursorDown};
  t['C'] = {cursorForward};
  t['D'] = {cursorBack};
  t['E'] = {cursorNextLine};
  t['F'] = {cursorPrevLine};
  t['G'] = {cursorColumn};
  t['`'] = {cursorColumn};
  t['H'] = {cursorPosition};
  t['f'] = {cursorPosition};
  t['I'] = {forwardTab};
  t['J'] = {eraseDisplay};
  t['K'] = {eraseLine};
  t['L'] = {insertLines};
  t['M'] = {deleteLines};
  t['P'] = {deleteChars};
  t['S'] = {scrollUp};
  t['T'] = {scrollDown};
  t['X'] = {eraseChars};
  t['Z'] = {backTab};
  t['d'] = {cursorRow};
  t['g'] = {clearTab};
  t['h'] = {setMode, true};
  t['l'] = {resetMode, true};
  t['m'] = {rendition};
  t['n'] = {report, true};
  t['r'] = {scrollRegion};
  t['s'] = {saveCursor};
  t['u'] = {restoreCursor};
  t['c'] = {attributes, true};
  t['q'] = {cursorStyle, false, ' '};
  return t;
}

constexpr std::array<Entry, 128> kCommands = makeTable();

}  // namespace

int CommandTableSize() {
  int n = 0;
  for (const auto& e : kCommands) n += e.handler != nullptr;
  return n;
}

void Engine::csiCommand(const Command& c) {
  if (c.final >= kCommands.size()) return;
  const Entry& e = kCommands[c.final];
  if (e.handler == nullptr) return;
  if (c.priv != 0 && !e.takesPrivate) return;
  if (c.intermed != e.intermed) return;
  e.handler(*this, c);
}

}  // namespace lumelui::vt::detail
