#include "framework/base/format.h"

#include <cwctype>

#include "framework/base/utf8.h"

namespace lumelui::base {

// The order of the checks matters: ASCII is settled first, so only non-ASCII runes reach the range
// tables below.
bool IsPrint(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r >= 0x80 && r < 0xA0) return false;  // C1 controls
  if (r == 0xAD) return false;              // soft hyphen is a format character
  if (r >= 0xD800 && r <= 0xDFFF) return false;
  if (r > kMaxRune) return false;
  // Other spaces, format characters, private use and unassigned code points are not printable.
  if (IsSpace(r)) return false;
  if ((r >= 0x200B && r <= 0x200F) || (r >= 0x202A && r <= 0x202E) || (r >= 0x2060 && r <= 0x206F)) return false;
  if (r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB)) return false;
  // The Private Use Area, and every code point from U+F0000 up, which covers the last two planes.
  if ((r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000) return false;
  // Masking keeps the low 16 bits apart from the last one: 0x1FFFE and 0x1FFFF both give 0xFFFE.
  if ((r & 0xFFFE) == 0xFFFE) return false;  // noncharacters U+xxFFFE and U+xxFFFF
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;
  if (r >= 0xE0000 && r <= 0xE007F) return false;  // tags
  return true;
}

namespace {

// s with Quote's escapes appended to out; the double quote is escaped only when quoted says so.
void appendEscaped(std::string& out, std::string_view s, bool quoted) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t i = 0;
  while (i < s.size()) {
    size_t n;
    const char32_t r = DecodeRune(s.substr(i), &n);
    // The replacement rune with width 1 is taken as a byte that could not be decoded. That byte is
    // written as \x with two lowercase hex digits, and decoding resumes at the next byte.
    if (r == kReplacementChar && n == 1) {
      const auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      i += 1;
      continue;
    }
    i += n;
    switch (r) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      case '\\': out += "\\\\"; continue;
      case '"':
        out += quoted ? "\\\"" : "\"";
        continue;
      default: break;
    }
    if (IsPrint(r)) {
      AppendRune(out, r);
    } else if (r < 0x80) {
      out += "\\x";
      out += kHex[r >> 4];
      out += kHex[r & 0xF];
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(r));
    } else {
      // Runes above it use eight hex digits: U+E0001 becomes \U000e0001.
      out += fmt::format("\\U{:08x}", static_cast<uint32_t>(r));
    }
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  // Reserves room for the unescaped length plus the two quotes; escapes can make the result
  // longer.
  out.reserve(s.size() + 2);
  out += '"';
  appendEscaped(out, s, true);
  out += '"';
  return out;
}

std::string Escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendEscaped(out, s, false);
  return out;
}

}  // namespace lumelui::base
