// Connections whose server goes away: a proxy in front of a private Xvfb cuts them. Xlib's own
// handling would print and end the test process; here the loss is a mark on the connection, on
// whichever thread met it, and every thread's calls on it return.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "framework/adapters/x11/glue.h"
#include "framework/adapters/x11/testing/cutting_proxy.h"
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
  EXPECT_TRUE(lumel_any_display_failed());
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

}  // namespace
}  // namespace lumelui::x11
