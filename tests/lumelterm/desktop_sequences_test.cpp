// The built program on a desktop that changes while the terminal is away, under
// a private Xvfb with openbox and a root with a picture (the usual desktop: the
// backdrop then reads the picture and the windows below, and no helper window).
// Another window is closed, minimised, moved away, mapped, raised or lowered
// while the terminal is far from it; the terminal comes back, moved by the
// window manager or dragged by its title bar; its plate then shows what a
// terminal freshly started at the same place over the same desktop shows. The
// same holds when a large window below draws far from the terminal and the
// terminal then comes there: moved, dragged, resized or maximised.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

// Last: it holds Xlib's headers, whose macros clash with the headers above.
#include "tests/lumelterm/desktop_fixture.h"

namespace lumelterm {
namespace {

using testing::Area;
using testing::ColourWindow;
using testing::Compare;
using testing::CoveringWindows;
using testing::Describe;
using testing::Desktop;
using testing::Difference;
using testing::HasFocus;
using testing::IsAbove;
using testing::kCompositor;
using testing::kFar;
using testing::kHome;
using testing::kTolerance;
using testing::Plate;
using testing::ReadPlate;

// The other window: at home it covers the terminal's lower right part; where it
// is moved away to.
constexpr Area kOther{300, 180, 320, 260};
constexpr int kAwayX = 900, kAwayY = 60;
// The third window, magenta, over the other window's left half.
constexpr Area kThird{220, 230, 220, 200};

enum class Change { Closed, Minimised, MovedAway, Mapped, Raised, Lowered };
enum class Return { WindowMove, Drag };

struct Case {
  Change change;
  Return back;
  // With a compositing manager (xcompmgr) drawing the screen.
  bool compositor;
  // Whether the plate at home, where no window covers it, looks different at
  // the end than at the start: a stale plate then cannot pass for the right
  // one.
  bool plateChanges;
  // A layout in which the change shows below the terminal where the plain one
  // hides it: the other window mapped in the window manager's layer below the
  // normal windows, or raised above a third window that overlaps it below the
  // terminal.
  bool revealing = false;
};

std::string nameOf(const Case& c) {
  static const char* const changes[] = {"Closed", "Minimised", "MovedAway", "Mapped", "Raised", "Lowered"};
  return fmt::format("{}{}{}", changes[static_cast<int>(c.change)],
                     c.back == Return::WindowMove ? "ThenMovedBack" : "ThenDraggedBack",
                     c.compositor ? "UnderACompositor" : "");
}

void PrintTo(const Case& c, std::ostream* os) { *os << nameOf(c); }

class DesktopSequence : public Desktop, public ::testing::WithParamInterface<Case> {};

// The terminal starts at home with the other window below it (its plate shows
// it frosted) or, when the other window is to be mapped, without it, or, when
// it is to be lowered, with it above. A third window, where there is one, lies
// between them over the other window's left half. Away at the far place the terminal is
// left a second; the other window changes; a second later the terminal comes
// back: moved by the window manager (which does not raise it) or dragged by its
// title bar (openbox raises a window clicked). For 2 s from then the plate is
// read every 50 ms; it must end equal to the plate of a terminal freshly
// started at the same place over the same desktop, in the same stacking and
// with the same focus.
TEST_P(DesktopSequence, PlateShowsTheDesktopAfterTheMoveBack) {
  const Case& c = GetParam();
  std::unique_ptr<testing::Program> compositor;
  if (c.compositor) {
    if (::access(kCompositor.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << kCompositor;
    compositor = startCompositor();
    ASSERT_TRUE(compositor->Running());
  }
  std::optional<ColourWindow> other;
  auto mapOther = [&] {
    const bool below = c.revealing && c.change == Change::Mapped;
    other.emplace(dpy_, kOther.x, kOther.y, kOther.w, kOther.h, 0xffff00,
                  below ? std::vector<std::string>{"_NET_WM_STATE_BELOW"} : std::vector<std::string>{});
  };
  if (c.change != Change::Mapped) mapOther();
  // Over the other window's left part and below the terminal, until the other
  // window is raised over it.
  std::optional<ColourWindow> third;
  if (c.revealing && c.change == Change::Raised) third.emplace(dpy_, kThird.x, kThird.y, kThird.w, kThird.h, 0xff00ff);
  std::this_thread::sleep_for(300ms);
  Window term = 0;
  auto run = start(kHome, "err", &term);
  ASSERT_TRUE(run->Running());
  ASSERT_EQ(testing::AreaOf(dpy_, term), kHome) << "the terminal is not where it was asked to be";
  if (c.change == Change::Lowered) other->Raise();
  // Moved back by the window manager, the terminal stays unfocused; dragged,
  // the click focuses it.
  if (c.back == Return::WindowMove) focusOn(focus_->Id());
  const Plate initial = settled(kHome);
  const std::vector<Area> coveringAtStart = CoveringWindows(dpy_, term);

  Sh(xdo() + fmt::format("windowmove --sync {} {} {} >/dev/null 2>&1", term, kFar.x, kFar.y));
  ASSERT_EQ(testing::AreaOf(dpy_, term), kFar) << "the terminal did not go away";
  std::this_thread::sleep_for(1s);
  switch (c.change) {
    case Change::Closed:
      other->Close();
      break;
    case Change::Minimised:
      Sh(xdo() + fmt::format("windowminimize --sync {} >/dev/null 2>&1", other->Id()));
      break;
    case Change::MovedAway:
      Sh(xdo() + fmt::format("windowmove --sync {} {} {} >/dev/null 2>&1", other->Id(), kAwayX, kAwayY));
      break;
    case Change::Mapped:
      mapOther();
      break;
    case Change::Raised:
      other->Raise();
      break;
    case Change::Lowered:
      other->Lower();
      break;
  }
  std::this_thread::sleep_for(1s);
  // A window mapped takes the focus (once the window manager has framed it);
  // the small window gets it back, as at the start, so that the other window's
  // title bar looks as it will over the fresh terminal.
  if (c.back == Return::WindowMove) focusOn(focus_->Id());
  if (c.back == Return::WindowMove) {
    Sh(xdo() + fmt::format("windowmove --sync {} {} {} >/dev/null 2>&1", term, kHome.x, kHome.y));
  } else {
    // Pressed on the title bar, clear of its buttons, and carried home in ten
    // steps.
    const int grabX = 120, grabY = 12;
    std::string drag = fmt::format("mousemove --sync {} {} mousedown 1", kFar.x + grabX, kFar.y + grabY);
    for (int i = 1; i <= 10; i++) {
      drag += fmt::format(" mousemove --sync {} {}", kFar.x + grabX + (kHome.x - kFar.x) * i / 10,
                          kFar.y + grabY + (kHome.y - kFar.y) * i / 10);
    }
    Sh(xdo() + drag + " mouseup 1 >/dev/null 2>&1");
  }
  const auto back = std::chrono::steady_clock::now();
  std::vector<std::pair<std::chrono::milliseconds, Plate>> seen;
  while (std::chrono::steady_clock::now() - back < 2s) {
    Plate p = ReadPlate(dpy_, kHome);
    seen.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back),
                      std::move(p));
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(testing::AreaOf(dpy_, term), kHome) << "the terminal did not come home";
  const std::vector<Area> covering = CoveringWindows(dpy_, term);
  const bool otherAbove = other && other->Id() != 0 && IsAbove(dpy_, other->Id(), term);
  const bool focused = HasFocus(dpy_, term);
  EXPECT_EQ(focused, c.back == Return::Drag);
  EXPECT_TRUE(run->Running()) << run->Err();
  run->Signal(SIGTERM);
  EXPECT_EQ(run->Wait(30s), 0) << run->Err();

  // The reference: a terminal started at home over the desktop as it is now, in
  // the same stacking and with the same focus.
  Window fresh = 0;
  auto ref = start(kHome, "err-fresh", &fresh);
  ASSERT_TRUE(ref->Running());
  if (otherAbove) other->Raise();
  focusOn(focused ? fresh : focus_->Id());
  const Plate reference = settled(kHome);
  ASSERT_EQ(CoveringWindows(dpy_, fresh), covering) << "the fresh terminal does not lie as the moved one did";
  ASSERT_EQ(HasFocus(dpy_, fresh), focused);

  std::vector<Area> hidden = covering;
  if (c.plateChanges) {
    hidden.insert(hidden.end(), coveringAtStart.begin(), coveringAtStart.end());
    const Difference d = Compare(initial, reference, hidden);
    ASSERT_GT(d.most, 3 * kTolerance) << "the change does not show in the plate: " << Describe(initial, reference, d);
  }
  // The first reading from which on every reading matches the fresh terminal's
  // plate.
  std::optional<std::chrono::milliseconds> matched;
  for (auto it = seen.rbegin(); it != seen.rend() && Compare(it->second, reference, covering).most <= kTolerance;
       ++it) {
    matched = it->first;
  }
  const Difference last = Compare(seen.back().second, reference, covering);
  EXPECT_TRUE(matched.has_value()) << fmt::format("{} s after the move back, ", seen.back().first.count() / 1000.0)
                                   << Describe(seen.back().second, reference, last);
  std::printf("%s: %s\n", nameOf(c).c_str(),
              matched ? fmt::format("the plate matched a fresh terminal's {} ms "
                                    "after the move back (at most {:.3f} apart at "
                                    "the end)",
                                    matched->count(), last.most)
                            .c_str()
                      : fmt::format("no match: {}", Describe(seen.back().second, reference, last)).c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, DesktopSequence,
    ::testing::Values(
        Case{Change::Closed, Return::WindowMove, false, true}, Case{Change::Closed, Return::Drag, false, true},
        Case{Change::Minimised, Return::WindowMove, false, true}, Case{Change::Minimised, Return::Drag, false, true},
        Case{Change::MovedAway, Return::WindowMove, false, true}, Case{Change::MovedAway, Return::Drag, false, true},
        // Mapped above the terminal, which the window manager's move leaves below it, the window would
        // not show in the plate, which would look as at the start: it is mapped in the layer below.
        Case{Change::Mapped, Return::WindowMove, false, true, true}, Case{Change::Mapped, Return::Drag, false, true},
        Case{Change::Raised, Return::WindowMove, false, true},
        // Raised far away, and below again once the drag raises the terminal: alone it would look as
        // before; raised over a third window, it now covers that window's part of the plate.
        Case{Change::Raised, Return::Drag, false, true, true}, Case{Change::Lowered, Return::WindowMove, false, true},
        Case{Change::Lowered, Return::Drag, false, true},
        // The window that goes away, under a compositing manager.
        Case{Change::Closed, Return::WindowMove, true, true}, Case{Change::Closed, Return::Drag, true, true},
        Case{Change::Minimised, Return::WindowMove, true, true}, Case{Change::Minimised, Return::Drag, true, true},
        Case{Change::MovedAway, Return::WindowMove, true, true}, Case{Change::MovedAway, Return::Drag, true, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return nameOf(info.param); });

enum class Arrival { WindowMove, Drag, Resize, Maximise };

struct FarCase {
  Arrival arrival;
  bool compositor;
};

std::string nameOf(const FarCase& c) {
  static const char* const arrivals[] = {"MovedThere", "DraggedThere", "ResizedOverIt", "Maximised"};
  return fmt::format("DrawnFarThen{}{}", arrivals[static_cast<int>(c.arrival)], c.compositor ? "UnderACompositor" : "");
}

void PrintTo(const FarCase& c, std::ostream* os) { *os << nameOf(c); }

class FarDrawing : public Desktop, public ::testing::WithParamInterface<FarCase> {};

// Where the window below draws: inside the far place and hundreds of pixels
// from home.
constexpr Area kBlock{900, 560, 260, 140};
// The terminal at home grown until it covers the block.
constexpr Area kGrown{kHome.x, kHome.y, 1160, 700};
constexpr unsigned long kYellow = 0xffff00, kBlack = 0x000000;
// The fault shows in some runs only (whether the frame loop looked at the
// window's damage before the terminal arrived): each row repeats its sequence.
constexpr int kRepeats = 6;

// A black window maximised below the focused terminal at home, its caret
// blinking. The window paints a yellow block far from the terminal (or, every
// other time, paints it black again); a second later the terminal comes over
// the block: moved there by the window manager, dragged there by its title bar,
// resized until it covers it, or maximised by a double click on its title. For
// 2 s from then the plate is read every 50 ms; it must end equal to the plate
// of a terminal freshly started (and maximised) there over the same desktop.
// Then the terminal goes home again and the next round begins.
TEST_P(FarDrawing, PlateShowsWhatWasDrawnWhileFar) {
  const FarCase& c = GetParam();
  std::unique_ptr<testing::Program> compositor;
  if (c.compositor) {
    if (::access(kCompositor.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << kCompositor;
    compositor = startCompositor();
    ASSERT_TRUE(compositor->Running());
  }
  // No other window: one that the grown or maximised plate reached would be
  // news of its own.
  focus_.reset();
  testing::Canvas canvas(dpy_, kBlack);
  std::this_thread::sleep_for(300ms);

  // The terminal's own title bar, clear of its buttons, at its place.
  auto title = [](const Area& a) { return std::pair{a.x + 120, a.y + 12}; };
  auto doubleClick = [&](const Area& a) {
    const auto [x, y] = title(a);
    // From a pixel beside: a synchronous move to where the pointer already is
    // waits for a motion that never comes.
    Sh(xdo() + fmt::format("mousemove {} {} mousemove --sync {} {} click --repeat 2 --delay 80 1 >/dev/null 2>&1",
                           x + 1, y, x, y));
  };
  // Brings the terminal from home over the block; its area there.
  auto arrive = [&](Window w) -> Area {
    switch (c.arrival) {
      case Arrival::WindowMove:
        Sh(xdo() + fmt::format("windowmove --sync {} {} {} >/dev/null 2>&1", w, kFar.x, kFar.y));
        return kFar;
      case Arrival::Drag: {
        const auto [x0, y0] = title(kHome);
        const auto [x1, y1] = title(kFar);
        std::string drag = fmt::format("mousemove --sync {} {} mousedown 1", x0, y0);
        for (int i = 1; i <= 10; i++) {
          drag += fmt::format(" mousemove --sync {} {}", x0 + (x1 - x0) * i / 10, y0 + (y1 - y0) * i / 10);
        }
        Sh(xdo() + drag + " >/dev/null 2>&1");
        // Released once the window has followed the pointer, as a hand does:
        // the terminal takes a release that comes with motion not yet handled
        // for the end of the drag.
        Eventually([&] { return testing::AreaOf(dpy_, w) == kFar; }, 5s);
        Sh(xdo() + "mouseup 1 >/dev/null 2>&1");
        return kFar;
      }
      case Arrival::Resize:
        Sh(xdo() + fmt::format("windowsize --sync {} {} {} >/dev/null 2>&1", w, kGrown.w, kGrown.h));
        return kGrown;
      case Arrival::Maximise:
        doubleClick(kHome);
        Eventually([&] { return testing::AreaOf(dpy_, w).w > kGrown.w; }, 5s);
        return testing::AreaOf(dpy_, w);
    }
    return {};
  };
  auto goHome = [&](Window w, const Area& at) {
    switch (c.arrival) {
      case Arrival::WindowMove:
      case Arrival::Drag:
        Sh(xdo() + fmt::format("windowmove --sync {} {} {} >/dev/null 2>&1", w, kHome.x, kHome.y));
        break;
      case Arrival::Resize:
        Sh(xdo() + fmt::format("windowsize --sync {} {} {} >/dev/null 2>&1", w, kHome.w, kHome.h));
        break;
      case Arrival::Maximise:
        doubleClick(at);
        break;
    }
    Eventually([&] { return testing::AreaOf(dpy_, w) == kHome; }, 5s);
  };

  // The references: a terminal started over the desktop with the block
  // yellow, and one with it black, each brought there as a fresh terminal
  // (only the maximised one comes from home).
  std::map<unsigned long, Plate> reference;
  Area there{};
  for (const unsigned long colour : {kYellow, kBlack}) {
    canvas.Paint(kBlock, colour);
    const Area from = c.arrival == Arrival::Resize ? kGrown : c.arrival == Arrival::Maximise ? kHome : kFar;
    Window fresh = 0;
    auto ref = start(from, fmt::format("err-fresh-{:06x}", colour), &fresh);
    ASSERT_TRUE(ref->Running());
    focusOn(fresh);
    there = from;
    if (c.arrival == Arrival::Maximise) there = arrive(fresh);
    ASSERT_TRUE(testing::Overlaps(there, kBlock) && !testing::Overlaps(kHome, kBlock));
    ASSERT_EQ(testing::AreaOf(dpy_, fresh), there);
    reference[colour] = settled(there);
    ASSERT_TRUE(HasFocus(dpy_, fresh));
    ref->Signal(SIGTERM);
    EXPECT_EQ(ref->Wait(30s), 0) << ref->Err();
  }
  {
    const Difference d = Compare(reference[kYellow], reference[kBlack], {});
    ASSERT_GT(d.most, 3 * kTolerance) << "the block does not show in the plate: "
                                      << Describe(reference[kYellow], reference[kBlack], d);
  }

  Window term = 0;
  auto run = start(kHome, "err", &term);
  ASSERT_TRUE(run->Running());
  focusOn(term);
  std::this_thread::sleep_for(1s);
  int stale = 0;
  std::string log;
  for (int round = 0; round < kRepeats; round++) {
    const unsigned long colour = round % 2 == 0 ? kYellow : kBlack;
    ASSERT_EQ(testing::AreaOf(dpy_, term), kHome) << "round " << round << ": the terminal is not home";
    canvas.Paint(kBlock, colour);
    // Long enough for the caret to blink and the frame loop to look at the
    // desktop at least once while the terminal is far.
    std::this_thread::sleep_for(1s);
    const Area at = arrive(term);
    ASSERT_EQ(testing::AreaOf(dpy_, term), there) << "round " << round << ": the terminal did not arrive";
    const auto arrived = std::chrono::steady_clock::now();
    std::vector<std::pair<std::chrono::milliseconds, Plate>> seen;
    while (std::chrono::steady_clock::now() - arrived < 2s) {
      Plate p = ReadPlate(dpy_, at);
      seen.emplace_back(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - arrived),
          std::move(p));
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(HasFocus(dpy_, term)) << "round " << round;
    std::optional<std::chrono::milliseconds> matched;
    for (auto it = seen.rbegin(); it != seen.rend() && Compare(it->second, reference[colour], {}).most <= kTolerance;
         ++it) {
      matched = it->first;
    }
    const Difference last = Compare(seen.back().second, reference[colour], {});
    EXPECT_TRUE(matched.has_value()) << fmt::format("round {} (block #{:06x}), {} s after the arrival, ", round,
                                                    colour, seen.back().first.count() / 1000.0)
                                     << Describe(seen.back().second, reference[colour], last);
    if (!matched) stale++;
    log += matched ? fmt::format(" {}ms", matched->count()) : std::string(" stale");
    goHome(term, at);
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_TRUE(run->Running()) << run->Err();
  RecordProperty("stale", stale);
  std::printf("%s: %d of %d rounds stale (matched after:%s)\n", nameOf(c).c_str(), stale, kRepeats, log.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Rounds, FarDrawing,
    ::testing::Values(FarCase{Arrival::WindowMove, false}, FarCase{Arrival::Drag, false},
                      FarCase{Arrival::Resize, false}, FarCase{Arrival::Maximise, false},
                      FarCase{Arrival::WindowMove, true}, FarCase{Arrival::Drag, true},
                      FarCase{Arrival::Maximise, true}),
    [](const ::testing::TestParamInfo<FarCase>& info) { return nameOf(info.param); });

}  // namespace
}  // namespace lumelterm
