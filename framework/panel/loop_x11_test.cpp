// The frame loop with real parts: the X11 backend on a private Xvfb with openbox, the OpenGL
// renderer on its GLX context, the window manager closing, iconifying and restoring the window,
// xdotool typing, and a real SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "framework/adapters/glrender/renderer.h"
#include "framework/adapters/glrender/sources.h"
#include "framework/adapters/x11/testing/helpers.h"
#include "framework/panel/lifetime.h"
#include "framework/panel/loop.h"
#include "framework/text/face.h"

namespace lumelui::panel {
namespace {

using namespace std::chrono_literals;

// A scene that draws the plate and runs one step of a test's script in every Finished call (each
// iteration of the loop asks it once), on the loop's own thread.
class ScriptScene : public Scene, public Finisher, public Redrawer {
 public:
  std::function<bool()> script;  // returns true to end the run
  int builds = 0;
  std::vector<widget::InputEvent> handled;
  std::vector<backend::Rect> resizes;

  void Build(paint::List* list, const lumel::Frame& frame) override {
    builds++;
    list->Lumel({0, 0, frame.Surface.W, frame.Surface.H}, frame.Params);
  }
  bool Handle(const widget::InputEvent& ev) override {
    handled.push_back(ev);
    return true;
  }
  void Resize(const backend::Rect& r) override { resizes.push_back(r); }
  bool Finished() override { return script && script(); }
  bool NeedsRedraw(const lumel::Frame&) override { return false; }
};

// One X server with its window manager for the whole suite; every test opens its own window.
class PanelOnX11 : public lumelui::testing::XvfbTest {
 protected:
  void SetUp() override {
    StartSharedXvfb(true);
    if (IsSkipped()) return;
    renderer_ = std::make_unique<glrender::GLRenderer>(text::NewBitmapFace(1), glrender::ImageMap{},
                                                       glrender::EmbeddedSources());
  }
  Deps MakeDeps(Scene* scene) {
    Deps d;
    d.Backend = &backend_;
    d.Renderer = renderer_.get();
    d.Executor = scene ? renderer_.get() : nullptr;
    d.Scene = scene;
    d.Surface = x11::testutil::TerminalSpec();
    d.Params = lumel::DefaultParams();
    d.Now = [] { return std::chrono::steady_clock::now(); };
    d.Warn = [this](const Error& e) { warnings_.push_back(e.Message()); };
    return d;
  }

  std::string Win() const { return fmt::format("{}", backend_.NativeWindow()); }

  static void Tool(const std::string& cmd) {
    int status = 0;
    const std::string out = x11::testutil::Shell(cmd + " 2>&1", &status);
    EXPECT_EQ(status, 0) << cmd << ": " << out;
  }

  x11::X11Backend backend_;
  std::unique_ptr<glrender::GLRenderer> renderer_;
  std::vector<std::string> warnings_;
};

TEST_F(PanelOnX11, WindowManagerCloseEndsTheRunCleanly) {
  ScriptScene scene;
  bool asked = false;
  scene.script = [&] {
    if (!asked && scene.builds >= 1) {
      Tool("wmctrl -i -c " + Win());
      asked = true;
    }
    return false;
  };
  Deps d = MakeDeps(&scene);
  d.BackdropInterval = 50ms;
  auto app = New(d);
  ASSERT_TRUE(app);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 20s);
  EXPECT_FALSE((*app)->Run(ctx));
  EXPECT_FALSE(ctx.Done()) << "the run ended by the time limit, not by the close request";
  // A backdrop that cannot be read is reported once, however often it is retried.
  EXPECT_LE(warnings_.size(), 1u) << ::testing::PrintToString(warnings_);
  EXPECT_TRUE(asked);
  const auto [iterations, drawn] = (*app)->Counts();
  EXPECT_GE(drawn, 1u);
  EXPECT_GE(iterations, drawn);
  ASSERT_FALSE(scene.resizes.empty());
  EXPECT_EQ(scene.resizes[0], (backend::Rect{0, 0, 400, 300}));
  EXPECT_FALSE(renderer_->Ready()) << "the renderer is released when the run ends";
  EXPECT_EQ(backend_.NativeWindow(), 0u) << "the backend is closed when the run ends";
  const FrameTimings t = (*app)->Timings();
  EXPECT_GE(t.Loop, t.Pump + t.Backdrop + t.Build + t.Execute + t.Swap);
}

TEST_F(PanelOnX11, EscapeEndsTheRunWhenAsked) {
  ScriptScene scene;
  bool typed = false;
  scene.script = [&] {
    if (!typed && scene.builds >= 1) {
      Tool("xdotool windowactivate --sync " + Win() + " key Escape");
      typed = true;
    }
    return false;
  };
  Deps d = MakeDeps(&scene);
  d.QuitOnKey = true;
  auto app = New(d);
  ASSERT_TRUE(app);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 20s);
  EXPECT_FALSE((*app)->Run(ctx));
  EXPECT_FALSE(ctx.Done()) << "Escape did not end the run";
  for (const auto& ev : scene.handled) EXPECT_NE(ev.Keysym, 0xff1bu) << "the quitting key is not handed on";
}

