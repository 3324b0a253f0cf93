// The real program under a private Xvfb with openbox (1280 x 800):
//   Throughput/<payload>: 16 MiB of each generated payload cat in the terminal's shell at 80 x 24,
//     from the start of the cat to its end (the shell then exits), against the same cat into a
//     bare pseudo-terminal reader; counters give both rates and their ratio. The cat can only end
//     once its reader has taken all but the last pseudo-terminal buffer of the payload. As a user
//     would, the cat is started by a Return typed once the window shows its first frame, so the
//     figure is the terminal's while it runs, not its start-up (measured on its own below).
//   StartUp: from exec to the first frame's picture in the window (its first damage).
//   TypingLatency: a key sent with XTest to the first damage of the window (XDamage) after which its
//     pixels differ from before the key.
//   Idle: unfocused with -backdrop-hz 0, the share of one core used over 10 s, and the resident
//     memory after start.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "framework/adapters/fontface/fontface.h"
#include "framework/adapters/pty/pty.h"
#include "framework/widget/theme.h"
#include "tests/lumelterm/program.h"
#include "tests/support/displays.h"

// Xlib last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

namespace {

using namespace std::chrono_literals;
using lumelterm::testing::Program;
using lumelterm::testing::CpuSeconds;
using lumelterm::testing::ReadFile;

const std::string kBinary = LUMELTERM_BINARY;
const char* const kFont = "DejaVu Sans Mono";

// The display, a scratch folder and the window size that gives an 80 x 24 grid.
struct Bench {
  std::unique_ptr<lumelui::testing::XvfbServer> server;
  std::string why;
  std::string dir;
  int width = 0, height = 0;

  Bench() {
    // The typing-latency poll reads the window a few hundred times a second, each time into a
    // fresh 1 MiB image. Left to malloc's adaptive threshold those came from new mappings (a page
    // fault per 4 KiB) or from the heap depending on what the process had freed before (the face
    // below with its atlas size), and the faulting poll slowed the machine enough to double the
    // latency it measured. From the heap, always: the poll then costs the same in every build.
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
    server = lumelui::testing::XvfbServer::Start(true, &why);
    char tmpl[] = "/tmp/lumelterm-bench-XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) dir = tmpl;
    auto face = lumelui::fontface::New(kFont, 11);
    if (!face) {
      why = face.error().Message();
      server.reset();
      return;
    }
    const int tbh = lumelui::widget::DefaultTheme().TitleBarH;
    width = std::max(80 * (*face)->Measure("M") + 28, 320);
    height = std::max(24 * (*face)->LineHeight() + tbh + 20, 200);
  }
  ~Bench() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::map<std::string, std::string> env() const {
    return {{"DISPLAY", server->Display()}, {"XDG_CONFIG_HOME", dir + "/config"}, {"HOME", dir}};
  }
  // The terminal with a plain shell and no backdrop refresh, as the start-up, latency and idle
  // measurements run it.
  std::unique_ptr<Program> Shell() const {
    return std::make_unique<Program>(kBinary, args({"-shell", "/bin/sh", "-backdrop-hz", "0"}), env(), dir + "/err");
  }
  std::vector<std::string> args(std::vector<std::string> extra) const {
    std::vector<std::string> a{"-font", kFont, "-width", std::to_string(width), "-height", std::to_string(height),
                               "-x", "100", "-y", "100"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

// The shared bench, or null (the benchmark skipped with the reason) when there is no display.
Bench* ready(benchmark::State& state) {
  Bench& b = bench();
  if (!b.server) {
    state.SkipWithError(("no Xvfb: " + b.why).c_str());
    return nullptr;
  }
  return &b;
}

// The X connection on which the program's window is watched.
class Watcher {
 public:
  Watcher() : dpy_(XOpenDisplay(bench().server->Display().c_str())) {
    if (dpy_) XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
  }
  ~Watcher() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  Display* dpy() const { return dpy_; }

  // Waits for a window whose title ends in " - LumelUI Term" (set by the first frame); returns it.
  Window FirstFrame(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    const Atom netName = XInternAtom(dpy_, "_NET_WM_NAME", False);
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == CreateNotify) {
          XSelectInput(dpy_, ev.xcreatewindow.window, PropertyChangeMask);
          if (titled(ev.xcreatewindow.window)) return ev.xcreatewindow.window;
        } else if (ev.type == PropertyNotify && ev.xproperty.atom == netName && titled(ev.xproperty.window)) {
          return ev.xproperty.window;
        }
      }
      std::this_thread::sleep_for(200us);
    }
    return 0;
  }

