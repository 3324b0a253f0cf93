// A wake-up that one thread gives another waiting in poll: an eventfd whose counter Notify raises
// and Drain empties. Notify never blocks, so any thread may call it, a signal handler included.
#pragma once

#include "framework/base/scope.h"

namespace lumelui::base {

class Wakeup {
 public:
  // A new eventfd, non-blocking and close-on-exec; not Valid (errno says why) when none could be made.
  Wakeup();
  // Takes over an eventfd the caller made (for one placed at a chosen descriptor number).
  explicit Wakeup(Fd event) : event_(std::move(event)) {}
  Wakeup(Wakeup&&) = default;
  Wakeup& operator=(Wakeup&&) = default;

  bool Valid() const { return event_.Valid(); }
  // The descriptor to poll for POLLIN: readable from a Notify until the next Drain. -1 when not Valid.
  int Get() const { return event_.Get(); }

  // Wakes the current or the next waiter. A full counter already wakes it: nothing is lost.
  void Notify() const;
  // Forgets the Notify calls made so far.
  void Drain() const;
  // Closes the eventfd now, once no thread can still poll it or notify it.
  void Close() { event_.Reset(); }

 private:
  Fd event_;
};

}  // namespace lumelui::base
