#include "app/cmd/lumelterm/sleep.h"

#include <algorithm>
#include <thread>

namespace lumelterm::cmd {

void SleepUnlessDone(const lumelui::base::Context& ctx, lumelui::base::Duration d) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (!ctx.Done()) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= lumelui::base::Duration::zero()) return;
    std::this_thread::sleep_for(std::min<lumelui::base::Duration>(left, kSleepSlice));
  }
}

}  // namespace lumelterm::cmd