  // Waits for the first picture the program puts in its window (the window has no background, so
  // the first damage to it is the first frame's swap) and returns the window. The title the
  // first frame sets tells the program's window from the window manager's.
  Window FirstDrawn(std::chrono::milliseconds limit) {
    int damageBase = 0, damageError = 0;
    if (!XDamageQueryExtension(dpy_, &damageBase, &damageError)) return 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    Window drawn = 0;
    while (drawn == 0 && std::chrono::steady_clock::now() < end) {
      if (!WaitEvent(10ms)) continue;
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == CreateNotify) {
        XDamageCreate(dpy_, ev.xcreatewindow.window, XDamageReportNonEmpty);
      } else if (ev.type == damageBase + XDamageNotify) {
        const Window w = reinterpret_cast<XDamageNotifyEvent&>(ev).drawable;
        if (titled(w)) drawn = w;
      }
    }
    // The damages go with the connection (some of their windows are gone already).
    return drawn;
  }

  // Whether an event is queued or arrives within limit.
  bool WaitEvent(std::chrono::milliseconds limit) {
    if (XPending(dpy_) > 0) return true;
    pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
    return ::poll(&fd, 1, static_cast<int>(limit.count())) > 0 && XPending(dpy_) > 0;
  }

  // The window's pixels on the screen.
  std::vector<char> Pixels(Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, w, &a)) return {};
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), x, y, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (img == nullptr) return {};
    std::vector<char> out(img->data, img->data + static_cast<std::ptrdiff_t>(img->bytes_per_line) * img->height);
    XDestroyImage(img);
    return out;
  }

 private:
  bool titled(Window w) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, "_NET_WM_NAME", False), 0, 1024, False, AnyPropertyType, &type,
                           &format, &n, &after, &data) != Success ||
        data == nullptr) {
      return false;
    }
    const std::string name(reinterpret_cast<char*>(data), n);
    XFree(data);
    return name.ends_with(" - LumelUI Term");
  }

  Display* dpy_;
};

