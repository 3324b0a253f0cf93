// The built program's command line: its exit statuses and messages for bad arguments and fonts,
// and no shell left behind when the window cannot open.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/adapters/fontface/fontface.h"
#include "framework/base/format.h"
#include "tests/lumelterm/e2e.h"
#include "tests/lumelterm/program_run.h"
#include "tests/support/temp_dir.h"

namespace lumelterm {
namespace {

using ::testing::StartsWith;
using testing::ProcessesWith;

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
  // A size no display can hold ends the start at once, before a grid is built for it; the largest
  // taken goes on to the display.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } sizes[] = {
      {{"-width", "99999999"}, "lumelterm: -width and -height must be at most 16384x16384, got 99999999x520\n"},
      {{"-height", "99999999"}, "lumelterm: -width and -height must be at most 16384x16384, got 820x99999999\n"},
      {{"-width", "16385", "-height", "16384"},
       "lumelterm: -width and -height must be at most 16384x16384, got 16385x16384\n"},
      {{"-width", "16384", "-height", "16384"},
       "lumelterm: backend: no display server found (set WAYLAND_DISPLAY or DISPLAY, or pass -backend)\n"},
  };
  for (const auto& c : sizes) {
    const auto [status, err] = runToEnd(c.args);
    EXPECT_EQ(status, 1) << c.args[1];
    EXPECT_EQ(err, c.err);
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

}  // namespace
}  // namespace lumelterm
