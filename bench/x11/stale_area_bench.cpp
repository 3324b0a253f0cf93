// The stale area's three calls at the rates the backend makes them, no display needed: Add for
// each damaged rectangle of the windows below ours (a busy window sends hundreds a second), Meets
// at every iteration of the frame loop, and a take (news, then the windows read whole). The
// desktop: a 1920 x 1080 or 3840 x 2160 screen, the plate's region (660, 340) 600 x 400 grown by
// 30 px, twelve 40 x 40 windows drawing all round it 150 px and more away, and two busy 160 x 60
// terminals left and right of it.
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/adapters/x11/stale_area.h"

namespace lumelui::x11 {
namespace {

constexpr backend::Rect kRegion{630, 310, 660, 460};

backend::Rect screenOf(int64_t arg) { return arg == 0 ? backend::Rect{0, 0, 1920, 1080} : backend::Rect{0, 0, 3840, 2160}; }

// The far places: twelve clocks on a ring 150 px out, and the two terminals.
std::vector<backend::Rect> farPlaces() {
  std::vector<backend::Rect> out;
  const int64_t left = kRegion.X - 190, top = kRegion.Y - 190, right = kRegion.X + kRegion.W + 150,
                bottom = kRegion.Y + kRegion.H + 150;
  for (int i = 0; i < 4; i++) {
    const int64_t x = left + (right - left) * i / 3, y = top + (bottom - top) * i / 3;
    out.push_back({x, top, 40, 40});
    out.push_back({x, bottom, 40, 40});
    if (i == 1 || i == 2) {
      out.push_back({left, y, 40, 40});
      out.push_back({right, y, 40, 40});
    }
  }
  out.push_back({kRegion.X - 330, kRegion.Y + 200, 160, 60});
  out.push_back({kRegion.X + kRegion.W + 170, kRegion.Y + 200, 160, 60});
  return out;
}

StaleArea desktop(int64_t arg) {
  StaleArea s;
  s.SetScreen(screenOf(arg));
  return s;
}

// One damaged rectangle of a far window.
void BM_StaleAddFar(benchmark::State& state) {
  StaleArea s = desktop(state.range(0));
  const std::vector<backend::Rect> places = farPlaces();
  size_t i = 0;
  for (auto _ : state) {
    s.Add(places[i], StaleArea::kWindows);
    i = (i + 1) % places.size();
  }
  benchmark::DoNotOptimize(s.Meets(kRegion));
}

// A damaged rectangle the size of the screen (a compositor's whole repaint).
void BM_StaleAddScreen(benchmark::State& state) {
  StaleArea s = desktop(state.range(0));
  for (auto _ : state) s.AddScreen(StaleArea::kWindows);
  benchmark::DoNotOptimize(s.Meets(kRegion));
}

// The frame loop's question while everything stale is far.
void BM_StaleMeetsFar(benchmark::State& state) {
  StaleArea s = desktop(state.range(0));
  for (const backend::Rect& r : farPlaces()) s.Add(r, StaleArea::kWindows);
  for (auto _ : state) benchmark::DoNotOptimize(s.Meets(kRegion));
}

// The same while windows draw just outside the region, within the cells on its edge (a busy
// terminal a few pixels beyond the plate's reach): news counts whether Meets reports them.
void BM_StaleMeetsNear(benchmark::State& state) {
  StaleArea s = desktop(state.range(0));
  const int64_t right = kRegion.X + kRegion.W, bottom = kRegion.Y + kRegion.H;
  for (const backend::Rect& r : std::vector<backend::Rect>{{kRegion.X - 45, kRegion.Y + 200, 40, 40},
                                                           {right + 3, kRegion.Y + 100, 160, 60},
                                                           {kRegion.X + 300, kRegion.Y - 44, 40, 40},
                                                           {kRegion.X + 100, bottom + 9, 40, 40}}) {
    s.Add(r, StaleArea::kWindows);
  }
  for (const backend::Rect& r : farPlaces()) s.Add(r, StaleArea::kWindows);
  for (auto _ : state) benchmark::DoNotOptimize(s.Meets(kRegion));
  state.counters["news"] = s.Meets(kRegion).Windows ? 1 : 0;
}

// A change near the plate, the news, and the take that reads the windows whole.
void BM_StaleTake(benchmark::State& state) {
  StaleArea s = desktop(state.range(0));
  const std::vector<backend::Rect> places = farPlaces();
  for (auto _ : state) {
    for (const backend::Rect& r : places) s.Add(r, StaleArea::kWindows);
    s.Add({kRegion.X + 100, kRegion.Y + 100, 80, 40}, StaleArea::kWindows);
    if (s.Meets(kRegion).Windows) s.Read(screenOf(state.range(0)), StaleArea::kWindows);
  }
  benchmark::DoNotOptimize(s.Meets(kRegion));
}

BENCHMARK(BM_StaleAddFar)->Arg(0)->Arg(1);
BENCHMARK(BM_StaleAddScreen)->Arg(0)->Arg(1);
BENCHMARK(BM_StaleMeetsFar)->Arg(0)->Arg(1);
BENCHMARK(BM_StaleMeetsNear)->Arg(0)->Arg(1);
BENCHMARK(BM_StaleTake)->Arg(0)->Arg(1);

}  // namespace
}  // namespace lumelui::x11

BENCHMARK_MAIN();
