/*
 * Tests of the frame loop: construction, pacing, quitting, redraw decisions, geometry, the
 * backdrop's reach, error wrapping and the counters. Every run is driven by a backend, renderer
 * and scene from panel/testing that share one log and one FakeClock. Rig.Make fills Deps with
 * them, and its Sleep advances the clock instead of waiting, so rests are exact and a run takes no
 * real time. A run ends through a scene's finishAfter or a "quit" event queued for a pump. The
 * tests then compare the logged call order, the recorded rests, the frames the scene built, and
 * Counts and Timings. Each table case runs in a fresh Rig under SCOPED_TRACE.
 */
#include "framework/panel/loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

#include "framework/lumel/shading.h"
#include "framework/panel/reporter.h"
#include "framework/panel/testing/fakes.h"

namespace lumelui::panel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeBackend;
using testing::FakeRenderer;
using testing::FakeScene;
using testing::Key;
using testing::Kind;
using testing::LayerBackend;
using testing::Motion;
using testing::PlainScene;
using testing::VisibleBackend;

// The clock, the log and the fakes of one run of the loop.
struct Rig {
  // Calls recorded in order by the backend, renderer and scene of this Rig; Count and the
  // ElementsAre checks read it.
  testing::Log log;
  base::FakeClock clock;
  // Every duration handed to Sleep, in order; the pacing tests compare it with the expected rests.
  std::vector<base::Duration> sleeps;
  // Warnings land here instead of in backend::Warn's process sink, so a run prints nothing.
  std::vector<std::string> warnings;
  // The renderer also serves as the Executor (see Make), so "draw" and "execute" entries both come
  // from it.
  FakeRenderer renderer{&log, &clock};
  FakeScene scene{&log, &clock};

  // Leaves Idle, FrameInterval and BackdropInterval unset. Idle rests therefore fall back to Sleep
  // and show up in sleeps, and the backdrop is never refreshed unless a test sets an interval.
  Deps Make(backend::Backend* b, Scene* s) {
    Deps d;
    d.Backend = b;
    d.Renderer = &renderer;
    d.Executor = &renderer;
    d.Scene = s;
    d.Params = lumel::DefaultParams();
    // The lambdas capture this, so the returned Deps refer to this Rig, which must outlive the
    // loop's Run.
    d.Now = [this] { return clock.Now(); };
    // Advancing the clock by the whole duration makes the next iteration start exactly when the
    // rest ends; later expected times such as TimeSeconds 0.5 depend on this.
    d.Sleep = [this](const base::Context&, base::Duration dur) {
      log.push_back("sleep");
      sleeps.push_back(dur);
      clock.Advance(dur);
    };
    d.Warn = [this](const Error& e) { warnings.push_back(e.Message()); };
    return d;
  }
  Deps Make(backend::Backend* b) { return Make(b, &scene); }

  // Makes the loop from d and runs it with a background context.
  Error Run(Deps d, std::unique_ptr<App>* keep = nullptr) {
    auto app = New(std::move(d));
    if (!app) return app.error();
    Error err = (*app)->Run(base::Context::Background());
    // Moved only after Run, so that callers can query Counts and Timings of the finished run.
    if (keep) *keep = std::move(*app);
    return err;
  }

  int Count(const std::string& what) const { return static_cast<int>(std::count(log.begin(), log.end(), what)); }
};

