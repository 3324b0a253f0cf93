// What an idle terminal costs, the built lumelterm beside xterm and alacritty, each started alone
// with its default options on a display of its own:
//   x11:  a private Xvfb with openbox and a picture on the root window;
//   sway: headless sway (pixman) with Xwayland, lumelterm showing a wallpaper over its plate.
// After a 3 s settle the program sits 10 s focused, then another window takes the focus and,
// after another 3 s, it sits 10 s unfocused. Counters: frames a second and the share of one core
// (utime + stime from /proc) for each stretch. Frames are counted the same way for every program
// of a display: under X11 the damage reports of its window (XDamage), under sway the surface
// commits its client library logs (WAYLAND_DEBUG), or for xterm through Xwayland the damage
// reports there; -1 where nothing could be counted.
// The peers are Debian packages that scripts/bench.sh installs; a peer that is missing is skipped.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/support/bench_binary.h"
#include "bench/support/x11_desk.h"
#include "tests/lumelterm/program.h"
#include "tests/support/displays.h"

// Xlib last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

namespace {

using namespace std::chrono_literals;
using lumelterm::testing::Eventually;
using lumelterm::testing::Program;
using lumelterm::testing::CpuSeconds;
using lumelterm::testing::ReadFile;
using lumelterm::testing::Sh;

const std::string kBinary = lumelui::bench::BenchBinary(LUMELTERM_BINARY);
constexpr auto kSettle = 3s;
constexpr uid_t kNobody = 65534;  // the user headless sway runs as
constexpr auto kSpan = 10s;

std::string which(const std::string& program) {
  return Sh("command -v " + program + " 2>/dev/null");
}

// Counts the damage reports of one window over a stretch of time, on a connection of its own.
class DamageCounter {
 public:
  // asUser: connect as that user (Xwayland lets only the compositor's user in).
  DamageCounter(const std::string& display, unsigned long window, uid_t asUser = 0) {
    if (asUser != 0 && ::setegid(asUser) == 0 && ::seteuid(asUser) == 0) {
      dpy_ = XOpenDisplay(display.c_str());
      if (::seteuid(0) != 0 || ::setegid(0) != 0) std::abort();
    } else {
      dpy_ = XOpenDisplay(display.c_str());
    }
    if (dpy_ == nullptr) return;
    int error = 0;
    if (!XDamageQueryExtension(dpy_, &event_, &error)) return;
    damage_ = XDamageCreate(dpy_, window, XDamageReportNonEmpty);
    XSync(dpy_, False);
  }
  ~DamageCounter() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  bool Ok() const { return damage_ != 0; }
  // The reports that arrive within d, each forgotten at once so that the next drawing reports again.
  int Count(std::chrono::milliseconds d) {
    drain();  // whatever came before the stretch
    int n = 0;
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
      n += drain();
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      ::poll(&p, 1, 20);
    }
    return n + drain();
  }

 private:
  int drain() {
    int n = 0;
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == event_ + XDamageNotify) {
        n++;
        XDamageSubtract(dpy_, damage_, None, None);
      }
    }
    XFlush(dpy_);
    return n;
  }
  Display* dpy_ = nullptr;
  int event_ = 0;
  Damage damage_ = 0;
};

// A window that takes the keyboard focus from the program, kept while the object lives.
class FocusThief {
 public:
  explicit FocusThief(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    if (dpy_ == nullptr) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 1200, 740, 40, 40, 0, 0, 0);
    XMapRaised(dpy_, win_);
    XSync(dpy_, False);
    std::this_thread::sleep_for(300ms);
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }
  ~FocusThief() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }

 private:
  Display* dpy_ = nullptr;
  Window win_ = 0;
};

struct Stretch {
  double fps = -1;
  double cpu = 0;
};

// Measures pid over kSpan, frames counted by count (which runs for the span) or -1 without one.
Stretch measure(pid_t pid, const std::function<int(std::chrono::milliseconds)>& count) {
  const double c0 = CpuSeconds(pid);
  const auto t0 = std::chrono::steady_clock::now();
  int frames = -1;
  if (count) {
    frames = count(std::chrono::duration_cast<std::chrono::milliseconds>(kSpan));
  } else {
    std::this_thread::sleep_for(kSpan);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Stretch s;
  s.cpu = (CpuSeconds(pid) - c0) / wall * 100;
  if (frames >= 0) s.fps = frames / wall;
  return s;
}

void report(benchmark::State& state, const Stretch& focused, const Stretch& unfocused) {
  state.counters["focused_fps"] = focused.fps;
  state.counters["focused_cpu_percent"] = focused.cpu;
  state.counters["unfocused_fps"] = unfocused.fps;
  state.counters["unfocused_cpu_percent"] = unfocused.cpu;
}

// The command line of a program by name, with its default options.
std::vector<std::string> commandOf(const std::string& name) {
  if (name == "lumelterm") return {kBinary};
  return {which(name).substr(0, which(name).find('\n'))};
}

void BM_IdleX11(benchmark::State& state, const std::string& name) {
  if (name != "lumelterm" && !lumelui::bench::Installed(state, name)) return;
  const auto x11 = lumelui::bench::X11Desk::Start(state, "idle", true);
  if (!x11) return;
  const std::string& display = x11->Display();
  const std::string& dir = x11->Dir();
  const std::vector<std::string> cmd = commandOf(name);
  Program p(cmd[0], {cmd.begin() + 1, cmd.end()}, x11->Env(), dir + "/err");
  unsigned long window = 0;
  const bool shown = Eventually(
      [&] {
        const std::string id = Sh(fmt::format("DISPLAY={} xdotool search --onlyvisible --pid {} 2>/dev/null | head -n1",
                                              display, p.Pid()));
        if (!id.empty()) window = std::stoul(id);
        return window != 0 || !p.Running();
      },
      60s);
  if (!shown || window == 0) {
    state.SkipWithError(("no window: " + p.Err()).c_str());
    return;
  }
  for (auto _ : state) {
    DamageCounter damage(display, window);
    auto count = [&](std::chrono::milliseconds d) { return damage.Ok() ? damage.Count(d) : -1; };
    std::this_thread::sleep_for(kSettle);
    const Stretch focused = measure(p.Pid(), count);
    FocusThief thief(display);
    std::this_thread::sleep_for(kSettle);
    const Stretch unfocused = measure(p.Pid(), count);
    report(state, focused, unfocused);
    state.SetIterationTime(std::chrono::duration<double>(2 * kSpan).count());
  }
  p.Signal(SIGTERM);
  p.Wait(20s);
}

// The commits a client's library logged (WAYLAND_DEBUG) in its standard error file so far.
int commits(const std::string& path) {
  static const std::regex commit("wl_surface@\\d+\\.commit\\(");
  const std::string text = ReadFile(path);
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), commit), std::sregex_iterator()));
}

