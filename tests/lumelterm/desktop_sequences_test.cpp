// The built program on a desktop that changes while the terminal is away, under
// a private Xvfb with openbox and a root with a picture (the usual desktop: the
// backdrop then reads the picture and the windows below, and no helper window).
// Another window is closed, minimised, moved away, mapped, raised or lowered
// while the terminal is far from it; the terminal comes back, moved by the
// window manager or dragged by its title bar; its plate then shows what a
// terminal freshly started at the same place over the same desktop shows. The
// same holds when a large window below draws far from the terminal and the
// terminal then comes there: moved, dragged, resized or maximised. And a
// window that was below the terminal, raised far from it and then moved over
// it, costs the terminal no frames while it draws, as it costs none to a
// terminal started under it; nor does another terminal above it, blinking its
// caret; nor do small clocks ticking all around it, far from it, over a root
// with a picture or without one. Dragged over a root without a picture, it
// reads the background only where it never read it before.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/image/testing/encode.h"
#include "tests/lumelterm/program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_fixture.h"

// Last: Xlib's macros clash with the headers above.
#include "tests/lumelterm/x11_desktop.h"

namespace lumelterm {
namespace {

using namespace std::chrono_literals;
using testing::Area;
using testing::ColourWindow;
using testing::Eventually;
using testing::Sh;
using Colour = std::array<double, 3>;

const std::string kBinary = LUMELTERM_BINARY;
constexpr auto kFirstFrame = 60s;
const std::string kCompositor = "/usr/bin/xcompmgr";
constexpr int kScreenW = 1280, kScreenH = 800;
// The terminal at home and far away. The blur reaches about 25 px beyond the
// window: every window the tests place is hundreds of pixels from the far
// place.
constexpr Area kHome{60, 60, 480, 300};
constexpr Area kFar{760, 460, 480, 300};
// The other window: at home it covers the terminal's lower right part; where it
// is moved away to.
constexpr Area kOther{300, 180, 320, 260};
constexpr int kAwayX = 900, kAwayY = 60;
// The third window, magenta, over the other window's left half.
constexpr Area kThird{220, 230, 220, 200};
// A small window far from everything that holds the keyboard focus when the
// terminal must not.
constexpr Area kFocus{1200, 20, 40, 40};
// The plate is compared in squares of this side, inside the plate clear of its
// edges, the title bar and the first rows of text (the shell prints nothing
// there: its prompt is empty).
constexpr int kCell = 24, kInset = 24, kTextTop = 64;
// Two terminals at one place over one desktop agree to within a level or two of
// 255; the frosted other window differs from the frosted wallpaper by about
// 0.08 in red and green.
constexpr double kTolerance = 0.02;

// A wallpaper with structure at every scale the plate keeps: a gradient from
// left to right under diagonal stripes 40 px wide, in blues and greens (the
// other window is yellow).
std::string writeWallpaper(const lumelui::testing::TempDir& dir) {
  std::vector<std::uint8_t> rgba(static_cast<size_t>(kScreenW) * kScreenH * 4);
  for (int y = 0; y < kScreenH; y++) {
    for (int x = 0; x < kScreenW; x++) {
      std::uint8_t* p = &rgba[(static_cast<size_t>(y) * kScreenW + x) * 4];
      const int g = x * 160 / kScreenW;
      const bool band = ((x + y) / 40) % 2 != 0;
      p[0] = static_cast<std::uint8_t>(band ? 20 : 40 + g / 4);
      p[1] = static_cast<std::uint8_t>(band ? 40 + g / 2 : 120 - g / 2);
      p[2] = static_cast<std::uint8_t>(band ? 110 : 200 - g / 2);
      p[3] = 255;
    }
  }
  const auto png = lumelui::image::testing::EncodePNG(kScreenW, kScreenH, rgba);
  return dir.Write("wallpaper.png", std::string(png.begin(), png.end()));
}

// The plate of the terminal at an area, cut into squares, and their mean
// colours.
struct Plate {
  std::vector<Area> cells;
  std::vector<Colour> colours;
};

std::vector<Area> cellsOf(const Area& t) {
  std::vector<Area> out;
  for (int y = t.y + kTextTop; y + kCell <= t.y + t.h - kInset; y += kCell) {
    for (int x = t.x + kInset; x + kCell <= t.x + t.w - kInset; x += kCell) out.push_back({x, y, kCell, kCell});
  }
  return out;
}

Plate readPlate(Display* dpy, const Area& t) {
  Plate p{cellsOf(t), {}};
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), t.x, t.y, t.w, t.h, AllPlanes, ZPixmap);
  for (const Area& c : p.cells) {
    double sum[3] = {0, 0, 0};
    for (int y = c.y; img != nullptr && y < c.y + c.h; y++) {
      for (int x = c.x; x < c.x + c.w; x++) {
        const unsigned long px = XGetPixel(img, x - t.x, y - t.y);
        sum[0] += (px >> 16) & 0xff;
        sum[1] += (px >> 8) & 0xff;
        sum[2] += px & 0xff;
      }
    }
    const double n = 255.0 * c.w * c.h;
    p.colours.push_back(img == nullptr ? Colour{-1, -1, -1} : Colour{sum[0] / n, sum[1] / n, sum[2] / n});
  }
  if (img != nullptr) XDestroyImage(img);
  return p;
}

