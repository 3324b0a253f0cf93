#include "app/cmd/lumelterm/sleep.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "framework/base/scope.h"

namespace lumelterm::cmd {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A display connection stand-in: a pipe whose read end is the event descriptor.
struct PipeWaiter : lumelui::backend::EventWaiter {
  int fds[2] = {-1, -1};
  bool pending = false;
  PipeWaiter() { EXPECT_EQ(::pipe(fds), 0); }
  ~PipeWaiter() override {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int EventFd() override { return fds[0]; }
  bool EventsPending() override { return pending; }
};

// How long a Wait of `limit` took.
template <typename F>
Clock::duration timed(F&& f) {
  const auto t0 = Clock::now();
  f();
  return Clock::now() - t0;
}

TEST(Waker, WaitsItsTimeWhenNothingHappens) {
  Waker w;
  PipeWaiter display;
  const auto took = timed([&] { w.Wait(lumelui::base::Context::Background(), 120ms, &display); });
  EXPECT_GE(took, 120ms);
  EXPECT_LT(took, 2s);
}

TEST(Waker, EndsEarlyOnNewsAndNotOnStaleNews) {
  struct Case {
    const char* name;
    bool notifyBefore;    // Notify before the wait starts (output while a frame was drawn)
    bool notifyDuring;    // Notify from another thread during the wait
    bool displayWrites;   // the display sends something during the wait
    bool pending;         // events already queued
  };
  const Case cases[] = {
      {"output during a frame wakes the next wait", true, false, false, false},
      {"output from the parser thread", false, true, false, false},
      {"an event from the display", false, false, true, false},
      {"events already read off the connection", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Waker w;
    PipeWaiter display;
    display.pending = c.pending;
    if (c.notifyBefore) w.Notify();
    std::thread other([&] {
      std::this_thread::sleep_for(30ms);
      if (c.notifyDuring) w.Notify();
      if (c.displayWrites) {
        EXPECT_EQ(::write(display.fds[1], "x", 1), 1);
      }
    });
    const auto took = timed([&] { w.Wait(lumelui::base::Context::Background(), 10s, &display); });
    other.join();
    EXPECT_LT(took, 5s);
    // One notification wakes one wait: the next waits its time again.
    if (!c.displayWrites && !c.pending) {
      const auto again = timed([&] { w.Wait(lumelui::base::Context::Background(), 100ms, &display); });
      EXPECT_GE(again, 100ms);
    }
  }
}

// A held key under Wayland repeats on the backend's own timer, which makes nothing readable: the
// wait wakes for it; and a timer that claims to be due with nothing pending does not make it spin.
TEST(Waker, BackendTimerEndsTheWaitWithoutSpinning) {
  struct TimerWaiter : PipeWaiter {
    Clock::time_point dueAt;
    bool becomesPending = true;
    int checks = 0;
    bool EventsPending() override {
      checks++;
      return becomesPending && Clock::now() >= dueAt;
    }
    int64_t TimerDueNanos() override {
      return std::max<int64_t>(std::chrono::nanoseconds(dueAt - Clock::now()).count(), 0);
    }
  };
  {
    Waker w;
    TimerWaiter repeat;
    repeat.dueAt = Clock::now() + 30ms;
    const auto took = timed([&] { w.Wait(lumelui::base::Context::Background(), 10s, &repeat); });
    EXPECT_LT(took, 5s);
    EXPECT_GE(took, 30ms);
  }
  {
    Waker w;
    TimerWaiter stuck;
    stuck.dueAt = Clock::now();
    stuck.becomesPending = false;
    const auto took = timed([&] { w.Wait(lumelui::base::Context::Background(), 100ms, &stuck); });
    EXPECT_GE(took, 100ms);
    EXPECT_LE(stuck.checks, 110) << "a check at most every millisecond";
  }
}

// The time limit ends the wait when it falls within it.
TEST(Waker, DeadlineEndsTheWait) {
  Waker w;
  PipeWaiter display;
  auto [ctx, cancel] = lumelui::base::WithTimeout(lumelui::base::Context::Background(), 40ms);
  const auto took = timed([&] { w.Wait(ctx, 10s, &display); });
  cancel();
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(ctx.Done());
}

TEST(Waker, CancelEndsTheWaitWithoutADisplay) {
  Waker w;
  auto [ctx, cancel] = lumelui::base::WithCancel(lumelui::base::Context::Background());
  std::thread other([cancel = cancel] {
    std::this_thread::sleep_for(30ms);
    cancel();
  });
  const auto took = timed([&] { w.Wait(ctx, 10s, nullptr); });
  other.join();
  EXPECT_LT(took, 5s);
}

// A cancel runs the context's calls after the context is done, so a rest can see the cancel,
// return, and have its waker freed while the cancelling thread (the signal watcher) has yet to
// run the rest's call. That call must then touch nothing of the waker's, least of all its
// descriptor, whose number a new file may hold by then. The ordering is made on purpose: a call
// registered before the rest's holds the cancel until the waker is gone and a new waker stands in
// its place, in the same memory, with its eventfd at the lowest free number (the freed one's). A
// call that reads the freed waker, or writes to the number it had, then makes the new waker
// readable, with or without a sanitizer. (A freed heap block would not do: what a stray call reads
// there is the destructor's -1 or the allocator's own links, and it writes nowhere; nor would a
// pipe's read end at the freed number, where a stray write fails unseen.)
TEST(Waker, ACancelUnderWayOutlivesTheWaker) {
  auto [ctx, cancel] = lumelui::base::WithCancel(lumelui::base::Context::Background());
  std::promise<void> cancelling;
  std::promise<void> goOn;
  lumelui::base::AfterFunc(ctx, [&cancelling, go = goOn.get_future().share()] {
    cancelling.set_value();
    go.wait();
  });

  // The display reports events the first time the rest looks, once the cancel has begun: the rest
  // returns at once, leaving its call to the cancel.
  struct CancelOnLook : PipeWaiter {
    std::function<void()> look;
    bool EventsPending() override {
      if (look) std::exchange(look, nullptr)();
      return true;
    }
  };
  CancelOnLook display;
  std::thread canceller;
  display.look = [&] {
    canceller = std::thread([cancel = cancel] { cancel(); });
    cancelling.get_future().wait();
  };

  alignas(Waker) std::byte place[sizeof(Waker)];
  Waker* waker = new (place) Waker;
  lumelui::base::Defer freed([&waker] { waker->~Waker(); });
  waker->Wait(ctx, 10s, &display);
  ASSERT_TRUE(canceller.joinable()) << "the rest never looked at the display";
  // Freed, and a new waker made in its place, as a stack slot or a heap block is taken again.
  waker->~Waker();
  waker = new (place) Waker;

  goOn.set_value();
  canceller.join();
  EXPECT_FALSE(waker->WaitNotified(0ms)) << "the cancel's call wrote into another file";
}

// The thread's voluntary context switches so far: each sleep that ends is one.
long voluntarySwitches() {
  std::ifstream in("/proc/thread-self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

// The wait is one sleep until its time (not slices that look for a cancel), and a cancel of a
// parent context, made from another thread, still ends it.
TEST(Waker, SleepsOnceAndWakesOnAParentsCancel) {
  Waker w;
  auto [lifetime, stop] = lumelui::base::WithCancel(lumelui::base::Context::Background());
  auto [ctx, cancel] = lumelui::base::WithCancel(lifetime);
  const long before = voluntarySwitches();
  ASSERT_GE(before, 0);
  w.Wait(ctx, 400ms, nullptr);
  EXPECT_LE(voluntarySwitches() - before, 3) << "woke more often than its one sleep";

  std::thread other([stop = stop] {
    std::this_thread::sleep_for(30ms);
    stop();
  });
  const auto took = timed([&] { w.Wait(ctx, 10s, nullptr); });
  other.join();
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(ctx.Done());
  cancel();
  EXPECT_FALSE(w.WaitNotified(0ms)) << "the cancel's wake-up is not left for a later wait";
}

TEST(Waker, WaitNotifiedSeesNewsOnceAndDrainForgetsIt) {
  Waker w;
  EXPECT_FALSE(w.WaitNotified(20ms)) << "nothing was notified";
  w.Notify();
  w.Notify();
  EXPECT_TRUE(w.WaitNotified(0ms)) << "news made before the wait counts";
  EXPECT_FALSE(w.WaitNotified(0ms)) << "and is taken by it, however many notifications it was";
  w.Notify();
  w.Drain();
  EXPECT_FALSE(w.WaitNotified(0ms));
  std::jthread later([&] {
    std::this_thread::sleep_for(20ms);
    w.Notify();
  });
  EXPECT_TRUE(w.WaitNotified(10s)) << "news from another thread during the wait";
}

}  // namespace
}  // namespace lumelterm::cmd
