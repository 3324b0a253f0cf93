// The Wayland window under real compositors: weston headless (no seat, no decorations, no blur)
// and sway headless (a seat, an output "HEADLESS-1" at 1280x720, swaymsg and grim).
#include <gtest/gtest.h>
#include <png.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "framework/adapters/wayland/testing/session.h"
#include "framework/adapters/wayland/wayland_backend.h"
#include "framework/base/scope.h"
#include "tests/support/displays.h"
#include "tests/support/temp_dir.h"

namespace lumelui::wayland {
namespace {

using namespace std::chrono_literals;
using testing::CompositorEnv;
using testing::CountKind;
using testing::PumpUntil;

constexpr unsigned kGLMajor = 0x821B, kGLMinor = 0x821C, kGLProfileMask = 0x9126;
constexpr const char* kAppID = "lumelui-wayland-test";

backend::SurfaceSpec Spec(int64_t w = 0, int64_t h = 0) {
  backend::SurfaceSpec s;
  s.Title = "wayland test";
  s.AppID = kAppID;
  s.Rect = {0, 0, w, h};
  return s;
}

std::shared_ptr<backend::MapEnvironment> Env(std::map<std::string, std::string, std::less<>> vars = {}) {
  return std::make_shared<backend::MapEnvironment>(std::move(vars));
}

TEST(WaylandWeston, OpensFlatAtTheFloatSizeWithACoreContext) {
  std::string why;
  auto weston = lumelui::testing::WestonServer::Start(&why);
  if (!weston) GTEST_SKIP() << why;
  CompositorEnv env(weston->RuntimeDir(), weston->Socket());

  WaylandBackend be(Env());
  ASSERT_FALSE(be.Open(base::Context::Background(), Spec())) << "open";
  EXPECT_EQ(be.Geometry(), (backend::Rect{0, 0, 800, 600}));
  const int major = testing::GLInteger(kGLMajor), minor = testing::GLInteger(kGLMinor);
  EXPECT_TRUE(major > 3 || (major == 3 && minor >= 3)) << major << "." << minor;
  EXPECT_NE(testing::GLInteger(kGLProfileMask) & 1, 0) << "core profile";
  EXPECT_FALSE(be.MakeCurrent());

  // No background effect and no wallpaper: flat, opaque, no picture.
  EXPECT_EQ(be.Mode(), LumelMode::Flat);
  EXPECT_EQ(testing::SurfaceAlphaBits(), 0);
  EXPECT_EQ(be.Backdrop({0, 0, 100, 100}).error(), backend::ErrBackdropUnavailable);

  // The headless output is the screen.
  auto monitors = be.Monitors();
  ASSERT_TRUE(monitors.has_value());
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_TRUE((*monitors)[0].Primary);
  EXPECT_FALSE(backend::IsEmpty((*monitors)[0].Rect));
  EXPECT_EQ(be.Screen(), (*monitors)[0].Rect);
  EXPECT_EQ(be.WorkArea(), be.Screen());

  // weston offers no seat, hence no data device.
  EXPECT_EQ(be.SetClipboard("x").Message(), "wayland: compositor offers no data device");
  auto clip = be.Clipboard();
  ASSERT_TRUE(clip.has_value());
  EXPECT_EQ(*clip, "");

  // Requests that need no seat succeed; a client resize is a "resize" event at once.
  EXPECT_FALSE(be.Move(10, 10));
  EXPECT_FALSE(be.Resize(0, 300));
  EXPECT_EQ(be.Geometry(), (backend::Rect{0, 0, 800, 600}));
  EXPECT_FALSE(be.Resize(640, 480));
  EXPECT_FALSE(be.SetTitle("renamed"));
  EXPECT_FALSE(be.SetCursor("move"));
  EXPECT_FALSE(be.BeginMove());  // no seat: skipped silently
  auto ev = be.PumpEvents();
  ASSERT_TRUE(ev.has_value());
  ASSERT_EQ(CountKind(*ev, "resize"), 1u);
  EXPECT_EQ(be.Geometry(), (backend::Rect{0, 0, 640, 480}));

  // Frame callbacks pace the swaps: 60 complete well within 60 of the longest waits.
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < 60; ++k) {
    testing::ClearTo(0.2f, 0.3f, 0.4f, 1);
    ASSERT_FALSE(be.SwapBuffers()) << "swap " << k;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60 * 40ms);

