// How the terminal ends under a private Xvfb, and what it lives through: the time limit, SIGTERM,
// its shell's end though another process holds the terminal, windows changing below it, twenty
// started and closed together, a lost X server, and a Wayland socket that does not answer passed
// over for X11.

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/adapters/wayland/testing/mute_socket.h"
#include "tests/lumelterm/e2e.h"
#include "tests/lumelterm/program_run.h"
#include "tests/support/temp_dir.h"

namespace lumelterm {
namespace {

using testing::ProcessesWith;

// The time limit and SIGTERM each end the program with status 0, and take the shell with them.
TEST_F(LumeltermUnderX11, EndsCleanly) {
  StartXvfb(true);
  if (IsSkipped()) return;
  lumelui::testing::TempDir dir("lumelterm-e2e");
  const std::map<std::string, std::string> env{
      {"DISPLAY", DisplayName()}, {"LUMELTERM_E2E_MARK", dir.Path()}, {"XDG_CONFIG_HOME", dir.File("config")}};
  const std::string marker = "LUMELTERM_E2E_MARK=" + dir.Path();
  {
    Program term({"-shell", "/bin/sh", "-duration", "1s"}, env, dir.File("err1"));
    EXPECT_EQ(term.Wait(kFirstFrame), 0) << term.Err();
    EXPECT_TRUE(Eventually([&] { return ProcessesWith(marker).empty(); }, 3s)) << "the shell outlived the program";
  }
  {
    Program term({"-shell", "/bin/sh", "-duration", "60s"}, env, dir.File("err2"));
    const std::string xdo = fmt::format("DISPLAY={} xdotool ", DisplayName());
    ASSERT_TRUE(Eventually(
        [&] { return !Sh(xdo + "search --name ' - LumelUI Term$' 2>/dev/null").empty() || !term.Running(); },
        kFirstFrame));
    ASSERT_TRUE(term.Running()) << term.Err();
    term.Signal(SIGTERM);
    EXPECT_EQ(term.Wait(30s), 0) << term.Err();
    EXPECT_TRUE(Eventually([&] { return ProcessesWith(marker).empty(); }, 3s)) << "the shell outlived the program";
  }
}

// The largest "N drawn" of the statistics lines in text (the frames drawn in one second).
int mostDrawn(const std::string& text) {
  static const std::regex drawn("lumelterm: \\d+ iterations (\\d+) drawn");
  int most = -1;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), drawn); it != std::sregex_iterator(); ++it) {
    most = std::max(most, std::stoi((*it)[1]));
  }
  return most;
}

// Windows mapped, resized, unmapped and destroyed below the terminal, as fast as the server takes
// them, for ten seconds (thirty by hand, with the churn client, gave the same): the terminal lives
// through it, still takes keys and draws, and ends on SIGTERM at once with status 0.
TEST_F(LumeltermUnderX11, WindowsChangingBelowDoNotHurtIt) {
  StartXvfb(true);
  if (IsSkipped()) return;
  lumelui::testing::TempDir dir("lumelterm-e2e-churn");
  ASSERT_TRUE(testing::SolidRoot(DisplayName(), "#204080"));
  const std::string probe =
      dir.WriteExecutable("probe", "#!/bin/sh\ncd \"$LUMELTERM_E2E_MARK\" || exit 1\nPS1='$ ' exec sh -i\n");
  Program term({"-shell", probe, "-duration", "120s", "-render-stats"},
               {{"DISPLAY", DisplayName()}, {"LUMELTERM_E2E_MARK", dir.Path()}, {"XDG_CONFIG_HOME", dir.File("config")}},
               dir.File("err"));
  const std::string xdo = fmt::format("DISPLAY={} xdotool ", DisplayName());
  auto window = [&] { return Sh(xdo + "search --name ' - LumelUI Term$' 2>/dev/null | head -n1"); };
  ASSERT_TRUE(Eventually([&] { return !window().empty() || !term.Running(); }, kFirstFrame)) << term.Err();
  ASSERT_TRUE(term.Running()) << term.Err();
  const std::string id = window().substr(0, window().find('\n'));

  testing::Program churn(WINDOW_CHURN_BINARY, {DisplayName(), "10"}, {}, dir.File("churn-err"));
  ASSERT_TRUE(churn.Started());
  EXPECT_EQ(churn.Wait(60s), 0) << churn.Err();
  ASSERT_TRUE(term.Running()) << "the terminal died under the churn: " << term.Err();

  // Still alive: it takes a command (the churn's managed windows took the focus) and draws.
  const std::size_t seen = term.Err().size();
  Sh(xdo + "windowactivate --sync " + id + " 2>/dev/null");
  Sh(xdo + "type --delay 10 'touch alive' 2>/dev/null");
  Sh(xdo + "key Return 2>/dev/null");
  EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(dir.File("alive")); })) << term.Err();
  EXPECT_TRUE(Eventually([&] { return mostDrawn(term.Err().substr(seen)) > 0; })) << term.Err().substr(seen);

  // A frame under way and the shell's hang-up take a moment on a loaded machine; a program stuck
  // behind the churn's backlog would take far longer.
  term.Signal(SIGTERM);
  EXPECT_EQ(term.Wait(5s), 0) << "SIGTERM did not end it: " << term.Err();
}

