/*
 * Checks the theme's defaults, that each With/At/LitBy call returns a changed copy and leaves the
 * receiver as it was, the clamped plate-luminance blend, and how ink and halo are chosen at and
 * around the light threshold.
 */
#include "framework/widget/theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumelui::widget {
namespace {

// Two calls are compared so the face checks can show that each DefaultTheme call builds its own
// Font while the metrics stay the same.
TEST(Theme, DefaultSpotChecks) {
  const Theme a = DefaultTheme();
  const Theme b = DefaultTheme();
  EXPECT_EQ(a.Surface, paint::Colour(236, 238, 248, 150));
  EXPECT_EQ(a.RimTop, paint::Colour(255, 132, 34, 235));
  EXPECT_EQ(a.EdgeGlow, paint::Lerp(paint::Colour(126, 108, 196, 255), {1, 1, 1, 1}, 0.62f));
  EXPECT_EQ(a.Look, "classic");
  EXPECT_EQ(a.CornerRadius, 5);
  EXPECT_EQ(a.ButtonRadius, 0);
  EXPECT_EQ(a.TitleBarH, 28);
  EXPECT_EQ(a.ScrollbarW, 10);
  ASSERT_TRUE(a.Font);
  EXPECT_EQ(a.Font->LineHeight(), b.Font->LineHeight());
  EXPECT_NE(a.Font, b.Font);  // a face of its own per call
  EXPECT_EQ(a.SmallFont, nullptr);
  // With no HeadingFont set, Heading falls back to Font.
  EXPECT_EQ(a.Heading(), a.Font);
}

TEST(Theme, CopyWithLeavesTheReceiverAlone) {
  const Theme t = DefaultTheme();
  EXPECT_EQ(t.WithLook("legacy").Look, "legacy");
  // The look match is exact and case-sensitive: any other string, the empty one included, gives
  // classic.
  EXPECT_EQ(t.WithLook("Legacy").Look, "classic");
  EXPECT_EQ(t.WithLook("").Look, "classic");
  EXPECT_EQ(t.WithFont(nullptr).Font, t.Font);
  const auto f = text::NewBitmapFace(1);
  EXPECT_EQ(t.WithFont(f).Font, f);
  EXPECT_EQ(t.WithHeadingFont(f).Heading(), f);
  EXPECT_EQ(t.AtTime(2.5f).TimeSeconds, 2.5f);
  // The receiver t still has TimeSeconds 0 and the classic look after all the copies above.
  EXPECT_EQ(t.TimeSeconds, 0);
  EXPECT_EQ(t.Look, "classic");
}

TEST(Theme, LitByBlendsWithTheLumel) {
  const Theme t = DefaultTheme();
  // At backdrop 0 the blend is only the Lumel's weighted luminance times its alpha; at 0.5 the
  // backdrop adds (1 - A) times 0.5 to that same base.
  EXPECT_NEAR(t.LitBy(0).Luminance, 26.0 / 255, 1e-6);
  EXPECT_NEAR(t.LitBy(0.5f).Luminance, 0.102 + 0.898 * 0.5, 1e-3);
  EXPECT_EQ(t.LitBy(1).Luminance, 1);
  // NaN clamps to 0.
  EXPECT_EQ(t.LitBy(std::numeric_limits<float>::quiet_NaN()).Luminance, 0);
  EXPECT_EQ(PlateLuminance({1, 1, 1, 1}, -3), 1);
  // A fully transparent plate passes the backdrop straight through before the clamp: -3 gives 0
  // and 7 gives 1.
  EXPECT_EQ(PlateLuminance({0, 0, 0, 0}, -3), 0);
  EXPECT_EQ(PlateLuminance({0, 0, 0, 0}, 7), 1);
}

TEST(Theme, ContrastThresholds) {
  Theme t = DefaultTheme();
  // 0.55 is exactly LightThreshold and already counts as light; 0.549 counts as dark.
  t.Luminance = 0.55f;
  EXPECT_EQ(Contrast(t), std::make_pair(t.TextOnLight, t.Glow));
  t.Luminance = 0.549f;
  EXPECT_EQ(Contrast(t), std::make_pair(t.TextOnDark, t.Shadow));
  t.Luminance = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(Contrast(t).first, t.TextOnDark);
  t.Luminance = 0;
  const auto dim = ContrastDim(t);
  EXPECT_EQ(dim.first.A, 0.68f);
  EXPECT_EQ(dim.first.R, t.TextOnDark.R);
  const auto acc = ContrastAccent(t);
  // Worked red channel: 242 + (126 - 242) × 0.42 = 193.28, which over 255 is about 0.758.
  EXPECT_NEAR(acc.first.R, (242 + (126 - 242) * 0.42) / 255, 1e-5);
  EXPECT_NEAR(acc.first.G, (244 + (108 - 244) * 0.42) / 255, 1e-5);
  EXPECT_NEAR(acc.first.B, (250 + (196 - 250) * 0.42) / 255, 1e-5);
  EXPECT_EQ(acc.first.A, 1);
  EXPECT_EQ(acc.second, t.Shadow);
}

}  // namespace
}  // namespace lumelui::widget
