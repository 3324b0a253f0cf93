// Drives the window widget's gestures with a real pointer: the demo window under Xvfb with openbox,
// pointer moves, presses and releases made with xdotool, and the surface's rectangle as the demo
// reports it after every change (read back from the X server's configure notifications).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "framework/backend/backend.h"
#include "tests/support/xvfb_fixture.h"

namespace lumelui {
namespace {

using Clock = std::chrono::steady_clock;

// Runs a command to its end with DISPLAY set; its exit status, -1 when it could not run.
int RunTool(const std::string& display, const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The demo in its own process group, its standard output read line by line.
class Demo {
 public:
  static std::unique_ptr<Demo> Start(const std::string& display, backend::Rect r, int seconds) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    pid_t pid = ::fork();
    if (pid < 0) return nullptr;
    if (pid == 0) {
      ::setpgid(0, 0);
      ::dup2(fds[1], STDOUT_FILENO);
      ::setenv("DISPLAY", display.c_str(), 1);
      const std::string a[] = {std::to_string(r.X), std::to_string(r.Y), std::to_string(r.W),
                               std::to_string(r.H), std::to_string(seconds)};
      ::execl(LUMELUI_WINDOW_DEMO, LUMELUI_WINDOW_DEMO, a[0].c_str(), a[1].c_str(), a[2].c_str(),
              a[3].c_str(), a[4].c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    auto d = std::unique_ptr<Demo>(new Demo);
    d->pid_ = pid;
    d->out_ = fds[0];
    return d;
  }

  ~Demo() {
    if (pid_ > 0 && !reaped_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // Reads lines until `done` holds for the last geometry reported or the time is up; whether it
  // held. By default the time is generous: each step of a gesture is a resize and a frame, which a
  // loaded machine's software GL stretches to seconds; only a failure waits it out.
  bool WaitFor(const std::function<bool(const backend::Rect&)>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto until = Clock::now() + limit;
    while (true) {
      if (seen_ && done(geometry_)) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return false;
    }
  }
  // Start-up builds fonts and a GL context, which a loaded machine can stretch to seconds.
  bool WaitReady() {
    return WaitFor([](const backend::Rect&) { return true; }, std::chrono::seconds(20)) && ready_;
  }
  backend::Rect Geometry() const { return geometry_; }

  // The exit status once the demo has ended within the limit; nothing while it runs.
  std::optional<int> Exited(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (true) {
      int status = 0;
      pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  Demo() = default;

  // Waits up to ms for output and takes every complete line; false at the end of the output or
  // when nothing came.
  bool readSome(int ms) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buf[512];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
      const std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      if (line == "ready") ready_ = true;
      std::istringstream in(line);
      std::string word;
      backend::Rect g;
      if (in >> word >> g.X >> g.Y >> g.W >> g.H && word == "geometry") {
        geometry_ = g;
        seen_ = true;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  bool ready_ = false;
  bool seen_ = false;
  std::string pending_;
  backend::Rect geometry_;
};

class WindowDemo : public testing::XvfbTest {
 protected:
  void SetUp() override {
#ifndef LUMELUI_WINDOW_DEMO
    GTEST_SKIP() << "the window-demo tool is not part of this build";
#else
    if (RunTool(":", {"sh", "-c", "command -v xdotool >/dev/null"}) != 0) {
      GTEST_SKIP() << "xdotool is not installed";
    }
    StartXvfb(true);
    if (IsSkipped()) return;
    demo_ = Demo::Start(DisplayName(), {200, 150, 820, 520}, 60);
    ASSERT_NE(demo_, nullptr);
    ASSERT_TRUE(demo_->WaitReady()) << "the demo did not start";
    // Wait until the window manager has placed it where it was asked to be.
    ASSERT_TRUE(demo_->WaitFor([](const backend::Rect& g) { return g.W == 820 && g.H == 520; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    demo_->WaitFor([](const backend::Rect&) { return false; }, std::chrono::milliseconds(200));
    start_ = demo_->Geometry();
#endif
  }

  // xdotool with the given arguments against the test's server.
  void Xdo(const std::string& args) {
    std::vector<std::string> argv{"xdotool"};
    std::istringstream in(args);
    for (std::string a; in >> a;) argv.push_back(a);
    ASSERT_EQ(RunTool(DisplayName(), argv), 0) << "xdotool " << args;
  }
  // The demo window's rectangle as the X server has it, independent of what the demo reports.
  backend::Rect ServerGeometry() {
    const std::string cmd =
        fmt::format("DISPLAY={} xwininfo -name window-demo 2>/dev/null", DisplayName());
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return {};
    backend::Rect g;
    char line[256];
    while (std::fgets(line, sizeof line, p) != nullptr) {
      long v = 0;
      if (std::sscanf(line, " Absolute upper-left X: %ld", &v) == 1) g.X = v;
      if (std::sscanf(line, " Absolute upper-left Y: %ld", &v) == 1) g.Y = v;
      if (std::sscanf(line, " Width: %ld", &v) == 1) g.W = v;
      if (std::sscanf(line, " Height: %ld", &v) == 1) g.H = v;
    }
    ::pclose(p);
    return g;
  }
  // Waits until the demo reports `want`, then checks that the X server agrees.
  void ExpectGeometry(const backend::Rect& want) {
    EXPECT_TRUE(demo_->WaitFor([&](const backend::Rect& g) { return g == want; }))
        << "wanted " << Show(want) << ", the demo reports " << Show(demo_->Geometry());
    EXPECT_EQ(ServerGeometry(), want) << "the server has " << Show(ServerGeometry());
  }
  static std::string Show(const backend::Rect& r) {
    return fmt::format("{},{} {}x{}", r.X, r.Y, r.W, r.H);
  }

  // Presses button 1 at (x, y) of the window, moves the pointer by (dx, dy) in steps, releases.
  void DragBy(std::int64_t x, std::int64_t y, std::int64_t dx, std::int64_t dy) {
    const backend::Rect g = demo_->Geometry();
    std::string steps;
    for (int i = 1; i <= 4; ++i) {
      steps += fmt::format(" mousemove {} {} sleep 0.05", g.X + x + dx * i / 4,
                           g.Y + y + dy * i / 4);
    }
    Xdo(fmt::format("mousemove {} {} sleep 0.1 mousedown 1 sleep 0.1{} sleep 0.1 mouseup 1",
                    g.X + x, g.Y + y, steps));
  }
  // Clicks button `button` `count` times at (x, y) of the window.
  void ClickAt(std::int64_t x, std::int64_t y, int button = 1, int count = 1) {
    const backend::Rect g = demo_->Geometry();
    Xdo(fmt::format("mousemove {} {} sleep 0.1 click --repeat {} --delay 80 {}", g.X + x,
                    g.Y + y, count, button));
  }

  std::unique_ptr<Demo> demo_;
  backend::Rect start_;
};

TEST_F(WindowDemo, DraggingTheTitleBarMovesByTheSameDelta) {
  DragBy(300, 14, 120, 70);
  ExpectGeometry({start_.X + 120, start_.Y + 70, 820, 520});
}

TEST_F(WindowDemo, DraggingTheBottomRightCornerGrowsTheWindow) {
  DragBy(816, 516, 100, 50);
  ExpectGeometry({start_.X, start_.Y, 920, 570});
}

TEST_F(WindowDemo, DraggingTowardATinySizeStopsAtTheMinimum) {
  DragBy(816, 516, -700, -450);
  ExpectGeometry({start_.X, start_.Y, 220, 120});
}

TEST_F(WindowDemo, DoubleClickOnTheTitleMaximisesAndAgainRestores) {
  ClickAt(300, 14, 1, 2);
  ExpectGeometry({0, 0, 1280, 800});  // Xvfb's whole screen: no dock reserves any of it
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // not a third click
  ClickAt(300, 14, 1, 2);
  ExpectGeometry(start_);
}

TEST_F(WindowDemo, ClickOnCloseEndsTheProgram) {
  ClickAt(820 - 14, 14);  // the close control is the rightmost square of the title bar
  EXPECT_EQ(demo_->Exited(std::chrono::milliseconds(5000)), std::optional<int>(0));
}

TEST_F(WindowDemo, WheelStepsOverCloseLeaveItRunning) {
  for (int button : {4, 5, 4}) ClickAt(820 - 14, 14, button);
  EXPECT_EQ(demo_->Exited(std::chrono::milliseconds(1000)), std::nullopt);
  // Two wheel steps on the title bar do not maximise either.
  ClickAt(300, 14, 4, 2);
  EXPECT_FALSE(demo_->WaitFor([&](const backend::Rect& g) { return g != start_; },
                              std::chrono::milliseconds(1000)));
  ClickAt(820 - 14, 14);
  EXPECT_EQ(demo_->Exited(std::chrono::milliseconds(5000)), std::optional<int>(0));
}

}  // namespace
}  // namespace lumelui