// Twenty terminals started together, each binding the others' windows below it as they appear,
// and then all closed by the window manager at once: every one ends with status 0.
TEST_F(LumeltermUnderX11, TwentyStartedTogetherAllEndCleanly) {
  StartXvfb(true);
  if (IsSkipped()) return;
  lumelui::testing::TempDir dir("lumelterm-e2e-twenty");
  ASSERT_TRUE(testing::SolidRoot(DisplayName(), "#204080"));
  constexpr int kTerms = 20;
  std::vector<std::unique_ptr<Program>> terms;
  for (int i = 0; i < kTerms; ++i) {
    terms.push_back(std::make_unique<Program>(
        std::vector<std::string>{"-shell", "/bin/sh", "-duration", "300s", "-x", std::to_string(20 * i), "-y",
                                 std::to_string(15 * i)},
        std::map<std::string, std::string>{{"DISPLAY", DisplayName()}, {"XDG_CONFIG_HOME", dir.File("config")}},
        dir.File(fmt::format("err{}", i))));
  }
  const std::string display = DisplayName();
  auto windows = [&] {
    std::vector<std::string> ids;
    std::istringstream in(Sh(fmt::format("DISPLAY={} xdotool search --name ' - LumelUI Term$' 2>/dev/null", display)));
    for (std::string l; std::getline(in, l);) ids.push_back(l);
    return ids;
  };
  auto running = [&] {
    int n = 0;
    for (auto& t : terms) n += t->Running();
    return n;
  };
  EXPECT_TRUE(Eventually([&] { return windows().size() == kTerms || running() < kTerms; }, 3 * kFirstFrame));
  for (int i = 0; i < kTerms; ++i) ASSERT_TRUE(terms[static_cast<std::size_t>(i)]->Running()) << i << ": " << terms[static_cast<std::size_t>(i)]->Err();
  // All at once: each closing window is a change below the others while they bind theirs.
  std::string closeAll;
  for (const std::string& id : windows()) closeAll += fmt::format("wmctrl -i -c {} 2>/dev/null & ", id);
  Sh(fmt::format("DISPLAY={} sh -c '{} wait'", display, closeAll));
  for (int i = 0; i < kTerms; ++i) {
    Program& t = *terms[static_cast<std::size_t>(i)];
    EXPECT_EQ(t.Wait(60s), 0) << "terminal " << i << ": " << t.Err();
  }
}

