// The built program end to end: its command line and exit statuses, and the terminal running a
// real shell under a private Xvfb with openbox, driven with xdotool as a person would.

#include <algorithm>
#include <chrono>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/adapters/fontface/fontface.h"
#include "framework/adapters/wayland/testing/mute_socket.h"
#include "framework/base/format.h"
#include "framework/base/scope.h"
#include "framework/widget/theme.h"
#include "framework/widgets/terminal_glyphs.h"
#include "tests/lumelterm/e2e.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_fixture.h"

// Xlib last: its macros clash with the headers above.
#include "framework/adapters/x11/testing/drag_source.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumelterm {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using lumelui::x11::testutil::DragSource;
using testing::ProcessesWith;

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
    EXPECT_EQ(err, "lumelterm: backend: no display server found (set WAYLAND_DISPLAY or DISPLAY, or pass -backend)\n");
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
      runToEnd({"-backend", "x11", "-shell", "/bin/sh"}, {{"DISPLAY", ":64999"}, {"LUMELTERM_E2E_MARK", dir.Path()},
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
  const std::string probe = dir.WriteExecutable(
      "probe",
      "#!/bin/bash\n"
      "cd \"$LUMELTERM_E2E_MARK\" || exit 1\n"
      "env > env.txt\n"
      "while stty size </dev/tty >size.tmp 2>/dev/null; do mv -f size.tmp size.txt; sleep 0.05; done &\n"
      "PS1='$ ' exec bash --norc --noprofile -i\n");
  ASSERT_TRUE(testing::SolidRoot(DisplayName(), "#204080"));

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

// The terminal's window on an X display: its id once it shows, or "" when the program ended first.
std::string awaitWindow(testing::Program& term, const std::string& display) {
  const std::string search = fmt::format("DISPLAY={} xdotool search --name ' - LumelUI Term$' 2>/dev/null | head -n1",
                                         display);
  std::string id;
  Eventually([&] { return !(id = Sh(search)).empty() || !term.Running(); }, kFirstFrame);
  while (!id.empty() && id.back() == '\n') id.pop_back();
  return term.Running() ? id : std::string();
}

// A window's place and size on the screen, as xdotool reports it.
struct Placement {
  int x = 0, y = 0, w = 0, h = 0;
};
Placement placementOf(const std::string& display, const std::string& id) {
  Placement p;
  std::istringstream geometry(Sh(fmt::format("DISPLAY={} xdotool getwindowgeometry --shell {} 2>/dev/null", display, id)));
  for (std::string l; std::getline(geometry, l);) {
    if (l.starts_with("X=")) p.x = std::stoi(l.substr(2));
    if (l.starts_with("Y=")) p.y = std::stoi(l.substr(2));
    if (l.starts_with("WIDTH=")) p.w = std::stoi(l.substr(6));
    if (l.starts_with("HEIGHT=")) p.h = std::stoi(l.substr(7));
  }
  return p;
}

// The bounding shape's extents as xwininfo reports them ("820x520+0+0"), "" without a shape.
std::string shapeExtents(const std::string& display, const std::string& id) {
  const std::string out = Sh(fmt::format("DISPLAY={} xwininfo -shape -id {} 2>/dev/null", display, id));
  const std::string key = "Window shape extents:";
  const auto at = out.find(key);
  if (at == std::string::npos) return "";
  std::istringstream rest(out.substr(at + key.size()));
  std::string extents;
  rest >> extents;
  return extents;
}

// A window made larger from outside (by another client, by the window manager's maximise) is
// shaped to its new size: nothing of it stays cut off, the title bar's buttons sit at the new
// right edge, and its close button still ends the program cleanly.
TEST_F(LumeltermUnderX11, WindowShapeFollowsResizesFromOutside) {
  StartXvfb(true);
  if (IsSkipped()) return;
  const std::string display = DisplayName();
  ASSERT_TRUE(testing::SolidRoot(display, "#204080"));
  lumelui::testing::TempDir dir("lumelterm-e2e");
  const std::string marker = "LUMELTERM_E2E_MARK=" + dir.Path();
  Program term({"-shell", "/bin/sh", "-duration", "60s", "-backdrop-hz", "0"},
               {{"DISPLAY", display}, {"LUMELTERM_E2E_MARK", dir.Path()}, {"XDG_CONFIG_HOME", dir.File("config")}},
               dir.File("err"));
  const std::string id = awaitWindow(term, display);
  ASSERT_FALSE(id.empty()) << term.Err();
  ASSERT_EQ(shapeExtents(display, id), "820x520+0+0");

  struct Case {
    const char* name;
    std::string command;
    int w, h;
  };
  const Case cases[] = {
      {"xdotool windowsize", fmt::format("xdotool windowsize {} 1000 650", id), 1000, 650},
      {"the window manager's maximise", fmt::format("wmctrl -i -r {} -b add,maximized_vert,maximized_horz", id), 1280,
       800},
  };
  const int tbh = lumelui::widget::DefaultTheme().TitleBarH;
  Display* dpy = XOpenDisplay(display.c_str());
  ASSERT_NE(dpy, nullptr);
  lumelui::base::Defer closeDisplay([dpy] { XCloseDisplay(dpy); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sh(fmt::format("DISPLAY={} {} 2>/dev/null", display, c.command));
    const std::string want = fmt::format("{}x{}+0+0", c.w, c.h);
    EXPECT_TRUE(Eventually([&] { return placementOf(display, id).w == c.w && shapeExtents(display, id) == want; }, 10s))
        << shapeExtents(display, id);
    // The window covers its new right edge and its bottom, title bar included: none of the
    // backdrop shows through there once a frame at the new size is up.
    const Placement p = placementOf(display, id);
    EXPECT_EQ(p.h, c.h);
    const std::pair<int, int> inside[] = {
        {p.x + p.w - 3, p.y + tbh / 2},          // the title bar at the right edge
        {p.x + p.w - tbh / 2, p.y + tbh / 2},    // the close button
        {p.x + p.w - 3, p.y + p.h / 2},          // the right edge
        {p.x + p.w / 2, p.y + p.h - 3},          // the bottom edge
    };
    for (const auto& [x, y] : inside) {
      EXPECT_TRUE(Eventually([&] { return rootPixel(dpy, x, y) != 0x204080u; }, 10s))
          << "backdrop shows at " << x << "," << y;
    }
  }

  // The close button, now at the right edge of the screen, ends the program with status 0.
  const Placement p = placementOf(display, id);
  Sh(fmt::format("DISPLAY={} xdotool mousemove {} {} click 1 2>/dev/null", display, p.x + p.w - tbh / 2,
                 p.y + tbh / 2));
  EXPECT_EQ(term.Wait(30s), 0) << term.Err();
  EXPECT_TRUE(Eventually([&] { return ProcessesWith(marker).empty(); }, 3s)) << "the shell outlived the program";
}

// Where the root window shows light ink over a rectangle: one flag per pixel, set where the
// green channel is above the middle (the terminal's text on its dark plate; the plate's own shade
// drifts from frame to frame, the text does not).
std::vector<bool> inkOf(Display* dpy, int x, int y, int w, int h) {
  std::vector<bool> out;
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                          AllPlanes, ZPixmap);
  if (img == nullptr) return out;
  out.reserve(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int j = 0; j < h; j++) {
    for (int i = 0; i < w; i++) out.push_back(((XGetPixel(img, i, j) >> 8) & 0xFF) > 0x80);
  }
  XDestroyImage(img);
  return out;
}

// What a command printed stays on the screen while the find strip takes two rows and gives them
// back: the blank rows below the prompt make the room, nothing goes to the history.
TEST_F(LumeltermUnderX11, OutputStaysOnScreenAcrossTheFindStrip) {
  StartXvfb(true);
  if (IsSkipped()) return;
  const std::string display = DisplayName();
  ASSERT_TRUE(testing::SolidRoot(display, "#204080"));
  lumelui::testing::TempDir dir("lumelterm-e2e");
  const std::string probe = dir.WriteExecutable(
      "probe",
      "#!/bin/bash\n"
      "cd \"$LUMELTERM_E2E_MARK\" || exit 1\n"
      "while stty size </dev/tty >size.tmp 2>/dev/null; do mv -f size.tmp size.txt; sleep 0.05; done &\n"
      "PS1='$ ' exec bash --norc --noprofile -i\n");
  Program term({"-shell", probe, "-font", "DejaVu Sans Mono", "-duration", "60s", "-backdrop-hz", "0"},
               {{"DISPLAY", display}, {"LUMELTERM_E2E_MARK", dir.Path()}, {"XDG_CONFIG_HOME", dir.File("config")},
                {"HOME", dir.Path()}},
               dir.File("err"));
  const std::string id = awaitWindow(term, display);
  ASSERT_FALSE(id.empty()) << term.Err();
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(dir.File("size.txt")); })) << term.Err();

  // Eight lines of ls, then the prompt on row 8; the rest of the page is blank.
  const std::string xdo = fmt::format("DISPLAY={} xdotool ", display);
  Sh(xdo + "type --delay 10 'clear; ls -1 /usr | head -n 8; : > shown' 2>/dev/null");
  Sh(xdo + "key Return 2>/dev/null");
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(dir.File("shown")); })) << term.Err();

  // The band of the window from the title bar down to the eighth row of text (the caret's row,
  // which blinks, lies below it), without the window's rim, whose sheen shifts.
  auto face = lumelui::fontface::New("DejaVu Sans Mono", 11);
  ASSERT_TRUE(face) << face.error().Message();
  const int ch = (*face)->LineHeight();
  const int tbh = lumelui::widget::DefaultTheme().TitleBarH;
  const Placement p = placementOf(display, id);
  Display* dpy = XOpenDisplay(display.c_str());
  ASSERT_NE(dpy, nullptr);
  lumelui::base::Defer closeDisplay([dpy] { XCloseDisplay(dpy); });
  auto band = [&] { return inkOf(dpy, p.x + 4, p.y + tbh, p.w - 8, 8 * ch); };
  // Settled: two reads a moment apart agree, and the band shows the eight lines of text.
  std::vector<bool> before;
  ASSERT_TRUE(Eventually([&] {
    std::vector<bool> a = band();
    std::this_thread::sleep_for(200ms);
    before = band();
    return !before.empty() && a == before && std::count(before.begin(), before.end(), true) > 8 * 20;
  })) << std::count(before.begin(), before.end(), true) << " pixels of ink";
  // The grid as the shell sees it once the window has settled (a loaded machine can show the shell
  // a passing size while the window is still being placed).
  const std::pair<int, int> grid = sizeOf(ReadFile(dir.File("size.txt")));

  Sh(xdo + "keydown ctrl keydown shift key f keyup shift keyup ctrl 2>/dev/null");
  ASSERT_TRUE(Eventually([&] { return sizeOf(ReadFile(dir.File("size.txt"))).first < grid.first; }))
      << ReadFile(dir.File("size.txt"));
  Sh(xdo + "key Escape 2>/dev/null");
  ASSERT_TRUE(Eventually([&] { return sizeOf(ReadFile(dir.File("size.txt"))) == grid; }))
      << ReadFile(dir.File("size.txt"));
  EXPECT_TRUE(Eventually([&] { return band() == before; }, 10s)) << "the output moved or left the screen";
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
    const std::string id = awaitWindow(term, DisplayName());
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

