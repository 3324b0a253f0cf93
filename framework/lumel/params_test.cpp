/*
 * Tests the Params defaults, NaN replacement and per-field clamping, the bound records, the flag
 * helpers, and PlaceInField against a table of rectangles.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "framework/lumel/frame.h"
#include "framework/lumel/params.h"

namespace lumelui::lumel {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Params, Defaults) {
  const Params d = DefaultParams();
  // The order inside the braces follows the field order of Params.
  EXPECT_EQ(d, (Params{1.6f, 3, 0.05f, 0.35f, 0.3f, 0.55f, 0.22f, 45}));
  EXPECT_EQ(ClampParams(d), d);
  EXPECT_EQ(Params{}, (Params{0, 0, 0, 0, 0, 0, 0, 0}));  // a fresh record is zeros, not defaults
}

TEST(Params, AllNaNGivesTheDefaults) {
  const Params p{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
  EXPECT_EQ(ClampParams(p), DefaultParams());
}

// Each field on its own: NaN, below, above, infinities, and a value inside the range.
TEST(Params, ClampEachField) {
  // A member pointer lets one loop run the same checks on every field.
  struct Case {
    float Params::*field;
    const char* name;
    float lo, hi, def;
  };
  const Case fields[] = {
      {&Params::LensMagnify, "LensMagnify", 1, 8, 1.6f},
      {&Params::Blur, "Blur", 0.05f, 16, 3},
      {&Params::EdgeRefract, "EdgeRefract", 0, 0.5f, 0.05f},
      {&Params::Reflection, "Reflection", 0, 2, 0.35f},
      {&Params::Ambient, "Ambient", 0, 1, 0.3f},
      {&Params::Desaturate, "Desaturate", 0, 1, 0.55f},
      {&Params::Dim, "Dim", 0, 1, 0.22f},
      {&Params::FieldPeriodSeconds, "FieldPeriodSeconds", 1, 3600, 45},
  };
  for (const Case& f : fields) {
    EXPECT_EQ(MinParams().*f.field, f.lo) << f.name;
    EXPECT_EQ(MaxParams().*f.field, f.hi) << f.name;
    // NaN maps to the default, so no expectation compares NaN with NaN. For every listed bound, lo
    // - 1 and hi * 2 + 1 fall outside the range; for Blur they are -0.95 and 33.
    const std::pair<float, float> values[] = {
        {kNaN, f.def},   {f.lo - 1, f.lo}, {f.hi * 2 + 1, f.hi}, {-kInf, f.lo},
        {kInf, f.hi},    {f.lo, f.lo},     {f.hi, f.hi},         {(f.lo + f.hi) / 2, (f.lo + f.hi) / 2},
    };
    for (const auto& [in, want] : values) {
      // Starting from the defaults puts only the field under test out of range.
      Params p = DefaultParams();
      p.*f.field = in;
      const Params got = ClampParams(p);
      EXPECT_EQ(got.*f.field, want) << f.name << " = " << in;
      // The other fields are untouched.
      Params rest = got;
      // Resetting the tested field must give the defaults exactly, which shows that clamping
      // touched no other field.
      rest.*f.field = DefaultParams().*f.field;
      EXPECT_EQ(rest, DefaultParams()) << f.name;
    }
  }
}

TEST(Params, GivenClampCases) {
  Params p = DefaultParams();
  p.LensMagnify = 0.5f;
  // Zero is below Blur's floor of 0.05, so it is raised to 0.05.
  p.Blur = 0;
  p.FieldPeriodSeconds = 10000;
  p.Reflection = -1;
  const Params got = ClampParams(p);
  EXPECT_EQ(got.LensMagnify, 1.0f);
  EXPECT_EQ(got.Blur, 0.05f);
  EXPECT_EQ(got.FieldPeriodSeconds, 3600.0f);
  EXPECT_EQ(got.Reflection, 0.0f);
  // Zero everywhere lands on every lower bound.
  EXPECT_EQ(ClampParams(Params{}), MinParams());
}

TEST(Params, Flags) {
  EXPECT_EQ(Flag(true), 1.0f);
  EXPECT_EQ(Flag(false), 0.0f);
  EXPECT_EQ(LiveFactor(true), 1.0f);
  EXPECT_EQ(LiveFactor(false), 0.0f);
}

TEST(PlaceInField, Table) {
  struct Case {
    backend::Rect rect, screen;
    Vec2 origin, scale;
  };
  // In the third case, (2020 - 1920) / 800 = 0.125 and 200 / 800 = 0.25. The fourth case shows
  // that origins are not clamped to the screen.
  const Case cases[] = {
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {0, 0}, {1, 1}},
      {{480, 270, 960, 540}, {0, 0, 1920, 1080}, {0.25f, 0.25f}, {0.5f, 0.5f}},
      {{1920 + 100, 50, 200, 100}, {1920, 0, 800, 400}, {0.125f, 0.125f}, {0.25f, 0.25f}},
      {{-200, -100, 400, 200}, {0, 0, 800, 400}, {-0.25f, -0.25f}, {0.5f, 0.5f}},
      {{10, 10, 10, 10}, {0, 0, 0, 400}, {0, 0}, {1, 1}},   // empty screen
      {{10, 10, 10, 10}, {0, 0, 400, -1}, {0, 0}, {1, 1}},
  };
  for (const Case& c : cases) {
    const FieldPlacement got = PlaceInField(c.rect, c.screen);
    // Exact equality holds because every expected value is a binary fraction that the division
    // produces exactly.
    EXPECT_EQ(got.Origin, c.origin) << c.rect.X << "," << c.rect.Y;
    EXPECT_EQ(got.Scale, c.scale) << c.rect.X << "," << c.rect.Y;
  }
}

}  // namespace
}  // namespace lumelui::lumel
