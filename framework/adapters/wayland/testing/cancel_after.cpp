/*
 * Waits on a local condition variable tied to the thread's stop token, first until from() holds
 * and then for `after`, so destroying the returned jthread requests a stop that ends either wait
 * at once and skips cancel.
 */
#include "framework/adapters/wayland/testing/cancel_after.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace lumelui::wayland::testing {

std::jthread CancelAfter(std::function<void()> cancel, std::chrono::milliseconds after, std::function<bool()> from) {
  return std::jthread([cancel = std::move(cancel), after, from = std::move(from)](const std::stop_token& stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    while (from && !from() && !stop.stop_requested()) {
      // The predicate is always false, so each wait ends only at its timeout or on a stop request,
      // never on a notify.
      cv.wait_for(lock, stop, std::chrono::milliseconds(5), [] { return false; });
    }
    cv.wait_for(lock, stop, after, [] { return false; });
    if (!stop.stop_requested()) cancel();
  });
}

}  // namespace lumelui::wayland::testing
