// The frosted plate material's parameters: eight floats with their defaults and ranges.
#pragma once

namespace lumelui::lumel {

// Material parameters. A value-initialised record is all zeros; DefaultParams gives the defaults
// and ClampParams brings any record into range.
struct Params {
  float LensMagnify = 0;         // default 1.6, range 1 .. 8: lens pull toward the plate's centre
  float Blur = 0;                // default 3, range 0.05 .. 16: multiple of the base blur radius
  float EdgeRefract = 0;         // default 0.05, range 0 .. 0.5: vertical shift at the thinning edges
  float Reflection = 0;          // default 0.35, range 0 .. 2: strength of the synthetic highlight
  float Ambient = 0;             // default 0.3, range 0 .. 1: weight of the ambient colour field
  float Desaturate = 0;          // default 0.55, range 0 .. 1: wash toward the luminance
  float Dim = 0;                 // default 0.22, range 0 .. 1: darkening of the backdrop
  float FieldPeriodSeconds = 0;  // default 45, range 1 .. 3600: one cycle of the field's drift

  bool operator==(const Params&) const = default;
};

// The defaults of every field.
Params DefaultParams();

// Each NaN field replaced by its default, then each field clamped to its range (infinities land
// on the bounds).
Params ClampParams(const Params& p);

// The lower and upper bound of every field, in field order; for tests and editors.
Params MinParams();
Params MaxParams();

// 1 when b is true, else 0.
inline float Flag(bool b) { return b ? 1.0f : 0.0f; }
// The shader's live factor: Flag(live).
inline float LiveFactor(bool live) { return Flag(live); }

}  // namespace lumelui::lumel
