// lumel::shading::ReadersOf at three screen sizes: a terminal-sized plate and a changed part beside
// it, with the default material, as the kept frame asks for each plate at every frame whose
// backdrop changed.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "framework/lumel/params.h"
#include "framework/lumel/shading.h"

namespace {

using lumelui::backend::Rect;

void BM_ReadersOf(benchmark::State& state) {
  const Rect screen{0, 0, state.range(0), state.range(1)};
  const Rect plate{screen.W / 4, screen.H / 4, 1000, 600};
  const Rect part{plate.X + plate.W + 10, plate.Y + 100, 200, 150};
  const lumelui::lumel::Params p = lumelui::lumel::DefaultParams();
  for (auto _ : state) benchmark::DoNotOptimize(lumelui::lumel::shading::ReadersOf(p, plate, part, screen));
}
BENCHMARK(BM_ReadersOf)
    ->ArgNames({"w", "h"})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Args({7680, 4320})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
