// The terminal running a real shell under a private Xvfb with openbox, driven with xdotool as a
// person would: its environment and grid, typing, a dropped file, the plate's darkness key, the
// find strip's rows and what stays on the screen across it, the statistics, the window's shape
// after a resize from outside, and the close button.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/adapters/fontface/fontface.h"
#include "framework/base/scope.h"
#include "framework/widget/theme.h"
#include "tests/lumelterm/e2e.h"
#include "tests/lumelterm/program_run.h"
#include "tests/support/temp_dir.h"

// Xlib last: its macros clash with the headers above.
#include "framework/adapters/x11/testing/drag_source.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumelterm {
namespace {

using ::testing::HasSubstr;

using lumelui::x11::testutil::DragSource;
using testing::ProcessesWith;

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
  const std::string id = AwaitWindow(term, display);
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
  const std::string id = AwaitWindow(term, display);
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

}  // namespace
}  // namespace lumelterm
