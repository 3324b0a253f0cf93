// UTF-8 decoding and encoding, and white-space trimming by the Unicode White_Space property.
#pragma once

#include <string>
#include <string_view>

namespace lumelui::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

// Decodes the first character of s. Returns it and sets *size to the bytes it took. An invalid or
// truncated sequence, an overlong form, a surrogate or a value above U+10FFFF gives U+FFFD with
// *size 1; an empty string gives U+FFFD with *size 0.
char32_t DecodeRune(std::string_view s, size_t* size);
// Appends the UTF-8 form of r; an invalid code point is written as U+FFFD.
void AppendRune(std::string& out, char32_t r);
std::string EncodeRune(char32_t r);
// Whether every byte sequence of s is well-formed UTF-8.
bool ValidUTF8(std::string_view s);
// The code points of s, invalid bytes as U+FFFD.
std::u32string ToRunes(std::string_view s);
std::string FromRunes(std::u32string_view runes);
// Number of code points in s (each invalid byte counts as one).
size_t RuneCount(std::string_view s);

// The length of the longest prefix of s that holds at most limit bytes and does not end inside a
// character: a character that starts within the limit but ends beyond it (or beyond the end of s)
// is left out whole. Bytes that are not UTF-8 count as characters of one byte.
size_t CutPoint(std::string_view s, size_t limit);

// Unicode White_Space.
bool IsSpace(char32_t r);
// s without leading and trailing White_Space characters.
std::string_view TrimSpace(std::string_view s);

}  // namespace lumelui::base
