/*
 * Table tests for FormatDuration and ParseDuration: Go's text forms, edge values such as INT64_MIN
 * and fractions with nothing on one side of the dot, the exact error messages, and parsing back
 * what FormatDuration writes.
 */
#include "framework/base/duration.h"

#include <gtest/gtest.h>

#include <string>

namespace lumelui::base {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(FormatDuration, GoForms) {
  struct Case {
    Duration d;
    std::string want;
  } cases[] = {
      {Duration(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(1500), "1.5\u00b5s"},
      {microseconds(250), "250\u00b5s"},
      {nanoseconds(2345000), "2.345ms"},
      {milliseconds(250), "250ms"},
      {milliseconds(1500), "1.5s"},
      {seconds(90), "1m30s"},
      {hours(1), "1h0m0s"},
      {hours(2) + minutes(3) + milliseconds(4), "2h3m0.004s"},
      {-milliseconds(1500), "-1.5s"},
      {nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(ParseDuration, AcceptsGoSyntax) {
  struct Case {
    std::string in;
    Duration want;
  } cases[] = {
      {"0", Duration(0)},
      {"90s", seconds(90)},
      {"1m30s", seconds(90)},
      {"1.5h", minutes(90)},
      {"-2ms", -milliseconds(2)},
      {"+3s", seconds(3)},
      {"10us", microseconds(10)},
      {"10\u00b5s", microseconds(10)},
      {"7ns", nanoseconds(7)},
      {".5s", milliseconds(500)},
      {"1.s", seconds(1)},
      {"1h1m1s1ms1us1ns", hours(1) + minutes(1) + seconds(1) + milliseconds(1) + microseconds(1) + nanoseconds(1)},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(ParseDuration, RejectsJunkWithClearErrors) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "time: invalid duration \"\""},
      {"abc", "time: invalid duration \"abc\""},
      {"1", "time: missing unit in duration \"1\""},
      {"10x", "time: unknown unit \"x\" in duration \"10x\""},
      {"-", "time: invalid duration \"-\""},
      {".s", "time: invalid duration \".s\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
      {"1s ", "time: unknown unit \"s \" in duration \"1s \""},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

TEST(ParseDuration, RoundTripsFormat) {
  // The values cover each unit form: 1234567 formats as "1.234567ms", and the last as
  // "-1h0m0.000000001s", which exercises nine fraction digits and a sign.
  for (Duration d : {Duration(1), Duration(999), Duration(1234567), Duration(61000000000), -Duration(3600000000001)}) {
    auto back = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(back) << FormatDuration(d);
    EXPECT_EQ(*back, d);
  }
}

}  // namespace
}  // namespace lumelui::base
