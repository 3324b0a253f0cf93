// Maximising and restoring the terminal under weston, by the title bar's maximise button and by a
// double click on the title, as a person does it. weston ends a client that commits a frame whose
// size does not match a maximised state it has acknowledged, so every cycle must leave the program
// and its shell running. Headless weston has no seat: weston runs nested in headless sway (its
// window a sway client), and wl-pointer moves and clicks a virtual pointer in sway's seat. Where
// the window is comes from screenshots of sway's output (grim): weston places windows at random.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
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

const std::string kPointerTool = WL_POINTER_TOOL;
// weston's background (weston.ini below) and how far a pixel may be from it to count as it.
constexpr int kBackground[3] = {0x20, 0x40, 0x60};
constexpr int kBackgroundSlack = 40;
// A row of the terminal's window holds at least this many pixels in one run (the window is 820
// pixels wide; the cursors weston and sway leave on the screen are far narrower).
constexpr int kWindowRun = 300;
constexpr int kCycles = 10;

// Whether a pixel is weston's background.
bool Background(const testing::Shot& s, int x, int y) {
  const testing::RGB p = s.At(x, y);
  return std::abs(p.R - kBackground[0]) + std::abs(p.G - kBackground[1]) + std::abs(p.B - kBackground[2]) <=
         kBackgroundSlack;
}

struct Box {
  int X0 = 0, Y0 = 0, X1 = -1, Y1 = -1;  // inclusive
  bool Empty() const { return X1 < X0 || Y1 < Y0; }
};

// The longest run of pixels that are not the background on row y, within [x0, x1].
Box LongestRun(const testing::Shot& s, int y, int x0, int x1) {
  Box best{0, y, -1, y};
  for (int x = x0; x <= x1;) {
    if (Background(s, x, y)) {
      ++x;
      continue;
    }
    int end = x;
    while (end + 1 <= x1 && !Background(s, end + 1, y)) ++end;
    if (end - x > best.X1 - best.X0) best = {x, y, end, y};
    x = end + 1;
  }
  return best;
}

// weston's output in a screenshot: the extent of its background.
Box FindOutput(const testing::Shot& s) {
  Box out{s.W, s.H, -1, -1};
  for (int y = 0; y < s.H; ++y) {
    for (int x = 0; x < s.W; ++x) {
      if (!Background(s, x, y)) continue;
      out.X0 = std::min(out.X0, x), out.X1 = std::max(out.X1, x);
      out.Y0 = std::min(out.Y0, y), out.Y1 = std::max(out.Y1, y);
    }
  }
  return out;
}

// The terminal's window inside weston's output: the rows that hold a long run of pixels other
// than the background; its left and right from a row below the title bar, where no cursor lies.
Box FindWindow(const testing::Shot& s, const Box& output) {
  Box win{0, -1, -1, -1};
  for (int y = output.Y0; y <= output.Y1; ++y) {
    const Box run = LongestRun(s, y, output.X0, output.X1);
    if (run.X1 - run.X0 + 1 < kWindowRun) continue;
    if (win.Y0 < 0) win.Y0 = y;
    win.Y1 = y;
  }
  if (win.Y0 < 0) return {};
  const Box body = LongestRun(s, std::min(win.Y0 + 60, win.Y1), output.X0, output.X1);
  win.X0 = body.X0;
  win.X1 = body.X1;
  return win;
}

