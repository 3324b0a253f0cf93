/*
 * Tests Context with real and fake clocks. Cancels reach children but not parents, and a second
 * cancel does nothing. Deadlines come from an injected FakeClock. WaitFor wakes when another
 * thread cancels. AfterFunc runs only on a cancel, never on a deadline.
 */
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
  // With nothing to cancel it, WaitFor times out after 1ms and reports false.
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
  // NewChild copies the parent's error into the new child instead of registering it.
  EXPECT_TRUE(late.Done());
  (void)cancel_parent, (void)cancel_grandchild, (void)cancel_late;
}

TEST(Context, DeadlineFollowsInjectedClock) {
  FakeClock clock;
  auto [ctx, cancel] = WithTimeout(Context::Background(), seconds(90), clock);
  auto [child, cancel_child] = WithCancel(ctx);
  TimePoint dl;
  // The child has no deadline of its own, so Deadline finds its parent's.
  ASSERT_TRUE(child.Deadline(&dl));
  EXPECT_EQ(dl, clock.Now() + seconds(90));
  clock.Advance(seconds(89));
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(child.Done());
  // Done becomes true exactly at the deadline, because Check compares with >=.
  clock.Advance(seconds(1));
  EXPECT_TRUE(errors::Is(ctx.Err(), ErrDeadlineExceeded));
  EXPECT_TRUE(errors::Is(child.Err(), ErrDeadlineExceeded));
  // A zero timeout still reports true, because WaitFor checks before it waits.
  EXPECT_TRUE(child.WaitFor(milliseconds(0)));
  cancel();
  (void)cancel_child;
}

TEST(Context, WaitForWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The thread may cancel before or after WaitFor starts; either way WaitFor returns true.
  std::thread t([c = cancel] { c(); });
  EXPECT_TRUE(ctx.WaitFor(seconds(10)));
  t.join();
  // A context nobody cancels makes WaitFor time out after 2ms and return false.
  EXPECT_FALSE(WithCancel(Context::Background()).first.WaitFor(milliseconds(2)));
}

// AfterFunc runs its function once on a cancel (of the context or a parent), at once on a context
// already cancelled, never on a deadline, and not after it was taken back.
TEST(Context, AfterFuncRunsOnCancelOnly) {
  auto [parent, stopParent] = WithCancel(Context::Background());
  auto [ctx, cancel] = WithCancel(parent);
  int calls = 0;
  AfterFunc(ctx, [&] { calls++; });
  int kept = 0;
  auto takeBack = AfterFunc(ctx, [&] { kept++; });
  // The first call removes the pending function; the second finds nothing and returns false.
  EXPECT_TRUE(takeBack());
  EXPECT_FALSE(takeBack());
  EXPECT_EQ(calls, 0);
  // Cancelling the parent runs calls through the child; the later cancel() finds err set and runs
  // nothing, so calls stays 1.
  stopParent();
  cancel();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(kept, 0);

  int late = 0;
  // On a context that is already cancelled, f runs during the AfterFunc call, and taking it back
  // returns false.
  EXPECT_FALSE(AfterFunc(ctx, [&] { late++; })());
  EXPECT_EQ(late, 1);

  FakeClock clock;
  auto [timed, stopTimed] = WithTimeout(Context::Background(), milliseconds(5), clock);
  int onDeadline = 0;
  AfterFunc(timed, [&] { onDeadline++; });
  clock.Advance(milliseconds(10));
  EXPECT_TRUE(timed.Done());
  EXPECT_EQ(onDeadline, 0);
  stopTimed();
  // The deadline left err unset, so stopTimed is the first real cancel and runs the waiting
  // function.
  EXPECT_EQ(onDeadline, 1) << "a cancel after the deadline still calls it";
}

}  // namespace
}  // namespace lumelui::base
