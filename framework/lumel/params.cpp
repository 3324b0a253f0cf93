/*
 * Keeps the defaults and bounds of Params as constant records. ClampParams clamps a record field
 * by field, first swapping a NaN for that field's default, then clamping the value to its range.
 */
#include "framework/lumel/params.h"

#include <cmath>

namespace lumelui::lumel {
namespace {

// Every default lies inside its range, so ClampParams returns the defaults unchanged.
constexpr Params kDefaults{.LensMagnify = 1.6f,
                           .Blur = 3.0f,
                           .EdgeRefract = 0.05f,
                           .Reflection = 0.35f,
                           .Ambient = 0.3f,
                           .Desaturate = 0.55f,
                           .Dim = 0.22f,
                           .FieldPeriodSeconds = 45.0f};

// The nonzero floors of Blur and FieldPeriodSeconds keep the shading's log2 of Blur and its
// division by the period finite.
constexpr Params kMin{.LensMagnify = 1.0f,
                      .Blur = 0.05f,
                      .EdgeRefract = 0.0f,
                      .Reflection = 0.0f,
                      .Ambient = 0.0f,
                      .Desaturate = 0.0f,
                      .Dim = 0.0f,
                      .FieldPeriodSeconds = 1.0f};

constexpr Params kMax{.LensMagnify = 8.0f,
                      .Blur = 16.0f,
                      .EdgeRefract = 0.5f,
                      .Reflection = 2.0f,
                      .Ambient = 1.0f,
                      .Desaturate = 1.0f,
                      .Dim = 1.0f,
                      .FieldPeriodSeconds = 3600.0f};

float replaceNaN(float v, float fallback) { return std::isnan(v) ? fallback : v; }

// A NaN fails both comparisons and comes back as it was, which is why clampField replaces it
// first. An infinity lands on a bound: -inf with a range of 0 .. 1 gives 0.
float clampFloat(float v, float lo, float hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

float clampField(float v, float def, float lo, float hi) {
  return clampFloat(replaceNaN(v, def), lo, hi);
}

}  // namespace

// The records are returned by value, so callers cannot change the tables.
Params DefaultParams() { return kDefaults; }
Params MinParams() { return kMin; }
Params MaxParams() { return kMax; }

// For example, a LensMagnify of 0.5 becomes 1, and a NaN Blur becomes 3.
Params ClampParams(const Params& p) {
  const Params& d = kDefaults;
  return Params{
      .LensMagnify = clampField(p.LensMagnify, d.LensMagnify, kMin.LensMagnify, kMax.LensMagnify),
      .Blur = clampField(p.Blur, d.Blur, kMin.Blur, kMax.Blur),
      .EdgeRefract = clampField(p.EdgeRefract, d.EdgeRefract, kMin.EdgeRefract, kMax.EdgeRefract),
      .Reflection = clampField(p.Reflection, d.Reflection, kMin.Reflection, kMax.Reflection),
      .Ambient = clampField(p.Ambient, d.Ambient, kMin.Ambient, kMax.Ambient),
      .Desaturate = clampField(p.Desaturate, d.Desaturate, kMin.Desaturate, kMax.Desaturate),
      .Dim = clampField(p.Dim, d.Dim, kMin.Dim, kMax.Dim),
      .FieldPeriodSeconds = clampField(p.FieldPeriodSeconds, d.FieldPeriodSeconds,
                                       kMin.FieldPeriodSeconds, kMax.FieldPeriodSeconds),
  };
}

}  // namespace lumelui::lumel
