// Formatting helpers for the program's messages: Go-style quoting and list formatting.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace lumelui::base {

// s in double quotes with backslash escapes: \a \b \f \n \r \t \v \\ \", \xNN for bytes that are
// not valid UTF-8, \uNNNN or \UNNNNNNNN for code points that are not printable; printable
// characters, non-ASCII ones included, stand as they are.
std::string Quote(std::string_view s);

// s with Quote's escapes but neither the quotes around it nor an escaped double quote: text from
// outside (a variable of the environment, a server's answer) shown inside one line of a message,
// control characters and all.
std::string Escape(std::string_view s);

// Whether a code point is printable in the sense of Quote (letters, marks, numbers, punctuation,
// symbols and the ASCII space).
bool IsPrint(char32_t r);

// The elements of a range separated by blanks inside square brackets, each formatted with {}:
// FormatList(std::vector<std::string>{"x11", "wayland"}) == "[x11 wayland]".
template <typename Range>
std::string FormatList(const Range& items) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ' ';
    first = false;
    out += fmt::format("{}", item);
  }
  out += ']';
  return out;
}

}  // namespace lumelui::base
