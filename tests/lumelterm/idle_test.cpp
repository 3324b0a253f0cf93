// The built program over a desktop that keeps still or changes, under a private Xvfb with openbox
// and real windows: the plate follows a window below that changes and a raise of the terminal,
// nothing of a closed window stays in it on a root without a background picture, and an idle
// terminal draws no frame while unfocused (also while a window below repaints far from it) and
// only the caret's two a second while focused (counted by -render-stats). Under sway,
// a wallpaper that cannot be decoded is read once.

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/lumelterm/cost.h"
#include "tests/lumelterm/e2e.h"
#include "tests/support/displays.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_fixture.h"

// Last: they hold Xlib's headers, whose macros clash with the headers above.
#include "tests/lumelterm/desktop_fixture.h"
#include "tests/lumelterm/repaint_cost.h"

namespace lumelterm {
namespace {

using testing::Area;
using testing::AreaOf;
using testing::ColourWindow;
using testing::FramesPerSecond;
using testing::MeanColour;
using testing::MeanGrey;

// Where the terminal is asked to open, and its size.
constexpr int kTermX = 100, kTermY = 100, kTermW = 820, kTermH = 520;

class Idle : public testing::OpenboxTest {
 protected:
  void TearDown() override { focus_.reset(); }

  // Starts the terminal at its place with a plain shell and statistics, and waits for its window.
  std::unique_ptr<testing::Program> start(const std::string& name, const std::string& duration) {
    auto p = std::make_unique<testing::Program>(
        kBinary,
        std::vector<std::string>{"-shell", "/bin/sh", "-font", "DejaVu Sans Mono", "-render-stats", "-duration",
                                 duration, "-x", std::to_string(kTermX), "-y", std::to_string(kTermY), "-width",
                                 std::to_string(kTermW), "-height", std::to_string(kTermH)},
        std::map<std::string, std::string>{{"DISPLAY", DisplayName()},
                                           {"XDG_CONFIG_HOME", dir_.File("config")},
                                           {"HOME", dir_.Path()},
                                           {"PS1", "$ "}},
        dir_.File(name));
    const std::string xdo = fmt::format("DISPLAY={} xdotool ", DisplayName());
    EXPECT_TRUE(Eventually(
        [&] {
          const std::string id = Sh(xdo + "search --name ' - LumelUI Term$' 2>/dev/null | head -n1");
          if (!id.empty()) term_ = std::stoul(id);
          return !id.empty() || !p->Running();
        },
        kFirstFrame));
    EXPECT_TRUE(p->Running()) << p->Err();
    // The first frames, and the statistics line of the first second.
    EXPECT_TRUE(Eventually([&] { return FramesPerSecond(p->Err()).size() >= 2 || !p->Running(); }, kFirstFrame))
        << p->Err();
    return p;
  }

