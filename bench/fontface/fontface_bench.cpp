#include <benchmark/benchmark.h>

#include <vector>

#include "framework/adapters/fontface/fontface.h"
#include "framework/adapters/fontface/glue.h"

namespace {

using lumelui::fontface::NewTimed;

// What the terminal builds before its window opens: the terminal face and the title-bar face
// (the default "Arial", answered by a substitute). Registered first, run once: the process's
// first fontconfig call (loading its configuration) is in this figure. Fonts whose ASCII is
// complete need no fallback, so font_sorts stays 0.
void BM_TerminalAndUIFacesCold(benchmark::State& state) {
  for (auto _ : state) {
    auto term = NewTimed("DejaVu Sans Mono", 11);
    auto ui = NewTimed("Arial", 10);
    if (term.err || ui.err) {
      state.SkipWithError("no face");
      return;
    }
    benchmark::DoNotOptimize(term.face.get());
    benchmark::DoNotOptimize(ui.face.get());
  }
  state.counters["font_sorts"] = static_cast<double>(lumelui::fontface::native::lumel_font_sorts());
}
BENCHMARK(BM_TerminalAndUIFacesCold)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same two faces once fontconfig and the sorted fallback list are loaded.
void BM_TerminalAndUIFaces(benchmark::State& state) {
  for (auto _ : state) {
    auto term = NewTimed("DejaVu Sans Mono", 11);
    auto ui = NewTimed("Arial", 10);
    benchmark::DoNotOptimize(term.face.get());
    benchmark::DoNotOptimize(ui.face.get());
  }
}
BENCHMARK(BM_TerminalAndUIFaces)->Unit(benchmark::kMillisecond)->Iterations(5);

// The whole of NewTimed: match, open, printable ASCII (fallbacks for what the font lacks) and the
// atlas. The stages of the last run are reported as counters (milliseconds).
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

// One character first met after the build: looked up (the face, then the fallbacks), rasterised
// and added to the atlas. Each iteration asks for a CJK ideograph the face has not seen, from
// the fallback CJK font when one is installed; a miss is remembered as cheaply.
void BM_GlyphOnDemand(benchmark::State& state) {
  auto face = lumelui::fontface::New("DejaVu Sans Mono", 11);
  if (!face) {
    state.SkipWithError("no face");
    return;
  }
  char32_t r = U'\u4E00';
  int64_t drawn = 0;
  for (auto _ : state) {
    drawn += (*face)->Glyph(r++).has_value() ? 1 : 0;
  }
  state.counters["drawn"] = static_cast<double>(drawn);
  state.counters["atlas_h"] = static_cast<double>((*face)->Atlas().Height);
}
BENCHMARK(BM_GlyphOnDemand)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// Every character of the coverage drawn once after the build, as a full screen of box drawing,
// symbols and emoji would ask for them: what the build no longer does up front, fallback lookups
// and atlas growth included.
void BM_CoverageOnDemand(benchmark::State& state) {
  const std::vector<char32_t> runes = lumelui::fontface::DefaultCoverage().Runes();
  int64_t drawn = 0;
  for (auto _ : state) {
    auto face = lumelui::fontface::New("DejaVu Sans Mono", 11);
    if (!face) {
      state.SkipWithError("no face");
      return;
    }
    drawn = 0;
    for (char32_t r : runes) drawn += (*face)->Glyph(r).has_value() ? 1 : 0;
  }
  state.counters["drawn"] = static_cast<double>(drawn);
}
BENCHMARK(BM_CoverageOnDemand)->Unit(benchmark::kMillisecond)->Iterations(5);

// Asking again for a character the face already has: a table lookup.
void BM_GlyphKnown(benchmark::State& state) {
  auto face = lumelui::fontface::New("DejaVu Sans Mono", 11);
  if (!face) {
    state.SkipWithError("no face");
    return;
  }
  (*face)->Glyph(U'\u4E00');
  for (auto _ : state) benchmark::DoNotOptimize((*face)->Glyph(U'\u4E00'));
}
BENCHMARK(BM_GlyphKnown);

}  // namespace

BENCHMARK_MAIN();
