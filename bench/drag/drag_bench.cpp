// What a drag costs the terminal: the built lumelterm, 600 x 360, is dragged by its title bar across
// the top of a private Xvfb (1280 x 800, openbox) and back, one step of 8 px every 75 ms for about
// 10 s (65 steps out, 65 back, held still for about 0.6 s at the turn). The window moves under the
// plate at every step, so frames follow the motion.
// - printing, still: a picture on the root, and an xterm in the lower right that prints a line
//   every 20 ms (or sits still), 100 px and more below anything the terminal's plate reaches: what
//   the printing far away adds. xterm is a Debian package that scripts/bench.sh installs; without
//   it these two are skipped.
// - picture, bare_root: a still desktop, with a picture on the root (the backdrop reads the
//   picture) or without one (Xvfb's own root: the backdrop reads the root's background through a
//   helper window of its own, tile by tile, and should read only ground it has not read before).
// - many_windows: 200 still xlogo windows of 60 x 60 at random places below the terminal (a picture
//   on the root), dragged over; then the same drag once they are closed. Counters with "bare_" are
//   that second drag's, cpu_ratio the one over the other (xlogo is x11-apps, which scripts/bench.sh
//   installs).
// Counters: frames drawn over the drag and frames a second (the program's own -render-stats), its
// share of one core (utime + stime from /proc) over the drag, the same over 10 s before it with the
// terminal still, for scale; and the reads of the background through the helper window on the way
// out (new ground at every step) and on the way back (none new), with their tiles and pixels,
// counted from outside (BackgroundReads, tests/lumelterm/x11_desktop.h).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/support/bench_binary.h"
#include "bench/support/x11_desk.h"
#include "tests/lumelterm/program.h"
#include "tests/support/displays.h"

// Last: Xlib's macros clash with the headers above.
#include "tests/lumelterm/x11_desktop.h"

