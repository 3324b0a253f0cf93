#include "framework/base/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumelui::base {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Context, BackgroundIsNeverDone) {
  auto ctx = Context::Background();
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.Err());
  TimePoint t;
  EXPECT_FALSE(ctx.Deadline(&t));
  EXPECT_FALSE(ctx.WaitFor(milliseconds(1)));
}

TEST(Context, CancelReachesChildrenNotParents) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  cancel_child();
  EXPECT_FALSE(parent.Done());
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(errors::Is(grandchild.Err(), ErrCanceled));
  cancel_child();  // a second call does nothing
  cancel_parent();
  EXPECT_TRUE(errors::Is(parent.Err(), ErrCanceled));
  // A child of a cancelled context starts cancelled.
  auto [late, cancel_late] = WithCancel(parent);
  EXPECT_TRUE(late.Done());
  (void)cancel_parent, (void)cancel_grandchild, (void)cancel_late;
}

TEST(Context, DeadlineFollowsInjectedClock) {
  FakeClock clock;
  auto [ctx, cancel] = WithTimeout(Context::Background(), seconds(90), clock);
  auto [child, cancel_child] = WithCancel(ctx);
  TimePoint dl;
  ASSERT_TRUE(child.Deadline(&dl));
  EXPECT_EQ(dl, clock.Now() + seconds(90));
  clock.Advance(seconds(89));
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(child.Done());
  clock.Advance(seconds(1));
  EXPECT_TRUE(errors::Is(ctx.Err(), ErrDeadlineExceeded));
  EXPECT_TRUE(errors::Is(child.Err(), ErrDeadlineExceeded));
  EXPECT_TRUE(child.WaitFor(milliseconds(0)));
  cancel();
  (void)cancel_child;
}

TEST(Context, WaitForWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([c = cancel] { c(); });
  EXPECT_TRUE(ctx.WaitFor(seconds(10)));
  t.join();
  EXPECT_FALSE(WithCancel(Context::Background()).first.WaitFor(milliseconds(2)));
}

}  // namespace
}  // namespace lumelui::base