  // The compositor going away is an error of the pump, never a crash and never a "quit" (which
  // would read as the user closing the window); swaps then fail with it too.
  weston.reset();
  Error lost;
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (!lost && std::chrono::steady_clock::now() < end) {
    auto evs = be.PumpEvents();
    if (!evs) {
      lost = evs.error();
    } else {
      EXPECT_EQ(CountKind(*evs, "quit"), 0u);
    }
  }
  EXPECT_TRUE(errors::Is(lost, ErrConnectionLost)) << lost.Message();
  EXPECT_TRUE(lost.Message().starts_with("wayland: connection to the compositor lost")) << lost.Message();
  EXPECT_TRUE(errors::Is(be.SwapBuffers(), ErrConnectionLost));
  EXPECT_FALSE(be.Close());
  EXPECT_EQ(be.Geometry(), backend::Rect{});
}

TEST(WaylandWeston, OpenFailsCleanlyWithoutACompositor) {
  lumelui::testing::TempDir dir("lumelui-wl-none");
  CompositorEnv env(dir.Path(), "wayland-absent");
  WaylandBackend be(Env());
  const Error got = be.Open(base::Context::Background(), Spec());
  EXPECT_TRUE(errors::Is(got, ErrNoConnection)) << got.Message();
  EXPECT_EQ(got.Message(),
            "wayland: cannot connect to the compositor at " + dir.Path() + "/wayland-absent: No such file or directory");
  EXPECT_EQ(be.Native(), nullptr);
  EXPECT_EQ(be.PumpEvents().error(), backend::ErrNotOpen);
}

// weston ends a client that commits, after acknowledging a maximised configure, a frame of
// another size. Each request below is sent by the swap that follows it, while the swap waits for
// the last frame's callback, so the compositor's answer arrives during that wait: it must be
// acknowledged only at the next pump, and the frame drawn after that pump is at its size.
TEST(WaylandWeston, MaximisingWhileASwapWaitsKeepsTheConnection) {
  std::string why;
  auto weston = lumelui::testing::WestonServer::Start(&why);
  if (!weston) GTEST_SKIP() << why;
  CompositorEnv env(weston->RuntimeDir(), weston->Socket());

  WaylandBackend be(Env());
  ASSERT_FALSE(be.Open(base::Context::Background(), Spec(820, 520))) << "open";
  testing::ClearTo(0, 0, 0, 1);
  ASSERT_FALSE(be.SwapBuffers());  // a frame callback is now outstanding
  const backend::Rect floating = be.Geometry();
  backend::Rect maximised;
  int answeredDuringSwap = 0;
  for (int k = 0; k < 10; ++k) {
    SCOPED_TRACE(fmt::format("cycle {}", k + 1));
    for (const bool on : {true, false}) {
      ASSERT_FALSE(be.SetMaximised(on));
      testing::ClearTo(0.2f, 0.3f, 0.4f, 1);
      ASSERT_FALSE(be.SwapBuffers()) << "swap after asking for maximised " << on;
      // The answer mostly comes in while the swap waits (weston answers at once, the last
      // frame's callback only at its next repaint) and then waits for a pump, with nothing more
      // to read on the connection: the frame loop must be told not to sleep. On a loaded machine
      // the callback can come first, and the answer then reaches the connection after the swap.
      if (be.Native()->has_pending_configure != 0) {
        EXPECT_TRUE(be.EventsPending());
        ++answeredDuringSwap;
      }
      // The answer is taken at a pump, and a frame at its size is committed with it.
      auto ev = PumpUntil(be, [](const auto& all) { return CountKind(all, "resize") > 0 || CountKind(all, "quit") > 0; });
      ASSERT_EQ(CountKind(ev, "quit"), 0u);
      ASSERT_EQ(CountKind(ev, "resize"), 1u);
      if (on) {
        maximised = be.Geometry();
        EXPECT_NE(maximised, floating);
      } else {
        EXPECT_EQ(be.Geometry(), floating);
      }
      testing::ClearTo(0.2f, 0.3f, 0.4f, 1);
      ASSERT_FALSE(be.SwapBuffers());
    }
  }
  EXPECT_GT(answeredDuringSwap, 0) << "no answer came during a swap's wait";
  // A round trip's worth of frames more: weston has judged every commit.
  auto ev = PumpUntil(be, [](const auto&) { return false; }, 300ms);
  EXPECT_EQ(CountKind(ev, "quit"), 0u);
  EXPECT_EQ(be.Geometry(), floating);
}

// Writes a w x h PNG of one opaque colour.
bool WriteSolidPNG(const std::string& path, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = 255;
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr) != 0;
}