namespace {

using namespace std::chrono_literals;
using lumelterm::testing::BackgroundReads;
using lumelterm::testing::CpuSeconds;
using lumelterm::testing::Eventually;
using lumelterm::testing::FramesPerSecond;
using lumelterm::testing::Program;
using lumelterm::testing::Sh;

const std::string kBinary = lumelui::bench::BenchBinary(LUMELTERM_BINARY);
// The terminal's place at the start, its size, and how far right the drag takes it.
constexpr int kX = 40, kY = 40, kW = 600, kH = 360, kTravel = 520, kStep = 8;
constexpr auto kStepEvery = 75ms;

struct Stretch {
  double fps = -1;
  int frames = -1;
  double cpu = 0;
};

// Runs during() and measures the program over it: the frames of the statistics lines that came
// while it ran (waiting for the line of its last second) and the processor time.
Stretch measure(Program& p, const std::function<void()>& during) {
  const size_t from = FramesPerSecond(p.Err()).size();
  const double c0 = CpuSeconds(p.Pid());
  const auto t0 = std::chrono::steady_clock::now();
  during();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Stretch s;
  s.cpu = (CpuSeconds(p.Pid()) - c0) / wall * 100;
  const size_t lines = from + static_cast<size_t>(wall + 0.5);
  std::vector<int> fps;
  if (Eventually([&] { return (fps = FramesPerSecond(p.Err())).size() >= lines; }, 10s)) {
    s.frames = std::accumulate(fps.begin() + static_cast<long>(from), fps.begin() + static_cast<long>(lines), 0);
    s.fps = s.frames / static_cast<double>(lines - from);
  }
  return s;
}

struct Desktop {
  // The xterm below the terminal's path: none, printing or still.
  enum class Far { Nothing, Printing, Still } far;
  // A picture on the root (hsetroot), or Xvfb's own root.
  bool picture;
  // Still windows (xlogo) at random places below the terminal, closed for a second drag.
  int logos = 0;
};

// The steps of one way of the drag as one xdotool run (a run per step cost 0.1-0.3 s each on a
// loaded machine, more than the step itself).
std::string dragWay(int gx, int gy, bool out) {
  std::string cmd;
  const int steps = kTravel / kStep;
  const double every = std::chrono::duration<double>(kStepEvery).count();
  for (int i = 1; i <= steps; i++) {
    cmd += fmt::format(" mousemove {} {} sleep {}", out ? gx + i * kStep : gx + (steps - i) * kStep, gy, every);
  }
  return cmd;
}

void BM_DragX11(benchmark::State& state, Desktop desk) {
  if (desk.far != Desktop::Far::Nothing && !lumelui::bench::Installed(state, "xterm")) return;
  if (desk.logos > 0 && !lumelui::bench::Installed(state, "xlogo", "x11-apps")) return;
  const auto x11 = lumelui::bench::X11Desk::Start(state, "drag", desk.picture);
  if (!x11) return;
  const std::string& display = x11->Display();
  const std::string& dir = x11->Dir();
  const std::string xdo = fmt::format("DISPLAY={} xdotool ", display);
  // Below the terminal's path, at least 100 px under the reach of its plate.
  std::optional<Program> xterm;
  if (desk.far != Desktop::Far::Nothing) {
    xterm.emplace("/usr/bin/xterm",
                  std::vector<std::string>{
                      "-geometry", "90x18+680+540", "-e", "sh", "-c",
                      desk.far == Desktop::Far::Printing
                          ? "i=0; while :; do i=$((i+1)); echo \"line $i of the far printer\"; sleep 0.02; done"
                          : "echo still; sleep 3600"},
                  std::map<std::string, std::string>{{"DISPLAY", display}}, dir + "/xterm.err");
  }
  std::vector<std::unique_ptr<Program>> logos;
  std::mt19937 random(64);
  for (int i = 0; i < desk.logos; i++) {
    const int x = std::uniform_int_distribution<int>(0, 1280 - 60)(random);
    const int y = std::uniform_int_distribution<int>(0, 800 - 60)(random);
    logos.push_back(std::make_unique<Program>("/usr/bin/xlogo",
                                              std::vector<std::string>{"-geometry", fmt::format("60x60+{}+{}", x, y)},
                                              std::map<std::string, std::string>{{"DISPLAY", display}}, "/dev/null"));
  }
  if (!logos.empty()) {
    Eventually([&] { return std::stoi("0" + Sh(xdo + "search --onlyvisible --class xlogo 2>/dev/null | wc -l")) >=
                            desk.logos; },
               60s);
  }
  Program p(kBinary,
            {"-shell", "/bin/sh", "-render-stats", "-x", std::to_string(kX), "-y", std::to_string(kY), "-width",
             std::to_string(kW), "-height", std::to_string(kH)},
            x11->Env(), dir + "/err");
  unsigned long window = 0;
  const bool shown = Eventually(
      [&] {
        const std::string id = Sh(xdo + fmt::format("search --onlyvisible --pid {} 2>/dev/null | head -n1", p.Pid()));
        if (!id.empty()) window = std::stoul(id);
        return (window != 0 && !FramesPerSecond(p.Err()).empty()) || !p.Running();
      },
      60s);
  if (!shown || window == 0 || (xterm && !xterm->Running())) {
    state.SkipWithError(("no window: " + p.Err() + (xterm ? xterm->Err() : std::string())).c_str());
    return;
  }
  BackgroundReads reads(display, window);
  for (auto _ : state) {
    std::this_thread::sleep_for(3s);
    const Stretch still = measure(p, [] { std::this_thread::sleep_for(10s); });
    // Pressed on the title bar, clear of its buttons; right and back in steps, held still for a
    // moment at the turn, where the reads out are counted.
    const int gx = kX + 120, gy = kY + 12;
    Sh(xdo + fmt::format("mousemove --sync {} {} mousedown 1", gx, gy));
    reads.Take();
    BackgroundReads::Count out, back;
    // Right and back, the reads at the turn counted into turn.
    auto dragOnce = [&](BackgroundReads::Count* turn) {
      return measure(p, [&] {
        Sh(xdo + dragWay(gx, gy, true));
        *turn = reads.Take();
        Sh(xdo + dragWay(gx, gy, false));
      });
    };
    const Stretch drag = dragOnce(&out);
    Sh(xdo + "mouseup 1");
    back = reads.Take();
    if (!logos.empty()) {
      // The same drag once the windows are closed.
      for (auto& l : logos) l->Signal(SIGTERM);
      for (auto& l : logos) l->Wait(10s);
      std::this_thread::sleep_for(3s);
      Sh(xdo + fmt::format("mousemove --sync {} {} mousedown 1", gx, gy));
      BackgroundReads::Count bareOut;
      const Stretch bare = dragOnce(&bareOut);
      Sh(xdo + "mouseup 1");
      state.counters["bare_drag_frames"] = bare.frames;
      state.counters["bare_drag_cpu_percent"] = bare.cpu;
      state.counters["cpu_ratio"] = bare.cpu > 0 ? drag.cpu / bare.cpu : 0;
    }
    state.counters["still_fps"] = still.fps;
    state.counters["still_cpu_percent"] = still.cpu;
    state.counters["drag_frames"] = drag.frames;
    state.counters["drag_fps"] = drag.fps;
    state.counters["drag_cpu_percent"] = drag.cpu;
    if (reads.Watching()) {
      state.counters["reads_out"] = out.reads;
      state.counters["reads_back"] = back.reads;
      state.counters["read_tiles"] = out.tiles + back.tiles;
      state.counters["read_mpixels"] = static_cast<double>(out.pixels + back.pixels) / 1e6;
    }
    state.SetIterationTime(20);
  }
  p.Signal(SIGTERM);
  p.Wait(20s);
}

BENCHMARK_CAPTURE(BM_DragX11, printing, Desktop{Desktop::Far::Printing, true})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DragX11, still, Desktop{Desktop::Far::Still, true})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DragX11, picture, Desktop{Desktop::Far::Nothing, true})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DragX11, many_windows, Desktop{Desktop::Far::Nothing, true, 200})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DragX11, bare_root, Desktop{Desktop::Far::Nothing, false})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
