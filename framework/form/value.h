// Typed values of the widget properties: a small tagged record, one of a string, an integer or a
// flag. Widgets declare their properties with these values and callers read them back through the
// widget package's readers (widget::StringOf, IntOf, BoolOf).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumelui::form {

// Which member of a Value is meant; compared as an exact string.
using ValueKind = std::string;
inline constexpr std::string_view KindString = "string";
inline constexpr std::string_view KindInt = "int";
inline constexpr std::string_view KindBool = "bool";

// A property value. Only the member named by Kind is meaningful; the others are zero. Float is
// carried but no constructor sets it. The all-zero value (empty Kind) means "absent".
struct Value {
  ValueKind Kind;
  std::string Str;
  std::int64_t Int = 0;
  double Float = 0;
  bool Bool = false;

  bool operator==(const Value&) const = default;
};

// {Kind "string", Str s}.
Value StringValue(std::string_view s);
// {Kind "int", Int n}.
Value IntValue(std::int64_t n);
// {Kind "bool", Bool b}.
Value BoolValue(bool b);

}  // namespace lumelui::form
