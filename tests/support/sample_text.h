// Texts of a chosen size for clipboard tests: lines of ASCII, or lines of characters of 2, 3 and
// 4 bytes laid out so that both paste limits (4 MiB under X11, 16 MiB under Wayland) fall inside a
// character.
#pragma once

#include <cstddef>
#include <string>

namespace lumelui::testing {

inline std::string SampleText(size_t size, bool multibyte) {
  // 12 bytes a line: 4 MiB and 16 MiB both leave 4 over, two bytes into the 3-byte check mark.
  const std::string line = multibyte ? "\xc3\xa9\xe2\x9c\x93\xf0\x9f\x98\x80xy\n" : "the quick brown fox 0123456789\n";
  std::string out;
  out.reserve(size + line.size());
  while (out.size() + line.size() <= size) out += line;
  out.append(size - out.size(), 'z');
  return out;
}

}  // namespace lumelui::testing
