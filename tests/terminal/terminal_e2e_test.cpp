// The terminal view as a person uses it: lumelterm running bash under Xvfb and openbox, a drag
// across a line of output and Control+Shift+C putting the text on the clipboard, wheel steps and a
// drag of the scrollback thumb moving through 200 lines of history. Screenshots of the view are
// kept as artifacts for a person to look at.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/adapters/fontface/fontface.h"
#include "framework/adapters/glrender/testing/headless_gl.h"
#include "tests/support/xvfb_fixture.h"
#include "tests/support/temp_dir.h"

namespace lumelui {
namespace {

using namespace std::chrono_literals;

// A shell command's standard output, run with DISPLAY set; nothing when it failed.
std::optional<std::string> Output(const std::string& display, const std::string& command) {
  const std::string full = fmt::format("DISPLAY={} {} 2>/dev/null", display, command);
  FILE* p = ::popen(full.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  return ::pclose(p) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

bool Tool(const std::string& display, const std::string& command) {
  return Output(display, command).has_value();
}

// The program in its own process group; killed with the group when the test ends.
class Program {
 public:
  Program(const std::string& display, const std::string& home) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::setenv("DISPLAY", display.c_str(), 1);
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("PS1", "$ ", 1);
      ::unsetenv("WAYLAND_DISPLAY");
      if (::chdir(home.c_str()) != 0) ::_exit(126);
      ::execl(LUMELUI_TERM, LUMELUI_TERM, "-duration", "90s", "-shell", "/bin/bash", "-font",
              "DejaVu Sans Mono", "-font-size", "11", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
};

// How many pixels of two equal-sized pictures differ by more than 40 in a channel: text that
// moved, not the frosted plate's slight changes from frame to frame.
int Changed(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return -1;
  int n = 0;
  for (std::size_t i = 0; i + 3 < a.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int(a[i + c]) - int(b[i + c])) > 40) {
        ++n;
        break;
      }
    }
  }
  return n;
}

class TerminalE2E : public testing::XvfbTest {
 protected:
  void SetUp() override {
    StartXvfb(true);
    if (IsSkipped()) return;
    if (!Tool(DisplayName(), "command -v xdotool && command -v xclip && command -v import")) {
      GTEST_SKIP() << "xdotool, xclip or ImageMagick's import is missing";
    }
    Result<text::FacePtr> face = fontface::New("DejaVu Sans Mono", 11);
    if (!face) GTEST_SKIP() << "no DejaVu Sans Mono: " << face.error().Message();
    cw_ = (*face)->Measure("M");
    ch_ = (*face)->LineHeight();
    program_ = std::make_unique<Program>(DisplayName(), home_.Path());
    const auto until = std::chrono::steady_clock::now() + 20s;
    std::optional<std::string> win;
    while (std::chrono::steady_clock::now() < until) {
      win = Output(DisplayName(), "xdotool search --name ' - LumelUI Term$'");
      if (win) break;
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(win) << "the terminal window did not appear";
    win_ = win->substr(0, win->find('\n'));
    const std::optional<std::string> geo =
        Output(DisplayName(), "xdotool getwindowgeometry --shell " + win_);
    ASSERT_TRUE(geo);
    ASSERT_EQ(std::sscanf(geo->c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &g_.x, &g_.y,
                          &g_.w, &g_.h),
              4)
        << *geo;
    // Wait for the shell's prompt to be drawn before typing.
    std::this_thread::sleep_for(700ms);
  }

  // Types text (no single quotes in it) and Return.
  void Type(const std::string& text) {
    ASSERT_TRUE(Tool(DisplayName(), fmt::format("xdotool type --delay 5 '{}'", text)));
    ASSERT_TRUE(Tool(DisplayName(), "xdotool key Return"));
  }
  // The pointer position over the middle of a cell: the view starts below the 28-pixel title bar
  // and its text area 10 pixels in.
  std::pair<int, int> Cell(int col, int row) const {
    return {g_.x + 10 + col * cw_ + cw_ / 2, g_.y + 28 + 10 + row * ch_ + ch_ / 2};
  }
  // The window's pixels, also kept as an artifact under the given name.
  std::vector<std::uint8_t> Shot(const std::string& name) {
    const std::string path = glrender::testing::ArtifactPath(name);
    EXPECT_TRUE(
        Tool(DisplayName(), fmt::format("import -window root -crop {}x{}+{}+{} +repage '{}'", g_.w,
                                        g_.h, g_.x, g_.y, path)));
    int w = 0, h = 0;
    std::vector<std::uint8_t> px;
    EXPECT_TRUE(glrender::testing::ReadPNG(path, &w, &h, &px)) << path;
    return px;
  }

  lumelui::testing::TempDir home_;
  std::unique_ptr<Program> program_;
  std::string win_;
  Geometry g_;
  int cw_ = 0, ch_ = 0;
};

TEST_F(TerminalE2E, SelectCopyWheelAndThumb) {
  Type("clear; echo hello world");
  std::this_thread::sleep_for(700ms);

  // Drag across the output line (row 0 once the screen was cleared), then copy.
  const auto [x0, y0] = Cell(0, 0);
  const auto [x1, y1] = Cell(10, 0);
  ASSERT_TRUE(Tool(DisplayName(), fmt::format("xdotool mousemove {} {} mousedown 1 mousemove {} {} "
                                              "mousemove {} {} mouseup 1",
                                              x0 - cw_ / 2 + 1, y0, x0 + 3 * cw_, y0, x1, y1)));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(Tool(DisplayName(), "xdotool key ctrl+shift+c"));
  std::optional<std::string> clip;
  for (int i = 0; i < 30 && (!clip || *clip != "hello world"); ++i) {
    std::this_thread::sleep_for(100ms);
    clip = Output(DisplayName(), "timeout 3 xclip -o -selection clipboard");
  }
  ASSERT_TRUE(clip) << "nothing on the clipboard";
  EXPECT_EQ(*clip, "hello world");

  // 200 lines of history; three wheel steps scroll back, a thumb drag moves further.
  Type("seq 1 200");
  std::this_thread::sleep_for(1s);
  const std::vector<std::uint8_t> live = Shot("terminal-e2e-live.png");
  ASSERT_TRUE(Tool(DisplayName(), fmt::format("xdotool mousemove {} {} click 4 click 4 click 4",
                                              g_.x + g_.w / 2, g_.y + g_.h / 2)));
  std::this_thread::sleep_for(500ms);
  const std::vector<std::uint8_t> wheeled = Shot("terminal-e2e-wheel.png");
  EXPECT_GT(Changed(wheeled, live), 300) << "the wheel scrolled the view";

  // The thumb sits at the bottom of the track, whose right edge is 5 pixels inside the window and
  // whose bottom is 10 pixels above the window's; drag it up by 200 pixels.
  const int tx = g_.x + g_.w - 9, ty = g_.y + g_.h - 10 - 12;
  ASSERT_TRUE(Tool(DisplayName(), fmt::format("xdotool mousemove {} {} mousedown 1 mousemove {} {} "
                                              "mousemove {} {} mouseup 1",
                                              tx, ty, tx, ty - 100, tx, ty - 200)));
  std::this_thread::sleep_for(500ms);
  const std::vector<std::uint8_t> dragged = Shot("terminal-e2e-thumb.png");
  EXPECT_GT(Changed(dragged, wheeled), 300) << "the thumb drag moved through the history";

  // A key returns to the live screen.
  ASSERT_TRUE(Tool(DisplayName(), "xdotool key space BackSpace"));
  std::this_thread::sleep_for(500ms);
  EXPECT_LT(Changed(Shot("terminal-e2e-back.png"), live), 20) << "back at the live screen";
}

}  // namespace
}  // namespace lumelui