// The window ends with its shell, though the shell left a process behind that holds the terminal.
TEST_F(LumeltermUnderX11, EndsWithTheShellThoughOthersHoldTheTerminal) {
  StartXvfb(false);
  if (IsSkipped()) return;
  lumelui::testing::TempDir dir("lumelterm-e2e-leftover");
  // The sleeper writes its process id once it has left the shell's session, and the shell waits
  // for that before it exits: a hang-up sent while setsid has not yet run would reach it too.
  const std::string probe = dir.WriteExecutable("probe",
                                                "#!/bin/sh\n"
                                                "sleep 1\n"
                                                "mark=\"$LUMELTERM_E2E_MARK/sleeper\"\n"
                                                "setsid sh -c 'echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\" && "
                                                "exec sleep 60' sh \"$mark\" &\n"
                                                "while [ ! -e \"$mark\" ]; do sleep 0.05; done\n"
                                                "exit 0\n");
  Program term({"-shell", probe, "-duration", "60s"},
               {{"DISPLAY", DisplayName()}, {"LUMELTERM_E2E_MARK", dir.Path()}, {"XDG_CONFIG_HOME", dir.File("config")}},
               dir.File("err"));
  EXPECT_EQ(term.Wait(kFirstFrame), 0) << term.Err();
  const std::string sleeper = ReadFile(dir.File("sleeper"));
  ASSERT_FALSE(sleeper.empty());
  EXPECT_EQ(::kill(std::stoi(sleeper), SIGKILL), 0) << "the sleeper was expected to live on";
}

// A lost X server ends the program with status 1 and one line that says so, and takes the shell
// with it; a window that the window manager closes is a normal end.
TEST_F(LumeltermUnderX11, LosingTheDisplayIsAnError) {
  struct Case {
    const char* name;
    int signal;  // sent to Xvfb; 0: the window manager closes the window instead
    int status;
  };
  const Case cases[] = {
      {"Xvfb killed", SIGKILL, 1},
      {"Xvfb terminated", SIGTERM, 1},
      {"closed by the window manager", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartXvfb(true);
    if (IsSkipped()) return;
    lumelui::testing::TempDir dir("lumelterm-e2e");
    const std::string marker = "LUMELTERM_E2E_MARK=" + dir.Path();
    Program term({"-shell", "/bin/sh", "-duration", "60s"},
                 {{"DISPLAY", DisplayName()}, {"LUMELTERM_E2E_MARK", dir.Path()},
                  {"XDG_CONFIG_HOME", dir.File("config")}},
                 dir.File("err"));
    const std::string id = AwaitWindow(term, DisplayName());
    ASSERT_FALSE(id.empty()) << term.Err();
    if (c.signal != 0) {
      ::kill(XvfbPid(), c.signal);
    } else {
      Sh(fmt::format("DISPLAY={} wmctrl -i -c {} 2>/dev/null", DisplayName(), id));
    }
    EXPECT_EQ(term.Wait(30s), c.status) << term.Err();
    if (c.status != 0) {
      EXPECT_EQ(term.Err(), "lumelterm: x11: connection to the X server lost\n");
    } else {
      EXPECT_EQ(term.Err(), "");
    }
    EXPECT_TRUE(Eventually([&] { return ProcessesWith(marker).empty(); }, 3s)) << "the shell outlived the program";
  }
}

// -backend auto passes over a Wayland socket whose compositor does not answer and runs on X11.
TEST_F(LumeltermUnderX11, AutoPassesOverACompositorThatDoesNotAnswer) {
  StartXvfb(true);
  if (IsSkipped()) return;
  lumelui::testing::TempDir dir("lumelterm-e2e-auto");
  lumelui::wayland::testing::MuteSocket mute(dir.Path(), "wayland-mute");
  ASSERT_TRUE(mute.Ready());
  Program term({"-backend", "auto", "-shell", "/bin/sh", "-duration", "60s"},
               {{"DISPLAY", DisplayName()}, {"WAYLAND_DISPLAY", mute.Socket()}, {"XDG_RUNTIME_DIR", dir.Path()},
                {"XDG_CONFIG_HOME", dir.File("config")}, {"HOME", dir.Path()}},
               dir.File("err"));
  const std::string id = AwaitWindow(term, DisplayName());
  ASSERT_FALSE(id.empty()) << "no window on the X display: " << term.Err();
  term.Signal(SIGTERM);
  EXPECT_EQ(term.Wait(30s), 0) << term.Err();
  EXPECT_EQ(term.Err(), "");
}

}  // namespace
}  // namespace lumelterm