// Each failing case leaves out the first dependency in the checked order. "nothing" must give
// ErrNoBackend although all of them are missing, which proves the backend is tested first. An
// executor without a scene is accepted, because the executor is required only with a scene.
TEST(PanelNew, ValidatesInOrder) {
  testing::Log log;
  base::FakeClock clock;
  FakeBackend backend(&log, &clock);
  FakeRenderer renderer(&log, &clock);
  PlainScene scene;
  auto now = [&] { return clock.Now(); };
  struct Case {
    const char* name;
    Deps deps;
    std::optional<Error> want;  // nullopt: succeeds
  };
  auto deps = [&](bool b, bool r, bool n, bool s, bool e) {
    Deps d;
    if (b) d.Backend = &backend;
    if (r) d.Renderer = &renderer;
    if (n) d.Now = now;
    if (s) d.Scene = &scene;
    if (e) d.Executor = &renderer;
    return d;
  };
  std::vector<Case> cases = {
      {"nothing", deps(false, false, false, false, false), ErrNoBackend},
      {"no renderer", deps(true, false, true, true, true), ErrNoRenderer},
      {"no clock", deps(true, true, false, true, true), ErrNoClock},
      {"scene without executor", deps(true, true, true, true, false), ErrSceneNoExecutor},
      {"neither scene nor executor", deps(true, true, true, false, false), std::nullopt},
      {"executor without scene", deps(true, true, true, false, true), std::nullopt},
      {"scene and executor", deps(true, true, true, true, true), std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = New(c.deps);
    if (c.want) {
      ASSERT_FALSE(app.has_value());
      EXPECT_EQ(app.error(), *c.want);
    } else {
      EXPECT_TRUE(app.has_value());
    }
  }
  EXPECT_EQ(ErrNoBackend.Message(), "panel: no backend supplied");
  EXPECT_EQ(ErrNoRenderer.Message(), "panel: no renderer supplied");
  EXPECT_EQ(ErrNoClock.Message(), "panel: no clock supplied");
  EXPECT_EQ(ErrSceneNoExecutor.Message(), "panel: scene supplied without an executor");
  // New only validates and builds: none of the fakes may log a call.
  EXPECT_TRUE(log.empty()) << "New must not touch the backend or renderer";
}

// The rest interval after one iteration, for each kind of iteration.
TEST(PanelLoop, PacingTable) {
  // Each row fixes one kind of first iteration and the rest expected after it. The second
  // iteration finishes the run, so there is at most one rest.
  struct Case {
    const char* name;
    base::Duration frameInterval;
    bool visible;
    bool redraw;     // the scene wants a frame
    bool event;      // an event arrives in the first iteration
    base::Duration pumpCost;
    std::optional<base::Duration> want;  // nullopt: no sleep
    // Whether the rest goes to Idle when Idle is set; hidden and drawn rows are false because only
    // a shown, idle iteration uses it.
    bool idle;  // the rest may end early on news (only after an iteration that drew nothing)
  };
  // Worked rows: a 6 ms pump leaves 16 - 6 = 10 ms. A 20 ms pump already exceeds the 16 ms floor,
  // so there is no rest at all. A 3 ms pump under a 20 ms cap leaves 17 ms. A hidden window rests
  // 250 ms whatever the cap: 250 - 4 = 246 with a 1000 ms cap. A 5 ms cap is raised to the idle
  // floor of 16 ms.
  const Case cases[] = {
      {"idle, uncapped: 16 ms floor", 0ms, true, false, false, 0ms, 16ms, true},
      {"idle, capped at 50 ms", 50ms, true, false, false, 0ms, 50ms, true},
      {"idle, cap below the floor", 5ms, true, false, false, 0ms, 16ms, true},
      {"idle, time already spent is subtracted", 0ms, true, false, false, 6ms, 10ms, true},
      {"idle, iteration longer than the rest", 0ms, true, false, false, 20ms, std::nullopt, false},
      {"drawn, capped at 20 ms", 20ms, true, true, false, 3ms, 17ms, false},
      {"drawn because of an event", 20ms, true, false, true, 0ms, 20ms, false},
      {"drawn, uncapped: the swap paces", 0ms, true, true, false, 0ms, std::nullopt, false},
      {"hidden: 250 ms", 0ms, false, true, true, 0ms, 250ms, false},
      {"hidden with a cap", 1000ms, false, true, false, 4ms, 246ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One run of the case; idles collects the rests given to an idle wait, when there is one.
    auto run = [&c](Rig& rig, std::vector<base::Duration>* idles) {
      VisibleBackend backend(&rig.log, &rig.clock);
      backend.visible = {c.visible};
      backend.pumpCost = c.pumpCost;
      // The queued batch is taken by the first pump; an event forces a frame even though the scene
      // does not ask for one.
      if (c.event) backend.pumps.push_back(std::vector<backend::Event>{Key('a', true)});
      rig.scene.redraw = c.redraw;
      rig.scene.finishAfter = 2;  // the second iteration ends the run before pacing again
      Deps d = rig.Make(&backend);
      d.FrameInterval = c.frameInterval;
      if (idles != nullptr) {
        d.Idle = [&rig, idles](const base::Context&, base::Duration dur) {
          idles->push_back(dur);
          rig.clock.Advance(dur);
        };
      }
      ASSERT_FALSE(rig.Run(d));
    };
    Rig rig;
    // The baseline run without Idle: every rest goes to Sleep.
    run(rig, nullptr);
    if (c.want) {
      EXPECT_THAT(rig.sleeps, ElementsAre(*c.want));
    } else {
      EXPECT_TRUE(rig.sleeps.empty());
    }
    // With an idle wait, the idle rests go to it instead of to Sleep.
    Rig withIdle;
    std::vector<base::Duration> idles;
    run(withIdle, &idles);
    const std::vector<base::Duration> none;
    // With Idle set, the idle rows move exactly the baseline durations from Sleep to Idle; every
    // other row keeps them in Sleep.
    EXPECT_EQ(idles, c.idle ? rig.sleeps : none);
    EXPECT_EQ(withIdle.sleeps, c.idle ? none : rig.sleeps);
  }
}

// With an idle wait and a scene that says when it next changes, an idle rest lasts until the next
// thing due: the scene's change, the next backdrop check (only with news pending when the backend
// gives news), at most a second, at least 16 ms. Without either the rest stays 16 ms.
TEST(PanelLoop, IdleRestUntilTheNextThingDue) {
  // Each row gives the scene's answer, the wait kind and the backdrop setup; want is the idle rest
  // of the second iteration.
  struct Case {
    const char* name;
    bool scheduler;                  // the scene says when it changes
    base::Duration untilChange;      // its answer (negative: never)
    bool idleWait;                   // Deps.Idle is set
    base::Duration backdropInterval;
    // 0 uses plain, a backend without change news; 1 and 2 use watched, which gives news, and 2
    // also has news queued for pump 0.
    int watcher;                     // 0 none, 1 no news, 2 news pending from the first pump
    base::Duration want;             // the first idle rest
  };
  // Worked rows. A negative answer means nothing is due, so the rest is capped at 1000 ms. 300 ms
  // stays 300. 5 ms is raised to 16. Without news, a 100 ms backdrop interval beats the 300 ms
  // caret. With news but none pending, the backdrop check drops out, leaving 1000.
  const Case cases[] = {
      {"nothing due: a second", true, -1ms, true, 0ms, 0, 1000ms},
      {"the caret flips in 300 ms", true, 300ms, true, 0ms, 0, 300ms},
      {"a change sooner than 16 ms", true, 5ms, true, 0ms, 0, 16ms},
      {"a scene that cannot say", false, 0ms, true, 0ms, 0, 16ms},
      {"no idle wait: plain sleeps see no input", true, 300ms, false, 0ms, 0, 16ms},
      {"backdrop checks without news", true, 300ms, true, 100ms, 0, 100ms},
      {"news of changes, none pending", true, -1ms, true, 100ms, 1, 1000ms},
      {"news of changes pending", true, 300ms, true, 100ms, 2, 100ms},
      {"static wallpaper, no checks", true, -1ms, true, 100ms, 0, 1000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    testing::WatchedBackend watched(&rig.log, &rig.clock);
    watched.available = false;
    if (c.watcher == 2) watched.news = {{0, {.Windows = true}}};
    FakeBackend plain(&rig.log, &rig.clock);
    // Only the "static" row captures a backdrop tagged "wallpaper-file". Its expected 1000 ms,
    // against 100 ms in the row before it, shows that this backdrop takes the interval's checks
    // out of the rest.
    if (std::string(c.name).starts_with("static")) {
      plain.lastCapture = testing::SplitBackdrop({0, 0, 1000, 600}, 9, 9, "wallpaper-file");
    }
    testing::ScheduledScene scheduled(&rig.log, &rig.clock);
    scheduled.untilChange = [&c](const lumel::Frame&) { return c.untilChange; };
    // The first iteration draws (the first frame); the second is idle and rests; the third ends.
    scheduled.finishAfter = 3;
    rig.scene.finishAfter = 3;
    backend::Backend* b = c.watcher != 0 ? static_cast<backend::Backend*>(&watched) : &plain;
    Deps d = rig.Make(b, c.scheduler ? static_cast<Scene*>(&scheduled) : &rig.scene);
    d.BackdropInterval = c.backdropInterval;
    std::vector<base::Duration> idles;
    if (c.idleWait) {
      d.Idle = [&rig, &idles](const base::Context&, base::Duration dur) {
        idles.push_back(dur);
        rig.clock.Advance(dur);
      };
    }
    // The first iteration draws because of an event; the second is idle.
    b == &watched ? watched.pumps.push_back(std::vector<backend::Event>{Key('a', true)})
                  : plain.pumps.push_back(std::vector<backend::Event>{Key('a', true)});
    ASSERT_FALSE(rig.Run(d));
    // Without Idle the idle rest falls back to Sleep, which is where the 16 ms of the no-idle-wait
    // row comes from.
    const std::vector<base::Duration>& rests = c.idleWait ? idles : rig.sleeps;
    ASSERT_FALSE(rests.empty());
    EXPECT_EQ(rests.back(), c.want);
  }
}

TEST(PanelLoop, QuitInTheMiddleOfABatch) {
  Rig rig;
  FakeBackend backend(&rig.log, &rig.clock);
  // A batch of 'a', quit, 'b': events before the quit are handed on, those after it are dropped.
  backend.pumps.push_back(std::vector<backend::Event>{Key('a', true), Kind("quit"), Key('b', true)});
  std::unique_ptr<App> app;
  EXPECT_FALSE(rig.Run(rig.Make(&backend), &app));
  ASSERT_EQ(rig.scene.handled.size(), 1u);
  EXPECT_EQ(rig.scene.handled[0].Keysym, uint32_t('a'));
  // The quit is seen while the batch is consumed, before the redraw decision, so the build and
  // swap steps never run.
  EXPECT_EQ(rig.Count("build"), 0) << "the iteration that quits draws nothing";
  EXPECT_EQ(rig.log.back(), "close");
  // Counts is (iterations, drawn iterations): the quitting iteration counts as one, but nothing
  // was drawn.
  EXPECT_EQ(app->Counts(), std::make_pair(uint64_t{1}, uint64_t{0}));
}

TEST(PanelLoop, QuitOnKey) {
  struct Case {
    const char* name;
    bool quitOnKey;
    backend::Event ev;
    bool quits;
  };
  // Key's third argument is another keysym beside the unshifted one; only the unshifted keysym is
  // compared. That is why shifted q quits and an unshifted Q does not. Releases never quit.
  const Case cases[] = {
      {"escape pressed", true, Key(0xff1b, true), true},
      {"q pressed", true, Key(0x71, true), true},
      {"q with shift: the unshifted keysym counts", true, Key(0x71, true, 0x51), true},
      {"Q as the unshifted keysym", true, Key(0x51, true), false},
      {"escape released", true, Key(0xff1b, false), false},
      {"q released", true, Key(0x71, false), false},
      {"escape pressed without QuitOnKey", false, Key(0xff1b, true), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    FakeBackend backend(&rig.log, &rig.clock);
    backend.pumps.push_back(std::vector<backend::Event>{c.ev});
    rig.scene.finishAfter = 2;
    Deps d = rig.Make(&backend);
    d.QuitOnKey = c.quitOnKey;
    std::unique_ptr<App> app;
    ASSERT_FALSE(rig.Run(d, &app));
    // A quitting key ends the first iteration. Otherwise the scene's finishAfter of 2 ends the
    // second.
    EXPECT_EQ(app->Counts().first, c.quits ? 1u : 2u);
    EXPECT_EQ(rig.scene.handled.size(), c.quits ? 0u : 1u) << "the quitting key is not handed on";
  }
}

TEST(PanelLoop, FinishedSceneEndsBeforeDrawing) {
  Rig rig;
  FakeBackend backend(&rig.log, &rig.clock);
  rig.scene.redraw = true;
  // The third iteration finds the scene finished before it builds. It is still counted, so the
  // result is three iterations with two builds and two swaps.
  rig.scene.finishAfter = 3;
  std::unique_ptr<App> app;
  ASSERT_FALSE(rig.Run(rig.Make(&backend), &app));
  EXPECT_EQ(rig.Count("build"), 2);
  EXPECT_EQ(rig.Count("swap"), 2);
  EXPECT_EQ(app->Counts(), std::make_pair(uint64_t{3}, uint64_t{2}));
}

TEST(PanelLoop, HiddenThenShownDrawsOnce) {
  Rig rig;
  VisibleBackend backend(&rig.log, &rig.clock);
  // The window reports hidden, hidden, then shown. With redraw off, only the iteration that
  // becomes visible has a reason to draw.
  backend.visible = {false, false, true};
  rig.scene.redraw = false;
  rig.scene.finishAfter = 6;
  // Events while hidden are still pumped and handed to the scene.
  backend.pumps.push_back(std::vector<backend::Event>{Key('x', true)});
  std::unique_ptr<App> app;
  ASSERT_FALSE(rig.Run(rig.Make(&backend), &app));
  EXPECT_EQ(rig.scene.handled.size(), 1u);
  EXPECT_EQ(backend.pumpCount, 6);
  EXPECT_EQ(rig.Count("build"), 1) << "only the iteration that woke draws";
  // The two hidden rests are 250 ms each. The wake draws with FrameInterval 0, so no rest follows
  // it. Iterations four and five are idle at 16 ms, and the sixth ends before pacing: four rests
  // in six iterations.
  EXPECT_THAT(rig.sleeps, ElementsAre(250ms, 250ms, 16ms, 16ms)) << "the drawn frame is paced by the swap";
  EXPECT_EQ(app->Counts(), std::make_pair(uint64_t{6}, uint64_t{1}));
}

TEST(PanelLoop, SceneWithoutRedrawerOrNoSceneDrawsEveryIteration) {
  {
    Rig rig;
    FakeBackend backend(&rig.log, &rig.clock);
    PlainScene scene;
    int n = 0;
    // onPump receives the pump's zero-based index. A batch it queues is delivered by that same
    // pump, so quit at index 3 leaves three drawn iterations (0 to 2).
    backend.onPump = [&](int i) {
      n = i;
      if (i == 3) backend.pumps.push_back(std::vector<backend::Event>{Kind("quit")});
    };
    ASSERT_FALSE(rig.Run(rig.Make(&backend, &scene)));
    // PlainScene has no Redrawer, so each of the three iterations before the quit builds and
    // executes.
    EXPECT_EQ(scene.builds, 3);
    EXPECT_EQ(rig.Count("execute"), 3);
    EXPECT_EQ(n, 3);
  }
  {
    Rig rig;
    FakeBackend backend(&rig.log, &rig.clock);
    backend.onPump = [&](int i) {
      if (i == 2) backend.pumps.push_back(std::vector<backend::Event>{Kind("quit")});
    };
    // Without a scene the executor may be absent, and the events of the first batch have no scene
    // to go to.
    Deps d = rig.Make(&backend, nullptr);
    d.Executor = nullptr;
    backend.pumps.push_back(std::vector<backend::Event>{Key('a', true), Kind("resize")});
    ASSERT_FALSE(rig.Run(d));
    // Pumps 0 and 1 draw and pump 2 quits, so the renderer's own "draw" runs twice and "execute"
    // never.
    EXPECT_EQ(rig.Count("draw"), 2) << "without a scene the renderer draws the plate itself";
    EXPECT_EQ(rig.Count("execute"), 0);
  }
}

// A scene that, like the terminal's, answers whether what it shows changed since it was last
// asked: a frame drawn for an event (the window moved over brighter ground) is not drawn again at
// the next iteration, which has nothing new.
TEST(PanelLoop, AFrameDrawnForAnEventIsNotDrawnAgain) {
  struct LookScene : FakeScene {
    using FakeScene::FakeScene;
    std::optional<std::pair<backend::Rect, float>> last;
    // Reports a change only when the frame's surface or luminance differs from the last one it
    // answered for. The frame drawn for the move is therefore not drawn again at the next
    // iteration.
    bool NeedsRedraw(const lumel::Frame& f) override {
      const auto look = std::make_pair(f.Surface, f.Luminance);
      if (last == look) return false;
      last = look;
      return true;
    }
  };
  Rig rig;
  FakeBackend backend(&rig.log, &rig.clock);
  // The screen is 1000 wide, black left of x = 500 and white right of it. A 200-wide window at x =
  // 100 lies over black, and one at x = 700 over white.
  backend.lastCapture = testing::SplitBackdrop({0, 0, 1000, 600}, 0, 255);
  backend.geometry = {100, 100, 200, 100};
  LookScene scene(&rig.log, &rig.clock);
  // Moved over the white half at the 4th pump, told by an event; nothing else happens.
  backend.onPump = [&](int i) {
    if (i == 3) {
      backend.geometry = {700, 100, 200, 100};
      backend.pumps.push_back(std::vector<backend::Event>{Kind("resize")});
    }
  };
  scene.finishAfter = 8;
  ASSERT_FALSE(rig.Run(rig.Make(&backend, &scene)));
  ASSERT_EQ(scene.built.size(), 2u) << "the first frame, and the one at the new place";
  EXPECT_EQ(scene.built[1].Surface, (backend::Rect{700, 100, 200, 100}));
  // The move is remeasured before the frame is built, so the second frame carries full luminance.
  EXPECT_FLOAT_EQ(scene.built[1].Luminance, 1.0f);
}

TEST(PanelLoop, MoveRemeasuresResizeResizesScene) {
  Rig rig;
  FakeBackend backend(&rig.log, &rig.clock);
  // Dark on the left half of the screen, white on the right.
  backend.lastCapture = testing::SplitBackdrop({0, 0, 1000, 600}, 0, 255);
  backend.geometry = {100, 100, 200, 100};
  rig.scene.redraw = true;
  backend.onPump = [&](int i) {
    // Only the moves at 1 and 3 come with a resize event. The size change at 2 arrives with an
    // expose, which does not trigger a reread.
    if (i == 1) backend.geometry = {700, 100, 200, 100};  // moved over the white half
    if (i == 2) backend.geometry = {700, 100, 300, 120};  // resized
    if (i == 3) backend.geometry = {650, 80, 300, 120};   // moved: the event is a resize (X11)
    if (i == 1 || i == 3) backend.pumps.push_back(std::vector<backend::Event>{Kind("resize")});
    if (i == 2) backend.pumps.push_back(std::vector<backend::Event>{Kind("expose")});
  };
  rig.scene.finishAfter = 5;
  ASSERT_FALSE(rig.Run(rig.Make(&backend)));
  // Only size changes reach Resize, always with X = Y = 0. The first is 200x100 at open; 300x120
  // is seen only at pump 3's resize event, because the expose at 2 did not reread.
  EXPECT_THAT(rig.scene.resizes,
              ElementsAre(backend::Rect{0, 0, 200, 100}, backend::Rect{0, 0, 300, 120}));
  // Five iterations with finishAfter 5: the fifth finishes before building, leaving four frames.
  ASSERT_EQ(rig.scene.built.size(), 4u);
  EXPECT_FLOAT_EQ(rig.scene.built[0].Luminance, 0.0f);
  EXPECT_FLOAT_EQ(rig.scene.built[1].Luminance, 1.0f);
  EXPECT_EQ(rig.scene.built[1].Surface, (backend::Rect{700, 100, 200, 100}));
  // Origin carries the surface position with a zero width and height.
  EXPECT_EQ(rig.scene.built[1].Origin, (backend::Rect{700, 100, 0, 0}));
  EXPECT_EQ(rig.scene.built[3].Surface, (backend::Rect{650, 80, 300, 120}));
  EXPECT_EQ(backend.captureCount, 1) << "BackdropInterval 0 never recaptures";
}

// A watched backend that records every reach it is handed.
class ReachBackend : public testing::WatchedBackend {
 public:
  using WatchedBackend::WatchedBackend;
  std::vector<int64_t> reaches;
  // Records each reach the loop hands over, without acting on it.
  void SetBackdropReach(int64_t pixels) override { reaches.push_back(pixels); }
};

// The watch is handed the reach at the open and again after every change of the screen, learned
// at the next event or, with no event, at the next backdrop interval; the frames built after it
// carry the new screen.
TEST(PanelLoop, TheWatchsReachFollowsTheScreen) {
  // The three screens are chosen so that their reaches differ from the start's; otherwise a
  // handover would be indistinguishable from none.
  const backend::Rect start{0, 0, 1000, 600}, large{0, 0, 3840, 2160}, odd{0, 0, 480, 270};
  const int64_t atStart = lumel::shading::BackdropReach(lumel::DefaultParams(), start);
  const int64_t atLarge = lumel::shading::BackdropReach(lumel::DefaultParams(), large);
  const int64_t atOdd = lumel::shading::BackdropReach(lumel::DefaultParams(), odd);
  ASSERT_NE(atStart, atLarge);
  ASSERT_NE(atStart, atOdd);
  struct Change {
    int pump;  // the screen is this from the pump on
    backend::Rect screen;
    bool event;  // a resize event comes with it
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
    base::Duration backdropInterval;
    std::vector<int64_t> want;
  };
  // Expected reaches: one at open, then one per real change of the screen. Resize events on an
  // unchanged screen add nothing, and returning to the start screen hands atStart again.
  const Case cases[] = {
      {"resize events on the same screen", {{1, start, true}, {2, start, true}}, 0ms, {atStart}},
      {"the screen grows, then shrinks", {{1, large, true}, {3, odd, true}}, 0ms, {atStart, atLarge, atOdd}},
      {"the screen grows and comes back", {{1, large, true}, {3, start, true}}, 0ms, {atStart, atLarge, atStart}},
      {"with no event, at the backdrop interval", {{1, large, false}}, 50ms, {atStart, atLarge}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ReachBackend backend(&rig.log, &rig.clock);
    backend.available = false;
    backend.screen = start;
    backend.onPump = [&](int i) {
      for (const Change& ch : c.changes) {
        if (ch.pump != i) continue;
        backend.screen = ch.screen;
        if (ch.event) backend.pumps.push_back(std::vector<backend::Event>{Kind("resize")});
      }
    };
    rig.scene.redraw = true;
    rig.scene.finishAfter = 10;
    Deps d = rig.Make(&backend);
    d.BackdropInterval = c.backdropInterval;
    // In the last row there is no event. The 50 ms backdrop interval must be what rereads the
    // screen, while 16 ms frames give the run enough iterations to reach it.
    d.FrameInterval = 16ms;
    ASSERT_FALSE(rig.Run(d));
    EXPECT_EQ(backend.reaches, c.want);
    ASSERT_FALSE(rig.scene.built.empty());
    // The last built frame reports the screen from the last change, so the reread reached the
    // frame record too.
    EXPECT_EQ(rig.scene.built.back().Screen, c.changes.back().screen);
  }
}

TEST(PanelLoop, MotionRunsAreMergedAndFocusIsRecorded) {
  Rig rig;
  FakeBackend backend(&rig.log, &rig.clock);
  // Motion(1,1) and Motion(2,2) merge into one event at x = 2, and the focus event breaks the run.
  // Motion(3,3) and Motion(4,4) then merge into x = 4. Focus and expose are consumed by the loop.
  backend.pumps.push_back(std::vector<backend::Event>{Motion(1, 1), Motion(2, 2), Kind("focus", false), Motion(3, 3),
                                                      Motion(4, 4), Kind("expose")});
  backend.pumps.push_back(std::vector<backend::Event>{Kind("focus", true)});
  rig.scene.finishAfter = 3;
  ASSERT_FALSE(rig.Run(rig.Make(&backend)));
  ASSERT_EQ(rig.scene.handled.size(), 2u) << "focus and expose are not passed on";
  EXPECT_EQ(rig.scene.handled[0].X, 2);
  EXPECT_EQ(rig.scene.handled[1].X, 4);
  ASSERT_EQ(rig.scene.built.size(), 2u);
  // The first batch ends unfocused and the second focuses, so the two frames record false and then
  // true.
  EXPECT_FALSE(rig.scene.built[0].Focused);
  EXPECT_TRUE(rig.scene.built[1].Focused);
}

TEST(PanelLoop, FrameRecord) {
  Rig rig;
  FakeBackend backend(&rig.log, &rig.clock);
  // Both halves are 255, so luminance is 1 anywhere. The "compositor-blur" tag makes the frame
  // both live and translucent.
  backend.lastCapture = testing::SplitBackdrop({0, 0, 1000, 600}, 255, 255, "compositor-blur");
  rig.scene.redraw = true;
  rig.scene.finishAfter = 3;
  Deps d = rig.Make(&backend);
  // Far above the allowed range: the frame must show it clamped to 16.
  d.Params.Blur = 100;
  d.FrameInterval = 500ms;
  ASSERT_FALSE(rig.Run(d));
  ASSERT_EQ(rig.scene.built.size(), 2u);
  const lumel::Frame& f = rig.scene.built[1];
  EXPECT_FLOAT_EQ(f.Params.Blur, 16.0f) << "parameters are clamped when the loop is made";
  EXPECT_FLOAT_EQ(f.Params.LensMagnify, 1.6f);
  // The second frame is built after one 500 ms rest from the start, giving 0.5 s.
  EXPECT_FLOAT_EQ(f.TimeSeconds, 0.5f);
  EXPECT_EQ(f.Screen, (backend::Rect{0, 0, 1000, 600}));
  EXPECT_TRUE(f.Live);
  EXPECT_TRUE(f.Translucent);
  EXPECT_TRUE(f.Focused);
  EXPECT_FLOAT_EQ(f.Luminance, 1.0f);
  ASSERT_EQ(rig.renderer.frames.size(), 2u);
  EXPECT_FLOAT_EQ(rig.renderer.frames[1].TimeSeconds, 0.5f) << "the executor gets the frame the scene built";
  // One display list, emptied before every build.
  EXPECT_EQ(rig.scene.lists[0], rig.scene.lists[1]);
  EXPECT_THAT(rig.renderer.listLengths, ElementsAre(1u, 1u));
}

TEST(PanelLoop, StartUpOrderAndShutdown) {
  Rig rig;
  FakeBackend backend(&rig.log, &rig.clock);
  rig.scene.redraw = true;
  rig.scene.finishAfter = 2;
  Deps d = rig.Make(&backend);
  d.Surface.Title = "T";
  ASSERT_FALSE(rig.Run(d));
  EXPECT_EQ(backend.opened.Title, "T");
  EXPECT_EQ(backend.captureRects.at(0), backend.screen) << "the first backdrop covers the whole screen";
  // Start-up is open, capture, scene resize, then renderer init. The second iteration only pumps
  // before finishing, and shutdown releases the renderer before closing the surface.
  EXPECT_THAT(rig.log, ElementsAre("open", "capture", "resize", "init", "pump", "build", "execute", "swap", "pump",
                                   "release", "close"));
  EXPECT_THAT(rig.scene.resizes, ElementsAre(backend::Rect{0, 0, 400, 300}));
}

TEST(PanelLoop, ErrorsAreWrappedAndCleanupFollows) {
  const Error cause = Error::New("boom");
  struct Case {
    const char* name;
    std::function<void(FakeBackend&, FakeRenderer&, Deps&)> setup;
    std::string want;
    bool released;  // Release called
    bool closed;    // Close called
  };
  // Each row injects one failure; want is the wrapped message, or its prefix when ending in a
  // space. An open failure leaves nothing to release or close. Failures before the renderer is
  // initialised close without a release.
  const Case cases[] = {
      {"open", [&](FakeBackend& b, FakeRenderer&, Deps&) { b.openErr = cause; }, "open surface: boom", false, false},
      {"init", [&](FakeBackend&, FakeRenderer& r, Deps&) { r.initErr = cause; }, "init renderer: boom", false, true},
      {"pump",
       [&](FakeBackend& b, FakeRenderer&, Deps&) { b.pumps.push_back(Fail(cause)); },
       "pump events: boom", true, true},
      {"execute", [&](FakeBackend&, FakeRenderer& r, Deps&) { r.executeErr = cause; }, "draw: boom", true, true},
      {"draw without scene",
       [&](FakeBackend&, FakeRenderer& r, Deps& d) {
         r.drawErr = cause;
         d.Scene = nullptr;
       },
       "draw: boom", true, true},
      {"swap", [&](FakeBackend& b, FakeRenderer&, Deps&) { b.swapErr = cause; }, "swap: boom", true, true},
      {"capture gives nothing",
       [&](FakeBackend& b, FakeRenderer&, Deps&) {
         // An empty backdrop with no error: the cause comes from the loop itself, so only the
         // prefix is checked.
         b.lastCapture = std::shared_ptr<const backend::Backdrop>();
       },
       "capture backdrop: ", false, true},
      {"capture fails on an empty screen",
       [&](FakeBackend& b, FakeRenderer&, Deps&) {
         // With a zero-sized screen the capture failure ends the start instead of being carried
         // on, and the original cause stays in the error.
         b.lastCapture = Fail(cause);
         b.screen = {0, 0, 0, 0};
       },
       "capture backdrop: boom", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    FakeBackend backend(&rig.log, &rig.clock);
    rig.scene.redraw = true;
    Deps d = rig.Make(&backend);
    c.setup(backend, rig.renderer, d);
    Error err = rig.Run(d);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Message().starts_with(c.want)) << err.Message();
    if (c.want.back() != ' ') {
      EXPECT_EQ(err.Message(), c.want);
      // Wrapping keeps the cause reachable through errors::Is.
      EXPECT_TRUE(errors::Is(err, cause));
    }
    EXPECT_EQ(rig.Count("release"), c.released ? 1 : 0);
    EXPECT_EQ(rig.Count("close"), c.closed ? 1 : 0);
    if (c.released) {
      // After a failing iteration, release then close are the very last calls.
      EXPECT_THAT(std::vector<std::string>(rig.log.end() - 2, rig.log.end()), ElementsAre("release", "close"));
    }
  }
}

TEST(PanelLoop, SetWallpaperFailureEndsTheStart) {
  Rig rig;
  LayerBackend backend(&rig.log, &rig.clock);
  // LayerBackend makes the start hand the wallpaper to the renderer; that failure ends the start
  // after closing, before any pump.
  rig.renderer.wallpaperErr = Error::New("no texture");
  Error err = rig.Run(rig.Make(&backend));
  EXPECT_EQ(err.Message(), "set wallpaper: no texture");
  EXPECT_EQ(rig.Count("close"), 1);
  EXPECT_EQ(rig.Count("pump"), 0);
}

TEST(PanelLoop, CancelledContextStopsBeforeTheFirstIteration) {
  Rig rig;
  FakeBackend backend(&rig.log, &rig.clock);
  auto app = New(rig.Make(&backend));
  ASSERT_TRUE(app);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  // Cancellation is a normal end: Run returns no error. It still releases and closes, and the log
  // has no pump.
  EXPECT_FALSE((*app)->Run(ctx));
  EXPECT_THAT(rig.log, ElementsAre("open", "capture", "resize", "init", "release", "close"));
}

TEST(PanelLoop, CancelDuringSleepEndsTheRun) {
  Rig rig;
  FakeBackend backend(&rig.log, &rig.clock);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  Deps d = rig.Make(&backend);
  // This Sleep never advances the clock; it cancels, so the rest after the first iteration ends
  // the run.
  d.Sleep = [&, cancel = cancel](const base::Context&, base::Duration) { cancel(); };
  auto app = New(d);
  ASSERT_TRUE(app);
  EXPECT_FALSE((*app)->Run(ctx));
  EXPECT_EQ((*app)->Counts().first, 1u);
}

TEST(PanelLoop, CountsAndTimings) {
  Rig rig;
  FakeBackend backend(&rig.log, &rig.clock);
  backend.pumpCost = 1ms;
  backend.swapCost = 4ms;
  rig.scene.buildCost = 2ms;
  rig.renderer.executeCost = 3ms;
  rig.scene.redraw = false;
  // Redraw is off, so only the key's iteration draws; the other three only pump.
  backend.pumps.push_back(std::vector<backend::Event>{Key('a', true)});  // only the first iteration draws
  rig.scene.finishAfter = 4;
  std::unique_ptr<App> app;
  ASSERT_FALSE(rig.Run(rig.Make(&backend), &app));
  EXPECT_EQ(app->Counts(), std::make_pair(uint64_t{4}, uint64_t{1}));
  const FrameTimings t = app->Timings();
  // Timings are sums over all four iterations: 4 x 1 ms of pumping. Build, execute and swap come
  // from the single drawn iteration.
  EXPECT_EQ(t.Pump, 4ms);
  EXPECT_EQ(t.Build, 2ms);
  EXPECT_EQ(t.Execute, 3ms);
  EXPECT_EQ(t.Swap, 4ms);
  EXPECT_EQ(t.Backdrop, 0ms);
  // Loop is 4 + 2 + 3 + 4 = 13 ms, with every part attributed.
  EXPECT_EQ(t.Loop, 13ms) << "sleeping is not part of an iteration";
  EXPECT_EQ(t.Unattributed(), 0ms);
  EXPECT_FALSE(t.Drawn);
}

// Counts and Timings are read by another thread while the loop runs (run under ThreadSanitizer).
TEST(PanelLoop, CountsAndTimingsFromAnotherThread) {
  Rig rig;
  FakeBackend backend(&rig.log, &rig.clock);
  backend.pumpCost = 1ms;
  rig.scene.redraw = true;
  // Redraw on and finishAfter 3000 give 3000 iterations with 2999 drawn, since the last one
  // finishes before building.
  rig.scene.finishAfter = 3000;
  auto app = New(rig.Make(&backend));
  ASSERT_TRUE(app);
  std::atomic<bool> stop{false};
  uint64_t lastIt = 0;
  bool monotonic = true, consistent = true;
  std::ostringstream lines;
  Reporter reporter = NewReporter(**app, "stats", lines);
  std::atomic<int> samples{0};
  // Reads while the loop writes. The checks that iterations never decrease, drawn never exceeds
  // iterations, and Loop is never below Pump hold only if each snapshot is taken under the frame
  // mutex.
  std::thread reader([&] {
    while (!stop.load()) {
      reporter.Sample();
      samples++;
      const auto [it, dr] = (*app)->Counts();
      const FrameTimings t = (*app)->Timings();
      monotonic = monotonic && it >= lastIt;
      consistent = consistent && dr <= it && t.Loop >= t.Pump;
      lastIt = it;
    }
  });
  // The loop with its fake clock can finish within a few milliseconds: the reader must have started.
  while (samples.load() == 0) std::this_thread::yield();
  EXPECT_FALSE((*app)->Run(base::Context::Background()));
  stop = true;
  reader.join();
  EXPECT_TRUE(monotonic);
  EXPECT_TRUE(consistent);
  EXPECT_EQ((*app)->Counts(), std::make_pair(uint64_t{3000}, uint64_t{2999}));
  // The reporter's lines carry the given prefix.
  EXPECT_TRUE(lines.str().starts_with("stats: ")) << lines.str().substr(0, 200);
}

TEST(PanelHelpers, IsQuitKeyResizeOfAndCapabilities) {
  EXPECT_TRUE(IsQuitKey(Key(0xff1b, true)));
  EXPECT_FALSE(IsQuitKey(Kind("button", true)));
  EXPECT_TRUE(ResizeOf({Kind("expose"), Kind("resize")}));
  EXPECT_FALSE(ResizeOf({Kind("expose"), Kind("focus")}));
  testing::Log log;
  base::FakeClock clock;
  FakeBackend plain(&log, &clock);
  VisibleBackend visible(&log, &clock);
  LayerBackend layers(&log, &clock);
  EXPECT_EQ(VisibilityOf(&plain), nullptr);
  EXPECT_NE(VisibilityOf(&visible), nullptr);
  EXPECT_EQ(LayersOf(&plain), nullptr);
  EXPECT_NE(LayersOf(&layers), nullptr);
  // With layers present but not available, LayersOf still gives null.
  layers.available = false;
  EXPECT_EQ(LayersOf(&layers), nullptr);
  PlainScene ps;
  FakeScene fs(&log, &clock);
  EXPECT_FALSE(FinishedScene(&ps));
  EXPECT_FALSE(FinishedScene(nullptr));
  fs.finishAfter = 1;
  // finishAfter 1 makes the scene report Finished at the first query.
  EXPECT_TRUE(FinishedScene(&fs));
}

}  // namespace
}  // namespace lumelui::panel
