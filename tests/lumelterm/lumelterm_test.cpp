// The built program end to end: its command line and exit statuses, and the terminal running a
// real shell under a private Xvfb with openbox, driven with xdotool as a person would.

#include <chrono>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/adapters/fontface/fontface.h"
#include "framework/widget/theme.h"
#include "framework/widgets/terminal_glyphs.h"
#include "tests/lumelterm/program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_fixture.h"

// Xlib last: its macros clash with the headers above.
#include "framework/adapters/x11/testing/drag_source.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumelterm {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kBinary = LUMELTERM_BINARY;
// How long the window may take to show its first frame: building the faces and the renderer's
// programs takes seconds of CPU, and much longer while every test of the suite runs at once.
constexpr auto kFirstFrame = 60s;

using lumelui::x11::testutil::DragSource;
using testing::Eventually;
using testing::ProcessesWith;
using testing::ReadFile;
using testing::Sh;

// A run of the built program.
class Program : public testing::Program {
 public:
  Program(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const std::string& errPath)
      : testing::Program(kBinary, args, env, errPath) {}
};

// Runs the program to its end and returns (status, standard error).
std::pair<int, std::string> runToEnd(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
  lumelui::testing::TempDir dir("lumelterm-e2e");
  Program p(args, env, dir.File("err"));
  EXPECT_TRUE(p.Started());
  const int status = p.Wait(kFirstFrame);
  return {status, p.Err()};
}

TEST(LumeltermCommandLine, ExitStatuses) {
  {
    const auto [status, err] = runToEnd({"-h"});
    EXPECT_EQ(status, 0);
    EXPECT_THAT(err, StartsWith("Usage: " + kBinary + " [options]\n\nLumelUI terminal"));
  }
  {
    const auto [status, err] = runToEnd({"-no-such-option"});
    EXPECT_EQ(status, 2);
    EXPECT_THAT(err, StartsWith("flag provided but not defined: -no-such-option\nUsage: "));
  }
  {
    const auto [status, err] = runToEnd({"-fps", "abc"});
    EXPECT_EQ(status, 2);
    EXPECT_THAT(err, StartsWith("invalid value \"abc\" for flag -fps: parse error\nUsage: "));
  }
  {
    const auto [status, err] = runToEnd({"-width", "319"});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "lumelterm: -width and -height must be at least 320x200, got 319x520\n");
  }
  {
    const auto [status, err] = runToEnd({});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err,
              "lumelterm: backend: no display server found (set WAYLAND_DISPLAY or DISPLAY, or pass -backend): "
              "\"auto\" (have [x11 wayland auto])\n");
  }
  {
    const auto [status, err] = runToEnd({"-backend", "nope"});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "lumelterm: backend: no such backend: \"nope\" (have [x11 wayland auto])\n");
  }
}

// The shell started before the window; when the window cannot be opened, it does not stay.
TEST(LumeltermCommandLine, NoShellLeftWhenTheSurfaceCannotOpen) {
  lumelui::testing::TempDir dir("lumelterm-e2e");
  const std::string marker = "LUMELTERM_E2E_MARK=" + dir.Path();
  const auto [status, err] =
      runToEnd({"-shell", "/bin/sh"}, {{"DISPLAY", ":64999"}, {"LUMELTERM_E2E_MARK", dir.Path()},
                                       {"XDG_CONFIG_HOME", dir.File("config")}});
  EXPECT_EQ(status, 1);
  EXPECT_THAT(err, StartsWith("lumelterm: open surface: "));
  EXPECT_TRUE(Eventually([&] { return ProcessesWith(marker).empty(); }, 3s)) << "the shell outlived the program";
}

// The pixel of the root window at (x, y) as 0xRRGGBB.
unsigned long rootPixel(Display* dpy, int x, int y) {
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
  if (img == nullptr) return 0;
  const unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
  XDestroyImage(img);
  return p;
}

// "rows cols" as stty size prints it.
std::pair<int, int> sizeOf(const std::string& text) {
  int rows = 0, cols = 0;
  std::istringstream(text) >> rows >> cols;
  return {rows, cols};
}

