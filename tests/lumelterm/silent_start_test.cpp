// A compositor that falls silent at each point of the start, and after the first frame, in front of
// a real weston: SIGTERM and SIGINT end the program with status 0 within the bound and leave no
// shell behind; without a signal, the start gives up by itself with status 1 and one line where it
// waits for an answer, and after the first frame the program waits on, quietly, and goes on when
// the compositor answers again. The three runs of each point share one weston and run at once.
// A GL driver whose start is slow under a compositor that answers is waited for.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/adapters/wayland/testing/silencing_proxy.h"
#include "tests/lumelterm/e2e.h"
#include "tests/lumelterm/shell_pid.h"
#include "tests/support/displays.h"
#include "tests/support/temp_dir.h"

namespace lumelterm {
namespace {

using lumelui::wayland::testing::SilencingProxy;

// Starting on a loaded machine takes seconds of CPU before the window's driver even loads.
constexpr auto kStart = 60s;
// How long a loaded machine may add to the answer limit.
constexpr auto kAnswerSlack = 25s;
// Past this the run counts as hung and is killed.
constexpr auto kHung = 15s;

// The line of a start that got no answer.
const std::string kNoAnswer = "lumelterm: wayland: the compositor did not answer\n";

struct Place {
  const char* name;
  SilencingProxy::Place place;
  bool shellStarted;  // the shell has started by the time the compositor falls silent
  bool bounded;       // the wait there is bounded: the start gives up by itself
};

const Place kPlaces[] = {
    {"BeforeTheGlobals", SilencingProxy::kBeforeGlobals, false, true},
    {"BetweenTheRoundTrips", SilencingProxy::kBetweenRoundTrips, false, true},
    {"BeforeTheFirstConfigure", SilencingProxy::kBeforeFirstConfigure, false, true},
    // weston's first configure leaves the size to the window: the window waits for it after
    // showing a placeholder.
    {"BeforeThePlacedSize", SilencingProxy::kBeforePlacedSize, false, true},
    {"DuringTheDriversStart", SilencingProxy::kDuringDriverStart, true, true},
    {"AfterTheFirstFrame", SilencingProxy::kAfterFirstFrame, true, false},
};

// Standard error without the note every start in flat plate mode prints (the compositor gives no
// picture to put behind the plate): what an ordinary end of such a run leaves there.
std::string withoutStartNote(const std::string& err) {
  static const std::regex note("lumelterm: backdrop cannot be read, using plain lumel: [^\n]*\n");
  return std::regex_replace(err, note, "");
}

// One run: the terminal on a proxy in front of weston that falls silent at the place; then the
// signal (0: none). Everything it finds is reported through the test's expectations.
void runOne(const lumelui::testing::WestonServer& weston, const std::string& shell, const Place& p, int signal) {
  const std::string row = fmt::format("{} / {}", p.name, signal == 0 ? "no signal" : strsignal(signal));
  SCOPED_TRACE(row);
  lumelui::testing::TempDir dir("lumelterm-silent");
  SilencingProxy proxy(dir.Path(), "wayland-proxy", weston.RuntimeDir() + "/" + weston.Socket(), p.place);
  if (!proxy.Ready()) {
    ADD_FAILURE() << "the proxy does not listen";
    return;
  }
  testing::Program term(kBinary, {"-backend", "wayland", "-shell", shell},
                        {{"WAYLAND_DISPLAY", proxy.Socket()}, {"XDG_RUNTIME_DIR", dir.Path()},
                         {"LUMELTERM_E2E_MARK", dir.Path()}, {"XDG_CONFIG_HOME", dir.File("config")},
                         {"HOME", dir.Path()}},
                        dir.File("err"));
  if (!term.Started()) {
    ADD_FAILURE() << "the program did not start";
    return;
  }
  // The compositor falls silent where the row says, with the program waiting there.
  if (!Eventually([&] { return (proxy.Silent() && (!p.shellStarted || testing::ShellPid(dir))) || !term.Running(); },
                  kStart)) {
    ADD_FAILURE() << "the start never reached the place: " << term.Err();
    return;
  }
  if (!term.Running()) {
    ADD_FAILURE() << "the program ended before the compositor fell silent: " << term.Err();
    return;
  }
  // After the first frame the swaps go on until the driver has no buffer left to draw into (the
  // caret blinks twice a second): by then the program waits in a swap.
  std::this_thread::sleep_for(p.place == SilencingProxy::kAfterFirstFrame ? 2500ms : 300ms);
  const auto shell_pid = testing::ShellPid(dir);
  EXPECT_EQ(shell_pid.has_value(), p.shellStarted);

  const auto from = std::chrono::steady_clock::now();
  auto took = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
  };
  if (signal != 0) {
    term.Signal(signal);
    const int status = term.Wait(kHung);
    const auto ms = took();
    std::printf("%s: status %d after %lld ms\n", row.c_str(), status, static_cast<long long>(ms.count()));
    EXPECT_EQ(status, 0) << term.Err();
    EXPECT_LE(ms, kSignalBound) << "the program outlasted the signal";
    EXPECT_EQ(withoutStartNote(term.Err()), "");
  } else if (p.bounded) {
    const int status = term.Wait(kAnswerLimit + kAnswerSlack);
    const auto ms = took();
    std::printf("%s: status %d after %lld ms\n", row.c_str(), status, static_cast<long long>(ms.count()));
    EXPECT_EQ(status, 1) << term.Err();
    EXPECT_EQ(term.Err(), kNoAnswer);
  } else {
    // No limit is promised while the terminal runs: a compositor that stops for a while (stopped
    // and continued, busy) is waited for, quietly, and the terminal goes on when it answers.
    std::this_thread::sleep_for(kAnswerLimit + 2s);
    EXPECT_TRUE(term.Running()) << term.Err();
    EXPECT_EQ(withoutStartNote(term.Err()), "");
    proxy.Resume();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(term.Running()) << term.Err();
    const auto again = std::chrono::steady_clock::now();
    term.Signal(SIGTERM);
    const int status = term.Wait(kHung);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - again);
    std::printf("%s: running after %lld ms of silence; status %d %lld ms after SIGTERM once answered\n", row.c_str(),
                static_cast<long long>((again - from) / 1ms), status, static_cast<long long>(ms.count()));
    EXPECT_EQ(status, 0) << term.Err();
    EXPECT_EQ(withoutStartNote(term.Err()), "");
  }
  if (shell_pid) {
    EXPECT_TRUE(Eventually([&] { return !testing::Alive(*shell_pid); }, 3s)) << "the shell outlived the program";
  }
}

