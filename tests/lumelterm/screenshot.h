// Screenshots for end-to-end tests: a binary PPM as grim (-t ppm) and ImageMagick's import
// (ppm:) write it, read into RGB rows, and the contrast ratio of two colours as people perceive it.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace lumelterm::testing {

struct RGB {
  int R = 0, G = 0, B = 0;
};

// An RGB screenshot, rows from the top.
struct Shot {
  int W = 0, H = 0;
  std::vector<std::uint8_t> Pixels;  // W x H x 3
  RGB At(int x, int y) const {
    const std::uint8_t* p = &Pixels[(static_cast<size_t>(y) * W + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// A binary PPM (P6, maxval 255); nothing for another file.
inline std::optional<Shot> ReadPPM(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  Shot s;
  in >> magic >> s.W >> s.H >> maxval;
  if (!in || magic != "P6" || maxval != 255 || s.W <= 0 || s.H <= 0) return std::nullopt;
  in.get();  // the one white-space byte before the pixels
  s.Pixels.resize(static_cast<size_t>(s.W) * s.H * 3);
  if (!in.read(reinterpret_cast<char*>(s.Pixels.data()), static_cast<std::streamsize>(s.Pixels.size()))) {
    return std::nullopt;
  }
  return s;
}

// The relative luminance of an sRGB colour (its channels linearised), 0 for black to 1 for white.
inline double RelativeLuminance(RGB c) {
  auto lin = [](int v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.R) + 0.7152 * lin(c.G) + 0.0722 * lin(c.B);
}

// The contrast ratio of two colours, 1 (none) to 21 (black on white): the lighter's relative
// luminance plus 0.05 over the darker's plus 0.05. Text is readable from about 3.
inline double ContrastRatio(RGB a, RGB b) {
  double la = RelativeLuminance(a), lb = RelativeLuminance(b);
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

}  // namespace lumelterm::testing
