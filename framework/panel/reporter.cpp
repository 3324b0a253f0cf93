/*
 * Turns the loop's running totals into per-interval report lines. Sample subtracts the totals and
 * counts kept from the previous call, rounds each duration to the microsecond and writes one
 * flushed line; the kept totals start at zero, so the first sample covers the run so far.
 */
#include "framework/panel/reporter.h"

#include <limits>

#include <fmt/format.h>

namespace lumelui::panel {

// Rounds by the remainder's magnitude r: below half a microsecond moves toward zero, otherwise
// away, saturating at the int64 ends; e.g. -1500 ns has r 500 and becomes -2000 ns.
base::Duration RoundToMicros(base::Duration d) {
  constexpr int64_t m = 1000;
  const int64_t v = d.count();
  int64_t r = v % m;
  if (v < 0) {
    r = -r;
    if (r + r < m) return base::Duration(v + r);
    if (v >= std::numeric_limits<int64_t>::min() + (m - r)) return base::Duration(v - m + r);
    return base::Duration(std::numeric_limits<int64_t>::min());
  }
  if (r + r < m) return base::Duration(v - r);
  if (v <= std::numeric_limits<int64_t>::max() - (m - r)) return base::Duration(v + m - r);
  return base::Duration(std::numeric_limits<int64_t>::max());
}

Reporter NewReporter(const App& app, std::string label, std::ostream& out) {
  Reporter r;
  r.App = &app;
  r.Label = std::move(label);
  r.Out = &out;
  return r;
}

void Reporter::Sample() {
  const FrameTimings t = App->Timings();
  const auto [it, dr] = App->Counts();
  // Differences stay unrounded and only printing rounds, so other is the exact leftover rounded
  // once.
  const FrameTimings d = Since(t, prev);
  const uint64_t iterations = it - prevIterations;
  const uint64_t drawn = dr - prevDrawn;
  auto f = [](base::Duration x) { return base::FormatDuration(RoundToMicros(x)); };
  *Out << fmt::format(
      "{}: {} iterations {} drawn | in-loop={} = pump {} + backdrop {} + build {} + execute {} + swap {} + other {}\n",
      Label, iterations, drawn, f(d.Loop), f(d.Pump), f(d.Backdrop), f(d.Build), f(d.Execute), f(d.Swap),
      f(d.Unattributed()));
  Out->flush();
  prev = t;
  prevIterations = it;
  prevDrawn = dr;
}

}  // namespace lumelui::panel