class LumeltermSilentCompositor : public ::testing::TestWithParam<Place> {};

TEST_P(LumeltermSilentCompositor, SignalsEndItAndTheStartGivesUp) {
  std::string why;
  auto weston = lumelui::testing::WestonServer::Start(&why);
  if (!weston) GTEST_SKIP() << "no weston: " << why;
  // The shell writes its process id and stays, as a login shell does. It is written before the
  // runs start: a file still open for writing when another run's program starts would be held
  // open by that program, and could not be run ("text file busy").
  lumelui::testing::TempDir scripts("lumelterm-silent-shell");
  const std::string shell = scripts.WriteExecutable("shell", testing::kPidShell);
  std::vector<std::jthread> runs;
  for (const int signal : {SIGTERM, SIGINT, 0}) {
    runs.emplace_back([&, signal] { runOne(*weston, shell, GetParam(), signal); });
  }
}

INSTANTIATE_TEST_SUITE_P(Places, LumeltermSilentCompositor, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<Place>& info) { return std::string(info.param.name); });

// A GL driver whose start outlasts the answer limit (eglInitialize held 6 s by a preloaded
// library) under a compositor that answers throughout: the start waits for the driver, the window
// draws its first frame, and the terminal runs on. Only a compositor that does not answer ends
// the start.
TEST(LumeltermSlowDriver, TheWindowOpensThoughTheDriversStartOutlastsTheAnswerLimit) {
  std::string why;
  auto weston = lumelui::testing::WestonServer::Start(&why);
  if (!weston) GTEST_SKIP() << "no weston: " << why;
  constexpr auto kDriverStart = 6s;
  static_assert(kDriverStart > kAnswerLimit);
  lumelui::testing::TempDir dir("lumelterm-slow-driver");
  const std::string shell = dir.WriteExecutable("shell", testing::kPidShell);
  // The proxy answers everything: it is there to see the first frame.
  SilencingProxy proxy(dir.Path(), "wayland-proxy", weston->RuntimeDir() + "/" + weston->Socket(),
                       SilencingProxy::kNever);
  ASSERT_TRUE(proxy.Ready());
  // AddressSanitizer wants its own library first among those loaded; the preloaded one comes first.
  const char* asan = std::getenv("ASAN_OPTIONS");
  testing::Program term(
      kBinary, {"-backend", "wayland", "-shell", shell},
      {{"WAYLAND_DISPLAY", proxy.Socket()}, {"XDG_RUNTIME_DIR", dir.Path()}, {"LUMELTERM_E2E_MARK", dir.Path()},
       {"XDG_CONFIG_HOME", dir.File("config")}, {"HOME", dir.Path()}, {"LD_PRELOAD", SLOW_EGL_LIBRARY},
       {"LUMELUI_TEST_EGL_INITIALIZE_DELAY_MS", std::to_string(kDriverStart / 1ms)},
       {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}},
      dir.File("err"));
  ASSERT_TRUE(term.Started());
  const auto from = std::chrono::steady_clock::now();
  EXPECT_TRUE(Eventually([&] { return proxy.Framed() || !term.Running(); }, kStart + kDriverStart));
  const auto took = std::chrono::steady_clock::now() - from;
  std::printf("first frame or end after %lld ms\n", static_cast<long long>(took / 1ms));
  ASSERT_TRUE(term.Running()) << "status " << term.Wait(0ms) << ": " << term.Err();
  EXPECT_TRUE(proxy.Framed());
  EXPECT_GE(took, kDriverStart) << "the driver's start was not held: the row tests nothing";
  const auto shell_pid = testing::ShellPid(dir);
  EXPECT_TRUE(shell_pid.has_value());
  term.Signal(SIGTERM);
  EXPECT_EQ(term.Wait(kHung), 0) << term.Err();
  EXPECT_EQ(withoutStartNote(term.Err()), "");
  if (shell_pid) {
    EXPECT_TRUE(Eventually([&] { return !testing::Alive(*shell_pid); }, 3s)) << "the shell outlived the program";
  }
}

}  // namespace
}  // namespace lumelterm
