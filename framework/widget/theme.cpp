/*
 * Supplies the default theme and the copy-and-modify helpers that derive variants from a Theme,
 * plus the ink chosen for contrast against a backdrop. Each With, AtTime and LitBy method copies
 * the theme and changes one field, leaving the receiver as it was. LitBy stores a Luminance from
 * PlateLuminance, and the Contrast functions read whatever Luminance the theme holds.
 */
#include "framework/widget/theme.h"

#include <cmath>

namespace lumelui::widget {

// Colours take four 0-255 components, the last being alpha. EdgeGlow is 62% of the way from Accent
// to opaque white, so it follows Accent.
Theme DefaultTheme() {
  using paint::Colour;
  Theme t;
  // Surfaces.
  t.Lumel = Colour(255, 255, 255, 26);
  t.Surface = Colour(236, 238, 248, 150);
  t.Raised = Colour(250, 251, 255, 196);
  t.Hover = Colour(198, 210, 244, 235);
  t.Active = Colour(150, 172, 226, 245);
  t.Border = Colour(120, 132, 168, 150);
  t.Accent = Colour(126, 108, 196, 255);
  t.Content = Colour(255, 255, 255, 255);
  t.Popup = Colour(246, 247, 253, 246);
  t.Scrim = Colour(255, 255, 255, 120);
  // Ink.
  t.Text = Colour(28, 32, 46, 255);
  t.TextDim = Colour(96, 104, 128, 255);
  t.TextOnLight = Colour(28, 32, 46, 255);
  t.TextOnDark = Colour(242, 244, 250, 255);
  t.Glow = Colour(255, 255, 255, 150);
  t.EdgeGlow = paint::Lerp(t.Accent, OpaqueWhite, 0.62f);
  t.Look = LookClassic;
  t.TitleText = Colour(234, 236, 242, 255);
  t.Shadow = Colour(0, 0, 0, 102);
  t.DropShadow = Colour(0, 0, 0, 51);
  t.SoftShadow = Colour(0, 0, 0, 26);
  t.Primary = Colour(45, 22, 80, 255);
  t.PrimaryText = Colour(255, 255, 255, 255);
  t.Field = Colour(249, 249, 249, 255);
  t.HeadingInk = Colour(90, 44, 160, 255);
  t.Font = text::NewBitmapFace(2);
  // Frame.
  t.TitleBar = Colour(0, 0, 0, 0);
  t.RimLeft = Colour(255, 221, 85, 235);
  t.RimTop = Colour(255, 132, 34, 235);
  t.RimRight = Colour(255, 85, 153, 235);
  t.RimBottom = Colour(150, 160, 255, 235);
  t.CornerRadius = 5;
  // Metrics.
  t.Padding = 6;
  t.TitleBarH = 28;
  t.MenuBarH = 24;
  t.MenuItemH = 22;
  t.MenuWidth = 160;
  t.ButtonH = 26;
  t.ScrollbarW = 10;
  return t;
}

// A null face leaves the current font in place, so passing an empty pointer just returns a copy;
// the heading and small variants below behave the same way.
Theme Theme::WithFont(text::FacePtr face) const {
  Theme t = *this;
  if (face) t.Font = std::move(face);
  return t;
}

Theme Theme::WithHeadingFont(text::FacePtr face) const {
  Theme t = *this;
  if (face) t.HeadingFont = std::move(face);
  return t;
}

Theme Theme::WithSmallFont(text::FacePtr face) const {
  Theme t = *this;
  if (face) t.SmallFont = std::move(face);
  return t;
}

// Any look other than LookLegacy, unknown strings included, becomes LookClassic.
Theme Theme::WithLook(std::string_view look) const {
  Theme t = *this;
  t.Look = look == LookLegacy ? LookLegacy : LookClassic;
  return t;
}

Theme Theme::AtTime(float seconds) const {
  Theme t = *this;
  t.TimeSeconds = seconds;
  return t;
}

Theme Theme::LitBy(float backdrop) const {
  Theme t = *this;
  t.Luminance = PlateLuminance(Lumel, backdrop);
  return t;
}

// Falls back to the body font when no heading face is set.
const text::FacePtr& Theme::Heading() const { return HeadingFont ? HeadingFont : Font; }

// Blends the plate's Rec. 709 luma with the backdrop luminance by the plate's alpha. A white plate
// at alpha 0.1 over a backdrop of 0.2 gives 1*0.1 + 0.9*0.2 = 0.28. A NaN or out-of-range result
// clamps to 0..1.
float PlateLuminance(paint::RGBA c, float lum) {
  const float l = 0.2126f * c.R + 0.7152f * c.G + 0.0722f * c.B;
  const float v = l * c.A + (1 - c.A) * lum;
  if (std::isnan(v) || v < 0) return 0;
  if (v > 1) return 1;
  return v;
}

// At or above LightThreshold the backdrop counts as light and gets dark ink with Glow; below it,
// light ink with Shadow.
std::pair<paint::RGBA, paint::RGBA> Contrast(const Theme& theme) {
  if (theme.Luminance >= LightThreshold) return {theme.TextOnLight, theme.Glow};
  return {theme.TextOnDark, theme.Shadow};
}

// Only the ink changes, set to 0.68 alpha through WithAlpha; the second colour stays.
std::pair<paint::RGBA, paint::RGBA> ContrastDim(const Theme& theme) {
  auto p = Contrast(theme);
  p.first = WithAlpha(p.first, 0.68f);
  return p;
}

// Moves the ink 42% toward Accent and keeps the second colour.
std::pair<paint::RGBA, paint::RGBA> ContrastAccent(const Theme& theme) {
  auto p = Contrast(theme);
  p.first = paint::Lerp(p.first, theme.Accent, 0.42f);
  return p;
}

}  // namespace lumelui::widget
