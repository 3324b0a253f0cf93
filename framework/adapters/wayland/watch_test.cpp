// The answer watch on its own thread: it tells a compositor that answers from one that does not,
// by the connection and not by the time that passes, while the main thread keeps reading the same
// connection for round trips of its own; and it ends at once when woken.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "framework/adapters/wayland/glue.h"
#include "framework/adapters/wayland/testing/mute_socket.h"
#include "framework/adapters/wayland/testing/session.h"
#include "framework/adapters/wayland/testing/silent_compositor.h"
#include "framework/base/wakeup.h"
#include "tests/support/temp_dir.h"

namespace lumelui::wayland {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(WaylandWatch, TellsSilenceFromAnswersBesideAnotherReader) {
  struct Case {
    const char* name;
    bool answers;  // the compositor answers round trips (libwayland-server's own), or nothing at all
    bool wake;     // the watch is woken 100 ms in
    int want;
  };
  const Case cases[] = {
      {"answering, watched past the limit many times over", true, false, 0},
      {"silent", false, false, 1},
      {"silent, woken before the limit", false, true, 0},
  };
  // The watch's limit and how often it asks; an answering compositor is watched for timeout.
  constexpr int kLimit = 1000, kEvery = 100, kTimeout = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumelui::testing::TempDir dir("lumelui-wl-watch");
    std::unique_ptr<testing::SilentCompositor> comp;
    std::unique_ptr<testing::MuteSocket> mute;
    std::string socket;
    if (c.answers) {
      comp = std::make_unique<testing::SilentCompositor>(dir.Path(), "wayland-watch",
                                                         testing::SilentCompositor::kSilent);
      ASSERT_TRUE(comp->Ready());
      socket = comp->Socket();
    } else {
      mute = std::make_unique<testing::MuteSocket>(dir.Path(), "wayland-watch");
      ASSERT_TRUE(mute->Ready());
      socket = mute->Socket();
    }
    testing::CompositorEnv env(dir.Path(), socket);
    lumel_wl* g = lumel_wl_new();
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(lumel_wl_connect(g), 0);
    lumel_wl_watch* w = lumel_wl_watch_new(g);
    ASSERT_NE(w, nullptr);
    base::Wakeup wake;
    ASSERT_TRUE(wake.Valid());

    // The main thread reads the same connection meanwhile, for round trips on the default queue,
    // as the driver does on its own: each thread's answers reach it whichever thread reads them.
    std::atomic<bool> stop{false};
    std::atomic<int> roundTrips{0};
    int got = -2;
    const auto start = Clock::now();
    std::thread watcher([&] {
      got = lumel_wl_watch_await(w, wake.Get(), kLimit, kEvery, kTimeout);
      stop = true;
    });
    while (!stop) {
      if (c.wake && Clock::now() - start >= 100ms) wake.Notify();
      if (lumel_wl_await_round_trip(g, wake.Get(), 20) == 0) ++roundTrips;
    }
    watcher.join();
    const auto took = Clock::now() - start;
    EXPECT_EQ(got, c.want);
    if (c.answers) {
      EXPECT_GE(took, std::chrono::milliseconds(kTimeout)) << "the watch ended before its time";
      EXPECT_GT(roundTrips, 5) << "the main thread's round trips were not answered beside the watch";
    } else {
      EXPECT_EQ(roundTrips, 0);
      if (c.wake) {
        EXPECT_GE(took, 100ms);
        EXPECT_LT(took, std::chrono::milliseconds(kLimit)) << "the watch did not end at the wake";
      } else {
        EXPECT_GE(took, std::chrono::milliseconds(kLimit)) << "the watch gave up before its limit";
        EXPECT_LT(took, std::chrono::milliseconds(kTimeout)) << "the watch did not end at its limit";
      }
    }
    lumel_wl_watch_free(w);
    lumel_wl_close(g);
  }
}

}  // namespace
}  // namespace lumelui::wayland