// A script that, once a line is typed, cats the payload with output post-processing off and marks
// the cat's start and end.
std::string catScript(const std::string& payload) {
  const std::string path = bench().dir + "/cat-" + std::filesystem::path(payload).stem().string();
  std::ofstream s(path);
  s << "#!/bin/sh\nstty -opost\nread go\ndate +%s.%N >" << path << ".t0\ncat " << payload << "\ndate +%s.%N >"
    << path << ".t1\n";
  s.close();
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// The seconds the cat took, as the script marked them.
double catTime(const std::string& script) {
  return std::strtod(ReadFile(script + ".t1").c_str(), nullptr) - std::strtod(ReadFile(script + ".t0").c_str(), nullptr);
}

// The seconds the cat took with a bare reader draining the pseudo-terminal.
double bareRun(const std::string& script) {
  auto launcher = lumelui::pty::NewLauncher();
  lumelui::termsession::Spec spec;
  spec.Command = {script};
  spec.Cols = 80;
  spec.Rows = 24;
  auto p = launcher->Start(spec);
  if (!p) return -1;
  if ((*p)->Write("\n").Err) return -1;
  std::vector<char> buf(32768);
  for (;;) {
    if ((*p)->Read(buf).Err) break;
  }
  (*p)->Wait();
  (*p)->Close();
  return catTime(script);
}

// The seconds the cat took in the terminal's shell; the program ends with the shell.
double terminalRun(const std::string& script) {
  std::filesystem::remove(script + ".t0");
  Watcher w;
  Program p(kBinary, bench().args({"-shell", script, "-backdrop-hz", "0"}), bench().env(), bench().dir + "/err");
  if (w.FirstFrame(20s) == 0) return -1;
  // Return, typed until the cat starts (the first may come before the window has the focus).
  const KeyCode ret = XKeysymToKeycode(w.dpy(), XK_Return);
  for (int i = 0; i < 50 && !std::filesystem::exists(script + ".t0"); i++) {
    XTestFakeKeyEvent(w.dpy(), ret, True, CurrentTime);
    XTestFakeKeyEvent(w.dpy(), ret, False, CurrentTime);
    XFlush(w.dpy());
    std::this_thread::sleep_for(200ms);
  }
  if (!std::filesystem::exists(script + ".t0")) {
    p.Signal(SIGTERM);
    p.Wait(20s);
    return -1;
  }
  if (p.Wait(300s) != 0) return -1;
  return catTime(script);
}

void BM_Throughput(benchmark::State& state, const std::string& name) {
  Bench* bp = ready(state);
  if (bp == nullptr) return;
  Bench& b = *bp;
  const std::string payloadDir = LUMELUI_PAYLOAD_DIR;
  const std::string payload = payloadDir + "/" + name + ".bin";
  if (!std::filesystem::exists(payload)) {
    std::system(fmt::format("python3 {} {} >/dev/null 2>&1", LUMELUI_GEN_PAYLOADS, payloadDir).c_str());
  }
  if (!std::filesystem::exists(payload)) {
    state.SkipWithError("cannot generate the payloads");
    return;
  }
  const std::string script = catScript(payload);
  const double mb = static_cast<double>(std::filesystem::file_size(payload)) / 1e6;
  double bareTotal = 0, termTotal = 0;
  for (auto _ : state) {
    const double bare = bareRun(script);
    const double term = terminalRun(script);
    if (bare <= 0 || term <= 0) {
      state.SkipWithError(("a run failed: " + ReadFile(b.dir + "/err")).c_str());
      return;
    }
    bareTotal += bare;
    termTotal += term;
    state.SetIterationTime(term);
  }
  state.counters["bare_MBps"] = mb * static_cast<double>(state.iterations()) / bareTotal;
  state.counters["term_MBps"] = mb * static_cast<double>(state.iterations()) / termTotal;
  state.counters["term_over_bare"] = termTotal / bareTotal;
}


void BM_StartUp(benchmark::State& state) {
  Bench* bp = ready(state);
  if (bp == nullptr) return;
  Bench& b = *bp;
  for (auto _ : state) {
    Watcher w;
    const auto t0 = std::chrono::steady_clock::now();
    auto p = b.Shell();
    if (w.FirstDrawn(20s) == 0) {
      state.SkipWithError(("no first frame: " + p->Err()).c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    p->Signal(SIGTERM);
    p->Wait(20s);
  }
}

// Whether a character's echo shows between two readings of the window: some colour channel moved
// by more than a quarter of its range. The plate's slow colour drift, redrawn with every frame,
// moves a channel by a level or two; a glyph or the cursor moving is a change of contrast.
bool echoed(const std::vector<char>& before, const std::vector<char>& after) {
  if (before.size() != after.size()) return true;
  for (std::size_t i = 0; i < before.size(); i++) {
    if (std::abs(int(static_cast<unsigned char>(before[i])) - int(static_cast<unsigned char>(after[i]))) > 64) return true;
  }
  return false;
}

void BM_TypingLatency(benchmark::State& state) {
  Bench* bp = ready(state);
  if (bp == nullptr) return;
  Bench& b = *bp;
  Watcher w;
  auto p = b.Shell();
  const Window win = w.FirstFrame(20s);
  if (win == 0) {
    state.SkipWithError(("no first frame: " + p->Err()).c_str());
    return;
  }
  int damageBase = 0, damageError = 0;
  if (!XDamageQueryExtension(w.dpy(), &damageBase, &damageError)) {
    state.SkipWithError("the X server has no DAMAGE extension");
    return;
  }
  const Damage damage = XDamageCreate(w.dpy(), win, XDamageReportNonEmpty);
  std::this_thread::sleep_for(1s);  // the shell's prompt
  const KeyCode key = XKeysymToKeycode(w.dpy(), XK_a);
  std::vector<double> samples;
  for (auto _ : state) {
    // Damage so far is forgotten, then the pixels before the key are taken.
    XDamageSubtract(w.dpy(), damage, None, None);
    XSync(w.dpy(), False);
    while (XPending(w.dpy()) > 0) {
      XEvent ev;
      XNextEvent(w.dpy(), &ev);
    }
    const std::vector<char> before = w.Pixels(win);
    XTestFakeKeyEvent(w.dpy(), key, True, CurrentTime);
    XTestFakeKeyEvent(w.dpy(), key, False, CurrentTime);
    XFlush(w.dpy());
    const auto t0 = std::chrono::steady_clock::now();
    // The first damage after which the echo shows: the time is taken when the damage is reported,
    // so reading the pixels back does not count.
    double took = 1.0;
    while (std::chrono::steady_clock::now() - t0 < 1s) {
      if (!w.WaitEvent(10ms)) continue;
      XEvent ev;
      XNextEvent(w.dpy(), &ev);
      if (ev.type != damageBase + XDamageNotify) continue;
      const auto seen = std::chrono::steady_clock::now();
      XDamageSubtract(w.dpy(), damage, None, None);
      if (echoed(before, w.Pixels(win))) {
        took = std::chrono::duration<double>(seen - t0).count();
        break;
      }
    }
    samples.push_back(took);
    state.SetIterationTime(took);
    std::this_thread::sleep_for(60ms);
  }
  // The damage goes with the connection.
  std::sort(samples.begin(), samples.end());
  state.counters["median_ms"] = samples.empty() ? 0 : samples[samples.size() / 2] * 1e3;
  p->Signal(SIGTERM);
  p->Wait(20s);
}

long rssKiB(pid_t pid) {
  std::istringstream in(ReadFile(fmt::format("/proc/{}/status", pid)));
  for (std::string l; std::getline(in, l);) {
    if (l.starts_with("VmRSS:")) return std::stol(l.substr(6));
  }
  return 0;
}

void BM_Idle(benchmark::State& state) {
  Bench* bp = ready(state);
  if (bp == nullptr) return;
  Bench& b = *bp;
  Watcher w;
  auto p = b.Shell();
  if (w.FirstFrame(20s) == 0) {
    state.SkipWithError(("no first frame: " + p->Err()).c_str());
    return;
  }
  std::this_thread::sleep_for(1s);
  const long rss = rssKiB(p->Pid());
  // Another window takes the focus, so the caret stops blinking.
  Window other = XCreateSimpleWindow(w.dpy(), DefaultRootWindow(w.dpy()), 0, 0, 20, 20, 0, 0, 0);
  XMapRaised(w.dpy(), other);
  XSync(w.dpy(), False);
  std::this_thread::sleep_for(300ms);
  XSetInputFocus(w.dpy(), other, RevertToParent, CurrentTime);
  XSync(w.dpy(), False);
  std::this_thread::sleep_for(1s);
  double share = 0;
  for (auto _ : state) {
    const double c0 = CpuSeconds(p->Pid());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    share = (CpuSeconds(p->Pid()) - c0) / wall;
    state.SetIterationTime(wall);
  }
  state.counters["cpu_percent"] = share * 100;
  state.counters["rss_MiB"] = static_cast<double>(rss) / 1024;
  p->Signal(SIGTERM);
  p->Wait(20s);
}

BENCHMARK_CAPTURE(BM_Throughput, scroll, std::string("scroll"))->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Throughput, dense, std::string("dense"))->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Throughput, unicode, std::string("unicode"))->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Throughput, cursor, std::string("cursor"))->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUp)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypingLatency)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Idle)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