// Where two readings of one plate differ most, over the squares that no window
// in hidden covers (a window above the terminal, grown by a pixel for its
// border).
struct Difference {
  double most = 0;  // the largest difference of one channel's mean
  size_t cell = 0;
  int compared = 0;
};

Difference compare(const Plate& a, const Plate& b, const std::vector<Area>& hidden) {
  Difference d;
  for (size_t i = 0; i < a.cells.size() && i < b.cells.size(); i++) {
    const bool covered = std::any_of(hidden.begin(), hidden.end(), [&](const Area& h) {
      return testing::Overlaps(a.cells[i], Area{h.x - 1, h.y - 1, h.w + 2, h.h + 2});
    });
    if (covered) continue;
    d.compared++;
    for (int ch = 0; ch < 3; ch++) {
      const double diff = std::abs(a.colours[i][ch] - b.colours[i][ch]);
      if (diff > d.most) {
        d.most = diff;
        d.cell = i;
      }
    }
  }
  return d;
}

std::string describe(const Plate& seen, const Plate& reference, const Difference& d) {
  if (d.cell >= seen.cells.size()) return "no square compared";
  const Area& c = seen.cells[d.cell];
  const Colour& s = seen.colours[d.cell];
  const Colour& r = reference.colours[d.cell];
  return fmt::format(
      "the square at {},{} is rgb {:.3f} {:.3f} {:.3f}, in a fresh terminal "
      "{:.3f} {:.3f} {:.3f} ({} squares compared)",
      c.x, c.y, s[0], s[1], s[2], r[0], r[1], r[2], d.compared);
}

// The areas of the windows shown above the terminal that cover part of it.
std::vector<Area> coveringWindows(Display* dpy, Window term) {
  const Area t = testing::AreaOf(dpy, term);
  std::vector<Area> out;
  for (const Area& a : testing::ShownAbove(dpy, term)) {
    if (testing::Overlaps(a, t)) out.push_back(a);
  }
  return out;
}

// Whether window a lies above window b (their frames, in the root's stacking).
bool isAbove(Display* dpy, Window a, Window b) {
  const Window ta = testing::TopOf(dpy, a), tb = testing::TopOf(dpy, b);
  Window r = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (ta == 0 || tb == 0 || XQueryTree(dpy, DefaultRootWindow(dpy), &r, &parent, &children, &n) == 0) return false;
  const auto pa = std::find(children, children + n, ta), pb = std::find(children, children + n, tb);
  const bool above = pa != children + n && pb != children + n && pa > pb;
  XFree(children);
  return above;
}

bool hasFocus(Display* dpy, Window w) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  return focus > PointerRoot && testing::TopOf(dpy, focus) == testing::TopOf(dpy, w);
}

