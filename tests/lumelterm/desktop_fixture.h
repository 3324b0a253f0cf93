// The fixture of the end-to-end tests of the plate over an X11 desktop: a private Xvfb with openbox
// and a striped wallpaper on its root, a small window that holds the focus when the terminal must
// not, the terminal started at a place, and its plate read back in squares and compared with
// another reading of it (a fresh terminal's at the same place, or its own a moment later).
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/image/testing/encode.h"
#include "tests/lumelterm/e2e.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_fixture.h"

// Last: Xlib's macros clash with the headers above.
#include "tests/lumelterm/x11_desktop.h"

namespace lumelterm::testing {

using Colour = std::array<double, 3>;

inline const std::string kCompositor = "/usr/bin/xcompmgr";
constexpr int kScreenW = 1280, kScreenH = 800;
// The terminal at home and far away. The blur reaches about 25 px beyond the
// window: every window the tests place is hundreds of pixels from the far
// place.
constexpr Area kHome{60, 60, 480, 300};
constexpr Area kFar{760, 460, 480, 300};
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
inline std::string WriteWallpaper(const ::lumelui::testing::TempDir& dir) {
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
  const auto png = ::lumelui::image::testing::EncodePNG(kScreenW, kScreenH, rgba);
  return dir.Write("wallpaper.png", std::string(png.begin(), png.end()));
}

// The plate of the terminal at an area, cut into squares, and their mean
// colours.
struct Plate {
  std::vector<Area> cells;
  std::vector<Colour> colours;
};

inline std::vector<Area> CellsOf(const Area& t) {
  std::vector<Area> out;
  for (int y = t.y + kTextTop; y + kCell <= t.y + t.h - kInset; y += kCell) {
    for (int x = t.x + kInset; x + kCell <= t.x + t.w - kInset; x += kCell) out.push_back({x, y, kCell, kCell});
  }
  return out;
}

inline Plate ReadPlate(Display* dpy, const Area& t) {
  Plate p{CellsOf(t), {}};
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

inline Difference Compare(const Plate& a, const Plate& b, const std::vector<Area>& hidden) {
  Difference d;
  for (size_t i = 0; i < a.cells.size() && i < b.cells.size(); i++) {
    const bool covered = std::any_of(hidden.begin(), hidden.end(), [&](const Area& h) {
      return Overlaps(a.cells[i], Area{h.x - 1, h.y - 1, h.w + 2, h.h + 2});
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

inline std::string Describe(const Plate& seen, const Plate& reference, const Difference& d) {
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
inline std::vector<Area> CoveringWindows(Display* dpy, Window term) {
  const Area t = AreaOf(dpy, term);
  std::vector<Area> out;
  for (const Area& a : ShownAbove(dpy, term)) {
    if (Overlaps(a, t)) out.push_back(a);
  }
  return out;
}

// Whether window a lies above window b (their frames, in the root's stacking).
inline bool IsAbove(Display* dpy, Window a, Window b) {
  const Window ta = TopOf(dpy, a), tb = TopOf(dpy, b);
  Window r = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (ta == 0 || tb == 0 || XQueryTree(dpy, DefaultRootWindow(dpy), &r, &parent, &children, &n) == 0) return false;
  const auto pa = std::find(children, children + n, ta), pb = std::find(children, children + n, tb);
  const bool above = pa != children + n && pb != children + n && pa > pb;
  XFree(children);
  return above;
}

inline bool HasFocus(Display* dpy, Window w) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  return focus > PointerRoot && TopOf(dpy, focus) == TopOf(dpy, w);
}

// A fresh Xvfb with openbox, and the test's own connection to it.
class OpenboxTest : public ::lumelui::testing::XvfbTest {
 protected:
  void SetUp() override {
    StartXvfb(true);
    if (IsSkipped()) return;
    dpy_ = OpenClient();
    ASSERT_NE(dpy_, nullptr);
  }

  Display* dpy_ = nullptr;  // the test's own connection
};

// The fixture: a fresh Xvfb with openbox and the wallpaper on its root, and a
// way to start the terminal at a place.
class Desktop : public OpenboxTest {
 protected:
  void SetUp() override {
    OpenboxTest::SetUp();
    if (dpy_ == nullptr) return;  // skipped, or failed without a connection
    const std::string wallpaper = WriteWallpaper(dir_);
    ASSERT_EQ(Sh(fmt::format("DISPLAY={} hsetroot -fill '{}' >/dev/null 2>&1; echo $?", DisplayName(), wallpaper)),
              "0\n");
    focus_ = std::make_unique<ColourWindow>(dpy_, kFocus.x, kFocus.y, kFocus.w, kFocus.h, 0x000000);
  }

  // Starts the terminal at the place with a shell that prints nothing, and
  // waits for its window and its first statistics line.
  std::unique_ptr<Program> start(const Area& at, const std::string& name, Window* id) {
    auto p = std::make_unique<Program>(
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
          const std::vector<int> fps = FramesPerSecond(p->Err());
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
    Plate last = ReadPlate(dpy_, at);
    Eventually(
        [&] {
          std::this_thread::sleep_for(300ms);
          Plate now = ReadPlate(dpy_, at);
          const bool same = Compare(now, last, {}).most <= kTolerance / 4;
          last = std::move(now);
          return same;
        },
        10s);
    return last;
  }

  // Starts xcompmgr and waits until it owns the screen's compositing manager selection.
  std::unique_ptr<Program> startCompositor() {
    auto p = std::make_unique<Program>(kCompositor, std::vector<std::string>{},
                                                std::map<std::string, std::string>{{"DISPLAY", DisplayName()}},
                                                dir_.File("err-xcompmgr"));
    const Atom selection = XInternAtom(dpy_, fmt::format("_NET_WM_CM_S{}", DefaultScreen(dpy_)).c_str(), False);
    EXPECT_TRUE(Eventually([&] { return XGetSelectionOwner(dpy_, selection) != None || !p->Running(); }, 20s));
    EXPECT_TRUE(p->Running()) << p->Err();
    return p;
  }

  std::string xdo() const { return fmt::format("DISPLAY={} xdotool ", DisplayName()); }

  // Removes the root's picture properties, as on a desktop that no wallpaper setter ran on: the
  // backdrop then reads the root's own background through a window of its own.
  void dropRootPicture() {
    const Window root = DefaultRootWindow(dpy_);
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) XDeleteProperty(dpy_, root, XInternAtom(dpy_, name, False));
    XSync(dpy_, False);
  }

  ::lumelui::testing::TempDir dir_{"lumelterm-desktop"};
  std::unique_ptr<ColourWindow> focus_;
};

}  // namespace lumelterm::testing
