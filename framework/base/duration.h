// Lengths of time and clocks. Durations are nanoseconds; the text forms follow Go's time package
// ("1.5s", "250ms", "1m30s", "1h0m0s", "1.5µs").
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "framework/base/error.h"

namespace lumelui::base {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

std::string FormatDuration(Duration d);
// Accepts an optional sign and one or more decimal numbers, each with a unit (ns, us, µs, μs, ms,
// s, m, h): "90s", "1m30s", "-1.5h", "0". Fails with `time: invalid duration "<s>"` (the text
// quoted) on anything else, `time: missing unit in duration ...` or `time: unknown unit ...`.
Result<Duration> ParseDuration(std::string_view s);

// A source of monotonic time, injectable so that tests can drive behaviour that depends on time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
};

// The process's monotonic clock (std::chrono::steady_clock).
const Clock& SystemClock();

// A clock that only moves when told to; for tests.
class FakeClock : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint{} + std::chrono::hours(1)) : now_(start) {}
  TimePoint Now() const override { return now_; }
  void Advance(Duration d) { now_ += d; }
  void Set(TimePoint t) { now_ = t; }

 private:
  TimePoint now_;
};

}  // namespace lumelui::base