// The fixture: a fresh Xvfb with openbox and the wallpaper on its root, and a
// way to start the terminal at a place.
class Desktop : public lumelui::testing::XvfbTest {
 protected:
  void SetUp() override {
    StartXvfb(true);
    if (IsSkipped()) return;
    dpy_ = OpenClient();
    ASSERT_NE(dpy_, nullptr);
    const std::string wallpaper = writeWallpaper(dir_);
    ASSERT_EQ(Sh(fmt::format("DISPLAY={} hsetroot -fill '{}' >/dev/null 2>&1; echo $?", DisplayName(), wallpaper)),
              "0\n");
    focus_ = std::make_unique<ColourWindow>(dpy_, kFocus.x, kFocus.y, kFocus.w, kFocus.h, 0x000000);
  }

  // Starts the terminal at the place with a shell that prints nothing, and
  // waits for its window and its first statistics line.
  std::unique_ptr<testing::Program> start(const Area& at, const std::string& name, Window* id) {
    auto p = std::make_unique<testing::Program>(
        kBinary,
        std::vector<std::string>{"-shell", "/bin/sh", "-font", "DejaVu Sans Mono", "-render-stats", "-duration", "90s",
                                 "-x", std::to_string(at.x), "-y", std::to_string(at.y), "-width", std::to_string(at.w),
                                 "-height", std::to_string(at.h)},
        std::map<std::string, std::string>{
            {"DISPLAY", DisplayName()}, {"XDG_CONFIG_HOME", dir_.File("config")}, {"HOME", dir_.Path()}, {"PS1", ""}},
        dir_.File(name));
    *id = 0;
    EXPECT_TRUE(Eventually(
        [&] {
          const std::string found = Sh(xdo() + fmt::format("search --all --onlyvisible --pid {} --name ' - LumelUI Term$' "
                                                           "2>/dev/null | head -n1",
                                                           p->Pid()));
          if (!found.empty()) *id = std::stoul(found);
          return *id != 0 || !p->Running();
        },
        kFirstFrame));
    EXPECT_TRUE(p->Running()) << p->Err();
    // A frame drawn, not only built: the window's title comes with the first
    // frame's build, and a slow start (a sanitized build, a loaded machine)
    // can leave the window undrawn for a while after it, showing what lay
    // beneath it.
    EXPECT_TRUE(Eventually(
        [&] {
          const std::vector<int> fps = testing::FramesPerSecond(p->Err());
          return std::accumulate(fps.begin(), fps.end(), 0) >= 1 || !p->Running();
        },
        kFirstFrame))
        << p->Err();
    return p;
  }

  void focusOn(Window w) {
    XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }

  // The plate once two readings 300 ms apart agree; the last reading when none
  // do within 10 s.
  Plate settled(const Area& at) {
    Plate last = readPlate(dpy_, at);
    Eventually(
        [&] {
          std::this_thread::sleep_for(300ms);
          Plate now = readPlate(dpy_, at);
          const bool same = compare(now, last, {}).most <= kTolerance / 4;
          last = std::move(now);
          return same;
        },
        10s);
    return last;
  }

  // Starts xcompmgr and waits until it owns the screen's compositing manager selection.
  std::unique_ptr<testing::Program> startCompositor() {
    auto p = std::make_unique<testing::Program>(kCompositor, std::vector<std::string>{},
                                                std::map<std::string, std::string>{{"DISPLAY", DisplayName()}},
                                                dir_.File("err-xcompmgr"));
    const Atom selection = XInternAtom(dpy_, fmt::format("_NET_WM_CM_S{}", DefaultScreen(dpy_)).c_str(), False);
    EXPECT_TRUE(Eventually([&] { return XGetSelectionOwner(dpy_, selection) != None || !p->Running(); }, 20s));
    EXPECT_TRUE(p->Running()) << p->Err();
    return p;
  }

  std::string xdo() const { return fmt::format("DISPLAY={} xdotool ", DisplayName()); }