// wl-pointer with a pipe to its commands and one from its answers.
class Pointer {
 public:
  Pointer(const std::string& runtimeDir, const std::string& socket) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]), close(in[1]);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> env = testing::Environment(
        {{"XDG_RUNTIME_DIR", runtimeDir}, {"WAYLAND_DISPLAY", socket}});
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    std::string bin = kPointerTool;
    char* argv[] = {bin.data(), nullptr};
    if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  Pointer(const Pointer&) = delete;
  Pointer& operator=(const Pointer&) = delete;
  ~Pointer() {
    if (to_ >= 0) close(to_);  // the end of its input ends it
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
      for (int k = 0; k < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; ++k) usleep(10000);
      if (kill(pid_, SIGKILL) == 0) waitpid(pid_, nullptr, 0);
    }
  }

  // Sends a command and waits for its answer; the answer ("ok" when all went well).
  std::string Do(const std::string& cmd) {
    const std::string line = cmd + "\n";
    if (pid_ <= 0 || write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return "not running";
    }
    std::string answer;
    for (;;) {
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return "no answer to " + cmd;
      char c;
      if (read(from_, &c, 1) != 1) return "wl-pointer ended";
      if (c == '\n') return answer;
      answer += c;
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(ReadFile(path));
  for (std::string l; std::getline(in, l);) {
    if (!l.empty()) out.push_back(l);
  }
  return out;
}

TEST(LumeltermUnderWeston, MaximiseAndRestoreKeepTheProgramAndItsShell) {
  std::string why;
  auto sway = lumelui::testing::SwayServer::Start(&why);
  if (!sway) GTEST_SKIP() << "no sway: " << why;
  lumelui::testing::TempDir dir("lumelterm-weston-max");

  // weston nested in sway: a flat background to find the window against, no panel.
  const std::string westonDir = dir.File("weston");
  ASSERT_EQ(mkdir(westonDir.c_str(), 0700), 0);
  {
    std::ofstream ini(dir.File("weston.ini"));
    ini << fmt::format("[shell]\nbackground-color=0xff{:02x}{:02x}{:02x}\npanel-position=none\n", kBackground[0],
                       kBackground[1], kBackground[2]);
  }
  testing::Program weston("/usr/bin/weston",
                          {"--backend=wayland-backend.so", "--socket=nested", "--idle-time=0", "--width=1200",
                           "--height=680", "--config=" + dir.File("weston.ini")},
                          {{"XDG_RUNTIME_DIR", westonDir}, {"WAYLAND_DISPLAY", sway->RuntimeDir() + "/" + sway->Socket()}},
                          dir.File("weston.log"));
  if (!weston.Started()) GTEST_SKIP() << "weston is not installed";
  if (!Eventually([&] { return std::filesystem::exists(westonDir + "/nested") || !weston.Running(); }, 20s) ||
      !weston.Running()) {
    GTEST_SKIP() << "nested weston did not start: " << ReadFile(dir.File("weston.log"));
  }

  Pointer pointer(sway->RuntimeDir(), sway->Socket());
  ASSERT_EQ(pointer.Do("move 1 1"), "ok");

  // The shell notes the terminal's size at start and at every change.
  const std::string sizes = dir.File("sizes");
  const std::string shell = dir.WriteExecutable("shell",
                                                "#!/bin/sh\n"
                                                "stty size >> \"$SIZES\"\n"
                                                "trap 'stty size >> \"$SIZES\"' WINCH\n"
                                                "while :; do sleep 1 & wait; done\n");
  testing::Program term(kBinary, {"-backend", "wayland", "-shell", shell},
                        {{"WAYLAND_DISPLAY", "nested"}, {"XDG_RUNTIME_DIR", westonDir}, {"SIZES", sizes},
                         {"XDG_CONFIG_HOME", dir.File("config")}, {"HOME", dir.Path()}},
                        dir.File("err"));
  ASSERT_TRUE(term.Started());

  const std::string shotPath = sway->RuntimeDir() + "/shot.ppm";
  Box output;
  auto locate = [&]() -> Box {
    // Away from weston's window first, so that no hover lights a control.
    if (pointer.Do("move 1 1") != "ok") return {};
    if (sway->RunAsUser({"grim", "-t", "ppm", shotPath}) != 0) return {};
    auto s = testing::ReadPPM(shotPath);
    if (!s) return {};
    // weston's output is where its background shows before the first maximise.
    if (output.Empty()) output = FindOutput(*s);
    return output.Empty() ? Box{} : FindWindow(*s, output);
  };
  Box restored;
  ASSERT_TRUE(Eventually([&] { return !Lines(sizes).empty() && !(restored = locate()).Empty(); }, kFirstFrame))
      << "no window: " << term.Err();
  const std::string floating = Lines(sizes).back();

  // One change of state: a click (the maximise button, at the bar's right end past the close
  // button) or a double click on the title bar's left part; then the shell sees the new size.
  auto change = [&](bool button, const Box& win) -> std::string {
    const size_t before = Lines(sizes).size();
    const int y = win.Y0 + 13;
    const std::string where = button ? fmt::format("move {} {}", win.X1 - 41, y)
                                     : fmt::format("move {} {}", win.X0 + 100, y);
    if (pointer.Do(where) != "ok" || pointer.Do(button ? "click" : "dclick") != "ok") return "pointer failed";
    if (!Eventually([&] { return Lines(sizes).size() > before || !term.Running(); }, 10s)) return "no resize";
    if (!term.Running()) return "the program ended: " + term.Err();
    return Lines(sizes).back();
  };

  auto wider = [](const Box& a, const Box& b) { return !a.Empty() && !b.Empty() && a.X1 - a.X0 > b.X1 - b.X0; };
  for (const bool button : {true, false}) {
    for (int k = 0; k < kCycles; ++k) {
      SCOPED_TRACE(fmt::format("{} cycle {}", button ? "button" : "double click", k + 1));
      const std::string maxed = change(button, restored);
      ASSERT_NE(maxed, floating) << maxed;
      // The window on the screen, wider than before, and then narrower again.
      Box full;
      const bool grew = Eventually([&] { return !term.Running() || wider(full = locate(), restored); }, 10s);
      ASSERT_TRUE(term.Running()) << term.Err();
      ASSERT_TRUE(grew);
      const std::string back = change(button, full);
      ASSERT_EQ(back, floating);
      const bool shrank = Eventually([&] { return !term.Running() || wider(full, restored = locate()); }, 10s);
      ASSERT_TRUE(term.Running()) << term.Err();
      ASSERT_TRUE(shrank);
    }
  }
  // Every change above reached the shell: it is alive, and so is the program.
  EXPECT_TRUE(term.Running()) << term.Err();
  term.Signal(SIGTERM);
  EXPECT_EQ(term.Wait(20s), 0) << term.Err();
  weston.Signal(SIGTERM);
  weston.Wait(10s);
}

}  // namespace
}  // namespace lumelterm
