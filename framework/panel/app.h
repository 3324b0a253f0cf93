// What the frame loop shows the rest of the program: its running time totals and counts, and Run.
#pragma once

#include <cstdint>
#include <utility>

#include "framework/base/context.h"
#include "framework/base/duration.h"
#include "framework/base/error.h"

namespace lumelui::panel {

// Time spent in the phases of one iteration of the frame loop, or running totals of them.
struct FrameTimings {
  base::Duration Pump{};
  base::Duration Backdrop{};
  base::Duration Build{};
  base::Duration Execute{};
  base::Duration Swap{};
  base::Duration Loop{};  // the whole iteration
  bool Drawn = false;     // the iteration drew a frame

  // Adds the six durations of t (Drawn is left as it is).
  void Add(const FrameTimings& t);
  // The part of Loop not spent in the five measured phases.
  base::Duration Unattributed() const;
};

// The six differences now - before, with Drawn false.
FrameTimings Since(const FrameTimings& now, const FrameTimings& before);

// The frame loop made by panel::New.
class App {
 public:
  virtual ~App() = default;
  // (iterations, drawn frames) so far. Safe to call from any thread, also while Run runs.
  virtual std::pair<uint64_t, uint64_t> Counts() const = 0;
  // Opens the surface, prepares the renderer and loops until ctx is done, the backend reports
  // "quit", the scene is finished or an error occurs; returns no error for the first three. Call it
  // once, on the thread that is to own the window and its GL context.
  virtual Error Run(const base::Context& ctx) = 0;
  // The running totals of every iteration's timings (Drawn false). Safe to call from any thread.
  virtual FrameTimings Timings() const = 0;
};

}  // namespace lumelui::panel
