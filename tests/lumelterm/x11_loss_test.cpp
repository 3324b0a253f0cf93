// The X server lost at each step of the start: a proxy in front of a private Xvfb closes the
// program's connections once the server has sent its first connection a chosen number of bytes,
// or once the window shows. Whatever the program was doing (opening the display, loading the GL
// driver on the warm-up thread, opening the window, drawing its first frame, or idling after it),
// it ends with status 1 and the one line the README promises, and takes the shell with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "framework/adapters/x11/testing/cutting_proxy.h"
#include "framework/base/format.h"
#include "tests/lumelterm/e2e.h"
#include "tests/lumelterm/shell_pid.h"
#include "tests/support/displays.h"
#include "tests/support/temp_dir.h"

namespace lumelterm {
namespace {

using lumelui::x11::testing::CuttingProxy;

const std::string kLost = "lumelterm: x11: connection to the X server lost\n";
// Generous: a start on a loaded machine; only a failure waits it out.
constexpr auto kStart = 60s;
// From the X server's kill to the program's end: the README's "within about a second" is the loss
// end's one-second grace; the rest is room for a loaded machine, well short of a grace several
// times as long or a wait on the display's five-second answer limit.
constexpr auto kEndBound = 3s;
constexpr int kRounds = 3;

// One run of the program on the display behind the proxy.
struct TermRun {
  explicit TermRun(const CuttingProxy& proxy)
      : dir("lumelterm-x11-loss"),
        term(kBinary, {"-backend", "x11", "-shell", dir.WriteExecutable("shell", testing::kPidShell)},
             {{"DISPLAY", proxy.Display()}, {"LUMELTERM_E2E_MARK", dir.Path()}, {"HOME", dir.Path()},
              {"XDG_CONFIG_HOME", dir.File("config")}},
             dir.File("err")) {}
  lumelui::testing::TempDir dir;
  testing::Program term;
};

// Whether the program's window shows on the real server.
bool windowShown(const std::string& display) {
  return !Sh(fmt::format("DISPLAY={} xdotool search --name ' - LumelUI Term$' 2>/dev/null", display)).empty();
}

// The bytes the first connection takes up to the shell's start (the warm-up's whole work, the
// shell starting once the driver is loaded) and up to the window and its first frame, from one
// run through a proxy that never cuts.
struct Landmarks {
  uint64_t shell = 0;
  uint64_t shown = 0;
};

std::optional<Landmarks> measure(const lumelui::testing::XvfbServer& x, const std::string& upstream) {
  CuttingProxy proxy(upstream, CuttingProxy::kNever);
  if (!proxy.Ready()) return std::nullopt;
  TermRun run(proxy);
  Landmarks at;
  if (!Eventually([&] { return testing::ShellPid(run.dir).has_value() || !run.term.Running(); }, kStart)) {
    return std::nullopt;
  }
  at.shell = proxy.Passed();
  if (!Eventually([&] { return windowShown(x.Display()) || !run.term.Running(); }, kStart)) return std::nullopt;
  // The first frame follows the mapping: what the connection takes settles once it is drawn.
  uint64_t last = 0;
  Eventually([&] {
    const uint64_t now = proxy.Passed();
    const bool still = now == last;
    last = now;
    return still;
  });
  at.shown = proxy.Passed();
  if (!run.term.Running()) return std::nullopt;
  std::printf("X11 start: %llu bytes to the shell's start, %llu to the first frame\n",
              static_cast<unsigned long long>(at.shell), static_cast<unsigned long long>(at.shown));
  return at;
}

TEST(LumeltermX11Loss, TheServerLostAtEachStepIsOneLine) {
  std::string why;
  auto x = lumelui::testing::XvfbServer::Start(false, &why);
  if (!x) GTEST_SKIP() << "no Xvfb: " << why;
  const std::string upstream = "/tmp/.X11-unix/X" + x->Display().substr(1);
  const auto at = measure(*x, upstream);
  ASSERT_TRUE(at.has_value()) << "the program did not start through the proxy";
  ASSERT_GT(at->shell, 1000u);
  ASSERT_GT(at->shown, at->shell);

  struct Case {
    const char* step;
    uint64_t cutAfter;  // CuttingProxy::kNever: cut once the window shows
  };
  const Case cases[] = {
      {"before the first reply (within the display's opening)", 0},
      {"during the GL driver's start", at->shell / 3},
      // How much the warm-up takes varies by some hundreds of bytes from run to run.
      {"late in the warm-up", at->shell - at->shell / 10},
      {"as the window opens", at->shell + (at->shown - at->shell) / 3},
      {"at the first frame", at->shown - 32},
      {"after the first frame", CuttingProxy::kNever},
  };
  for (int round = 0; round < kRounds; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}, round {}", c.step, round + 1));
      CuttingProxy proxy(upstream, c.cutAfter);
      ASSERT_TRUE(proxy.Ready());
      TermRun run(proxy);
      ASSERT_TRUE(run.term.Started());
      if (c.cutAfter == CuttingProxy::kNever) {
        ASSERT_TRUE(Eventually([&] { return windowShown(x->Display()) || !run.term.Running(); }, kStart));
        std::this_thread::sleep_for(300ms);
        proxy.Cut();
      }
      EXPECT_EQ(run.term.Wait(kStart), 1) << run.term.Err();
      EXPECT_EQ(run.term.Err(), kLost);
      EXPECT_TRUE(proxy.HasCut()) << "the cut was not reached: " << proxy.Passed() << " bytes passed";
      if (const auto shell = testing::ShellPid(run.dir)) {
        EXPECT_TRUE(Eventually([&] { return !testing::Alive(*shell); }, 5s)) << "the shell outlived the program";
      }
    }
  }
}