TEST(WaylandWeston, WallpaperModeWithoutBlur) {
  std::string why;
  auto weston = lumelui::testing::WestonServer::Start(&why);
  if (!weston) GTEST_SKIP() << why;
  CompositorEnv env(weston->RuntimeDir(), weston->Socket());
  lumelui::testing::TempDir dir("lumelui-wl-wallpaper");
  const std::string wall = dir.File("wall.png");
  ASSERT_TRUE(WriteSolidPNG(wall, 64, 32, 200, 100, 50));

  // No background effect here: a wallpaper found makes the plate show it, on an opaque window.
  WaylandBackend be(Env({{"LUMELUI_WALLPAPER", wall}}));
  ASSERT_FALSE(be.Open(base::Context::Background(), Spec()));
  EXPECT_EQ(be.Mode(), LumelMode::Wallpaper);
  EXPECT_EQ(be.Wallpaper(), wall);
  EXPECT_EQ(testing::SurfaceAlphaBits(), 0);
  auto bd = be.Backdrop({0, 0, 40, 20});
  ASSERT_TRUE(bd.has_value()) << bd.error().Message();
  EXPECT_EQ((*bd)->Fidelity, "wallpaper-file");
  EXPECT_EQ((*bd)->Format, "rgba");
  EXPECT_EQ((*bd)->Rect, (backend::Rect{0, 0, 40, 20}));
  ASSERT_GE((*bd)->Pixels.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>((*bd)->Pixels.begin(), (*bd)->Pixels.begin() + 4),
            (std::vector<uint8_t>{200, 100, 50, 255}));
  auto again = be.Backdrop({0, 0, 800, 600});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->get(), bd->get());

  // Asked for explicitly but not found: flat.
  WaylandBackend none(Env({{"LUMELUI_WAYLAND_LUMEL", "wallpaper"}}));
  ASSERT_FALSE(none.Open(base::Context::Background(), Spec()));
  EXPECT_EQ(none.Mode(), LumelMode::Flat);
}

// The RGB of one pixel of a binary PPM ("P6") image; false when it cannot be read.
bool PixelOf(const std::string& ppm, int x, int y, uint8_t rgb[3]) {
  std::istringstream in(ppm);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  if (magic != "P6" || max != 255 || x >= w || y >= h) return false;
  const size_t at = static_cast<size_t>(in.tellg()) + (static_cast<size_t>(y) * w + x) * 3;
  if (at + 3 > ppm.size()) return false;
  for (int c = 0; c < 3; ++c) rgb[c] = static_cast<uint8_t>(ppm[at + c]);
  return true;
}

class WaylandSway : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    sway = lumelui::testing::SwayServer::Start(&why);
    if (!sway) GTEST_SKIP() << why;
    env = std::make_unique<CompositorEnv>(sway->RuntimeDir(), sway->Socket());
  }
  int Msg(const std::string& command) { return sway->RunAsUser({"swaymsg", command}); }

  std::unique_ptr<lumelui::testing::SwayServer> sway;
  std::unique_ptr<CompositorEnv> env;
};

