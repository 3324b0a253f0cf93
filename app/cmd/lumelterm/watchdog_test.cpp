#include "app/cmd/lumelterm/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace lumelterm::cmd {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// When the watchdog ended the process (a test's end records the time instead).
struct Ended {
  std::atomic<bool> called{false};
  std::atomic<Clock::rep> at{0};
  std::mutex mu;
  int status = -1;
  std::string line;
  Watchdog::End End() {
    return [this](int s, const std::string& l) {
      {
        std::lock_guard lock(mu);
        status = s;
        line = l;
      }
      at = Clock::now().time_since_epoch().count();
      called = true;
    };
  }
  Clock::duration After(Clock::time_point from) const { return Clock::time_point(Clock::duration(at)) - from; }
};

bool eventually(const std::atomic<bool>& b, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!b && Clock::now() < end) std::this_thread::sleep_for(1ms);
  return b;
}

// A main thread that does not end after a signal or the loss: the process ends once the grace has
// passed, and not before, with the first cause's status and line; one that ends within the grace,
// or no cause at all, ends nothing.
TEST(LumeltermWatchdog, EndsTheProcessOnlyWhenTheMainThreadOutlastsTheGrace) {
  enum Cause { None, Signal, Loss, SignalThenLoss, LossThenSignal };
  struct Case {
    const char* name;
    Cause cause;
    bool standDownWithinGrace;
    bool wantEnd;
    int wantStatus;
    const char* wantLine;
  };
  const Case cases[] = {
      {"signal, main thread stuck", Signal, false, true, 0, ""},
      {"signal, main thread ends in time", Signal, true, false, 0, ""},
      {"loss, main thread stuck", Loss, false, true, 1, "lost\n"},
      {"loss, main thread ends in time", Loss, true, false, 0, ""},
      {"signal first, then the loss", SignalThenLoss, false, true, 0, ""},
      {"the loss first, then a signal", LossThenSignal, false, true, 1, "lost\n"},
      {"no cause", None, false, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ended ended;
    const auto from = Clock::now();
    {
      Watchdog dog(200ms, 100ms, ended.End());
      if (c.cause == Signal || c.cause == SignalThenLoss) dog.OnSignal()();
      if (c.cause == Loss || c.cause == LossThenSignal) dog.OnLoss("lost\n");
      if (c.cause == SignalThenLoss) dog.OnLoss("lost\n");
      if (c.cause == LossThenSignal) dog.OnSignal()();
      if (c.standDownWithinGrace) {
        std::this_thread::sleep_for(50ms);
      } else {
        eventually(ended.called, 600ms);
      }
    }
    EXPECT_EQ(ended.called.load(), c.wantEnd);
    if (c.wantEnd) {
      EXPECT_GE(ended.After(from), 200ms) << "ended before the grace had passed";
      EXPECT_EQ(ended.status, c.wantStatus);
      EXPECT_EQ(ended.line, c.wantLine);
    }
  }
}

// A save under way when the grace has passed is let finish before the process ends; one that
// does not finish within the wait for it does not hold the end back.
TEST(LumeltermWatchdog, LetsASaveUnderWayFinishForAMoment) {
  for (const bool saveEnds : {true, false}) {
    SCOPED_TRACE(saveEnds ? "the save ends" : "the save hangs");
    Ended ended;
    Watchdog dog(100ms, 400ms, ended.End());
    std::atomic<bool> saved{false};
    std::jthread save([&] {
      std::unique_lock lock(dog.Saves());
      std::this_thread::sleep_for(saveEnds ? 250ms : 1500ms);
      saved = true;
    });
    std::this_thread::sleep_for(20ms);  // the save holds the lock
    const auto from = Clock::now();
    dog.OnSignal()();
    ASSERT_TRUE(eventually(ended.called, 5s));
    if (saveEnds) {
      EXPECT_TRUE(saved.load()) << "the process ended in the middle of a save";
    } else {
      EXPECT_FALSE(saved.load());
      EXPECT_GE(ended.After(from), 500ms);
      EXPECT_LT(ended.After(from), 1400ms) << "the end waited for a save that hangs";
    }
    save.join();
  }
}

// The signal watcher may call after the watchdog has stood down: nothing happens.
TEST(LumeltermWatchdog, ASignalAfterTheRunDoesNothing) {
  Ended ended;
  std::function<void()> onSignal;
  {
    Watchdog dog(10ms, 10ms, ended.End());
    onSignal = dog.OnSignal();
  }
  onSignal();
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(ended.called.load());
}

// The plate's saves hold the lock for as long as they write, and its reads do not take it.
TEST(LumeltermGuardedStore, SavesHoldTheLock) {
  struct Probe : lumelui::plate::Store {
    std::timed_mutex* saves = nullptr;
    bool heldDuringSave = false, heldDuringRead = true;
    double Float(std::string_view, double def) override {
      heldDuringRead = !saves->try_lock();
      if (!heldDuringRead) saves->unlock();
      return def;
    }
    lumelui::Error SetFloat(std::string_view, double) override {
      // Asked from another thread: this thread holds it.
      std::thread([&] {
        heldDuringSave = !saves->try_lock();
        if (!heldDuringSave) saves->unlock();
      }).join();
      return lumelui::Error();
    }
  };
  std::timed_mutex saves;
  Probe probe;
  probe.saves = &saves;
  GuardedStore store(&probe, &saves);
  EXPECT_EQ(store.Float("plate.darkness", 0.5), 0.5);
  EXPECT_FALSE(probe.heldDuringRead);
  EXPECT_FALSE(store.SetFloat("plate.darkness", 0.6));
  EXPECT_TRUE(probe.heldDuringSave);
  EXPECT_TRUE(saves.try_lock()) << "the save let the lock go";
  saves.unlock();
}

}  // namespace
}  // namespace lumelterm::cmd
