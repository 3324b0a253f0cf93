#include "app/cmd/lumelterm/sleep.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "framework/base/scope.h"

namespace lumelterm::cmd {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds for poll, rounded up so that a wait never ends before its time only to sleep again.
int pollMillis(lumelui::base::Duration d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, 1000));
}

}  // namespace

void SleepUnlessDone(const lumelui::base::Context& ctx, lumelui::base::Duration d) {
  const auto until = Clock::now() + d;
  while (!ctx.Done()) {
    const auto left = until - Clock::now();
    if (left <= lumelui::base::Duration::zero()) return;
    std::this_thread::sleep_for(std::min<lumelui::base::Duration>(left, kSleepSlice));
  }
}

Waker::Waker() : event_(std::make_shared<const lumelui::base::Wakeup>()) {}

void Waker::Notify() { event_->Notify(); }

void Waker::Wait(const lumelui::base::Context& ctx, lumelui::base::Duration d,
                 lumelui::backend::EventWaiter* waiter) {
  if (!event_->Valid()) {
    SleepUnlessDone(ctx, d);
    return;
  }
  auto until = Clock::now() + d;
  // The time limit ends the wait when it falls within it; a cancel wakes it through the eventfd,
  // so the wait is one poll until the next thing due rather than slices that look at ctx.
  if (lumelui::base::TimePoint deadline; ctx.Deadline(&deadline)) until = std::min(until, deadline);
  // A cancel runs its calls after the context is done, and taking a call back does not wait for
  // one under way: the call can still be running on the cancelling thread when this wait has seen
  // the cancel and returned, and the waker may be gone by then. So the call holds the eventfd
  // open itself and never writes to a descriptor that was closed or handed to another file; such
  // a late wake-up only ends one later wait early.
  std::function<bool()> forget = lumelui::base::AfterFunc(ctx, [event = event_] { event->Notify(); });
  lumelui::base::Defer unregister([&forget] { forget(); });
  for (;;) {
    if (ctx.Done()) {
      Drain();
      return;
    }
    if (waiter != nullptr && waiter->EventsPending()) return;
    const auto left = until - Clock::now();
    if (left <= lumelui::base::Duration::zero()) return;
    auto span = left;
    // A key held under Wayland repeats on the backend's own timer, which makes nothing readable.
    if (const int64_t timer = waiter != nullptr ? waiter->TimerDueNanos() : -1; timer >= 0) {
      span = std::clamp<lumelui::base::Duration>(lumelui::base::Duration(timer), std::chrono::milliseconds(1), span);
    }
    pollfd fds[2] = {{event_->Get(), POLLIN, 0}, {waiter != nullptr ? waiter->EventFd() : -1, POLLIN, 0}};
    const int n = ::poll(fds, 2, pollMillis(span));
    if (n < 0 && errno != EINTR) {
      // Nothing to wait on after all: sleep the rest plainly.
      SleepUnlessDone(ctx, until - Clock::now());
      return;
    }
    if (n <= 0) continue;
    if ((fds[0].revents & POLLIN) != 0) {
      Drain();
      return;
    }
    // The display has sent something, or the connection broke: either is for PumpEvents to see.
    if (fds[1].revents != 0) return;
  }
}

bool Waker::WaitNotified(lumelui::base::Duration d) {
  if (!event_->Valid()) return false;
  const auto until = Clock::now() + d;
  for (;;) {
    const auto left = until - Clock::now();
    pollfd fd{event_->Get(), POLLIN, 0};
    const int64_t ns = std::max<int64_t>(left.count(), 0);
    const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    const int n = ::ppoll(&fd, 1, &ts, nullptr);
    if (n > 0) {
      Drain();
      return true;
    }
    if (n == 0 || errno != EINTR) return false;
  }
}

void Waker::Drain() { event_->Drain(); }

}  // namespace lumelterm::cmd