// A named terminal font must be one fontconfig has (or a generic name): a substitute ends the
// start with the family fontconfig would have used instead.
TEST_F(LumeltermUnderX11, NamedFont) {
  StartXvfb(false);
  if (IsSkipped()) return;
  auto substitute = lumelui::fontface::Family("NoSuchFont");
  ASSERT_TRUE(substitute);
  struct Case {
    const char* font;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"NoSuchFont", 1,
       fmt::format("lumelterm: terminal font \"NoSuchFont\" unavailable: fontconfig offers {} instead\n",
                   lumelui::base::Quote(*substitute))},
      {"monospace", 0, ""},
      {"DejaVu Sans Mono", 0, ""},
  };
  for (const auto& c : cases) {
    lumelui::testing::TempDir dir("lumelterm-e2e");
    const auto [status, err] = runToEnd({"-font", c.font, "-shell", "/bin/sh", "-duration", "1s"},
                                        {{"DISPLAY", DisplayName()}, {"XDG_CONFIG_HOME", dir.File("config")}});
    EXPECT_EQ(status, c.status) << c.font << ": " << err;
    EXPECT_EQ(err, c.err) << c.font;
  }
}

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
  const std::string id = awaitWindow(term, DisplayName());
  ASSERT_FALSE(id.empty()) << "no window on the X display: " << term.Err();
  term.Signal(SIGTERM);
  EXPECT_EQ(term.Wait(30s), 0) << term.Err();
  EXPECT_EQ(term.Err(), "");
}

}  // namespace
}  // namespace lumelterm
