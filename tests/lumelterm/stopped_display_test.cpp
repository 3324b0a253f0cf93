// A display server stopped (SIGSTOP) under a running terminal, as a frozen desktop: the X server
// just after a darkness key was saved, and weston once the terminal has drawn and sits idle.
// SIGTERM and SIGINT end the program within the bound with status 0 and nothing on standard error
// but what an ordinary end prints, take the shell with it, and leave the settings file whole; a
// save of the settings under way when the grace after the signal ends is finished first.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/base/scope.h"
#include "tests/lumelterm/e2e.h"
#include "tests/lumelterm/shell_pid.h"
#include "tests/support/displays.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_fixture.h"

namespace lumelterm {
namespace {

// Past this the run counts as hung and is killed.
constexpr auto kHung = 15s;

// Sends the signal and gives the exit status (-1: still running at kHung) and the time it took.
std::pair<int, std::chrono::milliseconds> endBy(testing::Program& term, int signal) {
  const auto from = std::chrono::steady_clock::now();
  term.Signal(signal);
  const int status = term.Wait(kHung);
  return {status, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from)};
}

const std::string kHeader = "# LumelUI settings. Written by the application; safe to edit.\n";

// How long a save of the settings takes in the row where one is under way when the grace ends:
// longer than the grace (1 s) from the signal, which comes within a few tens of milliseconds of
// the save's start, and shorter than the grace and the wait for a save under way together (1.5 s).
constexpr auto kSlowSave = 1300ms;
// The program may wait that long for a save under way once the grace has passed.
constexpr auto kSaveWait = 500ms;

struct StoppedCase {
  int signal;
  // The second save is still under way (slowed by the preloaded slow_sync.cpp) when the grace
  // after the signal ends: it must be let finish, and the file then holds the value it saves.
  bool saveUnderWay;
};

// The X server stops under a running terminal just after a second darkness key; a signal must end
// the program (status 0, nothing printed, the shell hung up) and leave the settings file whole.
using LumeltermStoppedX11 = lumelui::testing::XvfbTest;
TEST_F(LumeltermStoppedX11, SignalsEndItAndTheSettingsStayWhole) {
  for (const StoppedCase& c : {StoppedCase{SIGTERM, false}, StoppedCase{SIGINT, false}, StoppedCase{SIGTERM, true}}) {
    SCOPED_TRACE(fmt::format("{}{}", strsignal(c.signal), c.saveUnderWay ? ", a save under way" : ""));
    StartXvfb(true);
    if (IsSkipped()) return;
    lumelui::testing::TempDir dir("lumelterm-stopped");
    const std::string shell = dir.WriteExecutable("shell", testing::kPidShell);
    const std::string mark = dir.File("syncing");
    std::map<std::string, std::string> env{{"DISPLAY", DisplayName()},
                                           {"LUMELTERM_E2E_MARK", dir.Path()},
                                           {"XDG_CONFIG_HOME", dir.File("config")},
                                           {"HOME", dir.Path()}};
    if (c.saveUnderWay) {
      const char* asan = std::getenv("ASAN_OPTIONS");
      env.insert({{"LD_PRELOAD", SLOW_SYNC_LIBRARY},
                  {"LUMELTERM_SLOW_SYNC_DIR", std::filesystem::weakly_canonical(dir.File("config")).string()},
                  {"LUMELTERM_SLOW_SYNC_MARK", mark},
                  {"LUMELTERM_SLOW_SYNC_MS", std::to_string(kSlowSave.count())},
                  // A sanitized program's runtime is then not the first library loaded.
                  {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}});
    }
    testing::Program term(kBinary, {"-shell", shell}, env, dir.File("err"));
    const std::string xdo = fmt::format("DISPLAY={} xdotool ", DisplayName());
    ASSERT_TRUE(Eventually(
        [&] { return !Sh(xdo + "search --name ' - LumelUI Term$' 2>/dev/null").empty() || !term.Running(); },
        kFirstFrame));
    ASSERT_TRUE(term.Running()) << term.Err();
    const auto shell_pid = testing::ShellPid(dir);
    ASSERT_TRUE(shell_pid.has_value());

    // One darkness key saved; a second one pressed just before the server stops, whose save may
    // be under way when the signal comes (and is, from its start, in the row that slows it).
    const std::string conf = dir.File("config/lumelui/lumelterm.conf");
    Sh(xdo + "keydown ctrl keydown shift key minus keyup shift keyup ctrl 2>/dev/null");
    ASSERT_TRUE(Eventually([&] { return ReadFile(conf) == kHeader + "plate.darkness = 0.780\n"; })) << ReadFile(conf);
    std::filesystem::remove(mark);
    Sh(xdo + "keydown ctrl keydown shift key minus keyup shift keyup ctrl 2>/dev/null");
    if (c.saveUnderWay) {
      ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(mark); })) << term.Err();
    }
    const pid_t server = XvfbPid();
    ::kill(server, SIGSTOP);
    lumelui::base::Defer resume([server] { ::kill(server, SIGCONT); });
    if (!c.saveUnderWay) {
      // The caret blinks twice a second: the next frame waits on the stopped server.
      std::this_thread::sleep_for(1500ms);
      ASSERT_TRUE(term.Running()) << term.Err();
    }

    const auto [status, took] = endBy(term, c.signal);
    std::printf("X11 stopped / %s%s: status %d after %lld ms\n", strsignal(c.signal),
                c.saveUnderWay ? ", a save under way" : "", status, static_cast<long long>(took.count()));
    EXPECT_EQ(status, 0) << term.Err();
    EXPECT_LE(took, kSignalBound + (c.saveUnderWay ? kSaveWait : 0ms)) << "the program outlasted the signal";
    EXPECT_EQ(term.Err(), "");
    EXPECT_TRUE(Eventually([&] { return !testing::Alive(*shell_pid); }, 3s)) << "the shell outlived the program";
    const std::string saved = ReadFile(conf);
    if (c.saveUnderWay) {
      EXPECT_EQ(saved, kHeader + "plate.darkness = 0.840\n") << "the save under way was cut off";
    } else {
      EXPECT_TRUE(saved == kHeader + "plate.darkness = 0.780\n" || saved == kHeader + "plate.darkness = 0.840\n")
          << saved;
    }
  }
}

