/*
 * Decodes UTF-8 one character at a time and encodes code points back through AppendRune. The
 * readers here (validation, conversion, counting, trimming) walk text with DecodeRune, which
 * answers a bad byte with U+FFFD and size 1, so each walk moves at least one byte per step and
 * always ends. CutPoint reads lead and continuation bytes directly and decodes only to tell a real
 * character from bytes that look like one.
 */
#include "framework/base/utf8.h"

#include <algorithm>

namespace lumelui::base {

char32_t DecodeRune(std::string_view s, size_t* size) {
  if (s.empty()) {
    *size = 0;
    return kReplacementChar;
  }
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    *size = 1;
    return b0;
  }
  int need;
  char32_t r;
  char32_t min;
  // C0 and C1 are left out since they could only begin an overlong 2-byte form; F5 and up would
  // always exceed U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    *size = 1;
    return kReplacementChar;
  }
  // A sequence cut short by the end of s consumes only its lead byte, so the next call resumes at
  // the following byte.
  if (s.size() < static_cast<size_t>(need) + 1) {
    *size = 1;
    return kReplacementChar;
  }
  for (int i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) {
      *size = 1;
      return kReplacementChar;
    }
    r = (r << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (E0 80 AF builds 0x2F, below min 0x800), values above U+10FFFF and
  // UTF-16 surrogates.
  if (r < min || r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) {
    *size = 1;
    return kReplacementChar;
  }
  *size = static_cast<size_t>(need) + 1;
  return r;
}

void AppendRune(std::string& out, char32_t r) {
  // A code point with no UTF-8 form becomes U+FFFD, so EncodeRune(0xD800) gives EF BF BD.
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacementChar;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string EncodeRune(char32_t r) {
  std::string s;
  AppendRune(s, r);
  return s;
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t n;
    const char32_t r = DecodeRune(s.substr(i), &n);
    // A genuine U+FFFD in the text decodes with size 3; only size 1 marks a bad byte.
    if (r == kReplacementChar && n == 1) return false;
    i += n;
  }
  return true;
}

std::u32string ToRunes(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t n;
    out += DecodeRune(s.substr(i), &n);
    i += n;
  }
  return out;
}

std::string FromRunes(std::u32string_view runes) {
  std::string out;
  out.reserve(runes.size());
  for (char32_t r : runes) AppendRune(out, r);
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t n;
    DecodeRune(s.substr(i), &n);
    i += n;
    ++count;
  }
  return count;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t n;
    const char32_t r = DecodeRune(s.substr(start), &n);
    if (!IsSpace(r)) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the first byte of the last character.
    size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80 && end - b < 4) --b;
    size_t n;
    const char32_t r = DecodeRune(s.substr(b, end - b), &n);
    // A tail that does not decode as exactly the bytes stepped back over is not one whole
    // character, so trimming stops and the bytes are kept.
    if (n != end - b || !IsSpace(r)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

size_t CutPoint(std::string_view s, size_t limit) {
  const size_t n = std::min(limit, s.size());
  auto continuation = [&](size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  // The character the cut falls in starts at most 3 bytes back.
  size_t start = n;
  while (start > 0 && n - start < 3 && continuation(start - 1)) --start;
  // Only continuation bytes lie before the cut, or n is 0: there is no lead byte to judge, so the
  // cut stays at n.
  if (start == 0) return n;
  --start;
  const unsigned char lead = static_cast<unsigned char>(s[start]);
  // want is the length the lead byte announces; a byte that cannot lead counts as a character of
  // one byte.
  const size_t want = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                      : lead >= 0xF0 && lead <= 0xF4                  ? 4
                                                                      : 1;
  // The announced character ends before the cut: "a\xc3\xa9z" with limit 3 gives start 1, want 2
  // <= 2, so 3 stands.
  if (want <= n - start) return n;
  if (s.size() >= start + want) {
    // The cut splits a real character, which goes whole; bytes that only look like one stand alone.
    size_t size = 0;
    DecodeRune(s.substr(start, want), &size);
    // "a\xc3z" with limit 2: C3 announces 2 bytes, but "\xc3z" decodes with size 1, so the cut
    // stays at 2.
    return size == want ? start : n;
  }
  // s itself ends inside the sequence.
  for (size_t i = start + 1; i < s.size(); ++i) {
    // A byte that is not a continuation breaks the sequence, so its bytes stand alone; otherwise s
    // ends mid-character and "ab\xe2\x9c" cuts at 2.
    if (!continuation(i)) return n;
  }
  return start;
}

}  // namespace lumelui::base
