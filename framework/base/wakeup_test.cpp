/*
 * Checks through zero-timeout polls that Notify keeps the descriptor readable until one Drain,
 * that a Notify on another thread ends a waiting poll, and that a closed or empty Wakeup ignores
 * both calls.
 */
#include "framework/base/wakeup.h"

#include <poll.h>

#include <thread>

#include <gtest/gtest.h>

namespace lumelui::base {
namespace {

bool readable(const Wakeup& w) {
  pollfd fd{w.Get(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN) != 0;
}

TEST(Wakeup, NotifyWakesUntilDrained) {
  Wakeup w;
  ASSERT_TRUE(w.Valid());
  EXPECT_FALSE(readable(w));
  w.Notify();
  w.Notify();
  EXPECT_TRUE(readable(w));
  w.Drain();
  EXPECT_FALSE(readable(w)) << "one Drain forgets every Notify before it";
  w.Drain();  // nothing to forget: does not block
  EXPECT_FALSE(readable(w));
}

TEST(Wakeup, NotifyFromAnotherThreadEndsAPoll) {
  Wakeup w;
  std::thread t([&] { w.Notify(); });
  pollfd fd{w.Get(), POLLIN, 0};
  // The 10-second timeout only bounds a failing run; 1 means the notify arrived.
  EXPECT_EQ(::poll(&fd, 1, 10000), 1);
  t.join();
}

TEST(Wakeup, ClosedOrMissingDoesNothing) {
  Wakeup w;
  w.Close();
  EXPECT_FALSE(w.Valid());
  EXPECT_EQ(w.Get(), -1);
  w.Notify();
  w.Drain();
  Wakeup none{Fd()};
  EXPECT_FALSE(none.Valid());
  none.Notify();
}

}  // namespace
}  // namespace lumelui::base
