#include "app/cmd/lumelterm/echo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/internal/ui/shell.h"

namespace lumelterm::cmd {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <typename F>
Clock::duration timed(F&& f) {
  const auto t0 = Clock::now();
  f();
  return Clock::now() - t0;
}

// A terminal that records what it was sent and fails once it has ended.
struct FakeTerminal : ui::Terminal {
  std::string sent;
  bool ended = false;
  std::vector<std::string> Buffer() override { return {}; }
  bool Ended() override { return ended; }
  lumelui::Error Resize(int, int) override { return {}; }
  lumelui::Error Send(std::string_view bytes) override {
    if (ended) return lumelui::Error::New("session: the terminal has closed");
    sent += bytes;
    return {};
  }
  lumelui::vt::Snapshot Snapshot() override { return {}; }
  lumelui::vt::Status Status() override { return {}; }
};

TEST(EchoWait, AFrameWaitsForTheOutputThatFollowsSentBytesAndNoLonger) {
  auto waker = std::make_shared<Waker>();
  EchoWait echo(waker, 300ms);
  auto fake = std::make_shared<FakeTerminal>();
  auto term = EchoingTerminal(fake, &echo);

  // Nothing sent: no wait, even with a long limit.
  EXPECT_LT(timed([&] { echo.Await(); }), 300ms);

  // Output parsed before the key is no echo of it.
  waker->Notify();
  ASSERT_FALSE(term->Send("a"));
  EXPECT_EQ(fake->sent, "a");
  // The wait is timed from before the echo's thread starts: its 30 ms run from that start, and a
  // busy machine may delay the wait's own start past it.
  const auto beforeEcho = Clock::now();
  std::jthread echoer([&] {
    std::this_thread::sleep_for(30ms);
    waker->Notify();
  });
  echo.Await();
  EXPECT_GE(Clock::now() - beforeEcho, 30ms) << "the news from before the key did not end the wait";
  echoer.join();

  // The wait is taken once per send: the next frame does not wait again.
  EXPECT_LT(timed([&] { echo.Await(); }), 300ms);

  // No echo (a password prompt): the frame waits the limit, counted from the send.
  ASSERT_FALSE(term->Send("b"));
  const auto took = timed([&] { echo.Await(); });
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 10s);

  // A send that failed sent nothing, so there is nothing to wait for.
  fake->ended = true;
  EXPECT_TRUE(term->Send("c"));
  EXPECT_LT(timed([&] { echo.Await(); }), 300ms);
}

}  // namespace
}  // namespace lumelterm::cmd
