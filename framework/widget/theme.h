// The theme handed to every Paint: colours, faces, corner radii, edge look and metrics of the
// toolkit, plus the two values that change every frame (seconds since the loop started and the
// luminance behind the plate). A plain value: copy it freely; every With/At/LitBy operation
// returns a modified copy. Faces are shared and immutable (text::FacePtr); copying a theme copies
// the pointers, never the faces, and allocates nothing.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "framework/paint/paint.h"
#include "framework/text/face.h"

namespace lumelui::widget {

// The window edge: "classic" (one lit "edge-glow" operation in EdgeGlow) or "legacy" (four
// one-pixel rims in RimLeft, RimTop, RimRight and RimBottom).
using Look = std::string;
inline constexpr std::string_view LookClassic = "classic";
inline constexpr std::string_view LookLegacy = "legacy";

// Above or at this (plate) luminance the backdrop counts as light: dark ink on it.
inline constexpr float LightThreshold = 0.55f;

struct Theme {
  paint::RGBA Lumel;
  paint::RGBA Surface;
  paint::RGBA Raised;
  paint::RGBA Hover;
  paint::RGBA Active;
  paint::RGBA Border;
  paint::RGBA Text;
  paint::RGBA TextDim;
  paint::RGBA TextOnLight;
  paint::RGBA TextOnDark;
  paint::RGBA Glow;
  paint::RGBA DropShadow;
  paint::RGBA Accent;
  paint::RGBA SoftShadow;
  paint::RGBA Primary;
  paint::RGBA PrimaryText;
  paint::RGBA Field;
  paint::RGBA HeadingInk;
  paint::RGBA RimLeft;
  paint::RGBA RimTop;
  paint::RGBA RimRight;
  paint::RGBA RimBottom;
  paint::RGBA Shadow;
  int CornerRadius = 0;
  widget::Look Look;
  int ButtonRadius = 0;  // 0: the controls use their own radius
  paint::RGBA EdgeGlow;
  paint::RGBA TitleBar;
  paint::RGBA TitleText;
  paint::RGBA Content;
  paint::RGBA Popup;
  paint::RGBA Scrim;
  text::FacePtr Font;
  text::FacePtr SmallFont;
  text::FacePtr HeadingFont;
  text::FacePtr BoldFont;
  text::FacePtr MonoFont;
  float Luminance = 0;    // blended luminance behind the plate, 0 dark to 1 light
  float TimeSeconds = 0;  // seconds since the frame loop started
  int Padding = 0;
  int TitleBarH = 0;
  int MenuBarH = 0;
  int MenuItemH = 0;
  int MenuWidth = 0;
  int ButtonH = 0;
  int ScrollbarW = 0;

  // Font = face when face is not null; a null face leaves Font as it was.
  Theme WithFont(text::FacePtr face) const;
  // HeadingFont / SmallFont likewise.
  Theme WithHeadingFont(text::FacePtr face) const;
  Theme WithSmallFont(text::FacePtr face) const;
  // Look = "legacy" when look is exactly "legacy", else "classic".
  Theme WithLook(std::string_view look) const;
  // TimeSeconds = seconds.
  Theme AtTime(float seconds) const;
  // Luminance = PlateLuminance(Lumel, backdrop).
  Theme LitBy(float backdrop) const;
  // HeadingFont when present, else Font.
  const text::FacePtr& Heading() const;
};

// Opaque white: the untinted colour of the toolkit's icons, and what a pressed primary face is
// lightened toward.
inline constexpr paint::RGBA OpaqueWhite{1, 1, 1, 1};

// c with its alpha replaced by a: the washes and dimmed inks of the toolkit keep a colour's hue.
constexpr paint::RGBA WithAlpha(paint::RGBA c, float a) { return {c.R, c.G, c.B, a}; }

// The defaults of the design; a new built-in bitmap face (scale 2) for Font on every call.
Theme DefaultTheme();

// clamp(L(c) * c.A + (1 - c.A) * lum) with Rec. 709 weights; NaN and below 0 give 0, above 1
// gives 1.
float PlateLuminance(paint::RGBA plate, float backdrop);

// Ink and halo for text on the plate: (TextOnLight, Glow) at Luminance >= 0.55, else (TextOnDark,
// Shadow) (NaN included).
std::pair<paint::RGBA, paint::RGBA> Contrast(const Theme& theme);
// Contrast with the ink's alpha 0.68.
std::pair<paint::RGBA, paint::RGBA> ContrastDim(const Theme& theme);
// Contrast with the ink mixed 0.42 toward Accent (all four channels); halo unchanged.
std::pair<paint::RGBA, paint::RGBA> ContrastAccent(const Theme& theme);

}  // namespace lumelui::widget
