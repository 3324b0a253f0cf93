// Connections whose server goes away: a proxy in front of a private Xvfb cuts them. Xlib's own
// handling would print and end the test process; here the loss is a mark on the connection, on
// whichever thread met it, and every thread's calls on it return. And connections a server
// refuses: the reason of the failed open is the server's, while what other threads write on
// standard error meanwhile reaches it whole.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/adapters/x11/glue.h"
#include "framework/adapters/x11/testing/cutting_proxy.h"
#include "framework/base/scope.h"
#include "tests/support/displays.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_fixture.h"

namespace lumelui::x11 {
namespace {

using namespace std::chrono_literals;
using testing::CuttingProxy;

// Whether fn returns within a bound (a call held up for good fails the test rather than hanging it).
bool returns(std::function<void()> fn) {
  auto done = std::async(std::launch::async, std::move(fn));
  const bool ok = done.wait_for(10s) == std::future_status::ready;
  if (!ok) new std::future<void>(std::move(done));  // left running: waiting for it would hang the test
  return ok;
}

class X11ConnectionLoss : public lumelui::testing::XvfbTest {
 protected:
  std::string Upstream() const { return "/tmp/.X11-unix/X" + DisplayName().substr(1); }
};

TEST_F(X11ConnectionLoss, TheThreadThatMeetsItAndEveryOtherGoOn) {
  StartXvfb(false);
  if (IsSkipped()) return;
  lumel_init_threads();
  CuttingProxy proxy(Upstream(), CuttingProxy::kNever);
  ASSERT_TRUE(proxy.Ready());
  std::string why;
  bool lost = true;
  XDisplay* dpy = lumel_open_display_named(proxy.Display(), &why, &lost);
  ASSERT_NE(dpy, nullptr) << why;
  EXPECT_FALSE(lost);
  static std::atomic<int> told{0};
  told = 0;
  lumel_on_display_lost(dpy, [](void*) { ++told; }, nullptr);
  EXPECT_FALSE(lumel_display_lost(dpy));

  proxy.Cut();
  // A round trip on another thread meets the loss and returns; then, while that thread still
  // lives, another thread's calls return too, though Xlib locked the display for the first as it
  // met the loss.
  std::promise<void> met, release;
  std::thread meeter([&] {
    lumel_sync(dpy);
    met.set_value();
    release.get_future().wait();
  });
  const bool returned = met.get_future().wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the round trip that met the loss did not return";
  EXPECT_TRUE(lumel_display_lost(dpy));
  if (returned) {
    EXPECT_TRUE(returns([dpy] {
      lumel_sync(dpy);
      lumel_flush(dpy);
    }));
  }
  release.set_value();
  if (returned) {
    meeter.join();
  } else {
    meeter.detach();
  }
  EXPECT_EQ(told, 1) << "told once";
  // Asked after the loss: told at once.
  static std::atomic<int> late{0};
  late = 0;
  lumel_on_display_lost(dpy, [](void*) { ++late; }, nullptr);
  EXPECT_EQ(late, 1);
  // Closing a lost connection closes its socket, and keeps its number taken (by /dev/null) while
  // Xlib still holds it.
  const int fd = lumel_connection_fd(dpy);
  const std::string before = std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", fd)).string();
  EXPECT_TRUE(before.starts_with("socket:")) << before;
  EXPECT_TRUE(returns([dpy] { lumel_close_display(dpy); }));
  EXPECT_EQ(std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", fd)), "/dev/null");
}

// The server gone right after the connection setup: within XOpenDisplay's own requests, before the
// connection has a handling of its own.
TEST_F(X11ConnectionLoss, WhileTheDisplayOpens) {
  StartXvfb(false);
  if (IsSkipped()) return;
  lumel_init_threads();
  CuttingProxy proxy(Upstream(), 0);
  ASSERT_TRUE(proxy.Ready());
  std::string why;
  bool lost = false;
  XDisplay* dpy = lumel_open_display_named(proxy.Display(), &why, &lost);
  EXPECT_EQ(dpy, nullptr);
  EXPECT_TRUE(lost);
  EXPECT_TRUE(proxy.HasCut());
  // The process goes on: another display opens.
  XDisplay* direct = lumel_open_display_named(DisplayName(), &why, &lost);
  ASSERT_NE(direct, nullptr) << why;
  EXPECT_FALSE(lost);
  lumel_close_display(direct);
}

// Descriptor 2 pointed at a file until Restore, or the end of the object.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (file < 0) return;
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ >= 0) ::dup2(file, STDERR_FILENO);
    ::close(file);
  }
  ~StderrToFile() { Restore(); }
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

