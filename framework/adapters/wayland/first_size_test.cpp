// The window's first size, learnt before anything is drawn from the compositor's first configure,
// kept by Open (under sway: window_test.cpp); and the wait for that configure ending with the
// lifetime when a compositor never sends it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "framework/adapters/wayland/testing/session.h"
#include "framework/adapters/wayland/testing/silent_compositor.h"
#include "framework/adapters/wayland/wayland_backend.h"
#include "tests/support/displays.h"
#include "tests/support/temp_dir.h"

namespace lumelui::wayland {
namespace {

using namespace std::chrono_literals;
using testing::CompositorEnv;
using testing::CountKind;
using testing::PumpUntil;

constexpr const char* kAppID = "lumelui-first-size-test";

backend::SurfaceSpec Spec(int64_t w, int64_t h, std::string title = "first size") {
  backend::SurfaceSpec s;
  s.Title = std::move(title);
  s.AppID = kAppID;
  s.Rect = {0, 0, w, h};
  return s;
}

std::shared_ptr<backend::MapEnvironment> Env() {
  return std::make_shared<backend::MapEnvironment>(std::map<std::string, std::string, std::less<>>{});
}

// A compositor that never configures, or that ends the client at its first commit: FirstSize and
// Open both end, with the lifetime's error or with the lost connection's, and leave nothing open.
TEST(WaylandSilent, TheWaitForTheFirstConfigureEnds) {
  struct Case {
    const char* name;
    bool open;          // Open rather than FirstSize
    bool dropAtCommit;  // the compositor ends the client instead of staying silent
    bool cancel;        // the lifetime is cancelled (as SIGTERM does) rather than timed out
    Error want;
  };
  const Case cases[] = {
      {"silent, cancelled, FirstSize", false, false, true, base::ErrCanceled},
      {"silent, cancelled, Open", true, false, true, base::ErrCanceled},
      {"silent, deadline, FirstSize", false, false, false, base::ErrDeadlineExceeded},
      {"silent, deadline, Open", true, false, false, base::ErrDeadlineExceeded},
      {"dropped at commit, FirstSize", false, true, true, ErrNoConfigure},
      {"dropped at commit, Open", true, true, true, ErrNoConfigure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumelui::testing::TempDir dir("lumelui-wl-silent");
    testing::SilentCompositor comp(dir.Path(), "wayland-silent",
                                   c.dropAtCommit ? testing::SilentCompositor::kDropAtCommit
                                                  : testing::SilentCompositor::kSilent);
    ASSERT_TRUE(comp.Ready());
    CompositorEnv env(dir.Path(), comp.Socket());

    const auto start = std::chrono::steady_clock::now();
    auto [ctx, cancel] = c.cancel ? base::WithCancel(base::Context::Background())
                                  : base::WithTimeout(base::Context::Background(), 300ms);
    std::jthread canceller;
    if (c.cancel) {
      canceller = std::jthread([cancel = cancel] {
        std::this_thread::sleep_for(300ms);
        cancel();
      });
    }
    WaylandBackend be(Env());
    const Error got = c.open ? be.Open(ctx, Spec(820, 520)) : be.FirstSize(ctx, Spec(820, 520)).error();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(errors::Is(got, c.want)) << got.Message();
    EXPECT_EQ(got.Message(), c.want.Message());
    EXPECT_EQ(comp.Commits(), 1) << "the toplevel was committed once, asking for its configure";
    if (!c.dropAtCommit) {
      EXPECT_GE(took, 300ms) << "the wait ended before the lifetime did";
      EXPECT_LT(took, 10s) << "the wait outlasted the lifetime";
    }
    EXPECT_EQ(be.Native(), nullptr);
    EXPECT_EQ(be.Geometry(), backend::Rect{});
  }
}

// A compositor whose first configure leaves the size to the window and that places the window
// when it shows: the window is shown with a flat black placeholder of the size asked for, and the
// configure that answers it gives the first size; without one the size asked for stays. The
// placeholder goes when the compositor releases it, else with the window.
TEST(WaylandSilent, APlaceholderShowsTheWindowForItsPlacedSize) {
  struct Case {
    const char* name;
    testing::Placed placed;
    backend::Rect want;
  };
  const Case cases[] = {
      {"placed at 1280x720, placeholder released", {1280, 720, true}, {0, 0, 1280, 720}},
      {"placed at 1280x720, placeholder kept", {1280, 720, false}, {0, 0, 1280, 720}},
      {"not placed, placeholder kept", {0, 0, false}, {0, 0, 820, 520}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumelui::testing::TempDir dir("lumelui-wl-placed");
    testing::SilentCompositor comp(dir.Path(), "wayland-placed", testing::SilentCompositor::kPlace, c.placed);
    ASSERT_TRUE(comp.Ready());
    CompositorEnv env(dir.Path(), comp.Socket());
    WaylandBackend be(Env());
    auto size = be.FirstSize(base::Context::Background(), Spec(820, 520));
    ASSERT_TRUE(size.has_value()) << size.error().Message();
    EXPECT_EQ(*size, c.want);
    EXPECT_EQ(be.Geometry(), c.want);
    EXPECT_EQ(comp.Commits(), 2) << "the toplevel, then the placeholder";
    EXPECT_EQ(comp.BufferWidth(), 820);
    EXPECT_EQ(comp.BufferHeight(), 520);
    EXPECT_EQ(comp.BufferPixel(), 0xff000000u);
    ASSERT_NE(be.Native(), nullptr);
    EXPECT_EQ(be.Native()->placeholder == nullptr, c.placed.release);
    EXPECT_EQ(be.Native()->configures, c.placed.width > 0 ? 2 : 1);
    const lumel_wl* g = be.Native();
    EXPECT_EQ(std::count_if(g->queue + g->queue_head, g->queue + g->queue_len,
                            [](const lumel_wl_record& r) { return r.kind == kRecordConfigure; }),
              0)
        << "a resize to the first size is left for the frame loop";
    EXPECT_FALSE(be.Close());
  }
}

// weston gives a new window no size of its own: the first size is the size asked for (the float
// size for none), and Open keeps the window it was learnt for.
TEST(WaylandWeston, FirstSizeIsTheSizeAskedForAndOpenKeepsTheWindow) {
  std::string why;
  auto weston = lumelui::testing::WestonServer::Start(&why);
  if (!weston) GTEST_SKIP() << why;
  CompositorEnv env(weston->RuntimeDir(), weston->Socket());
  struct Case {
    int64_t w, h;
    backend::Rect want;
  };
  for (const Case& c : {Case{820, 520, {0, 0, 820, 520}}, Case{0, 0, {0, 0, 800, 600}}}) {
    SCOPED_TRACE(fmt::format("asked {}x{}", c.w, c.h));
    WaylandBackend be(Env());
    auto size = be.FirstSize(base::Context::Background(), Spec(c.w, c.h));
    ASSERT_TRUE(size.has_value()) << size.error().Message();
    EXPECT_EQ(*size, c.want);
    lumel_wl* const made = be.Native();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->configured, 1);
    ASSERT_FALSE(be.Open(base::Context::Background(), Spec(c.w, c.h)));
    EXPECT_EQ(be.Native(), made) << "Open made another window";
    EXPECT_EQ(be.Geometry(), c.want);
    testing::ClearTo(0, 0, 0, 1);
    ASSERT_FALSE(be.SwapBuffers());
    auto ev = PumpUntil(be, [](const auto&) { return false; }, 200ms);
    EXPECT_EQ(CountKind(ev, "quit"), 0u);
    EXPECT_EQ(be.Geometry(), c.want);
  }

  // Open for another window than the one FirstSize made starts afresh, at the new size.
  WaylandBackend be(Env());
  ASSERT_TRUE(be.FirstSize(base::Context::Background(), Spec(820, 520)).has_value());
  ASSERT_FALSE(be.Open(base::Context::Background(), Spec(640, 400, "another")));
  EXPECT_EQ(be.Geometry(), (backend::Rect{0, 0, 640, 400}));
}

}  // namespace
}  // namespace lumelui::wayland