// One run of the terminal with a probe script for its shell: the environment, the grid, typing,
// the plate darkness key and its settings file, the find strip's rows, the statistics, and a
// clean end by the window's close button.
using LumeltermUnderX11 = lumelui::testing::XvfbTest;
TEST_F(LumeltermUnderX11, RealShell) {
  StartXvfb(true);
  if (IsSkipped()) return;
  lumelui::testing::TempDir dir("lumelterm-e2e");
  const std::string home = dir.Path();
  // The probe records what its terminal gives it, keeps the grid's size in a file while it lasts,
  // then hands over to an interactive shell.
  const std::string probe = dir.File("probe");
  {
    std::ofstream p(probe);
    p << "#!/bin/bash\n"
         "cd \"$LUMELTERM_E2E_MARK\" || exit 1\n"
         "env > env.txt\n"
         "while stty size </dev/tty >size.tmp 2>/dev/null; do mv -f size.tmp size.txt; sleep 0.05; done &\n"
         "PS1='$ ' exec bash --norc --noprofile -i\n";
  }
  std::filesystem::permissions(probe, std::filesystem::perms::owner_all);
  ASSERT_EQ(Sh(fmt::format("DISPLAY={} hsetroot -solid '#204080' >/dev/null 2>&1; echo $?", DisplayName())), "0\n");

  const std::string marker = "LUMELTERM_E2E_MARK=" + home;
  Program term({"-shell", probe, "-font", "DejaVu Sans Mono", "-duration", "60s", "-backdrop-hz", "0", "-render-stats"},
               {{"DISPLAY", DisplayName()}, {"LUMELTERM_E2E_MARK", home}, {"XDG_CONFIG_HOME", dir.File("config")},
                {"HOME", home}},
               dir.File("err"));
  ASSERT_TRUE(term.Started());
  const std::string xdo = fmt::format("DISPLAY={} xdotool ", DisplayName());
  ASSERT_TRUE(Eventually(
      [&] {
        return !Sh(xdo + "search --name '^LumelUI Terminal - LumelUI Term$' 2>/dev/null").empty() || !term.Running();
      },
      kFirstFrame))
      << term.Err();
  ASSERT_TRUE(term.Running()) << term.Err();

  // The child's environment.
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(dir.File("size.txt")); })) << term.Err();
  const std::string env = ReadFile(dir.File("env.txt"));
  EXPECT_THAT(env, HasSubstr("\nTERM=xterm-256color\n"));
  EXPECT_THAT(env, HasSubstr("\nCOLORTERM=truecolor\n"));
  EXPECT_THAT(env, HasSubstr("\nTERM_PROGRAM=lumelterm\n"));

  // The grid fills the view: the window less the title bar, less the view's margins, in cells.
  auto face = lumelui::fontface::New("DejaVu Sans Mono", 11);
  ASSERT_TRUE(face) << face.error().Message();
  const int cw = (*face)->Measure("M"), ch = (*face)->LineHeight();
  const int tbh = lumelui::widget::DefaultTheme().TitleBarH;
  const std::pair<int, int> grid{(520 - tbh - 20) / ch, (820 - 28) / cw};
  EXPECT_TRUE(Eventually([&] { return sizeOf(ReadFile(dir.File("size.txt"))) == grid; }))
      << ReadFile(dir.File("size.txt")) << " != " << grid.first << " " << grid.second;

  // The window is drawn over the backdrop.
  Display* dpy = XOpenDisplay(DisplayName().c_str());
  ASSERT_NE(dpy, nullptr);
  EXPECT_EQ(rootPixel(dpy, 20, 20), 0x204080u);
  EXPECT_TRUE(Eventually([&] { return rootPixel(dpy, 600, 500) != 0x204080u; }))
      << fmt::format("{:06x}", rootPixel(dpy, 600, 500));
  XCloseDisplay(dpy);

  // A typed command runs in the shell.
  Sh(xdo + "type --delay 10 'touch made-by-typing' 2>/dev/null");
  Sh(xdo + "key Return 2>/dev/null");
  EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(dir.File("made-by-typing")); })) << term.Err();

  // A dropped file is typed as one quoted path; one whose name holds a carriage return is not.
  std::ofstream(dir.File("a b.txt")) << "x";
  Sh(xdo + "type --delay 10 'rm -- ' 2>/dev/null");
  {
    const Window target = std::stoul(Sh(xdo + "search --name ' - LumelUI Term$' 2>/dev/null | head -n1"));
    DragSource drag(DisplayName(), fmt::format("file://{}/a%20b.txt\r\nfile://{}/evil%0Dtouch%20pwned\r\n", home, home));
    ASSERT_TRUE(drag.ok());
    EXPECT_TRUE(drag.DropOn(target, 600, 400));
  }
  Sh(xdo + "key Return 2>/dev/null");
  EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(dir.File("a b.txt")); })) << term.Err();
  EXPECT_FALSE(std::filesystem::exists(dir.File("pwned")));

  // Control+Shift+minus darkens the plate and stores it.
  Sh(xdo + "keydown ctrl keydown shift key minus keyup shift keyup ctrl 2>/dev/null");
  const std::string conf = dir.File("config/lumelui/lumelterm.conf");
  EXPECT_TRUE(Eventually([&] {
    return ReadFile(conf) == "# LumelUI settings. Written by the application; safe to edit.\nplate.darkness = 0.780\n";
  }))
      << ReadFile(conf);

  // Control+Shift+F opens the find strip, which takes rows from the grid; Escape gives them back.
  Sh(xdo + "keydown ctrl keydown shift key f keyup shift keyup ctrl 2>/dev/null");
  const std::pair<int, int> shrunk{(520 - tbh - 34 - 20) / ch, grid.second};
  EXPECT_TRUE(Eventually([&] { return sizeOf(ReadFile(dir.File("size.txt"))) == shrunk; }))
      << ReadFile(dir.File("size.txt"));
  Sh(xdo + "key Escape 2>/dev/null");
  EXPECT_TRUE(Eventually([&] { return sizeOf(ReadFile(dir.File("size.txt"))) == grid; }))
      << ReadFile(dir.File("size.txt"));

  // The statistics come once a second: the first is awaited (the steps above can take less).
  const std::regex counters(
      "lumelterm: \\d+ fps  frame ops=\\d+ \\(rect=\\d+ text=\\d+ image=\\d+\\) draws=\\d+ binds=\\d+ uploads=\\d+ "
      "bytes=\\d+ vertices=\\d+ gpu=\\d+\\.\\d{3}ms");
  const std::regex timing("lumelterm: \\d+ iterations \\d+ drawn \\| in-loop=.* = pump .* \\+ other .*");
  EXPECT_TRUE(Eventually([&] { return std::regex_search(term.Err(), timing); })) << term.Err();

  // The close button ends the program cleanly, and the shell goes with it.
  const std::string id = Sh(xdo + "search --name '^LumelUI Terminal - LumelUI Term$' 2>/dev/null | head -n1");
  int wx = 0, wy = 0, ww = 0;
  std::istringstream geometry(Sh(xdo + "getwindowgeometry --shell " + id + " 2>/dev/null"));
  for (std::string l; std::getline(geometry, l);) {
    if (l.starts_with("X=")) wx = std::stoi(l.substr(2));
    if (l.starts_with("Y=")) wy = std::stoi(l.substr(2));
    if (l.starts_with("WIDTH=")) ww = std::stoi(l.substr(6));
  }
  ASSERT_EQ(ww, 820);
  Sh(xdo + fmt::format("mousemove {} {} click 1 2>/dev/null", wx + ww - tbh + tbh / 2, wy + tbh / 2));
  EXPECT_EQ(term.Wait(30s), 0) << term.Err();
  EXPECT_TRUE(Eventually([&] { return ProcessesWith(marker).empty(); }, 3s)) << "the shell outlived the program";
  const std::string err = term.Err();
  int countersLines = 0, timingLines = 0;
  std::istringstream lines(err);
  for (std::string l; std::getline(lines, l);) {
    if (std::regex_match(l, counters)) countersLines++;
    if (std::regex_match(l, timing)) timingLines++;
  }
  EXPECT_GE(countersLines, 1) << err;
  EXPECT_EQ(countersLines, timingLines) << err;
}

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

