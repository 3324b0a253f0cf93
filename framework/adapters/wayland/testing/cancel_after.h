// A cancel given later, on a thread of its own, for tests of waits that a cancel must end.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace lumelui::wayland::testing {

// Calls cancel `after` once from() holds (looked at every 5 ms; at once when from is empty), on a
// thread of its own, unless the returned thread is destroyed (or asked to stop) first: a cancel
// meant only to end a test that hangs never delays the test's end.
std::jthread CancelAfter(std::function<void()> cancel, std::chrono::milliseconds after,
                         std::function<bool()> from = {});

}  // namespace lumelui::wayland::testing
