// The caret against the plate it lies on, read back from the screen: the program runs over a
// white, a mid-grey and a black desktop under X11 (Xvfb and openbox, the root window's colour
// captured live) and under sway in its wallpaper and flat plate modes. The shell shows and hides
// the cursor on cue; the pixels that change are the caret, and the same pixels with it hidden are
// the plate under it. Their contrast ratio must be at least 3, the least at which text reads.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/lumelterm/e2e.h"
#include "tests/lumelterm/screenshot.h"
#include "tests/support/displays.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_fixture.h"

namespace lumelterm {
namespace {

using testing::RGB;
using testing::Shot;

constexpr double kLeastContrast = 3;

struct Desktop {
  const char* name;
  const char* colour;  // as hsetroot and ImageMagick take it
};
constexpr Desktop kDesktops[] = {{"white", "#ffffff"}, {"mid-grey", "#808080"}, {"black", "#000000"}};

// Shows the cursor, says so (shown), waits for hide, hides it, says so (hidden); then sleeps.
constexpr const char* kShell =
    "#!/bin/sh\n"
    "printf '\\033[?25h'; : > \"$MARK/shown\"\n"
    "while [ ! -e \"$MARK/hide\" ]; do sleep 0.05; done\n"
    "printf '\\033[?25l'; : > \"$MARK/hidden\"\n"
    "exec sleep 600\n";

// The box of pixels that differ by more than a caret's worth between two shots; empty (W 0) when
// fewer than a caret's pixels differ.
struct Box {
  int X0 = 0, Y0 = 0, X1 = -1, Y1 = -1;
  int Count = 0;
};
Box Changed(const Shot& a, const Shot& b) {
  Box box{a.W, a.H, -1, -1, 0};
  if (a.W != b.W || a.H != b.H) return {};
  for (int y = 0; y < a.H; ++y) {
    for (int x = 0; x < a.W; ++x) {
      const RGB p = a.At(x, y), q = b.At(x, y);
      if (std::abs(p.R - q.R) + std::abs(p.G - q.G) + std::abs(p.B - q.B) <= 60) continue;
      box.X0 = std::min(box.X0, x), box.X1 = std::max(box.X1, x);
      box.Y0 = std::min(box.Y0, y), box.Y1 = std::max(box.Y1, y);
      ++box.Count;
    }
  }
  return box;
}

// One run of the program: screenshots with the caret shown and hidden; the contrast of the caret
// against the plate at the middle of the caret's box.
struct Reading {
  std::string error;  // empty when measured
  RGB caret, plate;
  double contrast = 0;
};

Reading Failed(std::string why) {
  Reading r;
  r.error = std::move(why);
  return r;
}

// drawn, where given, tells that the window has drawn its first frame: a Wayland window can show a
// flat placeholder before it, which two shots in a row would find steady.
Reading Measure(const std::vector<std::string>& args, std::map<std::string, std::string> env,
                const std::function<std::optional<Shot>()>& shoot, const std::function<bool()>& drawn = nullptr) {
  lumelui::testing::TempDir dir("lumelterm-caret");
  const std::string shell = dir.WriteExecutable("shell", kShell);
  env["MARK"] = dir.Path();
  env["XDG_CONFIG_HOME"] = dir.File("config");
  env["HOME"] = dir.Path();
  std::vector<std::string> all = args;
  all.insert(all.end(), {"-shell", shell});
  // The desktop alone, to tell when the window is up.
  const std::optional<Shot> desktop = shoot();
  if (!desktop) return Failed("no screenshot");
  testing::Program term(kBinary, all, env, dir.File("err"));
  Reading r;
  if (!term.Started()) return Failed("the program did not start");
  if (!Eventually([&] { return std::filesystem::exists(dir.File("shown")) || !term.Running(); }, kFirstFrame) ||
      !term.Running()) {
    return Failed("the shell did not start: " + term.Err());
  }
  if (drawn && !Eventually([&] { return drawn() || !term.Running(); }, kFirstFrame)) {
    return Failed("the window drew no frame: " + term.Err());
  }
  // With the caret shown: shots until the window is up and two in a row agree (the backdrop's
  // first capture is in). A bare plate at darkness 0 over mid-grey differs from the desktop by
  // little more than its title, edges and caret (about 7500 pixels of an 820x520 window).
  std::optional<Shot> up, last;
  const bool steady = Eventually(
      [&] {
        last = std::move(up);
        up = shoot();
        return last && up && Changed(*desktop, *up).Count > 3000 && Changed(*last, *up).Count == 0;
      },
      20s);
  if (!steady) return Failed("the screen never settled: " + term.Err());
  std::ofstream(dir.File("hide")).put('\n');
  std::optional<Shot> hidden;
  Box caret;
  const bool gone = Eventually(
      [&] {
        if (!std::filesystem::exists(dir.File("hidden"))) return false;
        hidden = shoot();
        if (!hidden) return false;
        caret = Changed(*up, *hidden);
        return caret.Count >= 20;
      },
      10s);
  term.Signal(SIGTERM);
  term.Wait(20s);
  if (!gone) return Failed("no caret went away when the cursor was hidden (caret and plate alike?)");
  if (caret.X1 - caret.X0 > 40 || caret.Y1 - caret.Y0 > 60) {
    return Failed(fmt::format("more than a caret changed: {}x{} pixels at ({}, {})", caret.X1 - caret.X0 + 1,
                              caret.Y1 - caret.Y0 + 1, caret.X0, caret.Y0));
  }
  const int cx = (caret.X0 + caret.X1) / 2, cy = (caret.Y0 + caret.Y1) / 2;
  r.caret = up->At(cx, cy);
  r.plate = hidden->At(cx, cy);
  r.contrast = testing::ContrastRatio(r.caret, r.plate);
  return r;
}

std::string Describe(const Reading& r) {
  return fmt::format("caret ({}, {}, {}) on plate ({}, {}, {}): {:.2f}:1", r.caret.R, r.caret.G, r.caret.B,
                     r.plate.R, r.plate.G, r.plate.B, r.contrast);
}

using CaretContrast = lumelui::testing::XvfbTest;
TEST_F(CaretContrast, UnderX11OverEachDesktop) {
  StartXvfb(true);
  if (IsSkipped()) return;
  lumelui::testing::TempDir dir("lumelterm-caret-x11");
  const std::string shotPath = dir.File("shot.ppm");
  auto shoot = [&]() -> std::optional<Shot> {
    if (std::system(fmt::format("DISPLAY={} import -window root -depth 8 ppm:{} 2>/dev/null", DisplayName(),
                                shotPath)
                        .c_str()) != 0) {
      return std::nullopt;
    }
    return testing::ReadPPM(shotPath);
  };
  for (const Desktop& d : kDesktops) {
    ASSERT_TRUE(testing::SolidRoot(DisplayName(), d.colour));
    // The default darkness, and lighter plates a user may choose, down to none: where the ink
    // turns from light to dark (about 0.4 over white) the plate is lightest at the caret's row.
    for (const char* opacity : {"0.72", "0.4", "0"}) {
      SCOPED_TRACE(fmt::format("over {} at opacity {}", d.name, opacity));
      const Reading r = Measure({"-backend", "x11", "-opacity", opacity}, {{"DISPLAY", DisplayName()}}, shoot);
      ASSERT_EQ(r.error, "");
      EXPECT_GE(r.contrast, kLeastContrast) << Describe(r);
      std::printf("x11 over %s at opacity %s: %s\n", d.name, opacity, Describe(r).c_str());
    }
  }
}

TEST_F(CaretContrast, UnderSwayInWallpaperAndFlatModes) {
  std::string why;
  auto sway = lumelui::testing::SwayServer::Start(&why);
  if (!sway) GTEST_SKIP() << "no sway: " << why;
  lumelui::testing::TempDir dir("lumelterm-caret-sway");
  const std::string shotPath = sway->RuntimeDir() + "/shot.ppm";
  auto shoot = [&]() -> std::optional<Shot> {
    if (sway->RunAsUser({"grim", "-t", "ppm", shotPath}) != 0) return std::nullopt;
    return testing::ReadPPM(shotPath);
  };
  // The window's title is the shell's from its first frame on.
  auto titled = [&] {
    std::string tree;
    sway->RunAsUser({"swaymsg", "-t", "get_tree"}, &tree);
    return tree.find("\"name\": \"LumelUI Terminal - LumelUI Term\"") != std::string::npos;
  };
  for (const char* mode : {"wallpaper", "flat"}) {
    for (const Desktop& d : kDesktops) {
      SCOPED_TRACE(fmt::format("{} mode over {}", mode, d.name));
      const std::string wallpaper = dir.File(std::string(d.name) + ".png");
      if (!std::filesystem::exists(wallpaper)) {
        ASSERT_EQ(std::system(fmt::format("convert -size 1280x720 'xc:{}' {}", d.colour, wallpaper).c_str()), 0);
      }
      const Reading r = Measure({"-backend", "wayland"},
                                {{"WAYLAND_DISPLAY", sway->Socket()},
                                 {"XDG_RUNTIME_DIR", sway->RuntimeDir()},
                                 {"LUMELUI_WALLPAPER", wallpaper},
                                 {"LUMELUI_WAYLAND_LUMEL", mode}},
                                shoot, titled);
      ASSERT_EQ(r.error, "");
      EXPECT_GE(r.contrast, kLeastContrast) << Describe(r);
      std::printf("%s mode over %s: %s\n", mode, d.name, Describe(r).c_str());
    }
  }
}

}  // namespace
}  // namespace lumelterm
