/*
 * Time arithmetic for FrameTimings. Add folds one iteration into running totals. Since subtracts
 * two snapshots of those totals to give the time spent between them.
 */
#include "framework/panel/app.h"

namespace lumelui::panel {

void FrameTimings::Add(const FrameTimings& t) {
  Pump += t.Pump;
  Backdrop += t.Backdrop;
  Build += t.Build;
  Execute += t.Execute;
  Swap += t.Swap;
  Loop += t.Loop;
}

// Loop minus the five measured phases.
base::Duration FrameTimings::Unattributed() const { return Loop - Pump - Backdrop - Build - Execute - Swap; }

FrameTimings Since(const FrameTimings& now, const FrameTimings& before) {
  FrameTimings d;
  d.Pump = now.Pump - before.Pump;
  d.Backdrop = now.Backdrop - before.Backdrop;
  d.Build = now.Build - before.Build;
  d.Execute = now.Execute - before.Execute;
  d.Swap = now.Swap - before.Swap;
  d.Loop = now.Loop - before.Loop;
  // The difference may span many iterations, so it claims no drawn frame.
  d.Drawn = false;
  return d;
}

}  // namespace lumelui::panel
