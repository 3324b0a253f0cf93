/*
 * Checks the palette against fixed colours. It samples entries of the indexed table and checks
 * that all of them are opaque. It runs Resolve on each colour kind, and it runs Ink and Fill over
 * a case table of attribute combinations with brightening on and off.
 */
#include "framework/widgets/terminal_palette.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace lumelui::widgets {
namespace {

using vt::Attr;
using vt::Colour;

// Builds through paint::Colour at full alpha and then sets the alpha, so expected colours compare
// against the straight 0 to 1 values the palette produces.
paint::RGBA rgb(int r, int g, int b, float a = 1) {
  paint::RGBA c = paint::Colour(r, g, b, 255);
  c.A = a;
  return c;
}

// Used only in failure messages; channels are scaled back to 0 to 255 so they read like the cases.
std::string show(paint::RGBA c) {
  return "(" + std::to_string(c.R * 255) + ", " + std::to_string(c.G * 255) + ", " +
         std::to_string(c.B * 255) + ", " + std::to_string(c.A) + ")";
}

// The palette of the shell window: light foreground, a translucent violet plate.
const paint::RGBA kFG = rgb(232, 228, 240);
// The background is translucent, so the inverse cases show that Ink forces its alpha to 1.
const paint::RGBA kBG = rgb(26, 20, 40, 0.72f);

TEST(TerminalPalette, IndexedTable) {
  struct Case {
    int index;
    int r, g, b;
  };
  // The entries cover the ends of each range: the first and last basic colours, the cube's first,
  // last and single-channel steps, and the first, middle and last greys.
  const Case cases[] = {
      {0, 0, 0, 0},       {1, 205, 0, 0},     {4, 30, 144, 255},  {7, 229, 229, 229},
      {8, 127, 127, 127}, {12, 92, 172, 238}, {15, 255, 255, 255}, {16, 0, 0, 0},
      {17, 0, 0, 95},     {21, 0, 0, 255},    {22, 0, 95, 0},     {52, 95, 0, 0},
      {196, 255, 0, 0},   {231, 255, 255, 255}, {232, 8, 8, 8},   {244, 128, 128, 128},
      {255, 238, 238, 238},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::indexed(static_cast<std::uint8_t>(c.index)), rgb(c.r, c.g, c.b))
        << "index " << c.index << " gives " << show(detail::indexed(c.index));
  }
  // Every one of the 256 entries must be opaque, not just the sampled ones.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(detail::indexed(i).A, 1.0f) << i;
}

TEST(TerminalPalette, Resolve) {
  const TerminalPalette p{kFG, kBG, true};
  const paint::RGBA fallback = rgb(1, 2, 3, 0.5f);
  // The fallback comes back unchanged, its 0.5 alpha included.
  EXPECT_EQ(p.Resolve(Colour{}, fallback), fallback);
  EXPECT_EQ(p.Resolve(Colour::Indexed(196), fallback), rgb(255, 0, 0));
  EXPECT_EQ(p.Resolve(Colour::RGB(10, 20, 30), fallback), rgb(10, 20, 30));
  // An unknown kind is not a colour the terminal sends: the fallback, as for the default.
  EXPECT_EQ(p.Resolve(Colour{7, 3, 4, 5, 6}, fallback), fallback);
}

TEST(TerminalPalette, InkAndFill) {
  struct Case {
    const char* name;
    Colour fg, bg;
    std::uint16_t attr;
    bool bright;
    paint::RGBA ink;
    paint::RGBA fill;
    bool painted;
  };
  const paint::RGBA none{};
  // In the bold inverse case the fill is the unbrightened indexed 1, because Fill resolves the
  // foreground without brightening; hidden cells still get their fill, since only the ink goes
  // transparent.
  const Case cases[] = {
      {"default cell", {}, {}, 0, true, kFG, none, false},
      {"indexed background filled", Colour::Indexed(2), Colour::Indexed(4), 0, true, rgb(0, 205, 0),
       rgb(30, 144, 255), true},
      {"direct colours", Colour::RGB(1, 2, 3), Colour::RGB(250, 251, 252), 0, true, rgb(1, 2, 3),
       rgb(250, 251, 252), true},
      {"bold red bright", Colour::Indexed(1), {}, Attr::Bold, true, rgb(255, 0, 0), none, false},
      {"bold red not bright", Colour::Indexed(1), {}, Attr::Bold, false, rgb(205, 0, 0), none,
       false},
      {"bold bright red stays", Colour::Indexed(9), {}, Attr::Bold, true, rgb(255, 0, 0), none,
       false},
      {"bold indexed 7 becomes 15", Colour::Indexed(7), {}, Attr::Bold, true, rgb(255, 255, 255),
       none, false},
      {"bold cube colour unchanged", Colour::Indexed(100), {}, Attr::Bold, true,
       detail::indexed(100), none, false},
      {"bold direct unchanged", Colour::RGB(205, 0, 0), {}, Attr::Bold, true, rgb(205, 0, 0), none,
       false},
      {"bold default unchanged", {}, {}, Attr::Bold, true, kFG, none, false},
      {"bold inverse red on default", Colour::Indexed(1), {}, Attr::Bold | Attr::Inverse, true,
       rgb(26, 20, 40, 1), rgb(205, 0, 0), true},
      {"inverse default cell", {}, {}, Attr::Inverse, true, rgb(26, 20, 40, 1), kFG, true},
      {"inverse indexed", Colour::Indexed(3), Colour::Indexed(4), Attr::Inverse, true,
       rgb(30, 144, 255), rgb(205, 205, 0), true},
      {"bold dim green", Colour::Indexed(2), {}, Attr::Bold | Attr::Dim, true,
       rgb(0, 255, 0, 0.6f), none, false},
      {"dim default", {}, {}, Attr::Dim, true, rgb(232, 228, 240, 0.6f), none, false},
      {"hidden", Colour::Indexed(1), Colour::Indexed(4), Attr::Hidden, true, none,
       rgb(30, 144, 255), true},
      {"hidden inverse", Colour::Indexed(1), Colour::Indexed(4), Attr::Hidden | Attr::Inverse, true,
       none, rgb(205, 0, 0), true},
      {"hidden dim", {}, {}, Attr::Hidden | Attr::Dim, true, none, none, false},
      {"underline strike italic blink change nothing", Colour::Indexed(5), Colour::Indexed(6),
       Attr::Underline | Attr::Strike | Attr::Italic | Attr::Blink, true, rgb(205, 0, 205),
       rgb(0, 205, 205), true},
  };
  for (const Case& c : cases) {
    // A fresh palette is built for each case because brightening varies between cases.
    const TerminalPalette p{kFG, kBG, c.bright};
    vt::Cell cell{'x', c.fg, c.bg, Attr(c.attr), 1};
    const paint::RGBA ink = p.Ink(cell);
    const auto [fill, painted] = p.Fill(cell);
    EXPECT_EQ(ink, c.ink) << c.name << ": ink " << show(ink);
    EXPECT_EQ(painted, c.painted) << c.name;
    // The fill value is only compared when the cell is painted; when it is not painted, only the
    // flag matters.
    if (c.painted) {
      EXPECT_EQ(fill, c.fill) << c.name << ": fill " << show(fill);
    }
  }
}

}  // namespace
}  // namespace lumelui::widgets
