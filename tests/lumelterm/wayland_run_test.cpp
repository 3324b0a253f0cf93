// The terminal under Wayland compositors: a shell run to the time limit under weston headless, a
// compositor lost under it (weston, sway), and one that takes the connection and never answers.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/adapters/wayland/testing/mute_socket.h"
#include "tests/lumelterm/e2e.h"
#include "tests/lumelterm/program_run.h"
#include "tests/support/displays.h"
#include "tests/support/temp_dir.h"

namespace lumelterm {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::ProcessesWith;

// Under a Wayland compositor (weston headless): the window opens, the shell runs, and the time
// limit ends the program cleanly.
TEST(LumeltermUnderWayland, RunsAShellUntilTheTimeLimit) {
  std::string why;
  auto weston = lumelui::testing::WestonServer::Start(&why);
  if (!weston) GTEST_SKIP() << "no weston: " << why;
  lumelui::testing::TempDir dir("lumelterm-e2e-wl");
  const std::string probe = dir.WriteExecutable("probe",
                                                "#!/bin/sh\n"
                                                "cd \"$LUMELTERM_E2E_MARK\" || exit 1\n"
                                                "env > env.tmp && mv env.tmp env.txt\n"
                                                "exec sleep 60\n");
  Program term({"-backend", "wayland", "-shell", probe, "-duration", "3s"},
               {{"WAYLAND_DISPLAY", weston->Socket()}, {"XDG_RUNTIME_DIR", weston->RuntimeDir()},
                {"LUMELTERM_E2E_MARK", dir.Path()}, {"XDG_CONFIG_HOME", dir.File("config")}, {"HOME", dir.Path()}},
               dir.File("err"));
  ASSERT_TRUE(term.Started());
  EXPECT_EQ(term.Wait(20s), 0) << term.Err();
  EXPECT_THAT(ReadFile(dir.File("env.txt")), HasSubstr("\nTERM=xterm-256color\n"));
}

// A compositor that goes away under the terminal ends it with status 1 and one line that says so,
// and takes the shell with it.
TEST(LumeltermUnderWayland, LosingTheCompositorIsAnError) {
  struct Compositor {
    std::string runtimeDir, socket;
    pid_t pid = -1;
    std::shared_ptr<void> server;  // keeps it running; stopped when the case ends
  };
  struct Case {
    const char* name;
    std::function<std::optional<Compositor>(std::string*)> start;
    int signal;
  };
  auto weston = [](std::string* why) -> std::optional<Compositor> {
    std::shared_ptr<lumelui::testing::WestonServer> w = lumelui::testing::WestonServer::Start(why);
    if (!w) return std::nullopt;
    return Compositor{w->RuntimeDir(), w->Socket(), w->Pid(), w};
  };
  auto sway = [](std::string* why) -> std::optional<Compositor> {
    std::shared_ptr<lumelui::testing::SwayServer> s = lumelui::testing::SwayServer::Start(why);
    if (!s) return std::nullopt;
    return Compositor{s->RuntimeDir(), s->Socket(), s->Pid(), s};
  };
  const Case cases[] = {
      {"weston killed", weston, SIGKILL},
      {"weston terminated", weston, SIGTERM},
      {"sway killed", sway, SIGKILL},
      {"sway terminated", sway, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    std::optional<Compositor> comp = c.start(&why);
    if (!comp) GTEST_SKIP() << why;
    lumelui::testing::TempDir dir("lumelterm-e2e-wl");
    const std::string marker = "LUMELTERM_E2E_MARK=" + dir.Path();
    Program term({"-backend", "wayland", "-shell", "/bin/sh", "-duration", "60s", "-render-stats"},
                 {{"WAYLAND_DISPLAY", comp->socket}, {"XDG_RUNTIME_DIR", comp->runtimeDir},
                  {"LUMELTERM_E2E_MARK", dir.Path()}, {"XDG_CONFIG_HOME", dir.File("config")}, {"HOME", dir.Path()}},
                 dir.File("err"));
    // The statistics come once a second while the frame loop runs.
    ASSERT_TRUE(Eventually([&] { return term.Err().find(" fps ") != std::string::npos || !term.Running(); },
                           kFirstFrame));
    ASSERT_TRUE(term.Running()) << term.Err();
    ::kill(comp->pid, c.signal);
    EXPECT_EQ(term.Wait(30s), 1) << term.Err();
    // The last line is the loss, and the only one from the backend (the others are statistics
    // and the start's note on the backdrop).
    const std::string err = term.Err();
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_FALSE(lines.empty());
    // The loss reads the same whether the pump saw it or the swap (when the compositor went while
    // a frame was being drawn, which on a loaded machine takes long enough for that to happen).
    EXPECT_THAT(lines.back(), StartsWith("lumelterm: wayland: connection to the compositor lost")) << err;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("wayland:") != std::string::npos; }),
              1)
        << err;
    EXPECT_TRUE(Eventually([&] { return ProcessesWith(marker).empty(); }, 3s)) << "the shell outlived the program";
  }
}

// A compositor that takes the connection and never answers (stopped, hung, or a stale socket some
// program still holds): SIGINT and SIGTERM end the start at once, as they end the program (status
// 0); without them the start gives up by itself, with status 1 and one line that says why.
TEST(LumeltermUnderWayland, ACompositorThatNeverAnswersEndsTheStart) {
  struct Case {
    const char* name;
    int signal;  // 0: none
  };
  for (const Case& c : {Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}, Case{"no signal", 0}}) {
    SCOPED_TRACE(c.name);
    lumelui::testing::TempDir dir("lumelterm-e2e-mute");
    lumelui::wayland::testing::MuteSocket mute(dir.Path(), "wayland-mute");
    ASSERT_TRUE(mute.Ready());
    Program term({"-backend", "wayland", "-shell", "/bin/sh"},
                 {{"WAYLAND_DISPLAY", mute.Socket()}, {"XDG_RUNTIME_DIR", dir.Path()},
                  {"XDG_CONFIG_HOME", dir.File("config")}, {"HOME", dir.Path()}},
                 dir.File("err"));
    // The program has connected and asked for the globals: it waits for the answer.
    ASSERT_TRUE(Eventually([&] { return mute.Asked() || !term.Running(); }, kFirstFrame)) << term.Err();
    ASSERT_TRUE(term.Running()) << term.Err();
    if (c.signal != 0) {
      term.Signal(c.signal);
      EXPECT_EQ(term.Wait(5s), 0) << term.Err();
      EXPECT_EQ(term.Err(), "");
    } else {
      // Five seconds without an answer, and a start on a loaded machine.
      EXPECT_EQ(term.Wait(40s), 1) << term.Err();
      EXPECT_EQ(term.Err(), "lumelterm: wayland: the compositor did not answer\n");
    }
  }
}

}  // namespace
}  // namespace lumelterm
