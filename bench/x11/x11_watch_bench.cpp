// The backdrop watch's work for one change of a top-level window, with 100, 1000 and 3000 windows
// below ours (a workspace switch or a session restore sends hundreds of such notifications, each
// handled on the main thread). Each iteration another client changes one window below ours, far
// from the plate; the notifications it causes are brought into the backend's queue untimed, and
// the timed part is the pump that handles them. Limit this benchmark reports against: 0.1 ms per
// notification at 3000 windows. The "Whole" rows time what the frame loop then does with the
// notification as well, round trips to the server included: the take of the changes and the
// window layers' list (rebuilt after a change of the windows below ours).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "framework/adapters/x11/x11_backend.h"
#include "tests/support/displays.h"

// Xlib last.
#include <X11/Xlib.h>

namespace lumelui::x11 {
namespace {

// Ours at (40, 40), 400 x 300; the others, 8 x 8 each, on a grid right of it.
constexpr backend::Rect kOurs{40, 40, 400, 300};

struct Desktop {
  std::unique_ptr<testing::XvfbServer> server;
  ::Display* client = nullptr;
  std::deque<Window> stack;  // the other client's windows, bottom first
  std::string why;

  explicit Desktop(int windows) {
    server = testing::XvfbServer::Start(false, &why);
    if (!server) return;
    ::setenv("DISPLAY", server->Display().c_str(), 1);
    client = XOpenDisplay(server->Display().c_str());
    if (client == nullptr) {
      why = "cannot connect to Xvfb";
      return;
    }
    for (int i = 0; i < windows; ++i) {
      XSetWindowAttributes a{};
      a.override_redirect = True;
      a.background_pixel = 0x102030UL * static_cast<unsigned long>(i % 7 + 1);
      const int x = 500 + (i % 75) * 10, y = (i / 75) * 10;
      Window w = XCreateWindow(client, DefaultRootWindow(client), x, y, 8, 8, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
      XMapWindow(client, w);
      stack.push_back(w);
    }
    XSync(client, False);
  }
  ~Desktop() {
    if (client) XCloseDisplay(client);
  }
};

enum class Change { kMoved, kRestacked, kUnmappedMapped };

void run(benchmark::State& state, Change change, bool whole = false) {
  const int windows = static_cast<int>(state.range(0));
  Desktop d(windows);
  if (!d.server || !d.why.empty()) {
    state.SkipWithError(d.why.c_str());
    return;
  }
  X11Backend b;
  backend::SurfaceSpec spec;
  spec.Rect = kOurs;
  if (Error err = b.Open(base::Context::Background(), spec)) {
    state.SkipWithError(err.Message().c_str());
    return;
  }
  b.SetBackdropReach(30);
  (void)b.PumpEvents();
  (void)b.TakeBackdropChanges();
  // Every window below bound before the timing starts, as the frame loop's first composition does.
  if (whole) (void)b.Layers();
  ::Display* ours = b.NativeDisplay();
  const Window moving = d.stack[d.stack.size() / 2];
  bool mapped = true;
  int64_t step = 0;
  for (auto _ : state) {
    state.PauseTiming();
    switch (change) {
      case Change::kMoved:
        XMoveWindow(d.client, moving, 1200, 400 + static_cast<int>(step % 2));
        break;
      case Change::kRestacked: {
        // The window right below ours goes to the bottom: every window below changes place.
        const Window top = d.stack.back();
        d.stack.pop_back();
        XLowerWindow(d.client, top);
        d.stack.push_front(top);
        break;
      }
      case Change::kUnmappedMapped:
        if (mapped) {
          XUnmapWindow(d.client, moving);
        } else {
          XMapWindow(d.client, moving);
        }
        mapped = !mapped;
        break;
    }
    step++;
    XSync(d.client, False);
    XSync(ours, False);  // the notifications are in our queue
    state.ResumeTiming();
    auto events = b.PumpEvents();
    benchmark::DoNotOptimize(events);
    if (!events) {
      state.SkipWithError(events.error().Message().c_str());
      break;
    }
    if (whole) {
      benchmark::DoNotOptimize(b.TakeBackdropChanges());
      auto layers = b.Layers();
      benchmark::DoNotOptimize(layers);
    }
  }
  state.SetLabel(fmt::format("{} windows below", windows));
  // Whatever the changes left stale is taken, as the frame loop would.
  (void)b.TakeBackdropChanges();
  b.Close();
}

void BM_FarWindowMoved(benchmark::State& state) { run(state, Change::kMoved); }
void BM_WindowBelowRestacked(benchmark::State& state) { run(state, Change::kRestacked); }
void BM_WindowBelowUnmappedOrMapped(benchmark::State& state) { run(state, Change::kUnmappedMapped); }
void BM_FarWindowMovedWhole(benchmark::State& state) { run(state, Change::kMoved, true); }
void BM_WindowBelowRestackedWhole(benchmark::State& state) { run(state, Change::kRestacked, true); }
void BM_WindowBelowUnmappedOrMappedWhole(benchmark::State& state) { run(state, Change::kUnmappedMapped, true); }

BENCHMARK(BM_FarWindowMoved)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowBelowRestacked)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowBelowUnmappedOrMapped)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FarWindowMovedWhole)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowBelowRestackedWhole)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowBelowUnmappedOrMappedWhole)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumelui::x11

BENCHMARK_MAIN();