// A real X server killed while the program starts, at every few milliseconds from its first instant
// to past its first frame: the loss lands within the display's opening, inside the GL driver's own
// requests on the warm-up thread (where the driver faults on replies that never came), within the
// window's opening and its first frame. Each start ends within kEndBound of the kill with status 1
// and one line of the program's: the loss, or, for a server gone before the program reached it,
// the display that cannot be opened; no line of Xlib's, xcb's or the driver's, no crash, no spin,
// no shell left.
class KilledServer : public ::testing::Test {
 protected:
  struct Outcome {
    int status = -1;
    std::string err;
    bool shellLeft = false;
    std::chrono::milliseconds ended{0};  // from the kill to the program's end
  };

  // One start whose X server gets sig `after` the program was started.
  static Outcome start(int sig, std::chrono::milliseconds after) {
    std::string why;
    auto x = lumelui::testing::XvfbServer::Start(false, &why);
    if (!x) return Outcome{-2, "no Xvfb: " + why, false};
    lumelui::testing::TempDir dir("lumelterm-x11-killed");
    testing::Program term(kBinary, {"-backend", "x11", "-shell", dir.WriteExecutable("shell", testing::kPidShell)},
                          {{"DISPLAY", x->Display()}, {"LUMELTERM_E2E_MARK", dir.Path()}, {"HOME", dir.Path()},
                           {"XDG_CONFIG_HOME", dir.File("config")}},
                          dir.File("err"));
    std::this_thread::sleep_for(after);
    // A number another server took first leaves the start unjudged: the program may be talking to
    // that server.
    const auto killed = std::chrono::steady_clock::now();
    if (!x->Kill(sig)) return Outcome{-2, "another server took the killed server's display at once", false};
    Outcome out;
    out.status = term.Wait(10s);
    out.ended = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
    out.err = term.Err();
    if (out.status == -1) out.err += "\n" + term.Threads();
    if (const auto shell = testing::ShellPid(dir)) {
      out.shellLeft = !Eventually([&] { return !testing::Alive(*shell); }, 5s);
      if (out.shellLeft) ::kill(*shell, SIGKILL);
    }
    return out;
  }

