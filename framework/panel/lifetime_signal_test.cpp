// The lifetime's word to the program that a signal came, as against a quit or a time limit.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "framework/panel/lifetime.h"

namespace lumelui::panel {
namespace {

using namespace std::chrono_literals;

// Body of the child process: a stop (the program's quit) calls nothing; a real SIGTERM cancels
// the lifetime first and then calls its hook once; a lifetime stopped before the signal is not
// called.
[[noreturn]] void HookChild() {
  auto fail = [](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(3);
  };
  std::atomic<int> calls{0}, stoppedCalls{0}, quitCalls{0};
  std::atomic<bool> cancelledFirst{true};
  std::optional<base::Context> seen;  // the lifetime, once made (the hook reads it)
  std::atomic<bool> made{false};
  auto [ctx, stop] = Lifetime([&] {
    if (!made || !seen->Done()) cancelledFirst = false;
    ++calls;
  });
  seen = ctx;
  made = true;
  auto [quit, stopQuit] = Lifetime([&] { ++quitCalls; });
  stopQuit();  // the window's close button
  auto [gone, stopGone] = Lifetime([&] { ++stoppedCalls; });
  stopGone();
  std::this_thread::sleep_for(50ms);
  if (quitCalls != 0) fail("a quit called the signal hook");
  ::kill(::getpid(), SIGTERM);
  if (!ctx.WaitFor(10s)) fail("SIGTERM did not cancel the lifetime");
  for (int k = 0; k < 1000 && calls == 0; ++k) std::this_thread::sleep_for(1ms);
  if (calls != 1) fail("the hook was called " + std::to_string(calls.load()) + " times");
  if (!cancelledFirst) fail("the hook ran before the lifetime was cancelled");
  if (stoppedCalls != 0) fail("a stopped lifetime's hook was called");
  stop();
  std::fprintf(stderr, "hook called once\n");
  std::exit(0);
}

TEST(PanelLifetime, TellsTheProgramOfASignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(HookChild(), ::testing::ExitedWithCode(0), "hook called once");
}

}  // namespace
}  // namespace lumelui::panel