TEST_F(WaylandSway, MonitorsResizeAndClose) {
  WaylandBackend be(Env());
  ASSERT_FALSE(be.Open(base::Context::Background(), Spec(400, 300)));
  auto monitors = be.Monitors();
  ASSERT_TRUE(monitors.has_value());
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ((*monitors)[0], (backend::Monitor{"HEADLESS-1", {0, 0, 1280, 720}, true}));
  EXPECT_EQ(be.Screen(), (backend::Rect{0, 0, 1280, 720}));

  // Floating, then resized by the compositor: one "resize" with the new size.
  const std::string self = std::string("[app_id=\"") + kAppID + "\"] ";
  PumpUntil(be, [](const auto&) { return false; }, 300ms);
  ASSERT_EQ(Msg(self + "floating enable"), 0);
  PumpUntil(be, [](const auto&) { return false; }, 300ms);
  ASSERT_EQ(Msg(self + "resize set width 500 px height 400 px"), 0);
  auto ev = PumpUntil(be, [](const auto& all) { return CountKind(all, "resize") > 0; });
  ASSERT_EQ(CountKind(ev, "resize"), 1u);
  for (const auto& e : ev) {
    if (e.Kind == "resize") {
      EXPECT_EQ(std::make_pair(e.Width, e.Height), std::make_pair(int64_t{500}, int64_t{400}));
    }
  }
  EXPECT_EQ(be.Geometry(), (backend::Rect{0, 0, 500, 400}));
  // The same size again is acknowledged without an event.
  ASSERT_EQ(Msg(self + "resize set width 500 px height 400 px"), 0);
  ev = PumpUntil(be, [](const auto&) { return false; }, 400ms);
  EXPECT_EQ(CountKind(ev, "resize"), 0u);

  // The compositor closing the window is one "quit".
  ASSERT_EQ(Msg(self + "kill"), 0);
  ev = PumpUntil(be, [](const auto& all) { return CountKind(all, "quit") > 0; });
  EXPECT_EQ(CountKind(ev, "quit"), 1u);
}

TEST_F(WaylandSway, AtMostEightOutputs) {
  for (int k = 0; k < 8; ++k) ASSERT_EQ(Msg("create_output"), 0);
  WaylandBackend be(Env());
  ASSERT_FALSE(be.Open(base::Context::Background(), Spec()));
  auto monitors = be.Monitors();
  ASSERT_TRUE(monitors.has_value());
  ASSERT_EQ(monitors->size(), 8u);
  for (size_t k = 0; k < monitors->size(); ++k) {
    EXPECT_EQ((*monitors)[k].Primary, k == 0);
    EXPECT_EQ((*monitors)[k].Name.rfind("HEADLESS-", 0), 0u) << (*monitors)[k].Name;
  }
}

// sway 1.7 tiles a new window only when it maps (its first buffer): its first configure is 0x0,
// "the client decides". FirstSize shows the window with a placeholder, and the configure that
// answers it has the tile (the whole output: the window is alone and has no border); the first
// frame is drawn at that size, replaces the placeholder (released and gone), and no resize follows.
TEST_F(WaylandSway, FirstSizeIsTheTileAndTheFirstFrameReplacesThePlaceholder) {
  WaylandBackend be(Env());
  auto size = be.FirstSize(base::Context::Background(), Spec(820, 520));
  ASSERT_TRUE(size.has_value()) << size.error().Message();
  EXPECT_EQ(*size, (backend::Rect{0, 0, 1280, 720}));
  ASSERT_FALSE(be.Open(base::Context::Background(), Spec(820, 520)));
  EXPECT_EQ(be.Geometry(), *size);
  testing::ClearTo(0, 0, 0, 1);
  ASSERT_FALSE(be.SwapBuffers());
  auto ev = PumpUntil(be, [&be](const auto&) { return be.Native()->placeholder == nullptr; });
  EXPECT_EQ(be.Native()->placeholder, nullptr) << "the placeholder was not released";
  auto later = PumpUntil(be, [](const auto&) { return false; }, 300ms);
  ev.insert(ev.end(), later.begin(), later.end());
  EXPECT_EQ(CountKind(ev, "quit"), 0u);
  EXPECT_EQ(CountKind(ev, "resize"), 0u);
  EXPECT_EQ(be.Geometry(), (backend::Rect{0, 0, 1280, 720}));
}

