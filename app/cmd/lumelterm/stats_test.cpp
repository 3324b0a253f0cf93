/*
 * Tests the counters line's format, the per-tick frame deltas with the timing line that follows
 * each one, and that no thread runs without the GL renderer.
 */
#include "app/cmd/lumelterm/stats.h"

#include <mutex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumelterm::cmd {
namespace {

using lumelui::glrender::FrameStats;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

// Counts always returns 10 and 4. The test expects these on the first timing line and 0 and 0 on
// the second.
class FakeApp : public lumelui::panel::App {
 public:
  std::pair<uint64_t, uint64_t> Counts() const override { return {10, 4}; }
  lumelui::Error Run(const lumelui::base::Context&) override { return {}; }
  lumelui::panel::FrameTimings Timings() const override { return {}; }
};

// An ostream buffer whose text can be read while another thread writes (xsputn may call
// overflow, hence the recursive lock).
class SyncBuf : public std::stringbuf {
 public:
  std::string Text() {
    std::lock_guard lock(mu_);
    return str();
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mu_);
    return std::stringbuf::xsputn(s, n);
  }
  int_type overflow(int_type c) override {
    std::lock_guard lock(mu_);
    return std::stringbuf::overflow(c);
  }

 private:
  std::recursive_mutex mu_;
};

TEST(RenderStats, CountersLine) {
  FrameStats s{.Draws = 2, .Binds = 4, .Uploads = 2, .UploadBytes = 4096, .Vertices = 60, .Ops = 9, .Rects = 3,
               .Texts = 4, .Images = 1, .Frame = 12, .GPUNanos = 1234567};
  std::ostringstream out;
  PrintRenderStats(out, 30, s);
  EXPECT_EQ(out.str(),
            "lumelterm: 30 fps  frame ops=9 (rect=3 text=4 image=1) draws=2 binds=4 uploads=2 bytes=4096 "
            "vertices=60 gpu=1.235ms\n");
  out.str("");
  // A zero GPU time still prints with three decimals.
  PrintRenderStats(out, 0, FrameStats{});
  EXPECT_EQ(out.str(),
            "lumelterm: 0 fps  frame ops=0 (rect=0 text=0 image=0) draws=0 binds=0 uploads=0 bytes=0 vertices=0 "
            "gpu=0.000ms\n");
}

// The first tick reports every frame since the start; a tick with no new frame reports 0 fps with
// the last list's counters; each counters line is followed by the loop's timing line.
TEST(RenderStats, TicksReportFramesSinceTheLastTick) {
  FakeApp app;
  // The test reads Text under the same lock that the poller's writes take.
  SyncBuf buf;
  std::ostream out(&buf);
  std::atomic<int> calls{0};
  auto stats = [&] {
    const int n = calls++;
    // The first call reports frame 7 and every later call frame 9, so the lines show 7, 2 and then
    // 0 fps.
    return FrameStats{.Ops = 5, .Frame = n == 0 ? 7u : 9u};
  };
  auto [ctx, cancel] = lumelui::base::WithCancel(lumelui::base::Context::Background());
  // The thread gets its own copy of ctx, and cancel ends its sleep, so join returns.
  std::thread t([&, c = ctx] { PollRenderStats(c, stats, app, out, 20ms); });
  // Waits up to about 2.5 s, polling every 5 ms, for three ticks.
  for (int i = 0; i < 500 && calls < 3; i++) std::this_thread::sleep_for(5ms);
  cancel();
  t.join();
  std::istringstream lines(buf.Text());
  std::string l1, l2, l3, l4, l5;
  std::getline(lines, l1);
  std::getline(lines, l2);
  std::getline(lines, l3);
  std::getline(lines, l4);
  std::getline(lines, l5);
  EXPECT_THAT(l1, ::testing::StartsWith("lumelterm: 7 fps  frame ops=5 "));
  EXPECT_THAT(l2, ::testing::StartsWith("lumelterm: 10 iterations 4 drawn | in-loop="));
  EXPECT_THAT(l3, ::testing::StartsWith("lumelterm: 2 fps  frame ops=5 "));
  EXPECT_THAT(l4, ::testing::StartsWith("lumelterm: 0 iterations 0 drawn | in-loop="));
  EXPECT_THAT(l5, ::testing::StartsWith("lumelterm: 0 fps  frame ops=5 "));
}

TEST(RenderStats, NothingRunsWithoutTheOptionOrTheGLRenderer) {
  FakeApp app;
  std::ostringstream out;
  // A null renderer fails the dynamic_cast, so the stop function is the empty one and nothing is
  // written.
  auto stop = ReportRenderStats(lumelui::base::Context::Background(), nullptr, app, true, out);
  stop();
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace lumelterm::cmd
