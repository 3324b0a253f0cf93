// Limits this benchmark reports against: a capture allocates nothing once both capture buffers
// exist, and costs one image request for the background plus one per window below that overlaps.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/support/alloc_count.h"
#include "framework/adapters/x11/x11_backend.h"
#include "tests/support/displays.h"

// Xlib last.
#include <X11/Xlib.h>

namespace lumelui::x11 {
namespace {

constexpr backend::Rect kRegion{230, 140, 820, 520};

// One private Xvfb for the whole run, with a solid wallpaper when asked for, and three coloured
// windows of another client that the captures compose under the region.
struct Display {
  std::unique_ptr<testing::XvfbServer> server;
  ::Display* client = nullptr;
  std::string why;

  explicit Display(bool wallpaper) {
    server = testing::XvfbServer::Start(false, &why);
    if (!server) return;
    ::setenv("DISPLAY", server->Display().c_str(), 1);
    if (wallpaper && std::system("hsetroot -solid '#336699' >/dev/null 2>&1") != 0) why = "hsetroot failed";
    client = XOpenDisplay(server->Display().c_str());
    for (int i = 0; i < 3; ++i) {
      XSetWindowAttributes a{};
      a.override_redirect = True;
      a.background_pixel = 0x204060UL * static_cast<unsigned long>(i + 1);
      Window w = XCreateWindow(client, DefaultRootWindow(client), 150 + 200 * i, 100 + 80 * i, 400, 300, 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
      XMapWindow(client, w);
    }
    XSync(client, False);
  }
  ~Display() {
    if (client) XCloseDisplay(client);
  }
};

void run(benchmark::State& state, bool wallpaper, bool readback) {
  Display d(wallpaper);
  if (!d.server || !d.why.empty()) {
    state.SkipWithError(d.why.c_str());
    return;
  }
  X11Backend b;
  backend::SurfaceSpec spec;
  spec.Rect = {300, 200, 640, 400};
  spec.WallpaperOnly = !readback;
  spec.ReadbackBackdrop = readback;
  if (Error err = b.Open(base::Context::Background(), spec)) {
    state.SkipWithError(err.Message().c_str());
    return;
  }
  (void)b.PumpEvents();
  std::shared_ptr<const backend::Backdrop> held;  // the frame loop keeps one until the next arrives
  std::string fidelity;
  long long allocs = 0, frames = 0;
  for (auto _ : state) {
    const long long before = gAllocs.load();
    auto bd = b.Backdrop(kRegion);
    if (!bd) {
      state.SkipWithError(bd.error().Message().c_str());
      break;
    }
    held = std::move(*bd);
    fidelity = held->Fidelity;
    if (frames++ > 2) allocs += gAllocs.load() - before;
  }
  state.SetLabel(fidelity);
  state.counters["allocs_per_capture"] = frames > 3 ? static_cast<double>(allocs) / static_cast<double>(frames - 3) : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRegion.W * kRegion.H * 4);
  held.reset();
  b.Close();
}

void BM_RootPixmap(benchmark::State& state) { run(state, true, false); }
void BM_ScreenBeforeMapping(benchmark::State& state) { run(state, false, false); }
void BM_RootPixmapWithWindowsBelow(benchmark::State& state) { run(state, true, true); }

BENCHMARK(BM_RootPixmap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenBeforeMapping)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RootPixmapWithWindowsBelow)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumelui::x11

BENCHMARK_MAIN();
