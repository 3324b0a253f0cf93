// Busy windows far from an unfocused terminal, under a private Xvfb with openbox and a picture on
// the root, with and without a compositing manager (xcompmgr) painting the screen: xterms printing
// without pause (`yes`), below the terminal and at least 150 px from it on every side, two on
// opposite sides, two on one side, or one alone. Nothing of them can show in the plate, so the
// terminal draws no frame and uses next to nothing of a core. Under a compositing manager the
// server reports one repaint of two windows as one box joining them across the terminal; an
// account that took that box for the root's own drawing woke the terminal 142-166 times in 20 s
// with a window on each side.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/lumelterm/program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_fixture.h"

// Last: Xlib's macros clash with the headers above.
#include "tests/lumelterm/x11_desktop.h"

namespace lumelterm {
namespace {

using namespace std::chrono_literals;
using testing::Area;
using testing::Eventually;
using testing::Sh;

const std::string kBinary = LUMELTERM_BINARY;
const std::string kPicture = LUMELUI_SOURCE_DIR "/framework/assets/images/bokeh.png";
const std::string kCompositor = "/usr/bin/xcompmgr";
const std::string kXterm = "/usr/bin/xterm";
// The terminal in the middle of the 1280 x 800 screen; the busy windows keep at least kGap from it
// (the plate reaches about 40 px beyond it), frames included.
constexpr Area kMiddle{400, 250, 480, 300};
constexpr int kGap = 150;
constexpr auto kWatch = 20s;
// A small window far from everything that holds the keyboard focus.
constexpr Area kFocus{1230, 20, 40, 40};

struct Layout {
  const char* name;
  // The top left corners of the busy xterms (20 columns by 3 rows, about 125 x 45 px framed).
  std::vector<std::pair<int, int>> at;
};

const Layout kLayouts[] = {
    {"LeftAndRight", {{105, 370}, {1050, 370}}},
    {"AboveAndBelow", {{580, 10}, {580, 720}}},
    {"OppositeCorners", {{10, 10}, {1140, 720}}},
    {"OneSide", {{105, 260}, {105, 480}}},
    {"OneAlone", {{105, 370}}},
};

class BusyWindows : public lumelui::testing::XvfbTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (::access(kXterm.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << kXterm;
    if (GetParam() && ::access(kCompositor.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << kCompositor;
    StartXvfb(true);
    if (IsSkipped()) return;
    dpy_ = OpenClient();
    ASSERT_NE(dpy_, nullptr);
    ASSERT_EQ(Sh(fmt::format("DISPLAY={} hsetroot -fill '{}' >/dev/null 2>&1; echo $?", DisplayName(), kPicture)),
              "0\n");
    focus_ = std::make_unique<testing::ColourWindow>(dpy_, kFocus.x, kFocus.y, kFocus.w, kFocus.h, 0x000000);
  }

  std::map<std::string, std::string> env() const {
    return {{"DISPLAY", DisplayName()}, {"XDG_CONFIG_HOME", dir_.File("config")}, {"HOME", dir_.Path()}, {"PS1", ""}};
  }

  std::string xdo() const { return fmt::format("DISPLAY={} xdotool ", DisplayName()); }

  void focusOnOther() {
    XSetInputFocus(dpy_, focus_->Id(), RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }

  // The top-level window of a process's first visible window, once it is mapped; 0 if none comes.
  Window windowOf(const testing::Program& p, const std::string& name) {
    Window id = 0;
    Eventually(
        [&] {
          const std::string found = Sh(xdo() + fmt::format("search --all --onlyvisible --pid {} --name '{}' "
                                                           "2>/dev/null | head -n1",
                                                           p.Pid(), name));
          if (!found.empty()) id = std::stoul(found);
          return id != 0 || !p.Running();
        },
        60s);
    return id;
  }

  Display* dpy_ = nullptr;  // the test's own connection
  lumelui::testing::TempDir dir_{"lumelterm-busy"};
  std::unique_ptr<testing::ColourWindow> focus_;
};

// One desktop for every layout in turn: the terminal starts in the middle, the xterms of a layout
// start, the terminal is raised over them (they lie below it, where the plate's watch sees them)
// and the focus goes to a small window away from all of them; after 2 s to settle, the terminal's
// frames and processor time over 20 s; then the xterms close.
TEST_P(BusyWindows, FarFromTheTerminalCostItNothing) {
  std::unique_ptr<testing::Program> compositor;
  if (GetParam()) {
    compositor = std::make_unique<testing::Program>(
        kCompositor, std::vector<std::string>{}, std::map<std::string, std::string>{{"DISPLAY", DisplayName()}},
        dir_.File("err-xcompmgr"));
    const Atom selection = XInternAtom(dpy_, fmt::format("_NET_WM_CM_S{}", DefaultScreen(dpy_)).c_str(), False);
    ASSERT_TRUE(Eventually([&] { return XGetSelectionOwner(dpy_, selection) != None || !compositor->Running(); }, 20s));
    ASSERT_TRUE(compositor->Running()) << compositor->Err();
  }
  testing::Program term(kBinary,
                        {"-shell", "/bin/sh", "-font", "DejaVu Sans Mono", "-render-stats", "-x",
                         std::to_string(kMiddle.x), "-y", std::to_string(kMiddle.y), "-width",
                         std::to_string(kMiddle.w), "-height", std::to_string(kMiddle.h)},
                        env(), dir_.File("err"));
  const Window termId = windowOf(term, " - LumelUI Term$");
  ASSERT_NE(termId, 0u) << term.Err();
  ASSERT_TRUE(Eventually([&] { return !testing::FramesPerSecond(term.Err()).empty() || !term.Running(); }, 60s));
  ASSERT_EQ(testing::AreaOf(dpy_, termId), kMiddle) << "the terminal is not where it was asked to be";
  const Area reach{kMiddle.x - kGap, kMiddle.y - kGap, kMiddle.w + 2 * kGap, kMiddle.h + 2 * kGap};

  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    std::vector<std::unique_ptr<testing::Program>> busy;
    for (size_t i = 0; i < layout.at.size(); i++) {
      const auto [x, y] = layout.at[i];
      busy.push_back(std::make_unique<testing::Program>(
          kXterm, std::vector<std::string>{"-geometry", fmt::format("20x3+{}+{}", x, y), "-e", "yes"},
          std::map<std::string, std::string>{{"DISPLAY", DisplayName()}}, dir_.File(fmt::format("err-xterm{}", i))));
    }
    for (const auto& b : busy) {
      const Window w = windowOf(*b, ".");
      ASSERT_NE(w, 0u) << b->Err();
      ASSERT_TRUE(Eventually([&] { return testing::TopOf(dpy_, w) != w; }, 10s)) << "no frame round an xterm";
      const Area at = testing::AreaOf(dpy_, testing::TopOf(dpy_, w));
      ASSERT_FALSE(testing::Overlaps(at, reach))
          << fmt::format("an xterm's frame at {},{} {}x{} lies within {} px of the terminal", at.x, at.y, at.w, at.h,
                         kGap);
    }
    Sh(xdo() + fmt::format("windowraise {} >/dev/null 2>&1", termId));
    focusOnOther();
    std::this_thread::sleep_for(2s);
    for (const auto& b : busy) {
      ASSERT_TRUE(b->Running()) << b->Err();
      ASSERT_TRUE(testing::ShownAbove(dpy_, termId).empty()) << "an xterm lies above the terminal";
    }

    const size_t from = testing::FramesPerSecond(term.Err()).size();
    const double cpu0 = testing::CpuSeconds(term.Pid());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kWatch);
    const double cpu = testing::CpuSeconds(term.Pid()) - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(kWatch).count());
    std::vector<int> fps;
    ASSERT_TRUE(Eventually(
        [&] {
          fps = testing::FramesPerSecond(term.Err());
          return fps.size() >= from + static_cast<size_t>(seconds);
        },
        10s))
        << term.Err();
    const int frames = std::accumulate(fps.begin() + static_cast<long>(from),
                                       fps.begin() + static_cast<long>(from) + seconds, 0);
    EXPECT_EQ(frames, 0) << term.Err();
    // At most 1 % of a core; 2 % leaves room for a loaded machine.
    EXPECT_LE(cpu / wall, 0.02) << fmt::format("{:.2f} % of a core", 100 * cpu / wall);
    std::printf("%s%s: %d frames, %.2f %% of a core over %.1f s\n", layout.name,
                GetParam() ? " under a compositor" : "", frames, 100 * cpu / wall, wall);
    for (const auto& b : busy) b->Signal(SIGTERM);
    for (const auto& b : busy) b->Wait(10s);
    std::this_thread::sleep_for(1s);
  }
  EXPECT_TRUE(term.Running()) << term.Err();
  term.Signal(SIGTERM);
  term.Wait(20s);
}

INSTANTIATE_TEST_SUITE_P(Desktops, BusyWindows, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("UnderACompositor") : std::string("WithoutACompositor");
                         });

}  // namespace
}  // namespace lumelterm
