#include "framework/base/number.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace lumelui::base {

std::optional<double> ParseFloat(std::string_view text, bool* overflow) {
  if (overflow != nullptr) *overflow = false;
  // strtod would skip these (the C locale's white space) before the number.
  if (text.empty() || std::string_view(" \t\n\v\f\r").find(text[0]) != std::string_view::npos) return std::nullopt;
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  if (overflow != nullptr) *overflow = errno == ERANGE && std::isinf(v);
  return v;
}

}  // namespace lumelui::base