TEST_F(PanelOnX11, IconifiedWindowIsNotDrawnAndIsDrawnWhenRestored) {
  ScriptScene scene;
  enum { kStart, kIconifying, kHidden, kRestoring, kDone } phase = kStart;
  int buildsWhenHidden = 0, hiddenIterations = 0, buildsAfterRestore = -1;
  std::vector<base::Duration> hiddenSleeps;
  scene.script = [&] {
    switch (phase) {
      case kStart:
        if (scene.builds >= 1) {
          Tool("xdotool windowminimize --sync " + Win());
          phase = kIconifying;
        }
        break;
      case kIconifying:
        if (!backend_.Visible()) {
          buildsWhenHidden = scene.builds;
          phase = kHidden;
        }
        break;
      case kHidden:
        if (++hiddenIterations == 4) {
          EXPECT_EQ(scene.builds, buildsWhenHidden) << "nothing is drawn while hidden";
          Tool("wmctrl -i -a " + Win());
          phase = kRestoring;
        }
        break;
      case kRestoring:
        if (scene.builds > buildsWhenHidden) {
          buildsAfterRestore = scene.builds;
          phase = kDone;
        }
        break;
      case kDone:
        return true;
    }
    return false;
  };
  Deps d = MakeDeps(&scene);
  d.Sleep = [&](const base::Context& c, base::Duration dur) {
    if (phase == kHidden) hiddenSleeps.push_back(dur);
    c.WaitFor(dur);
  };
  auto app = New(d);
  ASSERT_TRUE(app);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 20s);
  EXPECT_FALSE((*app)->Run(ctx));
  ASSERT_EQ(phase, kDone) << "the window was not hidden and shown again in time";
  EXPECT_GT(buildsAfterRestore, buildsWhenHidden);
  // While hidden the loop rests a quarter of a second per iteration, less the iteration's time.
  ASSERT_FALSE(hiddenSleeps.empty());
  for (base::Duration s : hiddenSleeps) {
    EXPECT_LE(s, 250ms);
    EXPECT_GT(s, 100ms);
  }
}

TEST_F(PanelOnX11, SigtermEndsTheRunCleanly) {
  // No scene: the renderer draws the plate itself. A second thread sends the signal once frames
  // are being drawn, reading the loop's counts while it runs.
  auto app = New(MakeDeps(nullptr));
  ASSERT_TRUE(app);
  auto [life, stop] = Lifetime();
  auto [ctx, cancel] = WithDuration(life, 20s);
  std::atomic<bool> over{false};
  std::thread killer([&, a = app->get()] {
    while (!over.load()) {
      if (a->Counts().second >= 3) {
        ::kill(::getpid(), SIGTERM);
        return;
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  const Error err = (*app)->Run(ctx);
  over = true;
  killer.join();
  EXPECT_FALSE(err) << err.Message();
  EXPECT_TRUE(life.Done()) << "SIGTERM did not cancel the lifetime";
  EXPECT_EQ(life.Err(), base::ErrCanceled);
  stop();
  EXPECT_GE((*app)->Counts().second, 3u);
}

}  // namespace
}  // namespace lumelui::panel