  // How long a start takes to show its window here (a loaded machine's start is slower, and the
  // kills must reach past it), 200 ms at the least.
  static std::chrono::milliseconds startTime() {
    std::string why;
    auto x = lumelui::testing::XvfbServer::Start(false, &why);
    if (!x) return 200ms;
    lumelui::testing::TempDir dir("lumelterm-x11-killed");
    const auto begin = std::chrono::steady_clock::now();
    testing::Program term(kBinary, {"-backend", "x11", "-shell", "/bin/sh"}, {{"DISPLAY", x->Display()},
                          {"HOME", dir.Path()}, {"XDG_CONFIG_HOME", dir.File("config")}}, dir.File("err"));
    Eventually([&] { return windowShown(x->Display()) || !term.Running(); }, kStart);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    std::printf("X11 start: the window shows after %lld ms\n", static_cast<long long>(took.count()));
    return std::max<std::chrono::milliseconds>(took, 200ms);
  }

  // Runs every (signal, delay) pair, two at a time, and reports each start that ended otherwise.
  static void expectOneLineEach(const std::vector<std::pair<int, std::chrono::milliseconds>>& kills) {
    static const std::regex oneLine(
        "lumelterm: (x11: connection to the X server lost|open surface: x11: cannot open display :[0-9]+: [^\n]+)\n");
    std::mutex mu;
    size_t next = 0;
    size_t unstarted = 0;  // starts not judged: no Xvfb came up, or another server took its display
    std::string whyUnstarted;
    std::vector<std::string> faults;
    std::chrono::milliseconds slowest{0};
    auto lane = [&] {
      for (;;) {
        std::pair<int, std::chrono::milliseconds> k;
        {
          std::lock_guard lock(mu);
          if (next == kills.size()) return;
          k = kills[next++];
        }
        const Outcome o = start(k.first, k.second);
        if (o.status == -2) {
          std::lock_guard lock(mu);
          ++unstarted;
          whyUnstarted = o.err;
          continue;
        }
        std::lock_guard lock(mu);
        slowest = std::max(slowest, o.ended);
        if (o.status == 1 && std::regex_match(o.err, oneLine) && !o.shellLeft && o.ended <= kEndBound) continue;
        faults.push_back(fmt::format("{} after {} ms: status {}{}, ended {} ms after the kill, printed {}",
                                     strsignal(k.first), k.second.count(), o.status,
                                     o.shellLeft ? ", the shell left running" : "", o.ended.count(),
                                     lumelui::base::Quote(o.err)));
      }
    };
    std::thread other(lane);
    lane();
    other.join();
    if (unstarted == kills.size()) GTEST_SKIP() << whyUnstarted;
    if (unstarted > 0) std::printf("%zu of %zu starts not judged: %s\n", unstarted, kills.size(), whyUnstarted.c_str());
    std::printf("the slowest start ended %lld ms after its kill\n", static_cast<long long>(slowest.count()));
    for (const std::string& f : faults) ADD_FAILURE() << f;
  }
};

// Every 5 ms of the first 200 ms, where the display opens and the GL driver starts on an unloaded
// machine, twice; then on to past the first frame in 40 steps (a slower start, a loaded machine's
// or a sanitizer's, reaches its driver and window later).
TEST_F(KilledServer, KilledAtEveryFewMillisecondsOfTheStart) {
  const auto upTo = startTime() + 50ms;
  std::vector<std::pair<int, std::chrono::milliseconds>> kills;
  for (int round = 0; round < 2; ++round) {
    for (auto d = 0ms; d <= 200ms; d += 5ms) kills.emplace_back(SIGKILL, d);
  }
  const auto step = std::max<std::chrono::milliseconds>((upTo - 200ms) / 40, 5ms);
  for (auto d = 200ms + step; d <= upTo; d += step) kills.emplace_back(SIGKILL, d);
  expectOneLineEach(kills);
}

TEST_F(KilledServer, TerminatedDuringTheStart) {
  std::vector<std::pair<int, std::chrono::milliseconds>> kills;
  for (auto d = 20ms; d <= 120ms; d += 10ms) kills.emplace_back(SIGTERM, d);
  expectOneLineEach(kills);
}

}  // namespace
}  // namespace lumelterm
