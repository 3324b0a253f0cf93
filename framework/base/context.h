// Cancellation with an optional deadline, shared between threads: the lifetime of the frame loop
// and of anything else that must stop when the program is asked to quit.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "framework/base/duration.h"
#include "framework/base/error.h"

namespace lumelui::base {

inline const Error ErrCanceled = Error::New("context canceled");
inline const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

// A copyable handle. A context is done once it or any parent was cancelled, or once its clock has
// reached its deadline. The deadline is read from the clock whenever Done or Err is asked, so a
// FakeClock drives it without sleeping.
class Context {
 public:
  // A context that is never done.
  static Context Background();

  bool Done() const;
  // No error while not done; ErrCanceled or ErrDeadlineExceeded after.
  Error Err() const;
  // Waits until the context is done or `timeout` has passed on the system clock; returns Done().
  bool WaitFor(Duration timeout) const;
  // The deadline, if one is set here or on a parent (the earliest wins).
  bool Deadline(TimePoint* out) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
  friend std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context& parent, TimePoint deadline,
                                                                const Clock& clock);
  friend std::function<bool()> AfterFunc(const Context& ctx, std::function<void()> f);
};

// A child context and the function that cancels it (and its children); calling it again does nothing.
std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
// A child context that is done at `deadline` on `clock` (which must outlive the context), or when
// cancelled.
std::pair<Context, std::function<void()>> WithDeadline(const Context& parent, TimePoint deadline,
                                                       const Clock& clock = SystemClock());
// Calls f once ctx is cancelled, on the thread that cancels it, or at once when it already is (Go's
// context.AfterFunc): a waiter blocked on a descriptor of its own is woken through it. Reaching a
// deadline calls nothing, as no thread is there to call it: a waiter bounds its wait by Deadline.
// Returns the function that takes f back; it says whether f was still waiting (and so never runs).
std::function<bool()> AfterFunc(const Context& ctx, std::function<void()> f);

inline std::pair<Context, std::function<void()>> WithTimeout(const Context& parent, Duration d,
                                                             const Clock& clock = SystemClock()) {
  return WithDeadline(parent, clock.Now() + d, clock);
}

}  // namespace lumelui::base
