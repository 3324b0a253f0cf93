/*
 * Checks ParseFloat against a table of texts, each with the value wanted (nullopt where the text
 * must be refused) and whether the overflow flag must come back set.
 */
#include "framework/base/number.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "framework/base/format.h"

namespace lumelui::base {
namespace {

TEST(ParseFloat, TheWholeTextMustBeTheNumber) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    std::optional<double> want;
    bool overflow = false;
  };
  const Case cases[] = {
      {"0.25", 0.25},
      {"-1.5e2", -150},
      {"0x1p-2", 0.25},
      {"+3", 3},
      {"inf", inf},
      {"-Infinity", -inf},
      {"1e999", inf, true},
      {"-1e999", -inf, true},
      {"1e-999", 0},  // too small is zero, not an error
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"1.0x", std::nullopt},
      {" 1", std::nullopt},
      {"\t1", std::nullopt},
      {"1 ", std::nullopt},
      {"1 2", std::nullopt},
      {std::string("1\0" "2", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    // The flag starts at the opposite of the wanted answer, so a case passes only when ParseFloat
    // writes it.
    bool overflow = !c.overflow;
    EXPECT_EQ(ParseFloat(c.text, &overflow), c.want) << base::Quote(c.text);
    EXPECT_EQ(overflow, c.overflow) << c.text;
  }
  // NaN never compares equal to itself, so it is checked with isnan outside the table.
  EXPECT_TRUE(std::isnan(ParseFloat("NaN").value_or(0)));
}

}  // namespace
}  // namespace lumelui::base