void BM_IdleSway(benchmark::State& state, const std::string& name) {
  if (name != "lumelterm" && !lumelui::bench::Installed(state, name)) return;
  const bool xwayland = name == "xterm";
  if (xwayland && !lumelui::bench::Installed(state, "Xwayland")) return;
  std::string why;
  auto sway = lumelui::testing::SwayServer::Start(&why, xwayland,
                                                  fmt::format("output * bg {} fill\n", lumelui::bench::kDeskPicture));
  if (!sway) {
    state.SkipWithError(("no sway: " + why).c_str());
    return;
  }
  const std::string& run = sway->RuntimeDir();
  // Headless sway's seat has a keyboard only while a tool holds one, and without a keyboard no
  // client ever hears that it lost the focus: a wtype that waits (its one key would come long after
  // the run) holds one for the whole run.
  auto keyboard = sway->SpawnAsUser({"wtype", "-s", "3600000", "-k", "Shift_L"});
  std::this_thread::sleep_for(500ms);
  const std::string err = run + "/" + name + ".err";
  // Started as the compositor's user, as its own session would start it (with a shell: that user
  // logs in to none).
  std::string x11;
  std::string line;
  if (xwayland) {
    sway->RunAsUser({"swaymsg", "exec", fmt::format("echo $DISPLAY > {}/display", run)});
    Eventually([&] { return !ReadFile(run + "/display").empty(); }, 10s);
    x11 = ReadFile(run + "/display");
    x11 = x11.substr(0, x11.find('\n'));
    line = fmt::format("exec env DISPLAY={} SHELL=/bin/sh {} 2>{}", x11, commandOf(name)[0], err);
  } else {
    line = fmt::format("exec env WAYLAND_DEBUG=1 SHELL=/bin/sh {} 2>{}", commandOf(name)[0], err);
  }
  auto child = sway->SpawnAsUser({"sh", "-c", line});
  if (!child) {
    state.SkipWithError("cannot start it");
    return;
  }
  const pid_t pid = child->Pid();
  // Shown once sway lists a window of its process.
  const bool shown = Eventually(
      [&] {
        std::string tree;
        sway->RunAsUser({"swaymsg", "-t", "get_tree"}, &tree);
        return tree.find(fmt::format("\"pid\": {},", pid)) != std::string::npos || !child->Running();
      },
      60s);
  if (!shown || !child->Running()) {
    state.SkipWithError(("no window: " + ReadFile(err)).c_str());
    return;
  }
  for (auto _ : state) {
    std::function<int(std::chrono::milliseconds)> count;
    std::unique_ptr<DamageCounter> damage;
    if (xwayland) {
      std::string id;
      sway->RunAsUser({"env", "DISPLAY=" + x11, "xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, &id);
      if (!id.empty()) damage = std::make_unique<DamageCounter>(x11, std::stoul(id), kNobody);
      if (damage && damage->Ok()) count = [&](std::chrono::milliseconds d) { return damage->Count(d); };
    } else {
      count = [&](std::chrono::milliseconds d) {
        const int before = commits(err);
        std::this_thread::sleep_for(d);
        const int after = commits(err);
        return after == 0 ? -1 : after - before;  // no log at all: the client's library does not write one
      };
    }
    std::this_thread::sleep_for(kSettle);
    const Stretch focused = measure(pid, count);
    // A second window takes the focus (sway focuses a new window) and half of the output.
    auto thief = sway->SpawnAsUser({"weston-flower"});
    std::this_thread::sleep_for(kSettle);
    const Stretch unfocused = measure(pid, count);
    report(state, focused, unfocused);
    state.SetIterationTime(std::chrono::duration<double>(2 * kSpan).count());
  }
}

BENCHMARK_CAPTURE(BM_IdleX11, lumelterm, std::string("lumelterm"))->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IdleX11, xterm, std::string("xterm"))->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IdleX11, alacritty, std::string("alacritty"))->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IdleSway, lumelterm, std::string("lumelterm"))->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IdleSway, xterm, std::string("xterm"))->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IdleSway, alacritty, std::string("alacritty"))->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
