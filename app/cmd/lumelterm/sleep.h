// Sleeping on the main and statistics threads until a time has passed or the program is told to
// stop.
#pragma once

#include <chrono>

#include "framework/base/context.h"
#include "framework/base/duration.h"

namespace lumelterm::cmd {

// The longest a sleep goes on without looking whether it was told to stop.
inline constexpr lumelui::base::Duration kSleepSlice = std::chrono::milliseconds(50);

// Sleeps for d, or less once ctx is done, in plain sleeps of at most kSleepSlice. (Waiting on the
// context itself wakes every 5 ms to look for deadlines on other clocks; on a virtual machine
// those wake-ups alone cost an idle terminal several percent of a core.)
void SleepUnlessDone(const lumelui::base::Context& ctx, lumelui::base::Duration d);

}  // namespace lumelterm::cmd