  Display* dpy_ = nullptr;  // the test's own connection
  lumelui::testing::TempDir dir_{"lumelterm-desktop"};
  std::unique_ptr<ColourWindow> focus_;
};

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
  const std::vector<Area> coveringAtStart = coveringWindows(dpy_, term);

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
    Plate p = readPlate(dpy_, kHome);
    seen.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back),
                      std::move(p));
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(testing::AreaOf(dpy_, term), kHome) << "the terminal did not come home";
  const std::vector<Area> covering = coveringWindows(dpy_, term);
  const bool otherAbove = other && other->Id() != 0 && isAbove(dpy_, other->Id(), term);
  const bool focused = hasFocus(dpy_, term);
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
  ASSERT_EQ(coveringWindows(dpy_, fresh), covering) << "the fresh terminal does not lie as the moved one did";
  ASSERT_EQ(hasFocus(dpy_, fresh), focused);

  std::vector<Area> hidden = covering;
  if (c.plateChanges) {
    hidden.insert(hidden.end(), coveringAtStart.begin(), coveringAtStart.end());
    const Difference d = compare(initial, reference, hidden);
    ASSERT_GT(d.most, 3 * kTolerance) << "the change does not show in the plate: " << describe(initial, reference, d);
  }
  // The first reading from which on every reading matches the fresh terminal's
  // plate.
  std::optional<std::chrono::milliseconds> matched;
  for (auto it = seen.rbegin(); it != seen.rend() && compare(it->second, reference, covering).most <= kTolerance;
       ++it) {
    matched = it->first;
  }
  const Difference last = compare(seen.back().second, reference, covering);
  EXPECT_TRUE(matched.has_value()) << fmt::format("{} s after the move back, ", seen.back().first.count() / 1000.0)
                                   << describe(seen.back().second, reference, last);
  std::printf("%s: %s\n", nameOf(c).c_str(),
              matched ? fmt::format("the plate matched a fresh terminal's {} ms "
                                    "after the move back (at most {:.3f} apart at "
                                    "the end)",
                                    matched->count(), last.most)
                            .c_str()
                      : fmt::format("no match: {}", describe(seen.back().second, reference, last)).c_str());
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
    ASSERT_TRUE(hasFocus(dpy_, fresh));
    ref->Signal(SIGTERM);
    EXPECT_EQ(ref->Wait(30s), 0) << ref->Err();
  }
  {
    const Difference d = compare(reference[kYellow], reference[kBlack], {});
    ASSERT_GT(d.most, 3 * kTolerance) << "the block does not show in the plate: "
                                      << describe(reference[kYellow], reference[kBlack], d);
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
      Plate p = readPlate(dpy_, at);
      seen.emplace_back(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - arrived),
          std::move(p));
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(hasFocus(dpy_, term)) << "round " << round;
    std::optional<std::chrono::milliseconds> matched;
    for (auto it = seen.rbegin(); it != seen.rend() && compare(it->second, reference[colour], {}).most <= kTolerance;
         ++it) {
      matched = it->first;
    }
    const Difference last = compare(seen.back().second, reference[colour], {});
    EXPECT_TRUE(matched.has_value()) << fmt::format("round {} (block #{:06x}), {} s after the arrival, ", round,
                                                    colour, seen.back().first.count() / 1000.0)
                                     << describe(seen.back().second, reference[colour], last);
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
  ASSERT_TRUE(isAbove(dpy_, upperId, lowerId));
  ASSERT_EQ(coveringWindows(dpy_, lowerId).size(), 1u) << "the terminals do not overlap";
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(hasFocus(dpy_, upperId));

  const size_t fromLower = testing::FramesPerSecond(lower->Err()).size();
  const size_t fromUpper = testing::FramesPerSecond(upper->Err()).size();
  const double lower0 = testing::CpuSeconds(lower->Pid()), upper0 = testing::CpuSeconds(upper->Pid());
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<int> lowerFps, upperFps;
  ASSERT_TRUE(Eventually(
      [&] {
        lowerFps = testing::FramesPerSecond(lower->Err());
        upperFps = testing::FramesPerSecond(upper->Err());
        return lowerFps.size() >= fromLower + 10 && upperFps.size() >= fromUpper + 10;
      },
      30s))
      << lower->Err() << upper->Err();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double lowerCpu = testing::CpuSeconds(lower->Pid()) - lower0, upperCpu = testing::CpuSeconds(upper->Pid()) - upper0;
  const int lowerFrames = std::accumulate(lowerFps.begin() + fromLower, lowerFps.begin() + fromLower + 10, 0);
  const int upperFrames = std::accumulate(upperFps.begin() + fromUpper, upperFps.begin() + fromUpper + 10, 0);
  EXPECT_EQ(lowerFrames, 0) << lower->Err();
  EXPECT_LE(upperFrames, 2 * 10 + 1) << upper->Err();
  EXPECT_TRUE(hasFocus(dpy_, upperId));
  RecordProperty("lower_frames", lowerFrames);
  RecordProperty("upper_frames", upperFrames);
  std::printf("overlapping terminals over %.1f s: the lower one %d frames at %.2f %% of a core, the upper one %d "
              "frames at %.2f %%\n",
              wall, lowerFrames, 100 * lowerCpu / wall, upperFrames, 100 * upperCpu / wall);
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
  ASSERT_TRUE(Eventually([&] { return !coveringWindows(dpy_, term).empty(); }, 5s))
      << "the busy window is not over the terminal";
  ASSERT_FALSE(hasFocus(dpy_, term));
  std::this_thread::sleep_for(1s);

  // Its own connection: the busy window repaints from another thread.
  Display* other = XOpenDisplay(DisplayName().c_str());
  ASSERT_NE(other, nullptr);
  const size_t from = testing::FramesPerSecond(run->Err()).size();
  const double cpu0 = testing::CpuSeconds(run->Pid());
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 80; i++) {
    XSetWindowBackground(other, busy->Id(), (i % 2) ? 0xffff00 : 0x808000);
    XClearWindow(other, busy->Id());
    XSync(other, False);
    std::this_thread::sleep_until(t0 + (i + 1) * 100ms);
  }
  const double cpu = testing::CpuSeconds(run->Pid()) - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  XCloseDisplay(other);
  std::vector<int> fps;
  ASSERT_TRUE(Eventually(
      [&] {
        fps = testing::FramesPerSecond(run->Err());
        return fps.size() >= from + 8;
      },
      10s))
      << run->Err();
  int frames = 0;
  for (size_t i = from; i < from + 8; i++) frames += fps[i];
  EXPECT_LE(frames, 2) << run->Err();
  RecordProperty("frames", frames);
  RecordProperty("cpu_percent", fmt::format("{:.2f}", 100 * cpu / wall));
  std::printf("%s: %d frames, %.2f %% of a core over %.1f s\n", c.name.c_str(), frames, 100 * cpu / wall, wall);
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
// them that joined two across the plate took their next drawing for news (25
// frames in 20 s at 6.3 % of a core with twelve clocks, 21 at 5.3 % with
// nine).
TEST_P(FarClocks, CostTheTerminalNoFrames) {
  const ClocksCase& c = GetParam();
  ASSERT_LE(c.clocks, kClockPlaces.size());
  if (!c.rootPicture) {
    const Window root = DefaultRootWindow(dpy_);
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
      XDeleteProperty(dpy_, root, XInternAtom(dpy_, name, False));
    }
    XSync(dpy_, False);
  }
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
    ASSERT_TRUE(isAbove(dpy_, term, clock->Id())) << "a clock lies above the terminal";
  }
  std::this_thread::sleep_for(2s);
  ASSERT_FALSE(hasFocus(dpy_, term));

  // Their own connection: the clocks tick from another thread, clock i at i/n
  // of each second.
  Display* other = XOpenDisplay(DisplayName().c_str());
  ASSERT_NE(other, nullptr);
  const size_t from = testing::FramesPerSecond(run->Err()).size();
  const double cpu0 = testing::CpuSeconds(run->Pid());
  const auto t0 = std::chrono::steady_clock::now();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kClockWatch).count();
  for (long s = 0; s < seconds; s++) {
    for (size_t i = 0; i < clocks.size(); i++) {
      std::this_thread::sleep_until(t0 + std::chrono::seconds(s) + std::chrono::milliseconds(1000 * i / clocks.size()));
      XSetWindowBackground(other, clocks[i]->Id(), (s % 2) != 0 ? 0xffffff : 0x202020);
      XClearWindow(other, clocks[i]->Id());
      XSync(other, False);
    }
  }
  std::this_thread::sleep_until(t0 + kClockWatch);
  const double cpu = testing::CpuSeconds(run->Pid()) - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  XCloseDisplay(other);
  std::vector<int> fps;
  ASSERT_TRUE(Eventually(
      [&] {
        fps = testing::FramesPerSecond(run->Err());
        return fps.size() >= from + static_cast<size_t>(seconds);
      },
      10s))
      << run->Err();
  const int frames = std::accumulate(fps.begin() + static_cast<long>(from),
                                     fps.begin() + static_cast<long>(from) + seconds, 0);
  EXPECT_EQ(frames, 0) << run->Err();
  EXPECT_LE(cpu / wall, 0.02) << fmt::format("{:.2f} % of a core", 100 * cpu / wall);
  EXPECT_FALSE(hasFocus(dpy_, term));
  RecordProperty("frames", frames);
  RecordProperty("cpu_percent", fmt::format("{:.2f}", 100 * cpu / wall));
  std::printf("%s: %d frames, %.2f %% of a core over %.1f s\n", c.name.c_str(), frames, 100 * cpu / wall, wall);
  EXPECT_TRUE(run->Running()) << run->Err();
}

