/*
 * Compares each constructor's result with a whole aggregate, so setting any member besides Kind
 * and its own fails; a default Value's Kind is empty.
 */
#include "framework/form/value.h"

#include <gtest/gtest.h>

namespace lumelui::form {
namespace {

TEST(Value, ConstructorsSetOneMemberAndTheKind) {
  EXPECT_EQ(StringValue("a"), (Value{"string", "a", 0, 0, false}));
  EXPECT_EQ(IntValue(-7), (Value{"int", "", -7, 0, false}));
  EXPECT_EQ(BoolValue(true), (Value{"bool", "", 0, 0, true}));
  EXPECT_EQ(Value{}.Kind, "");
}

}  // namespace
}  // namespace lumelui::form
