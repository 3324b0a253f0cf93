// The weights of the backdrop's levels worked out from how they are made, independently of the
// shading code: tests check the reach of a read against them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lumelui::lumel::testing {

// One level of a side: for each texel, its weight on each pixel of level 0.
using MipLevel = std::vector<std::vector<double>>;

// Every level of a side of `side` pixels, level 0 first and the last one texel wide. Each level is
// averaged from the one above in proportion to what each of its texels covers, as the backdrop's
// levels are uploaded.
inline std::vector<MipLevel> MipWeights(int64_t side) {
  std::vector<MipLevel> levels(1, MipLevel(static_cast<size_t>(side), std::vector<double>(static_cast<size_t>(side))));
  for (int64_t i = 0; i < side; i++) levels[0][static_cast<size_t>(i)][static_cast<size_t>(i)] = 1;
  while (levels.back().size() > 1) {
    const MipLevel& up = levels.back();
    const auto n = static_cast<int64_t>(up.size());
    const int64_t m = std::max<int64_t>(n / 2, 1);
    const double span = static_cast<double>(n) / static_cast<double>(m);
    MipLevel next(static_cast<size_t>(m), std::vector<double>(static_cast<size_t>(side)));
    for (int64_t i = 0; i < m; i++) {
      for (int64_t j = 0; j < n; j++) {
        const double lo = std::max(static_cast<double>(i) * span, static_cast<double>(j));
        const double hi = std::min(static_cast<double>(i + 1) * span, static_cast<double>(j + 1));
        if (hi <= lo) continue;
        for (int64_t x = 0; x < side; x++) {
          next[static_cast<size_t>(i)][static_cast<size_t>(x)] +=
              (hi - lo) / span * up[static_cast<size_t>(j)][static_cast<size_t>(x)];
        }
      }
    }
    levels.push_back(std::move(next));
  }
  return levels;
}

}  // namespace lumelui::lumel::testing