  // Another window takes the keyboard focus (the caret stops blinking); kept until the test ends.
  void unfocus() {
    focus_ = std::make_unique<ColourWindow>(dpy_, 1000, 700, 40, 40, 0x000000);
    std::this_thread::sleep_for(300ms);
    XSetInputFocus(dpy_, focus_->Id(), RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }

  lumelui::testing::TempDir dir_{"lumelterm-idle"};
  Window term_ = 0;
  std::unique_ptr<ColourWindow> focus_;
};

// A window below the terminal changes colour: the plate over it follows within 300 ms (the best of
// three changes, so that a moment of load on the machine does not decide).
TEST_F(Idle, PlateFollowsAWindowBelow) {
  ASSERT_TRUE(testing::SolidRoot(DisplayName(), "#204080"));
  ColourWindow below(dpy_, 300, 250, 400, 300, 0xff0000);
  std::this_thread::sleep_for(300ms);
  auto term = start("err", "60s");
  ASSERT_TRUE(term->Running());
  const Area t = AreaOf(dpy_, term_);
  const Area b = AreaOf(dpy_, below.Id());
  // The middle of the part of the window below that the terminal covers, clear of the text.
  const int x0 = std::max(t.x, b.x), y0 = std::max(t.y + t.h / 2, b.y);
  const int x1 = std::min(t.x + t.w, b.x + b.w), y1 = std::min(t.y + t.h, b.y + b.h);
  ASSERT_GT(x1 - x0, 80) << "the terminal does not cover the window below";
  ASSERT_GT(y1 - y0, 80) << "the terminal does not cover the window below";
  const Area probe{x0 + (x1 - x0) / 2 - 20, y0 + (y1 - y0) / 2 - 20, 40, 40};
  std::this_thread::sleep_for(1s);

  const unsigned long colours[] = {0x00ff00, 0xff0000, 0x00ff00};
  auto best = std::chrono::steady_clock::duration::max();
  for (const unsigned long colour : colours) {
    const auto before = MeanColour(dpy_, probe);
    below.Repaint(colour);
    const auto t0 = std::chrono::steady_clock::now();
    const bool changed = Eventually(
        [&] {
          const auto now = MeanColour(dpy_, probe);
          // The plate's tint mutes the change: green, which flips, moves by about 0.12.
          return std::abs(now[1] - before[1]) > 0.05;
        },
        5s);
    const auto took = std::chrono::steady_clock::now() - t0;
    const auto last = MeanColour(dpy_, probe);
    EXPECT_TRUE(changed) << fmt::format("#{:06x} never reached the plate: rgb {:.3f} {:.3f} {:.3f} before, {:.3f} {:.3f} {:.3f} after",
                                        colour, before[0], before[1], before[2], last[0], last[1], last[2]);
    best = std::min(best, took);
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_LE(best, 300ms) << std::chrono::duration_cast<std::chrono::milliseconds>(best).count() << " ms";
}

// On a root with a colour but no background picture, a white window below the terminal closes:
// within a second the plate looks as in a run that never had it.
TEST_F(Idle, ClosedWindowLeavesNoGhost) {
  // The root's own background, set without a picture property (as xsetroot -solid does).
  const Window root = DefaultRootWindow(dpy_);
  XSetWindowBackground(dpy_, root, 0x204080);
  XClearWindow(dpy_, root);
  XSync(dpy_, False);
  const Area area{kTermX + 40, kTermY + 60, kTermW - 80, kTermH - 100};
  auto settledGrey = [&](testing::Program& p) {
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(p.Running()) << p.Err();
    return MeanGrey(dpy_, area);
  };

  double never = 0;
  {
    auto term = start("err-never", "60s");
    never = settledGrey(*term);
    term->Signal(SIGTERM);
    EXPECT_EQ(term->Wait(30s), 0) << term->Err();
  }
  {
    ColourWindow white(dpy_, kTermX + 100, kTermY + 100, 500, 300, 0xffffff);
    std::this_thread::sleep_for(300ms);
    auto term = start("err-closed", "60s");
    const double with = settledGrey(*term);
    white.Close();
    std::this_thread::sleep_for(1s);
    const double after = MeanGrey(dpy_, area);
    EXPECT_GT(with, never + 0.05) << "the white window did not show in the plate";
    EXPECT_NEAR(after, never, 0.02) << fmt::format("with the window {:.3f}, after it closed {:.3f}", with, after);
  }
}

// Ten idle seconds: unfocused, no frame after the first second; focused, at most the caret's two
// frames a second.
TEST_F(Idle, IdleTerminalDrawsOnlyTheCaret) {
  ASSERT_TRUE(testing::SolidRoot(DisplayName(), "#204080"));
  auto term = start("err", "60s");
  // Focused.
  std::this_thread::sleep_for(1s);
  size_t from = FramesPerSecond(term->Err()).size();
  std::this_thread::sleep_for(10s);
  std::vector<int> fps = FramesPerSecond(term->Err());
  ASSERT_GE(fps.size(), from + 9) << term->Err();
  int focused = 0;
  for (size_t i = from; i < fps.size(); i++) {
    EXPECT_LE(fps[i], 3) << "second " << i;
    focused += fps[i];
  }
  EXPECT_LE(focused, 2 * static_cast<int>(fps.size() - from) + 1) << term->Err();

  // Unfocused.
  unfocus();
  std::this_thread::sleep_for(1s);
  from = FramesPerSecond(term->Err()).size();
  std::this_thread::sleep_for(10s);
  fps = FramesPerSecond(term->Err());
  ASSERT_GE(fps.size(), from + 9) << term->Err();
  for (size_t i = from; i < fps.size(); i++) EXPECT_EQ(fps[i], 0) << "second " << i << "\n" << term->Err();
  EXPECT_TRUE(term->Running()) << term->Err();
}

// Of the part of a process's heap that asked for huge pages: the bytes (KiB) held in small pages
// inside whole 2 MiB blocks, where a huge page was split; -1 when no part asked or none was given
// huge pages. (A block at either end of the part that is not whole can only hold small pages.)
long splitHugePagesKiB(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps", pid));
  constexpr uint64_t kHuge = uint64_t{2} << 20;
  long split = 0, huge = 0;
  bool heap = false, asked = false;
  uint64_t lo = 0, hi = 0;
  long rss = 0, hugeHere = 0;
  auto close = [&] {
    if (!heap || !asked) return;
    const uint64_t first = (lo + kHuge - 1) / kHuge * kHuge, last = hi / kHuge * kHuge;
    const auto ends = static_cast<long>((first - lo + hi - std::max(last, first)) >> 10);
    split += std::max(0L, rss - hugeHere - ends);
    huge += hugeHere;
  };
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(':'), space = line.find(' ');
    if (colon != std::string::npos && space != std::string::npos && colon > space) {
      close();
      heap = line.ends_with(" [heap]");
      asked = false;
      rss = hugeHere = 0;
      std::sscanf(line.c_str(), "%lx-%lx", &lo, &hi);
    } else if (line.starts_with("Rss:")) {
      rss = std::stol(line.substr(4));
    } else if (line.starts_with("AnonHugePages:")) {
      hugeHere = std::stol(line.substr(14));
    } else if (line.starts_with("VmFlags:")) {
      asked = line.find(" hg") != std::string::npos;
    }
  }
  close();
  return huge > 0 ? split : -1;
}

// Once the start is over, the heap's huge pages are whole: the start warms a block of the heap in
// huge pages, and the settling at the first rest gave the free memory between blocks in use back
// page by page, splitting the huge pages around it. The GL driver's buffers that shared them then
// sat behind small pages until the kernel collapsed them again, which took from ten seconds to
// minutes: caret frames at twice the GL time (3.9-4.7 against 2.0-2.5 ms with one raster thread)
// and the idle focused terminal at about 1.6 times the CPU. The split pages are counted by the
// kernel, not timed: 1.9 to 3.7 MiB of them with that settling, none without.
TEST_F(Idle, StartLeavesTheHeapsHugePagesWhole) {
  std::string modes;
  std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), modes);
  if (modes.find("[never]") != std::string::npos || modes.empty()) GTEST_SKIP() << "no huge pages: " << modes;
  ASSERT_TRUE(testing::SolidRoot(DisplayName(), "#204080"));
  auto term = start("err", "30s");
  ASSERT_TRUE(term->Running());
  // The first frames and rests are over (the first rest settles the heap).
  std::this_thread::sleep_for(1s);
  const long split = splitHugePagesKiB(term->Pid());
  if (split < 0) GTEST_SKIP() << "the kernel gave the warmed heap no huge pages";
  // Room for half a huge page's worth that a machine short of memory could not give whole.
  EXPECT_LT(split, 1024) << "KiB of the heap's huge pages are split into small pages";
  EXPECT_TRUE(term->Running()) << term->Err();
}

// A yellow window above the terminal and overlapping it; the terminal is raised (as a click on its
// title does under openbox): the plate over the overlap shows the yellow window, frosted, within
// half a second. Before, the stacking change of our own frame was taken for a move of ours and the
// plate kept showing the desktop there until something else changed. Three raises, the best one
// decides (a moment of load on the machine must not); each must come within 5 s.
TEST_F(Idle, PlateFollowsARaise) {
  ASSERT_TRUE(testing::SolidRoot(DisplayName(), "#204080"));
  auto term = start("err", "60s");
  ASSERT_TRUE(term->Running());
  // Where the yellow window will lie, in the terminal and clear of the text at the top: the plate
  // there over the desktop alone.
  const Area probe{kTermX + 520, kTermY + 280, 60, 60};
  std::this_thread::sleep_for(1s);
  const double desktop = MeanGrey(dpy_, probe);
  // Mapped after the terminal, so above it; it covers the right part of the terminal.
  ColourWindow yellow(dpy_, kTermX + 420, kTermY + 160, 360, 300, 0xffff00);
  std::this_thread::sleep_for(1s);
  const Area y = AreaOf(dpy_, yellow.Id());
  ASSERT_TRUE(probe.x > y.x + 50 && probe.y > y.y + 50 && probe.x + probe.w < y.x + y.w - 50 &&
              probe.y + probe.h < y.y + y.h - 50)
      << "the yellow window is not where it was asked to be";
  const std::string xdo = fmt::format("DISPLAY={} xdotool windowactivate --sync ", DisplayName());
  // The frosted yellow is much lighter than the frosted blue desktop (about 0.26 against 0.16).
  auto yellowInPlate = [&] { return MeanGrey(dpy_, probe) > desktop + 0.05; };

  auto best = std::chrono::steady_clock::duration::max();
  for (int round = 0; round < 3; round++) {
    Sh(xdo + std::to_string(yellow.Id()) + " >/dev/null 2>&1");
    ASSERT_TRUE(Eventually([&] { return MeanColour(dpy_, probe)[2] < 0.05; }, 5s)) << "the yellow window is not on top";
    std::this_thread::sleep_for(300ms);
    const auto t0 = std::chrono::steady_clock::now();
    Sh(xdo + std::to_string(term_) + " >/dev/null 2>&1");
    // The terminal on top: no longer the yellow window's own pixels at the probe.
    ASSERT_TRUE(Eventually([&] { return MeanColour(dpy_, probe)[2] > 0.05; }, 5s)) << "the terminal was not raised";
    const bool shown = Eventually(yellowInPlate, 5s);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(shown) << fmt::format("the plate does not show the window now below: grey {:.3f}, {:.3f} over the desktop",
                                      MeanGrey(dpy_, probe), desktop);
    best = std::min(best, took);
  }
  EXPECT_LE(best, 500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(best).count() << " ms";
  std::printf("raise: the plate showed the window below after %lld ms (best of 3)\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(best).count()));
  EXPECT_TRUE(term->Running()) << term->Err();
}

// Unfocused, with a window below the terminal that repaints every second far from it (260 px
// beyond its right edge): over 15 s the terminal draws no frame and uses at most 1 % of a core
// (2 % here, leaving room for a loaded machine). PlateFollowsAWindowBelow is the control: a window
// below that overlaps.
TEST_F(Idle, FarChangesLeaveAnIdleTerminalIdle) {
  ASSERT_TRUE(testing::SolidRoot(DisplayName(), "#204080"));
  // Mapped before the terminal, so below it.
  ColourWindow ticker(dpy_, 1180, 400, 80, 80, 0xffffff);
  std::this_thread::sleep_for(300ms);
  auto term = start("err", "60s");
  ASSERT_TRUE(term->Running());
  const Area t = AreaOf(dpy_, term_);
  ASSERT_GE(AreaOf(dpy_, ticker.Id()).x - (t.x + t.w), 200) << "the ticking window is not far from the terminal";
  unfocus();
  std::this_thread::sleep_for(2s);

  // The ticker repaints once a second for fifteen seconds.
  const auto cost = testing::CostWhileRepainting(*term, DisplayName(), {ticker.Id()}, {0x000000, 0xffffff}, 15, 1s);
  ASSERT_TRUE(cost) << term->Err();
  EXPECT_EQ(cost->frames, 0) << term->Err();
  EXPECT_LE(cost->Share(), 0.02) << cost->Describe();
  testing::Report("far ticker", *cost);
  EXPECT_TRUE(term->Running()) << term->Err();
}

// Under sway, a wallpaper file that cannot be decoded is read once, warned about in one line, and
// the terminal stays idle.
TEST(IdleUnderSway, BrokenWallpaperIsReadOnce) {
  std::string why;
  auto sway = lumelui::testing::SwayServer::Start(&why);
  if (!sway) GTEST_SKIP() << "no sway: " << why;
  lumelui::testing::TempDir dir("lumelterm-idle-sway");
  // A picture cut in half: its header reads, its pixels do not.
  const std::string picture = testing::ReadFile(LUMELUI_SOURCE_DIR "/framework/assets/images/bokeh.png");
  ASSERT_GT(picture.size(), 1000u);
  const std::string wall = dir.File("wall.png");
  std::ofstream(wall, std::ios::binary) << picture.substr(0, picture.size() / 2);
  // Every open of the file is counted. (Closes are watched too: identical events in a row would be
  // merged into one while unread.)
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, wall.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);

  testing::Program term(kBinary, {"-backend", "wayland", "-shell", "/bin/sh", "-render-stats", "-duration", "7s"},
                        {{"WAYLAND_DISPLAY", sway->Socket()},
                         {"XDG_RUNTIME_DIR", sway->RuntimeDir()},
                         {"LUMELUI_WALLPAPER", wall},
                         {"XDG_CONFIG_HOME", dir.File("config")},
                         {"HOME", dir.Path()}},
                        dir.File("err"));
  ASSERT_TRUE(term.Started());
  ASSERT_EQ(term.Wait(kFirstFrame), 0) << term.Err();

  int opens = 0;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
      if ((reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) != 0) opens++;
    }
  }
  ::close(watch);
  EXPECT_EQ(opens, 1) << "opened " << opens << " times\n" << term.Err();

  const std::string err = term.Err();
  // Every line but the statistics.
  static const std::regex stats("^lumelterm: \\d+ (fps|iterations) .*");
  std::vector<std::string> warnings;
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);) {
    if (!std::regex_match(l, stats)) warnings.push_back(l);
  }
  ASSERT_EQ(warnings.size(), 1u) << err;
  EXPECT_TRUE(warnings[0].starts_with("lumelterm: backdrop cannot be read, using plain lumel: wayland: the wallpaper " +
                                      wall + " is a damaged PNG: png: "))
      << warnings[0];

  // Idle and focused: the caret's frames at most, once the window has settled (start-up, the first
  // configure and the focus take up to two seconds on a loaded machine). Two flips a second, one
  // more for where the flips fall in the counted span and one for a report that comes late.
  const std::vector<int> fps = FramesPerSecond(err);
  ASSERT_GE(fps.size(), 5u) << err;
  int frames = 0;
  for (size_t i = 2; i < fps.size(); i++) frames += fps[i];
  EXPECT_LE(frames, 2 * static_cast<int>(fps.size() - 2) + 2) << err;
}

}  // namespace
}  // namespace lumelterm
