// What a running program costs over a stretch of time, as its end-to-end tests of an idle or busy
// desktop measure it: the frames its -render-stats lines count (one line a second) and the
// processor time it used, as a share of a core.
#pragma once

#include <chrono>
#include <cstdio>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/lumelterm/program.h"

namespace lumelterm::testing {

struct Cost {
  int frames = 0;       // in the statistics lines taken
  double cpu = 0;       // processor seconds used
  double seconds = 0;   // wall-clock seconds the processor time was counted over
  size_t lines = 0;     // statistics lines taken

  // The share of one core, from 0 to 1 (and more for a program busy on several threads).
  double Share() const { return seconds > 0 ? cpu / seconds : 0; }
  std::string Describe() const {
    return fmt::format("{} frames in {} s, {:.2f} % of a core over {:.1f} s", frames, lines, 100 * Share(), seconds);
  }
};

// Watches a running program from the moment it is made: the statistics lines printed from then on,
// and the processor time used until Stop (or the first Take).
class CostWatch {
 public:
  explicit CostWatch(const Program& run)
      : run_(run),
        from_(FramesPerSecond(run.Err()).size()),
        cpu0_(CpuSeconds(run.Pid())),
        t0_(std::chrono::steady_clock::now()) {}

  // Ends the stretch whose processor time is counted: call it when the load watched ends, before
  // waiting for the statistics lines of its last second.
  void Stop() {
    if (cost_.seconds > 0) return;
    cost_.cpu = CpuSeconds(run_.Pid()) - cpu0_;
    cost_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
  }

  // The frames of the first `lines` statistics lines printed since the watch began, once they are
  // all printed (waited for at most limit), with the processor time; nothing when they do not come.
  std::optional<Cost> Take(size_t lines, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::vector<int> fps;
    const bool printed = Eventually(
        [&] {
          fps = FramesPerSecond(run_.Err());
          return fps.size() >= from_ + lines;
        },
        limit);
    Stop();
    if (!printed) return std::nullopt;
    Cost c = cost_;
    c.lines = lines;
    c.frames = std::accumulate(fps.begin() + static_cast<long>(from_), fps.begin() + static_cast<long>(from_ + lines), 0);
    return c;
  }

 private:
  const Program& run_;
  size_t from_;
  double cpu0_;
  std::chrono::steady_clock::time_point t0_;
  Cost cost_;
};

// Prints the cost under the name for the test's log and records its frames and share of a core in
// the test's properties (under key + "frames" and key + "cpu_percent").
inline void Report(const std::string& name, const Cost& c, const std::string& key = "") {
  ::testing::Test::RecordProperty(key + "frames", c.frames);
  ::testing::Test::RecordProperty(key + "cpu_percent", fmt::format("{:.2f}", 100 * c.Share()));
  std::printf("%s: %s\n", name.c_str(), c.Describe().c_str());
}

}  // namespace lumelterm::testing