// Mean time of n swaps of a solid frame.
std::chrono::nanoseconds MeanSwap(WaylandBackend& be, int n) {
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < n; ++k) {
    testing::ClearTo(0.1f, 0.1f, 0.1f, 1);
    EXPECT_FALSE(be.SwapBuffers());
  }
  return (std::chrono::steady_clock::now() - start) / n;
}

// Swaps that gave up waiting for a frame callback: counted, not timed, so that a loaded machine
// (late callbacks, slow swaps) does not change the answer.
TEST_F(WaylandSway, SwapsWaitBoundedWhenNoFrameCallbacksCome) {
  WaylandBackend be(Env());
  ASSERT_FALSE(be.Open(base::Context::Background(), Spec()));
  PumpUntil(be, [](const auto&) { return false; }, 300ms);
  int& givenUp = be.Native()->frames_given_up;
  // Shown: the compositor's frame callbacks pace the swaps; a repaint made late by a busy machine
  // may miss the wait now and then.
  givenUp = 0;
  MeanSwap(be, 20);
  EXPECT_LE(givenUp, 5) << "of 20 swaps while shown";
  // On a workspace nobody sees, no callback comes: each swap waits its bound (34 ms) once, not
  // more: one callback given up for each swap.
  ASSERT_EQ(Msg(std::string("[app_id=\"") + kAppID + "\"] move to workspace 2"), 0);
  MeanSwap(be, 3);
  givenUp = 0;
  EXPECT_GE(MeanSwap(be, 10), 30ms);
  EXPECT_EQ(givenUp, 10) << "of 10 swaps while hidden";
  // Shown again: paced by callbacks again, none of the stale ones waited for.
  ASSERT_EQ(Msg("workspace 2"), 0);
  MeanSwap(be, 3);
  givenUp = 0;
  MeanSwap(be, 20);
  EXPECT_LE(givenUp, 5) << "of 20 swaps shown again";
}

TEST_F(WaylandSway, TranslucentPlateBlendsOverTheDesktop) {
  // What lies behind the window: the output before the window is mapped.
  std::string before;
  ASSERT_EQ(sway->RunAsUser({"grim", "-t", "ppm", "-"}, &before), 0);
  uint8_t bg[3];
  ASSERT_TRUE(PixelOf(before, 640, 360, bg));

  WaylandBackend be(Env({{"LUMELUI_WAYLAND_LUMEL", "clear"}}));
  ASSERT_FALSE(be.Open(base::Context::Background(), Spec()));
  EXPECT_EQ(be.Mode(), LumelMode::Clear);
  EXPECT_EQ(testing::SurfaceAlphaBits(), 8);
  auto bd = be.Backdrop({0, 0, 20, 10});
  ASSERT_TRUE(bd.has_value());
  EXPECT_EQ((*bd)->Fidelity, "compositor-blur");
  EXPECT_EQ((*bd)->Format, "bgra");
  EXPECT_EQ((*bd)->Pixels[0], 0x40);
  EXPECT_EQ((*bd)->Pixels[3], 0xff);
  auto again = be.Backdrop({5, 5, 300, 300});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->get(), bd->get());  // built once, for the first rectangle

  // Premultiplied red at half coverage over the desktop.
  const float a = 0.5f;
  for (int k = 0; k < 20; ++k) {
    testing::ClearTo(0.6f * a, 0.2f * a, 0.0f, a);
    ASSERT_FALSE(be.SwapBuffers());
    be.PumpEvents();
  }
  std::string shot;
  ASSERT_EQ(sway->RunAsUser({"grim", "-t", "ppm", "-"}, &shot), 0);
  uint8_t px[3];
  ASSERT_TRUE(PixelOf(shot, 640, 360, px));
  const float src[3] = {0.6f * a, 0.2f * a, 0.0f};
  for (int c = 0; c < 3; ++c) {
    const float want = 255.0f * src[c] + (1 - a) * bg[c];
    EXPECT_NEAR(px[c], want, 3.0) << "channel " << c << " over background " << int(bg[c]);
  }
}

}  // namespace
}  // namespace lumelui::wayland
