// Reading numbers from text, the same in every locale.
#pragma once

#include <optional>
#include <string_view>

namespace lumelui::base {

// text as a double in any spelling strtod reads in the C locale (decimal, exponent, hexadecimal,
// infinity, NaN), where the whole text must be the number: no white space before it and nothing
// after it. A number too large for a double reads as an infinity, and *overflow (when not null)
// says so.
std::optional<double> ParseFloat(std::string_view text, bool* overflow = nullptr);

}  // namespace lumelui::base
