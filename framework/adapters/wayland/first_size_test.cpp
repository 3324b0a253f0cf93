// The window's first size, learnt before anything is drawn from the compositor's first configure,
// kept by Open (under sway: window_test.cpp); the waits of the start ending with the lifetime, or
// by themselves, when a compositor never answers, never configures or keeps talking; a compositor
// lost during the start told as lost; and the automatic choice's probe asking for an answer.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <wayland-client-protocol.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "framework/adapters/wayland/testing/cancel_after.h"
#include "framework/adapters/wayland/testing/mute_socket.h"
#include "framework/adapters/wayland/testing/session.h"
#include "framework/adapters/wayland/testing/silent_compositor.h"
#include "framework/adapters/wayland/wayland_backend.h"
#include "tests/support/displays.h"
#include "tests/support/temp_dir.h"

namespace lumelui::wayland {
namespace {

using namespace std::chrono_literals;
using testing::CancelAfter;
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
// The dropped client's wait must end by the drop alone: its lifetime is cancelled only long after,
// to end the test should the wait hang, and never races the drop.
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
      {"dropped at commit, FirstSize", false, true, true, ErrConnectionLost},
      {"dropped at commit, Open", true, true, true, ErrConnectionLost},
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
    if (c.cancel) canceller = CancelAfter(cancel, c.dropAtCommit ? 60s : 300ms);
    WaylandBackend be(Env());
    const Error got = c.open ? be.Open(ctx, Spec(820, 520)) : be.FirstSize(ctx, Spec(820, 520)).error();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(errors::Is(got, c.want)) << got.Message();
    if (c.dropAtCommit) {
      // The cause comes along when the client reads it before the socket closes.
      EXPECT_TRUE(got.Message().starts_with(c.want.Message())) << got.Message();
    } else {
      EXPECT_EQ(got.Message(), c.want.Message());
    }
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
// when it shows: the window is shown with a fully transparent placeholder of the size asked for (a
// picture with alpha, which shows nothing), and the configure that answers it gives the first
// size; without one the size asked for stays. The placeholder goes when the compositor releases
// it, else with the window.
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
    EXPECT_EQ(comp.BufferPixel(), 0u);
    EXPECT_EQ(comp.BufferFormat(), static_cast<uint32_t>(WL_SHM_FORMAT_ARGB8888));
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

// Runs the start's call on another thread and gives its error, or ErrNotOpen (failing the test) when
// it has not ended within limit; unstuck() must then end it.
Error endsWithin(std::chrono::seconds limit, const std::function<Error()>& call, const std::function<void()>& unstuck) {
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(limit) == std::future_status::ready) return done.get();
  ADD_FAILURE() << "the start did not end within " << limit.count() << " s";
  unstuck();
  done.wait();
  return backend::ErrNotOpen;
}

// A socket that takes the connection and never answers (a stopped or hung compositor, or a stale
// socket some program holds): the start ends with the lifetime, or by itself once the compositor
// has not answered for kAnswerLimit, and leaves nothing open.
TEST(WaylandSilent, ACompositorThatNeverAnswersEndsTheStart) {
  struct Case {
    const char* name;
    bool open;    // Open rather than FirstSize
    bool cancel;  // the lifetime is cancelled (as SIGTERM does) after 300 ms
    Error want;
  };
  const Case cases[] = {
      {"cancelled, FirstSize", false, true, base::ErrCanceled},
      {"cancelled, Open", true, true, base::ErrCanceled},
      {"not answered in time, FirstSize", false, false, ErrNoAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumelui::testing::TempDir dir("lumelui-wl-mute");
    auto mute = std::make_unique<testing::MuteSocket>(dir.Path(), "wayland-mute");
    ASSERT_TRUE(mute->Ready());
    CompositorEnv env(dir.Path(), mute->Socket());
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    std::jthread canceller;
    if (c.cancel) canceller = CancelAfter(cancel, 300ms);
    WaylandBackend be(Env());
    const auto start = std::chrono::steady_clock::now();
    const Error got = endsWithin(
        std::chrono::duration_cast<std::chrono::seconds>(kAnswerLimit) + 20s,
        [&] { return c.open ? be.Open(ctx, Spec(820, 520)) : be.FirstSize(ctx, Spec(820, 520)).error(); },
        [&] { mute.reset(); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(errors::Is(got, c.want)) << got.Message();
    EXPECT_EQ(got.Message(), c.want.Message());
    if (!c.cancel) {
      EXPECT_TRUE(errors::Is(got, backend::ErrNoAnswer));
      EXPECT_GE(took, kAnswerLimit) << "the start gave up before its time";
    }
    EXPECT_EQ(be.Native(), nullptr);
  }
}

// A compositor that keeps talking (a ping every 20 ms, for 4 s) and never configures: the wait's
// time limit holds for the whole wait, and a cancel is seen, though events keep coming.
TEST(WaylandSilent, TheWaitEndsThoughTheCompositorKeepsTalking) {
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled after 300 ms" : "a deadline 300 ms away");
    lumelui::testing::TempDir dir("lumelui-wl-chatty");
    testing::SilentCompositor comp(dir.Path(), "wayland-chatty", testing::SilentCompositor::kSilent, {}, 4s);
    ASSERT_TRUE(comp.Ready());
    CompositorEnv env(dir.Path(), comp.Socket());
    auto [ctx, cancel] = cancelled ? base::WithCancel(base::Context::Background())
                                   : base::WithTimeout(base::Context::Background(), 300ms);
    std::jthread canceller;
    if (cancelled) canceller = CancelAfter(cancel, 300ms);
    WaylandBackend be(Env());
    const auto start = std::chrono::steady_clock::now();
    const Error got = be.FirstSize(ctx, Spec(820, 520)).error();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(errors::Is(got, cancelled ? base::ErrCanceled : base::ErrDeadlineExceeded)) << got.Message();
    // The pings stop after 4 s: a wait that ran on until then did not hold its limit.
    EXPECT_LT(took, 3s) << "the wait ran on while the compositor talked";
  }
}

// A compositor lost during the start is told as lost, whichever step sees it first: the wait for
// the size the compositor places the window at, or EGL as Open starts on the window FirstSize made.
TEST(WaylandSilent, ACompositorLostDuringTheStartIsToldAsLost) {
  {
    SCOPED_TRACE("ended when the placeholder shows");
    lumelui::testing::TempDir dir("lumelui-wl-lost");
    testing::SilentCompositor comp(dir.Path(), "wayland-lost", testing::SilentCompositor::kPlace,
                                   {1280, 720, false, true});
    ASSERT_TRUE(comp.Ready());
    CompositorEnv env(dir.Path(), comp.Socket());
    WaylandBackend be(Env());
    const Error got = be.FirstSize(base::Context::Background(), Spec(820, 520)).error();
    EXPECT_TRUE(errors::Is(got, ErrConnectionLost)) << got.Message();
    // The cause (the compositor's protocol error) comes along when the client reads it before the
    // socket closes, which a loaded machine does not always do.
    EXPECT_TRUE(got.Message().starts_with("wayland: connection to the compositor lost")) << got.Message();
    EXPECT_EQ(be.Native(), nullptr);
  }
  {
    SCOPED_TRACE("gone before Open");
    lumelui::testing::TempDir dir("lumelui-wl-lost");
    auto comp = std::make_unique<testing::SilentCompositor>(dir.Path(), "wayland-lost",
                                                            testing::SilentCompositor::kPlace,
                                                            testing::Placed{1280, 720, true});
    ASSERT_TRUE(comp->Ready());
    CompositorEnv env(dir.Path(), comp->Socket());
    WaylandBackend be(Env());
    ASSERT_TRUE(be.FirstSize(base::Context::Background(), Spec(820, 520)).has_value());
    comp.reset();  // ends the client's connection
    const Error got = be.Open(base::Context::Background(), Spec(820, 520));
    EXPECT_TRUE(errors::Is(got, ErrConnectionLost)) << got.Message();
    EXPECT_EQ(be.Native(), nullptr);
  }
}

// The automatic choice takes Wayland only when the compositor answers a round trip within the
// probe's half second: a socket that accepts and never answers is passed over.
TEST(WaylandSilent, TheProbeAsksForAnAnswer) {
  lumelui::testing::TempDir dir("lumelui-wl-probe");
  testing::SilentCompositor answering(dir.Path(), "wayland-answering", testing::SilentCompositor::kSilent);
  testing::MuteSocket mute(dir.Path(), "wayland-mute");
  ASSERT_TRUE(answering.Ready());
  ASSERT_TRUE(mute.Ready());
  auto probe = [&](const std::string& socket) {
    Factory f(std::make_shared<backend::MapEnvironment>(std::map<std::string, std::string, std::less<>>{
        {"WAYLAND_DISPLAY", socket}, {"XDG_RUNTIME_DIR", dir.Path()}}));
    return f.Available();
  };
  EXPECT_FALSE(probe(answering.Socket()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(probe(mute.Socket()).Message(),
            "wayland: the compositor at " + dir.Path() + "/" + mute.Socket() + " did not answer within 500ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "the probe outlasted its half second";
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
