/*
 * Builds tagged Values: each constructor sets Kind and its one matching member, leaving the rest
 * at their zero defaults.
 */
#include "framework/form/value.h"

namespace lumelui::form {

Value StringValue(std::string_view s) {
  Value v;
  v.Kind = KindString;
  v.Str = s;
  return v;
}

Value IntValue(std::int64_t n) {
  Value v;
  v.Kind = KindInt;
  v.Int = n;
  return v;
}

Value BoolValue(bool b) {
  Value v;
  v.Kind = KindBool;
  v.Bool = b;
  return v;
}

}  // namespace lumelui::form