// weston stopped once the terminal has drawn (its statistics come once a second from the first
// frame on) and idles.
TEST(LumeltermStoppedWayland, SignalsEndIt) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    std::string why;
    auto weston = lumelui::testing::WestonServer::Start(&why);
    if (!weston) GTEST_SKIP() << "no weston: " << why;
    lumelui::testing::TempDir dir("lumelterm-stopped-wl");
    const std::string shell = dir.WriteExecutable("shell", testing::kPidShell);
    testing::Program term(kBinary, {"-backend", "wayland", "-shell", shell, "-render-stats"},
                          {{"WAYLAND_DISPLAY", weston->Socket()}, {"XDG_RUNTIME_DIR", weston->RuntimeDir()},
                           {"LUMELTERM_E2E_MARK", dir.Path()}, {"XDG_CONFIG_HOME", dir.File("config")},
                           {"HOME", dir.Path()}},
                          dir.File("err"));
    ASSERT_TRUE(Eventually([&] { return term.Err().find(" fps ") != std::string::npos || !term.Running(); },
                           kFirstFrame));
    ASSERT_TRUE(term.Running()) << term.Err();
    const auto shell_pid = testing::ShellPid(dir);
    ASSERT_TRUE(shell_pid.has_value());
    std::this_thread::sleep_for(1s);
    const pid_t server = weston->Pid();
    ::kill(server, SIGSTOP);
    lumelui::base::Defer resume([server] { ::kill(server, SIGCONT); });
    // The caret's frames fill the driver's buffers, which the stopped compositor never releases.
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(term.Running()) << term.Err();

    const auto [status, took] = endBy(term, signal);
    std::printf("weston stopped / %s: status %d after %lld ms\n", strsignal(signal), status,
                static_cast<long long>(took.count()));
    EXPECT_EQ(status, 0) << term.Err();
    EXPECT_LE(took, kSignalBound) << "the program outlasted the signal";
    // Only the statistics and the start's note on the plate's picture, as at any end.
    static const std::regex stats("^lumelterm: \\d+ (fps|iterations) .*|^lumelterm: backdrop cannot be read, .*");
    std::istringstream in(term.Err());
    for (std::string l; std::getline(in, l);) EXPECT_TRUE(std::regex_match(l, stats)) << l;
    EXPECT_TRUE(Eventually([&] { return !testing::Alive(*shell_pid); }, 3s)) << "the shell outlived the program";
  }
}

}  // namespace
}  // namespace lumelterm
