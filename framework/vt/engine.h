// The engine inside the terminal, and the map of the package:
//   parser.cpp    lexes: the byte-level state machine (UTF-8, controls, escapes, control sequences,
//                 OSC and ignored strings) collects each command and hands it on; it acts on nothing.
//   commands.cpp  acts on controls, escape commands, OSC titles and character sets;
//   csi.cpp       acts on control sequences (the command table, modes, SGR, device replies).
//   screen.h/.cpp keep the cells: the grids, cursors, margins, tab stops and history.
//   terminal.cpp  the public Terminal: holds the Engine behind its one mutex. The session's parser
//                 thread takes it to Write; the frame loop's thread takes it for snapshots, status,
//                 scrolling, resizing and key encoding. Nothing in this header locks.
//   keys.cpp      encodes keys and pastes from the modes (pure functions, no lock).
//   width.cpp     the display width of a character.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "framework/vt/cell.h"
#include "framework/vt/mode.h"
#include "framework/vt/screen.h"

namespace lumelui::vt::detail {

inline constexpr int kMaxParams = 32;
inline constexpr std::size_t kMaxOSC = 4096;
inline constexpr std::size_t kMaxTitle = 256;
// Parameters saturate here instead of overflowing; every command clamps far below it.
inline constexpr int kMaxParam = 99999;

// A completed control sequence.
struct Command {
  std::uint8_t final = 0;
  std::uint8_t priv = 0;      // private marker '<' '=' '>' '?', or 0
  std::uint8_t intermed = 0;  // intermediate byte 0x20..0x2F, 0 when none, 0xFF when several
  int count = 0;
  std::array<int, kMaxParams> params{};
  // Sub-parameters written after ':' belong to the parameter before them and never shift the
  // numbering of the others: param i owns subs[firstSub[i] .. firstSub[i + 1]) (the last one owns
  // up to subCount). Only SGR reads them.
  int subCount = 0;
  std::array<int, kMaxParams> subs{};
  std::array<std::uint8_t, kMaxParams> firstSub{};

  // Parameter i when present and not 0, else def.
  int at(int i, int def) const {
    if (i < 0 || i >= count || params[static_cast<std::size_t>(i)] == 0) return def;
    return params[static_cast<std::size_t>(i)];
  }

  // The sub-parameters of parameter i, in order.
  std::span<const int> subsOf(int i) const {
    if (subCount == 0 || i < 0 || i >= count) return {};
    const int first = firstSub[static_cast<std::size_t>(i)];
    const int last = i + 1 < count ? firstSub[static_cast<std::size_t>(i + 1)] : subCount;
    return std::span<const int>(subs.data() + first, static_cast<std::size_t>(last - first));
  }
};

enum class State : std::uint8_t {
  Ground = 0,
  Escape = 1,
  CSI = 2,
  OSC = 3,
  IgnoredString = 4,
  Charset = 5,
  OSCEscape = 6,  // ESC seen inside an OSC: a backslash ends the string, anything else escapes
};

struct Parser {
  State state = State::Ground;
  Command cmd;  // parameters, marker and intermediate collected in place
  bool partial = false;        // digits seen in the field being read
  bool inSub = false;          // the field being read follows ':'
  std::uint8_t intermed = 0;  // charset designator intermediate after ESC
  std::string str;            // OSC text
  std::array<unsigned char, 4> utf8{};
  int utf8Len = 0;
  int utf8Want = 0;
};

struct SavedCursor {
  Cursor cursor;
  Cell pen;
  bool valid = false;
};

// All emulator state behind the terminal's mutex, with the parser and every command.
class Engine {
 public:
  Engine(int cols, int rows);

  Screen main;
  Screen alt;
  Screen* cur;
  Parser parser;
  Modes modes = Modes::Default();
  SavedCursor saved;
  std::string title;
  std::uint64_t bell = 0;
  std::string replies;
  std::array<std::uint8_t, 4> charsets{'B', 'B', 'B', 'B'};
  bool shifted = false;

  // Feeds bytes through the parser.
  void write(std::string_view bytes);
  void step(std::uint8_t b);

  void print(std::int32_t r);
  void control(std::uint8_t b);
  void escapeCommand(std::uint8_t b);
  void oscCommand(std::string_view text);
  void selectCharset(std::uint8_t designator, std::uint8_t set);
  void csiCommand(const Command& c);
  void hardReset();
  void saveCursor();
  void restoreCursor();
  void useAltScreen(bool on, bool saveCursor);
  void reply(std::string_view bytes) { replies.append(bytes); }

 private:
  std::int32_t mapRune(std::int32_t r) const;
  void text(std::uint8_t b);
  void csi(std::uint8_t b);
  // Lexes and runs a control sequence that lies whole in [p, end), p just after its ESC [, with
  // the same result as csi() byte by byte; returns the byte after it, or nullptr when it is cut
  // off or holds a byte only the state machine handles (then nothing has run).
  const char* csiWhole(const char* p, const char* end);
  void osc(std::uint8_t b);
  void beginEscape();
  void flushBrokenUTF8();
};

// Title text: UTF-8 decoded (invalid bytes become U+FFFD), controls and DEL dropped, cut right
// after the first character that takes it past 256 bytes.
std::string SanitiseTitle(std::string_view text);

// The character that DEC special graphics shows for r (r itself when it has no mapping).
std::int32_t DECGraphics(std::int32_t r);

}  // namespace lumelui::vt::detail