  bool Ok() const { return saved_ >= 0; }
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(std::exchange(saved_, -1));
  }

 private:
  int saved_ = -1;
};

// A server that asks for a cookie (Xvfb -auth), opened at each row's display name with each row's
// authority file while another thread writes numbered lines on descriptor 2 (pointed at a file for
// the row). The server is stopped while the open waits for its answer, until that thread has
// written a row's worth of lines into the capture; it goes on writing until the open returns, so
// its lines also meet xcb's own writes and the hand-back of descriptor 2.
TEST(X11ConnectionRefusal, TheServersReasonAndEveryOtherLine) {
  lumelui::testing::TempDir dir("x11-refusal");
  const std::string kCookie = "0123456789abcdef0123456789abcdef";
  const std::string serverAuth = dir.File("server-auth");
  // Xvfb admits the cookies of its file whatever display number they name.
  ASSERT_EQ(std::system(fmt::format("xauth -f {} add :0 . {} 2>/dev/null", serverAuth, kCookie).c_str()), 0);
  std::string why;
  auto x = lumelui::testing::XvfbServer::Start(false, &why, serverAuth);
  if (!x) GTEST_SKIP() << "no Xvfb: " << why;
  const std::string right = dir.File("right"), wrong = dir.File("wrong");
  ASSERT_EQ(std::system(fmt::format("xauth -f {} add {} . {} 2>/dev/null", right, x->Display(), kCookie).c_str()), 0);
  ASSERT_EQ(std::system(fmt::format("xauth -f {} add {} . {} 2>/dev/null", wrong, x->Display(),
                                    "ffffffffffffffffffffffffffffffff")
                            .c_str()),
            0);
  const char* oldAuth = std::getenv("XAUTHORITY");
  const std::string savedAuth = oldAuth != nullptr ? oldAuth : "";
  base::Defer putAuthBack([&] {
    if (oldAuth != nullptr) {
      ::setenv("XAUTHORITY", savedAuth.c_str(), 1);
    } else {
      ::unsetenv("XAUTHORITY");
    }
  });

  const struct Case {
    const char* setup;
    std::string name;
    std::string authority;
    size_t noise;  // bytes written while the open waits for the server
    std::string want;
  } cases[] = {
      {"no cookie", x->Display(), dir.File("missing"), 100,
       "Authorization required, but no authorization protocol specified"},
      {"a wrong cookie", x->Display(), wrong, 100, "Invalid MIT-MAGIC-COOKIE-1 key"},
      {"a screen the server lacks", x->Display() + ".7", right, 100, "the server has no screen 7"},
      {"no cookie, more lines than a pipe holds", x->Display(), dir.File("missing"), 200 << 10,
       "Authorization required, but no authorization protocol specified"},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    ::setenv("XAUTHORITY", c.authority.c_str(), 1);
    const std::string errPath = dir.File(fmt::format("err{}", row++));
    StderrToFile toFile(errPath);
    ASSERT_TRUE(toFile.Ok());

    ASSERT_EQ(::kill(x->Pid(), SIGSTOP), 0);
    base::Defer wake([&] { ::kill(x->Pid(), SIGCONT); });
    std::atomic<bool> opened{false};
    int lines = 0;
    std::thread writer([&] {
      size_t written = 0;
      auto line = [&] {
        const std::string text = fmt::format("another thread's line {}\n", lines++);
        (void)!::write(STDERR_FILENO, text.data(), text.size());
        written += text.size();
      };
      // Descriptor 2 becomes a pipe when the capture begins; a capture that never begins fails the
      // row rather than holding it up.
      const auto giveUp = std::chrono::steady_clock::now() + 10s;
      for (struct stat st; std::chrono::steady_clock::now() < giveUp; std::this_thread::sleep_for(1ms)) {
        if (::fstat(STDERR_FILENO, &st) == 0 && S_ISFIFO(st.st_mode)) break;
      }
      while (written < c.noise) line();
      ::kill(x->Pid(), SIGCONT);
      while (!opened.load()) {
        line();
        std::this_thread::yield();
      }
    });
    std::string reason;
    bool lost = true;
    XDisplay* dpy = lumel_open_display_named(c.name, &reason, &lost);
    opened = true;
    writer.join();
    toFile.Restore();

    EXPECT_EQ(dpy, nullptr);
    if (dpy != nullptr) lumel_close_display(dpy);
    EXPECT_FALSE(lost);
    EXPECT_EQ(reason, c.want);
    // Every line of the other thread once, and nothing else: not the server's reason, which xcb
    // wrote on descriptor 2 too.
    std::ifstream in(errPath);
    std::vector<int> seen(static_cast<size_t>(lines), 0);
    int strangers = 0;
    for (std::string l; std::getline(in, l);) {
      int n = -1;
      if (std::sscanf(l.c_str(), "another thread's line %d", &n) == 1 && n >= 0 && n < lines &&
          l == fmt::format("another thread's line {}", n)) {
        ++seen[static_cast<size_t>(n)];
      } else if (++strangers <= 3) {
        ADD_FAILURE() << "a line on standard error that the other thread did not write: " << l;
      }
    }
    EXPECT_EQ(strangers, 0);
    int missing = 0, twice = 0;
    for (int count : seen) {
      missing += count == 0;
      twice += count > 1;
    }
    EXPECT_EQ(missing, 0) << "of " << lines << " lines";
    EXPECT_EQ(twice, 0) << "of " << lines << " lines";
  }
}

