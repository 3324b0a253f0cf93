// What busy windows far away cost an unfocused terminal: the built lumelterm, 480 x 300 in the
// middle of a private Xvfb (1280 x 800, openbox, a picture on the root), with xterms printing
// without pause (`yes`, 20 columns by 3 rows) 170 px and more from it, below it: one on each side
// (left and right), one alone, or none (for scale); each with and without xcompmgr painting the
// screen, and under xcompmgr on a root without a picture (two, and none). Counters: the terminal's frames over 20 s (its own -render-stats) and its share of one
// core (utime + stime from /proc) over them. xterm is a Debian package that scripts/bench.sh
// installs; without it the busy rows are skipped.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench/support/bench_binary.h"
#include "bench/support/x11_desk.h"
#include "tests/lumelterm/cost.h"
#include "tests/lumelterm/program.h"
#include "tests/support/displays.h"

// Last: Xlib's macros clash with the headers above.
#include "tests/lumelterm/x11_desktop.h"

namespace {

using namespace std::chrono_literals;
using lumelterm::testing::Eventually;
using lumelterm::testing::FramesPerSecond;
using lumelterm::testing::Program;

const std::string kBinary = lumelui::bench::BenchBinary(LUMELTERM_BINARY);
constexpr int kX = 400, kY = 250, kW = 480, kH = 300;
constexpr int kWatchSeconds = 20;

struct Desk {
  // The busy xterms' top left corners.
  std::vector<std::pair<int, int>> busy;
  bool compositor;
  // A picture on the root, or the root's own background (Xvfb's black).
  bool picture = true;
};

// Frames and share of a core of the terminal over kWatchSeconds, after 3 s to settle.
void measureIdle(benchmark::State& state, Program& p) {
  for (auto _ : state) {
    std::this_thread::sleep_for(3s);
    lumelterm::testing::CostWatch watch(p);
    std::this_thread::sleep_for(std::chrono::seconds(kWatchSeconds));
    const auto cost = watch.Take(kWatchSeconds);
    state.counters["frames_20s"] = cost ? cost->frames : -1;
    state.counters["cpu_percent"] = cost ? 100 * cost->Share() : -1;
    state.SetIterationTime(kWatchSeconds);
  }
}

void BM_FarBusyWindows(benchmark::State& state, const Desk& desk) {
  if (!desk.busy.empty() && !lumelui::bench::Installed(state, "xterm")) return;
  if (desk.compositor && !lumelui::bench::Installed(state, "xcompmgr", nullptr)) return;
  const auto x11 = lumelui::bench::X11Desk::Start(state, "busy", desk.picture);
  if (!x11) return;
  const std::string& display = x11->Display();
  const std::string& dir = x11->Dir();
  const std::map<std::string, std::string> env{{"DISPLAY", display}};
  std::vector<std::unique_ptr<Program>> others;
  if (desk.compositor) {
    others.push_back(std::make_unique<Program>("/usr/bin/xcompmgr", std::vector<std::string>{}, env, dir + "/xc.err"));
    std::this_thread::sleep_for(1s);
  }
  // Mapped before the terminal, so below it.
  for (const auto& [x, y] : desk.busy) {
    others.push_back(std::make_unique<Program>(
        "/usr/bin/xterm", std::vector<std::string>{"-geometry", fmt::format("20x3+{}+{}", x, y), "-e", "yes"}, env,
        dir + fmt::format("/xterm{}.err", others.size())));
  }
  std::this_thread::sleep_for(2s);
  Program p(kBinary,
            {"-shell", "/bin/sh", "-render-stats", "-x", std::to_string(kX), "-y", std::to_string(kY), "-width",
             std::to_string(kW), "-height", std::to_string(kH)},
            x11->Env(), dir + "/err");
  const bool shown = Eventually([&] { return !FramesPerSecond(p.Err()).empty() || !p.Running(); }, 60s);
  if (!shown || !p.Running()) {
    state.SkipWithError(("no window: " + p.Err()).c_str());
    return;
  }
  // The focus on a small window far from everything.
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) {
    state.SkipWithError("cannot open the display");
    return;
  }
  {
    lumelterm::testing::ColourWindow focus(dpy, 1230, 20, 40, 40, 0x000000);
    std::this_thread::sleep_for(500ms);
    XSetInputFocus(dpy, focus.Id(), RevertToParent, CurrentTime);
    XSync(dpy, False);
    measureIdle(state, p);
  }
  XCloseDisplay(dpy);
  p.Signal(SIGTERM);
  p.Wait(20s);
  others.clear();
}

// The busy xterms' places: one on each side of the terminal.
constexpr std::pair<int, int> kLeft{105, 370}, kRight{1050, 370};

// The rows, in the order they run, each a desk under its name.
const std::pair<const char*, Desk> kRows[] = {
    {"two_opposite", {{kLeft, kRight}, false}},
    {"two_opposite_xcompmgr", {{kLeft, kRight}, true}},
    {"two_opposite_xcompmgr_bare_root", {{kLeft, kRight}, true, false}},
    {"one", {{kLeft}, false}},
    {"one_xcompmgr", {{kLeft}, true}},
    {"none", {{}, false}},
    {"none_xcompmgr", {{}, true}},
    {"none_xcompmgr_bare_root", {{}, true, false}},
};

[[maybe_unused]] const bool kRegistered = [] {
  for (const auto& [name, desk] : kRows) {
    benchmark::RegisterBenchmark(fmt::format("BM_FarBusyWindows/{}", name).c_str(), BM_FarBusyWindows, desk)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
