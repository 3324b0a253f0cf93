#include <benchmark/benchmark.h>

#include "framework/adapters/fontface/fontface.h"

namespace {

using lumelui::fontface::NewTimed;

// The whole of NewTimed: match, open, 2,516 characters, fallbacks and the atlas. The stages of
// the last run are reported as counters (milliseconds).
void BM_NewFace11pt(benchmark::State& state) {
  lumelui::fontface::LoadReport last;
  for (auto _ : state) {
    auto t = NewTimed("DejaVu Sans Mono", 11);
    if (t.err) {
      state.SkipWithError(t.err.Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(t.face.get());
    last = t.report;
  }
  auto ms = [](std::int64_t ns) { return static_cast<double>(ns) / 1e6; };
  state.counters["match_ms"] = ms(last.MatchTime);
  state.counters["primary_ms"] = ms(last.PrimaryTime);
  state.counters["lookup_ms"] = ms(last.LookupTime);
  state.counters["fallback_ms"] = ms(last.FallbackTime);
  state.counters["layout_ms"] = ms(last.LayoutTime);
  state.counters["fallback_glyphs"] = static_cast<double>(last.FallbackGlyphs);
  state.counters["atlas_w"] = static_cast<double>(last.AtlasWidth);
  state.counters["atlas_h"] = static_cast<double>(last.AtlasHeight);
}
BENCHMARK(BM_NewFace11pt)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
