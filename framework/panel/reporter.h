// A reporter that turns the frame loop's running totals into one line per sampling interval.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "framework/base/duration.h"
#include "framework/panel/app.h"

namespace lumelui::panel {

struct Reporter {
  const panel::App* App = nullptr;  // the loop sampled; must outlive the reporter
  std::string Label;                // printed in front of each line
  std::ostream* Out = nullptr;      // where the lines go
  // The previous sample, zero when the reporter is made.
  FrameTimings prev{};
  uint64_t prevIterations = 0;
  uint64_t prevDrawn = 0;

  // Writes one line for the interval since the previous sample and makes this sample the previous:
  // "<label>: N iterations N drawn | in-loop=T = pump T + backdrop T + build T + execute T +
  // swap T + other T", each T rounded to the microsecond.
  void Sample();
};

Reporter NewReporter(const App& app, std::string label, std::ostream& out);

// d rounded to the nearest microsecond, halves away from zero.
base::Duration RoundToMicros(base::Duration d);

}  // namespace lumelui::panel
