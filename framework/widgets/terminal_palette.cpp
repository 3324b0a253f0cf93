/*
 * Builds a 256-entry colour table at compile time and, with the palette's two default colours,
 * turns a cell's colours and attributes into the ink and fill the view paints. Ink and Fill both
 * go through Resolve; Ink adds bold brightening, inverse, hidden and dim on top.
 */
#include "framework/widgets/terminal_palette.h"

namespace lumelui::widgets {
namespace {

// Scales 0 to 255 channels into 0 to 1 and always gives alpha 1, which keeps every table and
// direct colour opaque.
constexpr paint::RGBA opaque(int r, int g, int b) {
  return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
          static_cast<float>(b) / 255.0f, 1.0f};
}

constexpr std::array<paint::RGBA, 256> makeTable() {
  constexpr int basic[16][3] = {
      {0, 0, 0},       {205, 0, 0},   {0, 205, 0},   {205, 205, 0},
      {30, 144, 255},  {205, 0, 205}, {0, 205, 205}, {229, 229, 229},
      {127, 127, 127}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
      {92, 172, 238},  {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
  };
  constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
  std::array<paint::RGBA, 256> t{};
  for (int i = 0; i < 16; ++i) t[i] = opaque(basic[i][0], basic[i][1], basic[i][2]);
  // Index k splits into red k / 36, green (k / 6) % 6 and blue k % 6: k = 1 gives (0, 0, 95) at
  // index 17, and k = 180 gives (255, 0, 0) at index 196.
  for (int k = 0; k < 216; ++k)
    t[16 + k] = opaque(levels[k / 36], levels[(k / 6) % 6], levels[k % 6]);
  for (int i = 232; i < 256; ++i) {
    // Greys step by 10 from 8: index 232 is 8, 244 is 128 and 255 is 238.
    const int v = 8 + 10 * (i - 232);
    t[i] = opaque(v, v, v);
  }
  return t;
}

constexpr std::array<paint::RGBA, 256> kTable = makeTable();

}  // namespace

namespace detail {
const std::array<paint::RGBA, 256>& indexedTable() { return kTable; }
}  // namespace detail

paint::RGBA TerminalPalette::Resolve(vt::Colour c, paint::RGBA fallback) const {
  switch (c.Kind) {
    case vt::ColourIndexed:
      return kTable[c.Index];
    case vt::ColourRGB:
      return opaque(c.R, c.G, c.B);
    default:
      return fallback;
  }
}

paint::RGBA TerminalPalette::Ink(const vt::Cell& cell) const {
  const vt::Attr a = cell.Attr;
  paint::RGBA ink;
  if (a.Has(vt::Attr::Inverse)) {
    ink = Resolve(cell.BG, Background);
    // Alpha is forced to 1 so inverse text stays solid even when the default background is
    // translucent.
    ink.A = 1;
  } else if (Bright && a.Has(vt::Attr::Bold) && cell.FG.Kind == vt::ColourIndexed &&
             cell.FG.Index < 8) {
    // Only bold cells on indexed 0 to 7 move up by 8; direct, default and higher indexed colours
    // keep their colour.
    ink = kTable[cell.FG.Index + 8];
  } else {
    ink = Resolve(cell.FG, Foreground);
  }
  // Checked after the colour is chosen, so a hidden cell is transparent whether or not it is
  // inverse or bold.
  if (a.Has(vt::Attr::Hidden)) return {};
  if (a.Has(vt::Attr::Dim)) ink.A *= 0.6f;
  return ink;
}

std::pair<paint::RGBA, bool> TerminalPalette::Fill(const vt::Cell& cell) const {
  if (cell.Attr.Has(vt::Attr::Inverse)) return {Resolve(cell.FG, Foreground), true};
  // A non-inverse cell on the default background reports no fill, so nothing is painted under it.
  if (cell.BG.Kind == vt::ColourDefault) return {{}, false};
  return {Resolve(cell.BG, Background), true};
}

}  // namespace lumelui::widgets
