/*
 * Checks the reporter and its duration rounding: RoundToMicros through FormatDuration, Sample
 * lines from a stub App whose totals the test sets directly, one line from a finished loop run on
 * the fakes, and the Add, Since and Unattributed arithmetic of FrameTimings.
 */
#include "framework/panel/reporter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "framework/panel/loop.h"
#include "framework/panel/testing/fakes.h"

namespace lumelui::panel {
namespace {

using namespace std::chrono_literals;

// An App whose totals the test sets.
class StubApp : public App {
 public:
  FrameTimings totals;
  uint64_t iterations = 0, drawn = 0;
  std::pair<uint64_t, uint64_t> Counts() const override { return {iterations, drawn}; }
  Error Run(const base::Context&) override { return Error(); }
  FrameTimings Timings() const override { return totals; }
};

TEST(PanelReporter, DurationsRoundToTheMicrosecond) {
  struct Case {
    base::Duration d;
    const char* want;
  };
  // Exact halves round away from zero in both signs (500 ns to 1 µs, -500 ns to -1 µs), while 499
  // ns either way drops to zero; the int64 extremes come back unchanged because rounding them
  // outward would overflow.
  const Case cases[] = {
      {0ns, "0s"},
      {499ns, "0s"},
      {500ns, "1µs"},
      {1499ns, "1µs"},
      {16000ns, "16µs"},
      {16500ns, "17µs"},
      {2345678ns, "2.346ms"},
      {2345499ns, "2.345ms"},
      {1500ms, "1.5s"},
      {90s, "1m30s"},
      {3600s, "1h0m0s"},
      {-500ns, "-1µs"},
      {-499ns, "0s"},
      {-2345678ns, "-2.346ms"},
      {base::Duration::max(), "2562047h47m16.854775807s"},
      {base::Duration::min(), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::FormatDuration(RoundToMicros(c.d)), c.want) << c.d.count() << "ns";
  }
}

TEST(PanelReporter, LinesPerInterval) {
  StubApp app;
  std::ostringstream out;
  Reporter r = NewReporter(app, "lumelterm", out);

  app.iterations = 3;
  app.drawn = 2;
  app.totals.Pump = 1234567ns;
  app.totals.Build = 16499ns;
  app.totals.Execute = 500ns;
  app.totals.Swap = 1500ns;
  // The first sample covers everything: other is 3 ms less 1253066 ns of phases, 1746934 ns,
  // printed as 1.747ms, while build 16499 ns, execute 500 ns and swap 1500 ns show rounding down
  // and up.
  app.totals.Loop = 3ms;
  r.Sample();
  EXPECT_EQ(out.str(),
            "lumelterm: 3 iterations 2 drawn | in-loop=3ms = pump 1.235ms + backdrop 0s + build 16µs + "
            "execute 1µs + swap 2µs + other 1.747ms\n");

  out.str("");
  r.Sample();
  EXPECT_EQ(out.str(),
            "lumelterm: 0 iterations 0 drawn | in-loop=0s = pump 0s + backdrop 0s + build 0s + execute 0s + "
            "swap 0s + other 0s\n")
      << "a sample right after another reports nothing";

  // Only the differences since the previous sample; "other" from the unrounded differences: five
  // phases of 400 ns each print as 0s, and so does the 0 ns left over (not 2µs - 0).
  out.str("");
  // Counts are differences too: 63 less the earlier 3 gives 60 iterations, and drawn stays at 2,
  // so 0.
  app.iterations = 63;
  app.drawn = 2;
  app.totals.Pump += 400ns;
  app.totals.Backdrop += 400ns;
  app.totals.Build += 400ns;
  app.totals.Execute += 400ns;
  app.totals.Swap += 400ns;
  app.totals.Loop += 2000ns;
  r.Sample();
  EXPECT_EQ(out.str(),
            "lumelterm: 60 iterations 0 drawn | in-loop=2µs = pump 0s + backdrop 0s + build 0s + execute 0s + "
            "swap 0s + other 0s\n");
}

// The fake clock moves only by the fakes' costs, so the expected totals are 5 pumps of 250 µs, 4
// executes of 1 ms and 4 swaps of 2 ms, adding to 13.25 ms with no time left for other.
TEST(PanelReporter, SamplesARealLoop) {
  testing::Log log;
  base::FakeClock clock;
  testing::FakeBackend backend(&log, &clock);
  testing::FakeRenderer renderer(&log, &clock);
  testing::FakeScene scene(&log, &clock);
  backend.pumpCost = 250us;
  backend.swapCost = 2ms;
  renderer.executeCost = 1ms;
  scene.redraw = true;
  scene.finishAfter = 5;
  Deps d;
  d.Backend = &backend;
  d.Renderer = &renderer;
  d.Executor = &renderer;
  d.Scene = &scene;
  d.Now = [&] { return clock.Now(); };
  d.Sleep = [&](const base::Context&, base::Duration dur) { clock.Advance(dur); };
  auto app = New(d);
  ASSERT_TRUE(app);
  ASSERT_FALSE((*app)->Run(base::Context::Background()));
  std::ostringstream out;
  Reporter r = NewReporter(**app, "x", out);
  r.Sample();
  EXPECT_EQ(out.str(),
            "x: 5 iterations 4 drawn | in-loop=13.25ms = pump 1.25ms + backdrop 0s + build 0s + execute 4ms + "
            "swap 8ms + other 0s\n");
}

TEST(PanelTimings, AddSinceUnattributed) {
  // With the five phases summing to 15 ms and Loop at 20 ms, two Adds give 40 ms against 30 ms,
  // leaving 10 ms unattributed; Since subtracts one copy back, so Pump is 1 ms and Loop 20 ms.
  FrameTimings a{1ms, 2ms, 3ms, 4ms, 5ms, 20ms, true};
  FrameTimings total;
  total.Add(a);
  total.Add(a);
  EXPECT_EQ(total.Loop, 40ms);
  EXPECT_EQ(total.Swap, 10ms);
  EXPECT_FALSE(total.Drawn) << "Add leaves Drawn alone";
  EXPECT_EQ(total.Unattributed(), 10ms);
  const FrameTimings d = Since(total, a);
  EXPECT_EQ(d.Pump, 1ms);
  EXPECT_EQ(d.Loop, 20ms);
  EXPECT_FALSE(d.Drawn);
}

}  // namespace
}  // namespace lumelui::panel
