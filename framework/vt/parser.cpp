// The byte-level state machine: UTF-8 assembly, and the collection of controls, escape commands,
// control sequences, OSC strings, ignored strings and character set designations. It only lexes:
// what each one does is in commands.cpp and csi.cpp.
#include <algorithm>
#include <bit>
#include <cstring>

#include "framework/vt/engine.h"

namespace lumelui::vt::detail {

namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t BEL = 0x07;
// CAN and SUB cancel whatever sequence or string is being read, wherever they stand in it.
constexpr std::uint8_t CAN = 0x18;
constexpr std::uint8_t SUB = 0x1A;
inline bool cancels(std::uint8_t b) { return b == CAN || b == SUB; }
// The intermediate byte of a control sequence that holds more than one: no command takes it.
constexpr std::uint8_t kSeveralIntermediates = 0xFF;
constexpr std::int32_t kReplacement = 0xFFFD;

// Length of a UTF-8 unit from its lead byte (bytes that cannot lead stand alone).
int runeLen(std::uint8_t b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;
}

// The character of a complete n-byte unit whose continuation bytes are all 10xxxxxx, as
// decodeUnit gives it, or -1 when one of them is not. Inlined into the text loop, where nearly
// every multi-byte character is well formed.
inline std::int32_t decodeWellFormed(const unsigned char* s, int n) {
  if (n == 3) {
    if (((s[1] & 0xC0) != 0x80) | ((s[2] & 0xC0) != 0x80)) return -1;
    const std::int32_t r = ((s[0] & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    return (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) ? kReplacement : r;
  }
  if (n == 4) {
    if (((s[1] & 0xC0) != 0x80) | ((s[2] & 0xC0) != 0x80) | ((s[3] & 0xC0) != 0x80)) return -1;
    const std::int32_t r = ((s[0] & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    return (r < 0x10000 || r > 0x10FFFF) ? kReplacement : r;
  }
  if ((s[1] & 0xC0) != 0x80) return -1;
  const std::int32_t r = ((s[0] & 0x1F) << 6) | (s[1] & 0x3F);
  return r < 0x80 ? kReplacement : r;
}

// A complete n-byte unit whatever its continuation bytes: U+FFFD when one is malformed.
std::int32_t decodeUnit(const unsigned char* s, int n) {
  const std::int32_t r = decodeWellFormed(s, n);
  return r < 0 ? kReplacement : r;
}

// The end of the run of printable ASCII bytes (0x20..0x7E) that starts at p. Eight bytes are
// tested at a time: a byte below 0x20 sets its high bit in w - 0x20.. (where w's own high bit is
// clear), and a byte from 0x7F up sets its high bit in w + 0x01.. or in w. A borrow or carry only
// crosses from a byte that is itself outside the range, so a word with no bit set is all printable
// and the lowest set bit marks the first byte outside it (bytes are in memory order: little-endian).
const char* printableEnd(const char* p, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  static_assert(std::endian::native == std::endian::little);
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t low = (w - kOnes * 0x20) & ~w;
    const std::uint64_t high = (w + kOnes) | w;
    const std::uint64_t stop = (low | high) & kHigh;
    if (stop != 0) return p + (std::countr_zero(stop) >> 3);
    p += 8;
  }
  while (p < end && static_cast<unsigned char>(*p) >= 0x20 && static_cast<unsigned char>(*p) < 0x7F) p++;
  return p;
}

}  // namespace

Engine::Engine(int cols, int rows) : main(cols, rows, true), alt(cols, rows, false), cur(&main) {
  parser.str.reserve(kMaxOSC);
}

void Engine::write(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    if (parser.state == State::Ground && parser.utf8Want == 0) {
      const auto lead = static_cast<unsigned char>(*p);
      if (lead >= 0x20 && lead < 0x7F) {
        // Runs of printable ASCII skip the state machine.
        const char* q = printableEnd(p, end);
        cur->offset = 0;
        const std::uint8_t set = shifted ? charsets[1] : charsets[0];
        if (set == '0') {
          for (const char* c = p; c < q; c++) print(static_cast<unsigned char>(*c));
        } else {
          cur->putASCII(p, static_cast<std::size_t>(q - p), modes.Has(ModeAutowrap));
        }
        p = q;
        continue;
      }
      // A C0 control other than ESC acts at once, as step() would have it act here (line ends
      // come once per line of output).
      if (lead < 0x20 && lead != ESC) {
        control(lead);
        p++;
        continue;
      }
      // A control sequence that lies whole in the buffer is lexed in one pass.
      if (lead == ESC && end - p > 2 && p[1] == '[') {
        if (const char* q = csiWhole(p + 2, end)) {
          p = q;
          continue;
        }
      }
      // A whole multi-byte character in the buffer is decoded in one go; anything unusual
      // (a cut sequence, a control or bad byte inside it) takes the byte-at-a-time path.
      const int n = runeLen(lead);
      if (n > 1 && end - p >= n) {
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        if (const std::int32_t r = decodeWellFormed(u, n); r >= 0) {
          // The character sets map nothing outside ASCII, so this is print(r); the characters
          // that follow it while they too are whole and well formed go straight to the screen.
          cur->offset = 0;
          const bool autowrap = modes.Has(ModeAutowrap);
          cur->put(r, autowrap);
          p += n;
          while (p < end) {
            const auto b = static_cast<unsigned char>(*p);
            if (b < 0xC0) break;
            const int m = runeLen(b);
            if (m == 1 || end - p < m) break;
            const std::int32_t next = decodeWellFormed(reinterpret_cast<const unsigned char*>(p), m);
            if (next < 0) break;
            cur->put(next, autowrap);
            p += m;
          }
          continue;
        }
        bool plain = true;
        for (int i = 1; i < n; i++) plain &= u[i] >= 0x20 && u[i] != 0x7F;  // ESC is below 0x20
        if (plain) {
          print(decodeUnit(u, n));
          p += n;
          continue;
        }
      }
    }
    if (parser.state == State::CSI) {
      // Parameters are collected without going back through the state dispatch.
      while (p < end && parser.state == State::CSI) csi(static_cast<std::uint8_t>(*p++));
      continue;
    }
    step(static_cast<std::uint8_t>(*p++));
  }
}

void Engine::beginEscape() {
  parser.state = State::Escape;
  parser.cmd.count = 0;
  parser.cmd.subCount = 0;
  parser.cmd.priv = 0;
  parser.cmd.intermed = 0;
  parser.partial = false;
  parser.inSub = false;
  parser.intermed = 0;
  parser.str.clear();
}

void Engine::flushBrokenUTF8() {
  if (parser.utf8Want != 0) {
    parser.utf8Len = 0;
    parser.utf8Want = 0;
    print(kReplacement);
  }
}

void Engine::step(std::uint8_t b) {
  switch (parser.state) {
    case State::Ground:
      if (b == ESC) {
        beginEscape();
      } else if (b < 0x20 || b == 0x7F) {
        flushBrokenUTF8();
        control(b);
      } else {
        text(b);
      }
      return;
    case State::Escape:
      if (cancels(b)) {
        parser.state = State::Ground;
        return;
      }
      switch (b) {
        case ESC:
          beginEscape();
          return;
        case '(':
        case ')':
        case '*':
        case '+':
          parser.intermed = b;
          parser.state = State::Charset;
          return;
        case '[':
          parser.state = State::CSI;
          return;
        case ']':
          parser.state = State::OSC;
          return;
        case 'P':
        case 'X':
        case '^':
        case '_':
          parser.state = State::IgnoredString;
          return;
        default:
          parser.state = State::Ground;
          escapeCommand(b);
          return;
      }
    case State::CSI:
      csi(b);
      return;
    case State::OSC:
      osc(b);
      return;
    case State::OSCEscape:
      if (cancels(b)) {
        parser.state = State::Ground;
        parser.str.clear();
        return;
      }
      if (b == '\\') {
        // ESC \ is the string terminator: the title takes effect as with BEL.
        parser.state = State::Ground;
        oscCommand(parser.str);
        parser.str.clear();
        return;
      }
      // Anything else abandons the string; the byte is read as the start of a new escape.
      beginEscape();
      step(b);
      return;
    case State::IgnoredString:
      if (b == BEL || b == '\\' || cancels(b)) parser.state = State::Ground;
      return;
    case State::Charset:
      parser.state = State::Ground;
      if (!cancels(b)) selectCharset(parser.intermed, b);
      return;
  }
}

void Engine::text(std::uint8_t b) {
  if (parser.utf8Want == 0) {
    const int n = runeLen(b);
    if (n == 1) {
      print(b);
      return;
    }
    parser.utf8[0] = b;
    parser.utf8Len = 1;
    parser.utf8Want = n;
    return;
  }
  parser.utf8[static_cast<std::size_t>(parser.utf8Len++)] = b;
  if (parser.utf8Len < parser.utf8Want) return;
  const std::int32_t r = decodeUnit(parser.utf8.data(), parser.utf8Len);
  parser.utf8Len = 0;
  parser.utf8Want = 0;
  print(r);
}

// Opens the next parameter (or, after ':', sub-parameter) field of c and returns it; nullptr when
// the sequence already holds as many as it can keep, and the field's digits are dropped.
inline int* openField(Command& c, bool sub) {
  if (sub) {
    if (c.subCount >= kMaxParams || c.count == 0) return nullptr;
    int* f = &c.subs[static_cast<std::size_t>(c.subCount++)];
    *f = 0;
    return f;
  }
  if (c.count >= kMaxParams) return nullptr;
  c.firstSub[static_cast<std::size_t>(c.count)] = static_cast<std::uint8_t>(c.subCount);
  int* f = &c.params[static_cast<std::size_t>(c.count++)];
  *f = 0;
  return f;
}

inline void addDigit(int* field, unsigned digit) {
  *field = std::min(*field * 10 + static_cast<int>(digit), kMaxParam);
}

void Engine::csi(std::uint8_t b) {
  Command& c = parser.cmd;
  if (b >= '0' && b <= '9') {
    if (!parser.partial) {
      if (openField(c, parser.inSub) == nullptr) return;
      parser.partial = true;
    }
    addDigit(parser.inSub ? &c.subs[static_cast<std::size_t>(c.subCount - 1)]
                          : &c.params[static_cast<std::size_t>(c.count - 1)],
             b - '0');
    return;
  }
  if (b == ';' || b == ':') {
    if (!parser.partial) openField(c, parser.inSub);
    parser.partial = false;
    parser.inSub = b == ':';
    return;
  }
  if (b >= 0x3C && b <= 0x3F) {
    c.priv = b;
    return;
  }
  if (b >= 0x20 && b <= 0x2F) {
    c.intermed = c.intermed == 0 ? b : kSeveralIntermediates;
    return;
  }
  if (b >= 0x40 && b <= 0x7E) {
    // A ':' right before the final byte leaves an empty sub-parameter ("4:" is "4:0").
    if (parser.inSub && !parser.partial) openField(c, true);
    parser.state = State::Ground;
    c.final = b;
    csiCommand(c);
    return;
  }
  if (b == ESC) {
    beginEscape();
    return;
  }
  if (cancels(b)) {
    parser.state = State::Ground;
    return;
  }
  // Other C0 controls, DEL and bytes from 0x80 are ignored inside a control sequence.
}

const char* Engine::csiWhole(const char* p, const char* end) {
  Command& c = parser.cmd;
  c.count = 0;
  c.subCount = 0;
  c.priv = 0;
  c.intermed = 0;
  // Most sequences are digits and ';' then the final byte (every SGR colour, every cursor move):
  // those are read by the shortest loop. Anything else starts over below.
  {
    int n = 0;
    int v = 0;
    bool digits = false;
    for (const char* q = p; q < end; ++q) {
      const unsigned b = static_cast<unsigned char>(*q);
      if (b - '0' < 10u) {
        v = std::min(v * 10 + static_cast<int>(b - '0'), kMaxParam);
        digits = true;
      } else if (b == ';') {
        if (n < kMaxParams) c.params[static_cast<std::size_t>(n++)] = v;
        v = 0;
        digits = false;
      } else if (b >= 0x40 && b <= 0x7E) {
        if (digits && n < kMaxParams) c.params[static_cast<std::size_t>(n++)] = v;
        c.count = n;
        c.final = static_cast<std::uint8_t>(b);
        csiCommand(c);
        return q + 1;
      } else {
        break;
      }
    }
  }
  // The same steps as csi() takes byte by byte, with the parser's state kept in locals.
  bool inSub = false;
  int* field = nullptr;  // the field digits go to; null while none is open
  for (; p < end; ++p) {
    const unsigned b = static_cast<unsigned char>(*p);
    if (b - '0' < 10u) {
      if (field == nullptr && (field = openField(c, inSub)) == nullptr) continue;
      addDigit(field, b - '0');
    } else if (b == ';' || b == ':') {
      if (field == nullptr) openField(c, inSub);
      field = nullptr;
      inSub = b == ':';
    } else if (b >= 0x3C && b <= 0x3F) {
      c.priv = static_cast<std::uint8_t>(b);
    } else if (b >= 0x20 && b <= 0x2F) {
      c.intermed = c.intermed == 0 ? static_cast<std::uint8_t>(b) : kSeveralIntermediates;
    } else if (b >= 0x40 && b <= 0x7E) {
      if (inSub && field == nullptr) openField(c, true);
      c.final = static_cast<std::uint8_t>(b);
      csiCommand(c);
      return p + 1;
    } else {
      return nullptr;  // ESC, a control (CAN and SUB included), DEL or a byte from 0x80: for the state machine
    }
  }
  return nullptr;
}

void Engine::osc(std::uint8_t b) {
  if (b == BEL) {
    parser.state = State::Ground;
    oscCommand(parser.str);
    parser.str.clear();
    return;
  }
  if (b == ESC) {
    parser.state = State::OSCEscape;
    return;
  }
  // A tab is collected (the title drops it); any other control abandons the string, so an
  // unterminated OSC cannot swallow the output that follows a line end.
  if (b < 0x20 && b != 0x09) {
    parser.state = State::Ground;
    parser.str.clear();
    return;
  }
  if (parser.str.size() < kMaxOSC) parser.str.push_back(static_cast<char>(b));
}

}  // namespace lumelui::vt::detail
