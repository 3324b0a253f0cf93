// What the plate costs the built program where nothing of the desktop can show
// in it, under a private Xvfb with openbox: a window that was below the
// terminal, raised far from it and then moved over it, costs the terminal no
// frames while it draws, as it costs none to a terminal started under it; nor
// does another terminal above it, blinking its caret; nor do small clocks
// ticking all around it, far from it, over a root with a picture or without
// one. Dragged over a root without a picture, it reads the background only
// where it never read it before.

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/lumelterm/cost.h"

// Last: they hold Xlib's headers, whose macros clash with the headers above.
#include "tests/lumelterm/desktop_fixture.h"
#include "tests/lumelterm/repaint_cost.h"

namespace lumelterm {
namespace {

using testing::Area;
using testing::ColourWindow;
using testing::CostWatch;
using testing::CoveringWindows;
using testing::Desktop;
using testing::HasFocus;
using testing::IsAbove;
using testing::kHome;

// Two terminals overlap, the upper one focused and blinking its caret, after a
// click on each in turn: nothing of the upper one can show in the lower one's
// plate, so over 10 s the lower one draws no frame, and the upper one only its
// caret's two a second. (Their shares of a core are printed for the record.)
TEST_F(Desktop, TerminalAboveCostsTheOneBelowNoFrames) {
  constexpr Area kUpper{300, 200, 480, 300};
  Window lowerId = 0, upperId = 0;
  auto lower = start(kHome, "err-lower", &lowerId);
  ASSERT_TRUE(lower->Running());
  auto upper = start(kUpper, "err-upper", &upperId);
  ASSERT_TRUE(upper->Running());
  ASSERT_NE(lowerId, upperId);
  // A click on the lower one's title raises and focuses it; one on the upper
  // one's title, where the lower one does not cover it, brings the upper one
  // back on top, focused, as someone going from one to the other does.
  const std::pair<int, int> lowerTitle{kHome.x + 120, kHome.y + 12}, upperTitle{kHome.x + kHome.w + 20, kUpper.y + 12};
  for (const auto& [x, y] : {lowerTitle, upperTitle}) {
    Sh(xdo() + fmt::format("mousemove --sync {} {} click 1 >/dev/null 2>&1", x, y));
    std::this_thread::sleep_for(1s);
  }
  ASSERT_TRUE(IsAbove(dpy_, upperId, lowerId));
  ASSERT_EQ(CoveringWindows(dpy_, lowerId).size(), 1u) << "the terminals do not overlap";
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(HasFocus(dpy_, upperId));

  testing::CostWatch lowerWatch(*lower), upperWatch(*upper);
  const auto lowerCost = lowerWatch.Take(10, 30s);
  ASSERT_TRUE(lowerCost) << lower->Err();
  const auto upperCost = upperWatch.Take(10, 30s);
  ASSERT_TRUE(upperCost) << upper->Err();
  EXPECT_EQ(lowerCost->frames, 0) << lower->Err();
  EXPECT_LE(upperCost->frames, 2 * 10 + 1) << upper->Err();
  EXPECT_TRUE(HasFocus(dpy_, upperId));
  testing::Report("overlapping terminals, the lower one", *lowerCost, "lower_");
  testing::Report("overlapping terminals, the upper one", *upperCost, "upper_");
  EXPECT_TRUE(lower->Running()) << lower->Err();
  EXPECT_TRUE(upper->Running()) << upper->Err();
}

struct BusyCase {
  std::string name;
  // Below the terminal and far from it, raised there and then moved over it; or
  // mapped over the terminal once it has started.
  bool raisedFar;
};

void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

class BusyWindowAbove : public Desktop, public ::testing::WithParamInterface<BusyCase> {};

// A window above the unfocused terminal and over it draws ten times a second
// for 8 s (as a terminal typed in does): nothing of it can show in the plate,
// so the terminal draws at most 2 frames in all, whether the window came there
// by a raise far away and a move or was mapped over the terminal. (Its share of
// a core is printed for the record; what it costs is measured by bench/idle.)
TEST_P(BusyWindowAbove, CostsTheTerminalNoFrames) {
  const BusyCase& c = GetParam();
  constexpr Area kBusyFar{800, 480, 300, 200};
  constexpr int kOverX = 200, kOverY = 150;
  std::unique_ptr<ColourWindow> busy;
  if (c.raisedFar)
    busy = std::make_unique<ColourWindow>(dpy_, kBusyFar.x, kBusyFar.y, kBusyFar.w, kBusyFar.h, 0xffff00);
  std::this_thread::sleep_for(300ms);
  Window term = 0;
  auto run = start(kHome, "err", &term);
  ASSERT_TRUE(run->Running());
  focusOn(focus_->Id());
  std::this_thread::sleep_for(1s);
  if (c.raisedFar) {
    busy->Raise();
    std::this_thread::sleep_for(300ms);
    Sh(xdo() + fmt::format("windowmove --sync {} {} {} >/dev/null 2>&1", busy->Id(), kOverX, kOverY));
  } else {
    busy = std::make_unique<ColourWindow>(dpy_, kOverX, kOverY, kBusyFar.w, kBusyFar.h, 0xffff00);
    focusOn(focus_->Id());
  }
  ASSERT_TRUE(Eventually([&] { return !CoveringWindows(dpy_, term).empty(); }, 5s))
      << "the busy window is not over the terminal";
  ASSERT_FALSE(HasFocus(dpy_, term));
  std::this_thread::sleep_for(1s);

  // The busy window repaints ten times a second for eight seconds.
  const auto cost = testing::CostWhileRepainting(*run, DisplayName(), {busy->Id()}, {0x808000, 0xffff00}, 80, 100ms);
  ASSERT_TRUE(cost) << run->Err();
  EXPECT_LE(cost->frames, 2) << run->Err();
  testing::Report(c.name, *cost);
  EXPECT_TRUE(run->Running()) << run->Err();
}

INSTANTIATE_TEST_SUITE_P(Windows, BusyWindowAbove,
                         ::testing::Values(BusyCase{"RaisedFarThenMovedOver", true},
                                           BusyCase{"MappedOverTheTerminal", false}),
                         [](const ::testing::TestParamInfo<BusyCase>& info) { return info.param.name; });

struct ClocksCase {
  std::string name;
  // How many of the places below hold a clock.
  size_t clocks;
  // The root's picture properties kept (the backdrop reads the picture) or
  // removed (it reads the root's own background through a window of its own).
  bool rootPicture;
};

void PrintTo(const ClocksCase& c, std::ostream* os) { *os << c.name; }

class FarClocks : public Desktop, public ::testing::WithParamInterface<ClocksCase> {};

// The terminal in the middle of the screen, and the places of small clocks
// around it, every side and every corner, each at least 150 px from it (the
// plate reaches about 40 px beyond the window), as openbox frames them. They
// are spread out and not in rows: two places that change are then as far from
// each other as from the plate, and an account that keeps a few boxes of what
// changed must keep them apart to stay far. (Clocks in a row along one side
// leave it a cheap join beside the plate, and a far account holds up by luck.)
// The first nine alone are such a desktop as well.
constexpr Area kMiddle{400, 250, 480, 300};
constexpr int kClockW = 56, kClockH = 32;
constexpr std::array<std::pair<int, int>, 12> kClockPlaces{{
    {1050, 40},   // above, right
    {190, 275},   // left, high
    {1220, 610},  // right, low, at the screen's edge
    {975, 740},   // below, right
    {0, 175},     // left, at the screen's edge
    {1035, 490},  // right, low
    {115, 490},   // left, low
    {1120, 275},  // right, high
    {35, 720},    // below, left
    {580, 5},     // above, the middle
    {580, 700},   // below, the middle
    {125, 35},    // above, left
}};
constexpr int kClockGap = 150;
constexpr auto kClockWatch = 20s;

// Small clocks below the unfocused terminal and all around it, none within
// 150 px, each redrawn once a second at its own moment of the second, as a
// desktop's clocks, tray icons and chat windows draw: nothing of them can show
// in the plate, so over 20 s the terminal draws no frame and uses at most 1 %
// of a core (2 % here, leaving room for a loaded machine). The places that
// changed are far from each other as well as from the plate: an account of
// them that joined two across the plate would take their next drawing for
// news.
TEST_P(FarClocks, CostTheTerminalNoFrames) {
  const ClocksCase& c = GetParam();
  ASSERT_LE(c.clocks, kClockPlaces.size());
  if (!c.rootPicture) dropRootPicture();
  // Mapped before the terminal, so below it.
  std::vector<std::unique_ptr<ColourWindow>> clocks;
  for (size_t i = 0; i < c.clocks; i++) {
    const auto [x, y] = kClockPlaces[i];
    clocks.push_back(std::make_unique<ColourWindow>(dpy_, x, y, kClockW, kClockH, 0xffffff));
  }
  std::this_thread::sleep_for(300ms);
  Window term = 0;
  auto run = start(kMiddle, "err", &term);
  ASSERT_TRUE(run->Running());
  ASSERT_EQ(testing::AreaOf(dpy_, term), kMiddle) << "the terminal is not where it was asked to be";
  focusOn(focus_->Id());
  const Area reach{kMiddle.x - kClockGap, kMiddle.y - kClockGap, kMiddle.w + 2 * kClockGap,
                   kMiddle.h + 2 * kClockGap};
  for (const auto& clock : clocks) {
    const Window frame = testing::TopOf(dpy_, clock->Id());
    const Area at = testing::AreaOf(dpy_, frame);
    ASSERT_FALSE(testing::Overlaps(at, reach))
        << fmt::format("a clock's frame at {},{} {}x{} lies within {} px of the terminal", at.x, at.y, at.w, at.h,
                       kClockGap);
    ASSERT_TRUE(IsAbove(dpy_, term, clock->Id())) << "a clock lies above the terminal";
  }
  std::this_thread::sleep_for(2s);
  ASSERT_FALSE(HasFocus(dpy_, term));

  // The clocks tick once a second, clock i at i/n of each second.
  std::vector<Window> ticking;
  for (const auto& clock : clocks) ticking.push_back(clock->Id());
  const auto cost = testing::CostWhileRepainting(*run, DisplayName(), ticking, {0x202020, 0xffffff},
                                                 static_cast<int>(kClockWatch / 1s), 1s);
  ASSERT_TRUE(cost) << run->Err();
  EXPECT_EQ(cost->frames, 0) << run->Err();
  EXPECT_LE(cost->Share(), 0.02) << cost->Describe();
  EXPECT_FALSE(HasFocus(dpy_, term));
  testing::Report(c.name, *cost);
  EXPECT_TRUE(run->Running()) << run->Err();
}

INSTANTIATE_TEST_SUITE_P(Desktops, FarClocks,
                         ::testing::Values(ClocksCase{"TwelveOverARootPicture", 12, true},
                                           ClocksCase{"NineOverARootWithoutAPicture", 9, false}),
                         [](const ::testing::TestParamInfo<ClocksCase>& info) { return info.param.name; });

// Over a root without a picture the backdrop reads the root's background
// through a helper window of its own, only where the plate reads, and keeps
// what it read in cells of 16 px. The unfocused terminal is dragged by its
// title bar 520 px to the right in steps of 8 px every 75 ms, then back the same
// way, over a still desktop. On the way out the plate's leading edge enters a
// new column of cells every second step: 520 / 16 = 33 columns of new ground,
// read at most once each (two at once when a frame comes late), so at most 33
// reads and 40 with room for a read the outside count sees split in two on a
// loaded machine; a read at every step is 65. On the way back all of it was
// read on the way out, so nothing is read again, but for a strip or two where
// the root repainted what the window uncovered on the way out, if that repaint
// came in late enough to pass for a change of the background: at most three.
// The reads are counted from outside (BackgroundReads, x11_desktop.h).
TEST_F(Desktop, DragOverARootWithoutAPictureReadsOnlyNewGround) {
  dropRootPicture();
  constexpr Area kStart{40, 40, 600, 360};
  constexpr int kStep = 8, kSteps = 65;
  constexpr auto kStepEvery = 75ms;
  // The columns of new ground the drag out covers, and the reads allowed for them.
  constexpr int kGroundCell = 16, kNewColumns = (kStep * kSteps + kGroundCell - 1) / kGroundCell;
  constexpr int kMostReadsOut = kNewColumns + 7;
  const Area kEnd{kStart.x + kStep * kSteps, kStart.y, kStart.w, kStart.h};
  Window term = 0;
  auto run = start(kStart, "err", &term);
  ASSERT_TRUE(run->Running());
  focusOn(focus_->Id());
  std::this_thread::sleep_for(1s);
  testing::BackgroundReads reads(DisplayName(), term);
  ASSERT_TRUE(reads.Watching());

  // Pressed on the title bar, clear of its buttons, carried in steps, and
  // released once the window has followed the pointer, as a hand does.
  const int gx = kStart.x + 120, gy = kStart.y + 12;
  auto drag = [&](int from, int to, const Area& end) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 1; i <= kSteps; i++) {
      Sh(xdo() + fmt::format("mousemove {} {} >/dev/null 2>&1", from + (to - from) * i / kSteps, gy));
      std::this_thread::sleep_until(t0 + i * kStepEvery);
    }
    return Eventually([&] { return testing::AreaOf(dpy_, term) == end; }, 10s);
  };
  Sh(xdo() + fmt::format("mousemove --sync {} {} mousedown 1 >/dev/null 2>&1", gx, gy));
  reads.Take();
  ASSERT_TRUE(drag(gx, gx + kStep * kSteps, kEnd)) << "the terminal did not follow the drag out";
  const testing::BackgroundReads::Count out = reads.Take();
  ASSERT_TRUE(drag(gx + kStep * kSteps, gx, kStart)) << "the terminal did not follow the drag back";
  const testing::BackgroundReads::Count back = reads.Take();
  Sh(xdo() + "mouseup 1 >/dev/null 2>&1");

  EXPECT_GE(out.reads, 1) << "no read of the background seen on new ground: is the helper window in use?";
  EXPECT_LE(out.reads, kMostReadsOut) << "more reads than columns of new ground (" << kNewColumns << ", "
                                      << out.tiles << " tiles)";
  EXPECT_LE(back.reads, 3) << "reads of ground read on the way out (" << back.tiles << " tiles)";
  RecordProperty("reads_out", out.reads);
  RecordProperty("reads_back", back.reads);
  std::printf("drag over a root without a picture: %d reads (%d tiles, %.1f Mpx) out, %d reads (%d tiles) back\n",
              out.reads, out.tiles, static_cast<double>(out.pixels) / 1e6, back.reads, back.tiles);
  EXPECT_TRUE(run->Running()) << run->Err();
}

}  // namespace
}  // namespace lumelterm