// Two connections of one process: only the one marked as the program's is the program's loss. The
// other one cut leaves the program's well; the program's cut is its loss, seen on its socket before
// any call met it. Every glue call on a lost connection then asks nothing and fails, and Xlib prints
// nothing of its own about requests on a dead connection.
TEST_F(X11ConnectionLoss, OnlyTheProgramsConnectionIsItsLossAndCallsOnALostOneAskNothing) {
  StartXvfb(false);
  if (IsSkipped()) return;
  lumel_init_threads();
  lumelui::testing::TempDir dir("x11-loss");
  const std::string said = dir.Path() + "/stderr";
  CuttingProxy mainProxy(Upstream(), CuttingProxy::kNever), otherProxy(Upstream(), CuttingProxy::kNever);
  ASSERT_TRUE(mainProxy.Ready() && otherProxy.Ready());
  std::string why;
  bool lost = false;
  XDisplay* main = lumel_open_display_named(mainProxy.Display(), &why, &lost);
  ASSERT_NE(main, nullptr) << why;
  XDisplay* other = lumel_open_display_named(otherProxy.Display(), &why, &lost);
  ASSERT_NE(other, nullptr) << why;
  lumel_mark_main_display(main);
  const int screen = lumel_default_screen(main);
  GLXConfigHandle config = nullptr;
  ASSERT_TRUE(lumel_choose_fbconfig(main, screen, &config));
  void* visual = nullptr;
  int depth = 0;
  ASSERT_TRUE(lumel_fbconfig_visual(main, config, &visual, &depth));
  const XWindow win = lumel_create_window(main, screen, visual, depth, 0, 0, 320, 200, false);
  ASSERT_NE(win, 0u);
  lumel_sync(main);

  otherProxy.Cut();
  lumel_sync(other);
  EXPECT_TRUE(lumel_display_lost(other));
  EXPECT_FALSE(lumel_main_display_failed()) << "another connection's loss taken for the program's";

  mainProxy.Cut();
  EXPECT_TRUE(lumel_main_display_failed()) << "the program's socket hung up, not seen";
  EXPECT_FALSE(lumel_display_lost(main));
  lumel_sync(main);
  ASSERT_TRUE(lumel_display_lost(main));
  {
    StderrToFile capture(said);
    ASSERT_TRUE(capture.Ok());
    for (int i = 0; i < 3; ++i) {
      lumel_set_wm_name(main, win, std::string(4000, 'x'));
      EXPECT_EQ(lumel_create_window(main, screen, visual, depth, 0, 0, 320, 200, false), 0u);
      EXPECT_EQ(lumel_register_delete(main, win), 0u);
      EXPECT_FALSE(lumel_choose_fbconfig(main, screen, &config));
      EXPECT_EQ(lumel_create_context(main, config), nullptr);
      EXPECT_EQ(lumel_pending(main), 0);
      int64_t x = 0, y = 0;
      EXPECT_FALSE(lumel_window_origin(main, win, &x, &y));
      lumel_flush(main);
    }
  }
  std::ifstream in(said);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "") << "a call on the lost connection reached Xlib";
  lumel_close_display(other);
  lumel_close_display(main);
}

}  // namespace
}  // namespace lumelui::x11
