#include "framework/adapters/substrate/substrate.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "framework/adapters/wayland/testing/mute_socket.h"
#include "framework/adapters/wayland/testing/silent_compositor.h"
#include "framework/adapters/wayland/wayland_backend.h"
#include "framework/adapters/x11/factory.h"
#include "framework/adapters/x11/x11_backend.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_fixture.h"

namespace lumelui::substrate {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

std::unique_ptr<backend::Registry> Make(Vars vars) {
  auto env = std::make_shared<backend::MapEnvironment>(std::move(vars));
  auto reg = NewRegistryWith(env, std::make_shared<x11::Factory>(env));
  EXPECT_TRUE(reg.has_value());
  return reg ? std::move(*reg) : nullptr;
}

const std::string kNoDisplay =
    "backend: no display server found (set WAYLAND_DISPLAY or DISPLAY, or pass -backend)";
const std::string kHave = " (have [x11 wayland auto])";
const std::string kNoneFound = "backend: no display server found: ";

TEST(Substrate, ProcessRegistryHoldsTheThreeNames) {
  auto reg = NewRegistry();
  ASSERT_TRUE(reg.has_value());
  EXPECT_EQ((*reg)->Names(), (std::vector<std::string>{"x11", "wayland", "auto"}));
}

TEST(Substrate, ResolveFailures) {
  lumelui::testing::TempDir tmp("lumelui-substrate");
  const std::string& dir = tmp.Path();
  struct Case {
    const char* what;
    Vars env;
    std::string name;
    std::string want;
  } cases[] = {
      // Nothing to try: the sentinel's own text, which asks for what is unset.
      {"no display variables", {}, "auto", kNoDisplay},
      {"name not registered", {{"DISPLAY", ":9"}}, "X11", "backend: no such backend: \"X11\"" + kHave},
      {"forced name unknown to auto",
       {{"LUMELUI_BACKEND", " nothing "}},
       "auto",
       kNoneFound + "nothing: backend: no such backend"},
      {"wayland socket missing, no DISPLAY",
       {{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", dir}},
       "auto",
       kNoneFound + "wayland: cannot connect to the compositor at " + dir + "/wayland-9: No such file or directory; " +
           "x11: DISPLAY is not set"},
      {"relative runtime dir, LUMELUI_BACKEND auto",
       {{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", "run/user"}, {"LUMELUI_BACKEND", "auto"}},
       "auto",
       kNoneFound + "wayland: cannot connect to the compositor wayland-9: XDG_RUNTIME_DIR is not an absolute path; " +
           "x11: DISPLAY is not set"},
      {"forced wayland, socket missing",
       {{"LUMELUI_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", "/nonexistent/wayland-0"}},
       "auto",
       kNoneFound + "wayland: cannot connect to the compositor at /nonexistent/wayland-0: No such file or directory"},
      // The socket libwayland tries when WAYLAND_DISPLAY is unset, as -backend wayland names it.
      {"forced wayland, WAYLAND_DISPLAY unset",
       {{"LUMELUI_BACKEND", "wayland"}, {"XDG_RUNTIME_DIR", dir}},
       "auto",
       kNoneFound + "wayland: cannot connect to the compositor at " + dir + "/wayland-0: No such file or directory"},
      // X11 is tried by opening the display, which names it and why it cannot be opened.
      {"no X server, no Wayland variable",
       {{"DISPLAY", ":9999"}},
       "auto",
       kNoneFound + "x11: cannot open display :9999: No such file or directory; wayland: WAYLAND_DISPLAY is not set"},
      {"both fail",
       {{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", dir}, {"DISPLAY", "nohost:abc"}},
       "auto",
       kNoneFound + "wayland: cannot connect to the compositor at " + dir + "/wayland-9: No such file or directory; " +
           "x11: cannot open display nohost:abc: not a valid display name"},
      {"forced x11 without DISPLAY",
       {{"LUMELUI_BACKEND", " x11 "}},
       "auto",
       kNoneFound + "x11: cannot open display: DISPLAY is not set"},
      {"name with a quote", {}, "x\"1", "backend: no such backend: \"x\\\"1\"" + kHave},
  };
  for (const auto& c : cases) {
    auto reg = Make(c.env);
    auto r = Resolve(*reg, c.name);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().Message(), c.want) << c.what;
    EXPECT_EQ(r.error().Message().find('\n'), std::string::npos) << c.what << ": one line";
    if (c.name == "auto") {
      EXPECT_TRUE(errors::Is(r.error(), backend::ErrNoDisplay)) << c.what;
    } else {
      EXPECT_TRUE(errors::Is(r.error(), backend::ErrNoSuchBackend)) << c.what;
    }
  }
}

// A lost or silent display reads the same whichever step carried it up, with the cause its backend
// added.
TEST(Substrate, ADisplayServerFaultIsToldInItsBackendsWords) {
  const Error withCause = Error::Wrapping("wayland: connection to the compositor lost: Broken pipe",
                                          wayland::ErrConnectionLost);
  const struct Case {
    const char* what;
    Error err;
    std::string want;  // empty: not a lost display
  } cases[] = {
      {"wayland, by the pump", Wrap(wayland::ErrConnectionLost, "pump events"),
       "wayland: connection to the compositor lost"},
      {"wayland with its cause, by the start", Wrap(withCause, "open surface"),
       "wayland: connection to the compositor lost: Broken pipe"},
      {"wayland with its cause, by the swap", Wrap(Wrap(withCause, "swap"), "run"),
       "wayland: connection to the compositor lost: Broken pipe"},
      {"x11, by the pump", Wrap(x11::ErrConnectionLost, "pump events"), "x11: connection to the X server lost"},
      {"x11, by the start", Wrap(x11::ErrConnectionLost, "open surface"), "x11: connection to the X server lost"},
      {"wayland silent, by the start", Wrap(wayland::ErrNoAnswer, "open surface"),
       "wayland: the compositor did not answer"},
      {"not a fault of the server", Wrap(backend::ErrNotOpen, "open surface"), ""},
      {"not a loss", Wrap(wayland::ErrNoConnection, "open surface"), ""},
      {"no error", Error(), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayServerFault(c.err).Message(), c.want) << c.what;
  }
}

// By name, the X11 backend is made without connecting: its surface opens the display.
TEST(Substrate, ResolveByNameChoosesX11WithoutConnecting) {
  for (const Vars& env : {Vars{}, Vars{{"DISPLAY", ":9999"}}}) {
    auto r = Resolve(*Make(env), "x11");
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    auto* x = dynamic_cast<x11::X11Backend*>(r->get());
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->NativeDisplay(), nullptr);
    // The optional capabilities are visible on what the registry returned.
    EXPECT_NE(dynamic_cast<backend::VisibilityReporter*>(r->get()), nullptr);
    EXPECT_NE(dynamic_cast<backend::MonitorLister*>(r->get()), nullptr);
    EXPECT_EQ(dynamic_cast<backend::InteractiveMover*>(r->get()), nullptr);
  }
}

// "auto" chooses X11 when its display opens: DISPLAY alone, LUMELUI_BACKEND naming it (with
// blanks) or "auto", and a Wayland socket that cannot be reached passed over without a word.
using SubstrateOnX11 = lumelui::testing::XvfbTest;
TEST_F(SubstrateOnX11, AutoChoosesX11WhenItsDisplayOpens) {
  StartXvfb(false);
  if (IsSkipped()) return;
  const Vars cases[] = {
      {{"DISPLAY", DisplayName()}},
      {{"LUMELUI_BACKEND", "  x11 "}, {"DISPLAY", DisplayName()}},
      {{"LUMELUI_BACKEND", "auto"}, {"DISPLAY", DisplayName()}},
      {{"WAYLAND_DISPLAY", "/nonexistent/wayland-0"}, {"DISPLAY", DisplayName()}},
  };
  for (const Vars& env : cases) {
    auto r = Resolve(*Make(env), "auto");
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_NE(dynamic_cast<x11::X11Backend*>(r->get()), nullptr);
  }
}

// "auto" chooses Wayland over X11, without opening anything, when the compositor answers a round
// trip, or when WAYLAND_SOCKET alone is set; the Wayland backend offers the compositor-driven
// moves. A socket that only accepts (a hung compositor, a stale socket some program holds) is
// passed over for X11.
TEST(Substrate, WaylandFactoryProbesARealSocket) {
  lumelui::testing::TempDir tmp("lumelui-wl");
  const std::string& dir = tmp.Path();
  wayland::testing::SilentCompositor answering(dir, "wayland-7", wayland::testing::SilentCompositor::kSilent);
  ASSERT_TRUE(answering.Ready());
  wayland::testing::MuteSocket mute(dir, "wayland-8");
  ASSERT_TRUE(mute.Ready());

  const Vars envs[] = {{{"WAYLAND_DISPLAY", "wayland-7"}, {"XDG_RUNTIME_DIR", dir}, {"DISPLAY", ":77"}},
                       {{"WAYLAND_SOCKET", "3"}, {"DISPLAY", ":77"}}};
  for (const auto& vars : envs) {
    wayland::Factory f(std::make_shared<backend::MapEnvironment>(vars));
    EXPECT_EQ(f.Name(), "wayland");
    EXPECT_FALSE(f.Available());
    auto r = Resolve(*Make(vars), "auto");
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    auto* w = dynamic_cast<wayland::WaylandBackend*>(r->get());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Native(), nullptr);
    EXPECT_NE(dynamic_cast<backend::InteractiveMover*>(r->get()), nullptr);
    EXPECT_NE(dynamic_cast<backend::MonitorLister*>(r->get()), nullptr);
  }

  const Vars muteVars{{"WAYLAND_DISPLAY", "wayland-8"}, {"XDG_RUNTIME_DIR", dir}, {"DISPLAY", ":77"}};
  EXPECT_EQ(wayland::Factory(std::make_shared<backend::MapEnvironment>(muteVars)).Available().Message(),
            "wayland: the compositor at " + dir + "/wayland-8 did not answer within 500ms");
  // With no X server either, the one line names both and why.
  Vars noServer = muteVars;
  noServer["DISPLAY"] = ":9999";
  auto r = Resolve(*Make(noServer), "auto");
  ASSERT_FALSE(r.has_value()) << "a compositor that does not answer was chosen";
  EXPECT_EQ(r.error().Message(), kNoneFound + "wayland: the compositor at " + dir +
                                     "/wayland-8 did not answer within 500ms; x11: cannot open display :9999: No such "
                                     "file or directory");

  // Without DISPLAY, the one line names the socket that did not answer and why X11 was not tried.
  Vars alone = muteVars;
  alone.erase("DISPLAY");
  auto none = Resolve(*Make(alone), "auto");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), kNoneFound + "wayland: the compositor at " + dir +
                                        "/wayland-8 did not answer within 500ms; x11: DISPLAY is not set");
  EXPECT_TRUE(errors::Is(none.error(), backend::ErrNoDisplay));

  auto noEnv = wayland::Factory(nullptr).Available();
  ASSERT_TRUE(noEnv);
  EXPECT_EQ(noEnv.Message(), "wayland: factory has no environment");
}

}  // namespace
}  // namespace lumelui::substrate