// Under a Wayland compositor (weston headless): the window opens, the shell runs, and the time
// limit ends the program cleanly.
TEST(LumeltermUnderWayland, RunsAShellUntilTheTimeLimit) {
  std::string why;
  auto weston = lumelui::testing::WestonServer::Start(&why);
  if (!weston) GTEST_SKIP() << "no weston: " << why;
  lumelui::testing::TempDir dir("lumelterm-e2e-wl");
  const std::string probe = dir.File("probe");
  {
    std::ofstream p(probe);
    p << "#!/bin/sh\n"
         "cd \"$LUMELTERM_E2E_MARK\" || exit 1\n"
         "env > env.tmp && mv env.tmp env.txt\n"
         "exec sleep 60\n";
  }
  std::filesystem::permissions(probe, std::filesystem::perms::owner_all);
  Program term({"-backend", "wayland", "-shell", probe, "-duration", "3s"},
               {{"WAYLAND_DISPLAY", weston->Socket()}, {"XDG_RUNTIME_DIR", weston->RuntimeDir()},
                {"LUMELTERM_E2E_MARK", dir.Path()}, {"XDG_CONFIG_HOME", dir.File("config")}, {"HOME", dir.Path()}},
               dir.File("err"));
  ASSERT_TRUE(term.Started());
  EXPECT_EQ(term.Wait(20s), 0) << term.Err();
  EXPECT_THAT(ReadFile(dir.File("env.txt")), HasSubstr("\nTERM=xterm-256color\n"));
}

}  // namespace
}  // namespace lumelterm