INSTANTIATE_TEST_SUITE_P(Desktops, FarClocks,
                         ::testing::Values(ClocksCase{"TwelveOverARootPicture", 12, true},
                                           ClocksCase{"NineOverARootWithoutAPicture", 9, false}),
                         [](const ::testing::TestParamInfo<ClocksCase>& info) { return info.param.name; });

// Over a root without a picture the backdrop reads the root's background
// through a helper window of its own, only where the plate reads. The
// unfocused terminal is dragged by its title bar 520 px to the right in steps
// of 8 px every 75 ms, then back the same way, over a still desktop: on the way
// out every step brings new ground, at most one read each; on the way back all
// of it was read on the way out, so nothing is read again, but for a strip or
// two where the root repainted what the window uncovered on the way out, if
// that repaint came in late enough to pass for a change of the background (0
// or 1 read of 2 tiles back in 6 runs). The reads are counted from outside
// (BackgroundReads, x11_desktop.h). Before, every step read the whole region
// again, both ways: 65 reads out and 65 back, 520 tiles of 599 x 359 px.
TEST_F(Desktop, DragOverARootWithoutAPictureReadsOnlyNewGround) {
  const Window root = DefaultRootWindow(dpy_);
  for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) XDeleteProperty(dpy_, root, XInternAtom(dpy_, name, False));
  XSync(dpy_, False);
  constexpr Area kStart{40, 40, 600, 360};
  constexpr int kStep = 8, kSteps = 65;
  constexpr auto kStepEvery = 75ms;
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
  EXPECT_LE(out.reads, kSteps) << "more reads than steps onto new ground";
  EXPECT_LE(back.reads, 3) << "reads of ground read on the way out (" << back.tiles << " tiles)";
  RecordProperty("reads_out", out.reads);
  RecordProperty("reads_back", back.reads);
  std::printf("drag over a root without a picture: %d reads (%d tiles, %.1f Mpx) out, %d reads (%d tiles) back\n",
              out.reads, out.tiles, static_cast<double>(out.pixels) / 1e6, back.reads, back.tiles);
  EXPECT_TRUE(run->Running()) << run->Err();
}

}  // namespace
}  // namespace lumelterm
