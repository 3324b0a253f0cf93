// A compositor that falls silent part way through the start, in front of a real weston: each wait
// of the start, the GL driver's start on the window among them, gives up once the compositor has
// not answered for kAnswerLimit, and ends at once with the lifetime; nothing stays open.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "framework/adapters/wayland/testing/cancel_after.h"
#include "framework/adapters/wayland/testing/session.h"
#include "framework/adapters/wayland/testing/silencing_proxy.h"
#include "framework/adapters/wayland/wayland_backend.h"
#include "tests/support/displays.h"
#include "tests/support/temp_dir.h"

namespace lumelui::wayland {
namespace {

using namespace std::chrono_literals;
using testing::CancelAfter;
using testing::CompositorEnv;
using testing::SilencingProxy;

backend::SurfaceSpec Spec() {
  backend::SurfaceSpec s;
  s.Title = "silent start";
  s.AppID = "lumelui-silent-start-test";
  s.Rect = {0, 0, 820, 520};
  return s;
}

TEST(WaylandWeston, EveryWaitOfTheStartEndsWithoutAnAnswer) {
  std::string why;
  auto weston = lumelui::testing::WestonServer::Start(&why);
  if (!weston) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    SilencingProxy::Place place;
    bool cancel;  // the lifetime is cancelled (as SIGTERM does) 300 ms after the compositor fell silent
    Error want;
  };
  const Case cases[] = {
      {"before the first configure", SilencingProxy::kBeforeFirstConfigure, false, ErrNoAnswer},
      {"before the placed size", SilencingProxy::kBeforePlacedSize, false, ErrNoAnswer},
      {"during the driver's start", SilencingProxy::kDuringDriverStart, false, ErrNoAnswer},
      {"during the driver's start, cancelled", SilencingProxy::kDuringDriverStart, true, base::ErrCanceled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumelui::testing::TempDir dir("lumelui-wl-silent-start");
    auto proxy = std::make_unique<SilencingProxy>(dir.Path(), "wayland-proxy",
                                                  weston->RuntimeDir() + "/" + weston->Socket(), c.place);
    ASSERT_TRUE(proxy->Ready());
    CompositorEnv env(dir.Path(), proxy->Socket());
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    std::jthread canceller;
    if (c.cancel) canceller = CancelAfter(cancel, 300ms, [silent = proxy.get()] { return silent->Silent(); });
    WaylandBackend be(std::make_shared<backend::MapEnvironment>(std::map<std::string, std::string, std::less<>>{}));
    const auto start = std::chrono::steady_clock::now();
    auto call = std::async(std::launch::async, [&] {
      auto size = be.FirstSize(ctx, Spec());
      return size ? be.Open(ctx, Spec()) : size.error();
    });
    // A wait that never ends fails here rather than hanging the suite: the proxy's going ends the
    // connection under it.
    const bool ended = call.wait_for(kAnswerLimit + 30s) == std::future_status::ready;
    const bool silent = proxy->Silent();
    if (!ended) proxy.reset();
    const Error got = call.get();
    EXPECT_TRUE(ended) << "the start did not end: " << got.Message();
    if (!ended) continue;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(silent);
    EXPECT_TRUE(errors::Is(got, c.want)) << got.Message();
    EXPECT_EQ(got.Message(), c.want.Message());
    if (c.cancel) {
      EXPECT_LT(took, kAnswerLimit) << "the cancel did not end the driver's start";
    } else {
      EXPECT_GE(took, kAnswerLimit) << "the start gave up before its time";
    }
    EXPECT_EQ(be.Native(), nullptr);
  }
}

}  // namespace
}  // namespace lumelui::wayland
