// Sleeping on the main and statistics threads until a time has passed or the program is told to
// stop, and the frame loop's idle wait, which also ends when the display or the shell has news.
#pragma once

#include <chrono>
#include <memory>

#include "framework/backend/backend.h"
#include "framework/base/context.h"
#include "framework/base/duration.h"
#include "framework/base/wakeup.h"

namespace lumelterm::cmd {

// The longest a sleep goes on without looking whether it was told to stop.
inline constexpr lumelui::base::Duration kSleepSlice = std::chrono::milliseconds(50);

// Sleeps for d, or less once ctx is done, in plain sleeps of at most kSleepSlice. (Waiting on the
// context itself wakes every 5 ms to look for deadlines on other clocks; on a virtual machine
// those wake-ups alone cost an idle terminal several percent of a core.)
void SleepUnlessDone(const lumelui::base::Context& ctx, lumelui::base::Duration d);

// The frame loop's idle wait. Notify (from any thread: the session's parser calls it after each
// piece of output) and the backend's events end a Wait early, so that an echoed key or new output
// is drawn at once rather than at the end of a fixed sleep.
class Waker {
 public:
  Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // Wakes the current or the next Wait. Safe from any thread; never blocks.
  void Notify();
  // Waits for d, or less once ctx is done, Notify was called, or the display has events (waiter
  // may be null): one poll on the eventfd and the display's descriptor until the time is up, which
  // a cancel of ctx ends through the eventfd (a deadline of ctx shortens d instead).
  void Wait(const lumelui::base::Context& ctx, lumelui::base::Duration d, lumelui::backend::EventWaiter* waiter);
  // Waits at most d for a Notify only (one already made counts); whether one came.
  bool WaitNotified(lumelui::base::Duration d);
  // Forgets the Notify calls made so far.
  void Drain();

 private:
  // When none could be made, Wait only sleeps. Shared with the call a Wait leaves with its context,
  // which may still be running on the cancelling thread after the Wait and the waker are gone.
  std::shared_ptr<const lumelui::base::Wakeup> event_;
};

}  // namespace lumelterm::cmd
