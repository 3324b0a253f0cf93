// What the window shows before its first frame: nothing. Under sway (floating and tiling) and
// weston (nested in sway), screenshots of sway's output (grim) are taken one after another from
// the launch until the window has drawn its first frame, and none may hold a near-black region:
// the desktops' backgrounds are light blue, and the frame, drawn in wallpaper mode over a light
// wallpaper, has none either, so a black box can only be a picture shown before the frame.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/lumelterm/e2e.h"
#include "tests/lumelterm/screenshot.h"
#include "tests/support/displays.h"
#include "tests/support/temp_dir.h"

namespace lumelterm {
namespace {

// The title the window has from its first frame on.
const std::string kShownTitle = "LumelUI Terminal - LumelUI Term";
// The desktops' background; the wallpaper the terminal draws its plate over.
constexpr std::string_view kDesktopColour = "#6090c0";
constexpr std::string_view kWallpaperColour = "#e0e0d0";
// A pixel this dark in every channel counts as black; this many of them make a black region (the
// old placeholder was 820x520; the cursor, the text and the title bar's controls are far smaller).
constexpr int kDark = 16;
constexpr int kBlackRegion = 100 * 100;

int darkPixels(const testing::Shot& s) {
  int n = 0;
  for (int y = 0; y < s.H; ++y) {
    for (int x = 0; x < s.W; ++x) {
      const testing::RGB p = s.At(x, y);
      n += p.R <= kDark && p.G <= kDark && p.B <= kDark;
    }
  }
  return n;
}

// A desktop to start the terminal on: sway, and the compositor the terminal is a client of (sway
// itself, or weston nested in it).
struct Desktop {
  std::unique_ptr<lumelui::testing::SwayServer> sway;
  std::shared_ptr<testing::Program> weston;  // the nested weston, when there is one
  std::map<std::string, std::string> env;    // what points the terminal at its compositor
  std::vector<std::string> args;
  // Whether the window has drawn its first frame (told by sway's tree, or by the statistics).
  std::function<bool(const std::string& err)> shown;
};

std::optional<Desktop> swayDesktop(const lumelui::testing::TempDir&, bool floating, std::string* why) {
  Desktop d;
  d.sway = lumelui::testing::SwayServer::Start(
      why, false,
      fmt::format("output * bg {} solid_color\n{}", kDesktopColour,
                  floating ? "for_window [app_id=\"lumelterm\"] floating enable\n" : ""));
  if (!d.sway) return std::nullopt;
  d.env = {{"WAYLAND_DISPLAY", d.sway->Socket()}, {"XDG_RUNTIME_DIR", d.sway->RuntimeDir()}};
  const lumelui::testing::SwayServer* s = d.sway.get();
  d.shown = [s](const std::string&) {
    std::string tree;
    s->RunAsUser({"swaymsg", "-t", "get_tree"}, &tree);
    return tree.find("\"name\": \"" + kShownTitle + "\"") != std::string::npos;
  };
  return d;
}

std::optional<Desktop> westonDesktop(const lumelui::testing::TempDir& dir, std::string* why) {
  Desktop d;
  d.sway = lumelui::testing::SwayServer::Start(why, false, fmt::format("output * bg {} solid_color\n", kDesktopColour));
  if (!d.sway) return std::nullopt;
  const std::string westonDir = dir.File("weston");
  std::filesystem::create_directory(westonDir);
  std::filesystem::permissions(westonDir, std::filesystem::perms::owner_all);
  {
    std::ofstream ini(dir.File("weston.ini"));
    ini << fmt::format("[shell]\nbackground-color=0xff{}\npanel-position=none\n", kDesktopColour.substr(1));
  }
  d.weston = std::make_shared<testing::Program>(
      "/usr/bin/weston",
      std::vector<std::string>{"--backend=wayland-backend.so", "--socket=nested", "--idle-time=0", "--width=1200",
                               "--height=680", "--config=" + dir.File("weston.ini")},
      std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", westonDir},
                                         {"WAYLAND_DISPLAY", d.sway->RuntimeDir() + "/" + d.sway->Socket()}},
      dir.File("weston.log"));
  if (!d.weston->Started() ||
      !Eventually([&] { return std::filesystem::exists(westonDir + "/nested") || !d.weston->Running(); }, 20s) ||
      !d.weston->Running()) {
    *why = "nested weston did not start: " + ReadFile(dir.File("weston.log"));
    return std::nullopt;
  }
  d.env = {{"WAYLAND_DISPLAY", "nested"}, {"XDG_RUNTIME_DIR", westonDir}};
  d.args = {"-render-stats"};
  d.shown = [](const std::string& err) {
    static const std::regex drawn("lumelterm: [1-9][0-9]* fps");
    return std::regex_search(err, drawn);
  };
  return d;
}

TEST(LumeltermStartPicture, NoBlackBoxBeforeTheFirstFrame) {
  struct Case {
    const char* name;
    std::function<std::optional<Desktop>(const lumelui::testing::TempDir&, std::string*)> desktop;
  };
  const Case cases[] = {
      {"sway floating", [](const auto& dir, std::string* why) { return swayDesktop(dir, true, why); }},
      {"sway tiling", [](const auto& dir, std::string* why) { return swayDesktop(dir, false, why); }},
      {"weston", westonDesktop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumelui::testing::TempDir dir("lumelterm-e2e-picture");
    std::string why;
    std::optional<Desktop> desk = c.desktop(dir, &why);
    if (!desk) GTEST_SKIP() << why;
    const std::string shotPath = desk->sway->RuntimeDir() + "/shot.ppm";
    auto shoot = [&]() -> std::optional<testing::Shot> {
      if (desk->sway->RunAsUser({"grim", "-t", "ppm", shotPath}) != 0) return std::nullopt;
      return testing::ReadPPM(shotPath);
    };
    // The desktop has drawn its background: nothing black is left before the terminal starts.
    ASSERT_TRUE(Eventually([&] {
      auto s = shoot();
      return s && darkPixels(*s) < kBlackRegion;
    }, 20s)) << "the desktop's background never showed";

    const std::string wallpaper = dir.File("wallpaper.png");
    ASSERT_EQ(std::system(fmt::format("convert -size 1280x720 'xc:{}' {}", kWallpaperColour, wallpaper).c_str()), 0);
    std::vector<std::string> args{"-backend", "wayland", "-shell", "/bin/sh", "-duration", "120s"};
    args.insert(args.end(), desk->args.begin(), desk->args.end());
    std::map<std::string, std::string> env = desk->env;
    env.insert({{"LUMELUI_WALLPAPER", wallpaper}, {"LUMELUI_WAYLAND_LUMEL", "wallpaper"},
                {"XDG_CONFIG_HOME", dir.File("config")}, {"HOME", dir.Path()}});
    testing::Program term(kBinary, args, env, dir.File("err"));
    ASSERT_TRUE(term.Started());

    // Shots one after another (about ten a second) until the first frame has been drawn.
    int shots = 0, worst = 0;
    const auto end = std::chrono::steady_clock::now() + kFirstFrame;
    while (term.Running() && !desk->shown(term.Err()) && std::chrono::steady_clock::now() < end) {
      const auto s = shoot();
      if (!s) continue;
      ++shots;
      worst = std::max(worst, darkPixels(*s));
    }
    ASSERT_TRUE(term.Running()) << term.Err();
    ASSERT_TRUE(desk->shown(term.Err())) << "no first frame: " << term.Err();
    // And the frame itself.
    const auto s = shoot();
    ASSERT_TRUE(s.has_value());
    worst = std::max(worst, darkPixels(*s));
    EXPECT_LT(worst, kBlackRegion) << fmt::format("{} near-black pixels in one of {} shots", worst, shots + 1);
    std::printf("%s: %d shots before the first frame was seen, at most %d near-black pixels\n", c.name, shots, worst);
    term.Signal(SIGTERM);
    EXPECT_EQ(term.Wait(20s), 0) << term.Err();
  }
}

}  // namespace
}  // namespace lumelterm
