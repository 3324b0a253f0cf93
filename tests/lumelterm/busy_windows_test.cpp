// Busy windows far from an unfocused terminal, under a private Xvfb with openbox and a picture on
// the root, with and without a compositing manager (xcompmgr) painting the screen, and under one
// on a root without a picture: xterms printing without pause (`yes`), below the terminal and at
// least 150 px from it on every side, two on opposite sides, two on one side, or one alone.
// Nothing of them can show in the plate, so the terminal draws no frame and uses next to nothing
// of a core. Under a compositing manager the server may report one repaint of two windows as one
// box joining them across the terminal, which is no news of the background.

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/lumelterm/cost.h"
#include "tests/lumelterm/desktop_fixture.h"

namespace lumelterm {
namespace {

using testing::Area;
using testing::CostWatch;
using testing::Program;

const std::string kXterm = "/usr/bin/xterm";
// The terminal in the middle of the 1280 x 800 screen; the busy windows keep at least kGap from it
// (the plate reaches about 40 px beyond it), frames included.
constexpr Area kMiddle{400, 250, 480, 300};
constexpr int kGap = 150;
constexpr int kWatchSeconds = 20;

struct Layout {
  const char* name;
  // The top left corners of the busy xterms (20 columns by 3 rows, about 125 x 45 px framed).
  std::vector<std::pair<int, int>> at;
};

// The first three lay a window on each side of the terminal, so that a box joining two of them
// crosses it.
const Layout kLayouts[] = {
    {"LeftAndRight", {{105, 370}, {1050, 370}}},
    {"AboveAndBelow", {{580, 10}, {580, 720}}},
    {"OppositeCorners", {{10, 10}, {1140, 720}}},
    {"OneSide", {{105, 260}, {105, 480}}},
    {"OneAlone", {{105, 370}}},
};
constexpr size_t kCrossing = 3;

struct Desk {
  // With a compositing manager (xcompmgr) painting the screen.
  bool compositor;
  // With a picture on the root (else the root's own background, read through a window of the
  // terminal's: only the layouts with a window on each side are tried there).
  bool picture;
};

void PrintTo(const Desk& d, std::ostream* os) {
  *os << (d.compositor ? "UnderACompositor" : "WithoutACompositor") << (d.picture ? "" : "OnABareRoot");
}

class BusyWindows : public testing::Desktop, public ::testing::WithParamInterface<Desk> {
 protected:
  void SetUp() override {
    if (::access(kXterm.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << kXterm;
    if (GetParam().compositor && ::access(testing::kCompositor.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "no " << testing::kCompositor;
    }
    Desktop::SetUp();
    if (!GetParam().picture) dropRootPicture();
  }

  // The top-level window (frame) of an xterm's window once it is mapped and framed; 0 if it does not come.
  Window frameOf(Program& p) {
    Window frame = 0;
    Eventually(
        [&] {
          const std::string found =
              Sh(xdo() + fmt::format("search --onlyvisible --pid {} 2>/dev/null | head -n1", p.Pid()));
          if (!found.empty()) {
            const Window w = std::stoul(found);
            if (testing::TopOf(dpy_, w) != w) frame = testing::TopOf(dpy_, w);
          }
          return frame != 0 || !p.Running();
        },
        kFirstFrame);
    return frame;
  }
};

// One desktop for every layout in turn: the xterms of the layout start, then the terminal over
// them in the middle (so they lie below it, where its plate's watch sees them), and the focus goes
// to a small window away from all of them; after 2 s to settle, the terminal's frames and
// processor time over 20 s; then the terminal and the xterms close.
TEST_P(BusyWindows, FarFromTheTerminalCostItNothing) {
  const Desk& desk = GetParam();
  std::unique_ptr<Program> compositor;
  if (desk.compositor) compositor = startCompositor();
  const Area reach{kMiddle.x - kGap, kMiddle.y - kGap, kMiddle.w + 2 * kGap, kMiddle.h + 2 * kGap};
  for (const Layout& layout : std::span(kLayouts).first(desk.picture ? std::size(kLayouts) : kCrossing)) {
    SCOPED_TRACE(layout.name);
    std::vector<std::unique_ptr<Program>> busy;
    for (const auto& [x, y] : layout.at) {
      busy.push_back(std::make_unique<Program>(
          kXterm, std::vector<std::string>{"-geometry", fmt::format("20x3+{}+{}", x, y), "-e", "yes"},
          std::map<std::string, std::string>{{"DISPLAY", DisplayName()}},
          dir_.File(fmt::format("err-{}-xterm{}", layout.name, busy.size()))));
    }
    std::vector<Window> frames;
    for (const auto& b : busy) {
      const Window frame = frameOf(*b);
      frames.push_back(frame);
      ASSERT_NE(frame, 0u) << b->Err();
      const Area at = testing::AreaOf(dpy_, frame);
      ASSERT_FALSE(testing::Overlaps(at, reach))
          << fmt::format("an xterm's frame at {},{} {}x{} lies within {} px of the terminal", at.x, at.y, at.w, at.h,
                         kGap);
    }
    Window term = 0;
    auto run = start(kMiddle, fmt::format("err-{}", layout.name), &term);
    ASSERT_TRUE(run->Running());
    ASSERT_EQ(testing::AreaOf(dpy_, term), kMiddle) << "the terminal is not where it was asked to be";
    focusOn(focus_->Id());
    std::this_thread::sleep_for(2s);
    for (const Window frame : frames) ASSERT_TRUE(testing::IsAbove(dpy_, term, frame)) << "an xterm lies above the terminal";
    ASSERT_FALSE(testing::HasFocus(dpy_, term));
    for (const auto& b : busy) ASSERT_TRUE(b->Running()) << b->Err();

    CostWatch watch(*run);
    std::this_thread::sleep_for(std::chrono::seconds(kWatchSeconds));
    const auto cost = watch.Take(kWatchSeconds);
    ASSERT_TRUE(cost) << run->Err();
    EXPECT_EQ(cost->frames, 0) << run->Err();
    // At most 1 % of a core; 2 % leaves room for a loaded machine.
    EXPECT_LE(cost->Share(), 0.02) << cost->Describe();
    EXPECT_FALSE(testing::HasFocus(dpy_, term));
    testing::Report(fmt::format("{}{}{}", layout.name, desk.compositor ? " under a compositor" : "",
                                desk.picture ? "" : " on a bare root"),
                    *cost, layout.name);
    EXPECT_TRUE(run->Running()) << run->Err();
    run->Signal(SIGTERM);
    run->Wait(20s);
    for (const auto& b : busy) b->Signal(SIGTERM);
    for (const auto& b : busy) b->Wait(10s);
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, BusyWindows,
                         ::testing::Values(Desk{false, true}, Desk{true, true}, Desk{true, false}),
                         [](const ::testing::TestParamInfo<Desk>& info) {
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

}  // namespace
}  // namespace lumelterm
