#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <optional>

#include "framework/panel/loop.h"
#include "framework/panel/testing/fakes.h"

namespace lumelui::panel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeBackend;
using testing::FakeRenderer;
using testing::FakeScene;
using testing::LayerBackend;
using testing::SplitBackdrop;

// Runs the loop with an idle scene (it never asks for a frame) for `span` of fake time, with
// iterations paced by the loop itself (16 ms when idle).
struct Harness {
  testing::Log log;
  base::FakeClock clock;
  std::vector<std::string> warnings;
  FakeRenderer renderer{&log, &clock};
  FakeScene scene{&log, &clock};
  FakeRenderer* other = nullptr;  // used instead of renderer when set

  Error Go(backend::Backend* b, base::Duration backdropInterval, base::Duration span,
           std::function<void(Deps&)> tweak = nullptr) {
    const base::TimePoint end = clock.Now() + span;
    scene.finishWhen = [this, end] { return clock.Now() >= end; };
    Deps d;
    d.Backend = b;
    d.Renderer = other != nullptr ? other : &renderer;
    d.Executor = other != nullptr ? other : &renderer;
    d.Scene = &scene;
    d.Now = [this] { return clock.Now(); };
    d.Sleep = [this](const base::Context&, base::Duration dur) { clock.Advance(dur); };
    d.Warn = [this](const Error& e) { warnings.push_back(e.Message()); };
    d.BackdropInterval = backdropInterval;
    if (tweak) tweak(d);
    auto app = New(d);
    if (!app) return app.error();
    return (*app)->Run(base::Context::Background());
  }
};

TEST(PanelBackdrop, RefreshPolicy) {
  struct Case {
    const char* name;
    std::string fidelity;
    base::Duration interval;
    bool layers;
    bool refreshes;  // over one second: recaptures (or compositions with layers) at about 10 Hz
  };
  const Case cases[] = {
      {"live root pixmap", "root-pixmap", 100ms, false, true},
      {"composited", "composited", 100ms, false, true},
      {"flat grey substitute", "unavailable", 100ms, false, true},
      {"interval 0", "root-pixmap", 0ms, false, false},
      {"negative interval", "root-pixmap", -5ms, false, false},
      {"wallpaper file", "wallpaper-file", 100ms, false, false},
      {"compositor blur", "compositor-blur", 100ms, false, false},
      {"layers compose on the GPU", "composited", 100ms, true, true},
      {"layers, interval 0", "composited", 0ms, true, false},
      {"layers, static backdrop", "wallpaper-file", 100ms, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness run;
    LayerBackend backend(&run.log, &run.clock);
    backend.available = c.layers;
    backend.lastCapture = SplitBackdrop({0, 0, 1000, 600}, 10, 10, c.fidelity);
    ASSERT_FALSE(run.Go(&backend, c.interval, 1000ms));
    const int recaptures = backend.captureCount - 1;
    const int composes = run.renderer.composeCount;
    const int refreshes = c.layers ? composes : recaptures;
    if (c.refreshes) {
      // Iterations come every 16 ms, so the interval is seen between 100 and 116 ms after the last.
      EXPECT_GE(refreshes, 8);
      EXPECT_LE(refreshes, 10);
    } else {
      EXPECT_EQ(refreshes, 0);
    }
    if (c.layers) {
      EXPECT_EQ(recaptures, 0) << "with layers the screen is never read back";
      EXPECT_EQ(run.renderer.wallpapers.size(), 1u);
    } else {
      EXPECT_EQ(composes, 0);
      EXPECT_TRUE(run.renderer.wallpapers.empty());
    }
    EXPECT_EQ(static_cast<int>(run.renderer.backdrops.size()), c.layers ? 0 : recaptures)
        << "each successful recapture is uploaded";
    // A refresh draws a frame even when the scene has not changed.
    EXPECT_EQ(static_cast<int>(run.scene.built.size()), refreshes);
    EXPECT_TRUE(run.warnings.empty());
  }
}

// With news of changes the backdrop is refreshed, and a frame drawn, only after a change: over one
// second of 16 ms iterations and a 100 ms interval.
TEST(PanelBackdrop, RefreshOnlyAfterAChange) {
  const backend::BackdropChanges windows{.Windows = true}, background{.Background = true};
  struct Case {
    const char* name;
    bool layers;
    std::map<int, backend::BackdropChanges> news;  // by pump
    int recaptures, composes, wallpapers, frames;
  };
  const Case cases[] = {
      {"nothing changes, read back", false, {}, 0, 0, 0, 0},
      {"nothing changes, layers", true, {}, 0, 0, 1, 0},
      {"a window below changes, read back", false, {{20, windows}}, 1, 0, 0, 1},
      {"a window below changes, layers", true, {{20, windows}}, 0, 1, 1, 1},
      // The wallpaper beneath the layers is taken again only when the background changed.
      {"the background changes, layers", true, {{20, background}}, 1, 1, 2, 1},
      {"both change, layers", true, {{20, {.Background = true, .Windows = true}}}, 1, 1, 2, 1},
      // News that comes while a refresh waits out its interval joins it.
      {"news 3 iterations apart", true, {{20, windows}, {23, windows}, {24, windows}}, 0, 2, 1, 2},
      {"news 20 iterations apart", true, {{20, windows}, {40, windows}}, 0, 2, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness run;
    testing::WatchedBackend backend(&run.log, &run.clock);
    backend.available = c.layers;
    backend.lastCapture = SplitBackdrop({0, 0, 1000, 600}, 10, 10, "root-pixmap");
    backend.news = c.news;
    ASSERT_FALSE(run.Go(&backend, 100ms, 1000ms));
    EXPECT_EQ(backend.captureCount - 1, c.recaptures);
    EXPECT_EQ(run.renderer.composeCount, c.composes);
    EXPECT_EQ(static_cast<int>(run.renderer.wallpapers.size()), c.wallpapers);
    EXPECT_EQ(static_cast<int>(run.scene.built.size()), c.frames);
    EXPECT_FALSE(backend.BackdropChangePending()) << "news left untaken";
    EXPECT_TRUE(run.warnings.empty());
  }
}

// A change is followed within one interval of the last refresh, not sooner.
TEST(PanelBackdrop, ChangeIsTakenAtTheNextInterval) {
  Harness run;
  testing::WatchedBackend backend(&run.log, &run.clock);
  backend.available = true;
  backend.lastCapture = SplitBackdrop({0, 0, 1000, 600}, 10, 10, "composited");
  backend.news = {{20, {.Windows = true}}, {22, {.Windows = true}}};
  std::vector<base::Duration> composedAt;
  const base::TimePoint start = run.clock.Now();
  backend.onPump = [&](int) {
    if (run.renderer.composeCount > static_cast<int>(composedAt.size())) composedAt.push_back(run.clock.Now() - start);
  };
  ASSERT_FALSE(run.Go(&backend, 100ms, 1000ms));
  // The first news, long after the start, is taken at once; the second waits out the interval.
  ASSERT_EQ(composedAt.size(), 2u);
  EXPECT_LE(composedAt[0], 20 * 16ms + 16ms);
  EXPECT_GE(composedAt[1] - composedAt[0], 100ms);
  EXPECT_LE(composedAt[1] - composedAt[0], 100ms + 16ms);
}

// A catch-up (the window moved to where something changed while it was far) is taken at once,
// before the frame at the new place, whatever the interval; news after it waits out the interval
// again.
TEST(PanelBackdrop, CatchUpIsTakenBeforeTheNextFrame) {
  for (const bool layers : {false, true}) {
    SCOPED_TRACE(layers ? "layers" : "read back");
    Harness run;
    testing::WatchedBackend backend(&run.log, &run.clock);
    backend.available = layers;
    backend.lastCapture = SplitBackdrop({0, 0, 1000, 600}, 10, 10, layers ? "composited" : "root-pixmap");
    backend.news = {{20, {.Windows = true}}, {22, {.Windows = true}}, {24, {.Windows = true}}};
    backend.catchUps = {22};
    std::vector<base::Duration> refreshedAt;
    const base::TimePoint start = run.clock.Now();
    auto refreshes = [&] { return layers ? run.renderer.composeCount : backend.captureCount - 1; };
    backend.onPump = [&](int) {
      if (refreshes() > static_cast<int>(refreshedAt.size())) refreshedAt.push_back(run.clock.Now() - start);
    };
    ASSERT_FALSE(run.Go(&backend, 100ms, 1000ms));
    ASSERT_EQ(refreshedAt.size(), 3u);
    // The catch-up two iterations after the first refresh, then the interval from it.
    EXPECT_LE(refreshedAt[1] - refreshedAt[0], 2 * 16ms + 16ms);
    EXPECT_GE(refreshedAt[2] - refreshedAt[1], 100ms);
    // Each refresh came before the frame of its iteration: a refresh, then a frame, three times.
    const std::string refresh = layers ? "compose" : "capture";
    std::vector<std::string> order;
    bool started = false;
    for (const std::string& e : run.log) {
      started = started || e == "init";
      if (started && (e == refresh || e == "build")) order.push_back(e);
    }
    EXPECT_THAT(order, ElementsAre(refresh, "build", refresh, "build", refresh, "build"));
  }
}

// Under window layers, news of the background in one part of the screen alone costs that part: it
// is the one capture, the one upload (no whole wallpaper), and the one place composed again, unless
// windows changed as well (then all is composed over the patched wallpaper) or the renderer cannot
// take the part (then the whole wallpaper is taken and composed, as without the capability).
// The window then moves onto the new ground, where the luminance is read from the loop's own copy
// of the wallpaper: it is the new ground's, not the old wallpaper's (grey 10 everywhere).
TEST(PanelBackdrop, NewGroundIsTakenUploadedAndComposedThereAlone) {
  struct Case {
    const char* name;
    bool windows;
    bool patchFails;
  };
  const Case cases[] = {{"background alone", false, false},
                        {"windows too", true, false},
                        {"the renderer refuses the part", false, true}};
  const backend::Rect box{600, 96, 16, 448};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness run;
    testing::PatchingRenderer renderer(&run.log, &run.clock);
    run.other = &renderer;
    if (c.patchFails) renderer.patchErr = Error::New("no");
    testing::WatchedBackend backend(&run.log, &run.clock);
    backend.geometry = {560, 120, 400, 300};
    backend.captures.push_back(SplitBackdrop({0, 0, 1000, 600}, 10, 10, "root-snapshot"));
    std::shared_ptr<backend::Backdrop> part = SplitBackdrop(box, 200, 200, "root-snapshot");
    backend.captures.push_back(part);
    std::shared_ptr<backend::Backdrop> whole = SplitBackdrop({0, 0, 1000, 600}, 30, 30, "root-snapshot");
    backend.captures.push_back(whole);
    backend.news = {{20, {.Background = true, .Windows = c.windows, .BackgroundWithin = box}}};
    backend.onPump = [&](int i) {
      if (i != 30) return;
      backend.geometry = box;
      backend.pumps.push_back(std::vector<backend::Event>{testing::Kind(std::string(backend::EventResize))});
    };
    ASSERT_FALSE(run.Go(&backend, 100ms, 1000ms));
    ASSERT_FALSE(run.scene.built.empty());
    const std::optional<float> ground = backend::MeanLuminance(c.patchFails ? whole.get() : part.get(), box);
    ASSERT_TRUE(ground.has_value());
    EXPECT_FLOAT_EQ(run.scene.built.back().Luminance, *ground) << "the luminance of the ground under the window";
    EXPECT_EQ(run.scene.built.back().Surface, box);
    ASSERT_GE(backend.captureRects.size(), 2u);
    EXPECT_EQ(backend.captureRects[1], box) << "only the new ground is taken";
    ASSERT_EQ(renderer.patches.size(), 1u);
    EXPECT_EQ(renderer.patches[0].Rect, box);
    if (c.patchFails) {
      EXPECT_EQ(backend.captureCount, 3) << "then the whole screen";
      ASSERT_EQ(renderer.wallpapers.size(), 2u);
      EXPECT_EQ(renderer.wallpapers[1].Rect, (backend::Rect{0, 0, 1000, 600}));
      EXPECT_TRUE(renderer.composedWithin.empty());
      EXPECT_EQ(renderer.composeCount, 1);
      continue;
    }
    EXPECT_EQ(backend.captureCount, 2);
    EXPECT_EQ(renderer.wallpapers.size(), 1u) << "the whole wallpaper is handed over at the start alone";
    // What the upload cost beyond the start: the new ground's pixels, no more.
    size_t uploaded = 0;
    for (const backend::Backdrop& p : renderer.patches) uploaded += p.Pixels.size();
    EXPECT_LE(uploaded, static_cast<size_t>(box.W * box.H * 4));
    if (c.windows) {
      EXPECT_TRUE(renderer.composedWithin.empty());
      EXPECT_EQ(renderer.composeCount, 1);
    } else {
      EXPECT_THAT(renderer.composedWithin, ElementsAre(box));
      EXPECT_EQ(renderer.composeCount, 0);
    }
  }
}

TEST(PanelBackdrop, CaptureThatAlwaysFailsWarnsOnceAndIsRetriedOncePerInterval) {
  Harness run;
  FakeBackend backend(&run.log, &run.clock);
  backend.lastCapture = Fail(Error::New("no root pixmap"));
  backend.swapCost = 1ms;  // even a loop that never sleeps moves the fake clock on
  ASSERT_FALSE(run.Go(&backend, 100ms, 1000ms));
  EXPECT_THAT(run.warnings, ElementsAre("backdrop cannot be read, using plain lumel: no root pixmap"));
  ASSERT_EQ(run.renderer.inits.size(), 1u);
  const backend::Backdrop& flat = run.renderer.inits[0];
  EXPECT_EQ(flat.Rect, backend.screen);
  EXPECT_EQ(flat.Fidelity, "unavailable");
  EXPECT_EQ(flat.Format, "bgra");
  ASSERT_GE(flat.Pixels.size(), 8u);
  EXPECT_THAT(std::vector<uint8_t>(flat.Pixels.begin(), flat.Pixels.begin() + 8),
              ElementsAre(48, 48, 48, 255, 48, 48, 48, 255));
  // The first capture plus at most one retry per 100 ms.
  EXPECT_GE(backend.captureCount, 2);
  EXPECT_LE(backend.captureCount, 11);
  EXPECT_TRUE(run.renderer.backdrops.empty());
  // An idle window stays idle: the failed retries leave the same picture and draw nothing.
  EXPECT_TRUE(run.scene.built.empty());
}

TEST(PanelBackdrop, WarningSequences) {
  const Error e1 = Error::New("e1"), e2 = Error::New("e2"), e3 = Error::New("e3");
  auto good = SplitBackdrop({0, 0, 1000, 600}, 200, 200);
  struct Case {
    const char* name;
    std::vector<Result<std::shared_ptr<const backend::Backdrop>>> captures;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"fails at start, recovers, fails again, recovers",
       {Fail(e1), Fail(e2), good, Fail(e3), Fail(e2), good},
       {"backdrop cannot be read, using plain lumel: e1", "backdrop capture recovered", "backdrop is now stale: e3",
        "backdrop capture recovered"}},
      {"good at start, then fails for good",
       {good, Fail(e1), Fail(e2), Fail(e3)},
       {"backdrop is now stale: e1"}},
      {"always good", {good}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness run;
    FakeBackend backend(&run.log, &run.clock);
    backend.captures.assign(c.captures.begin(), c.captures.end());
    ASSERT_FALSE(run.Go(&backend, 100ms, 1000ms));
    EXPECT_EQ(run.warnings, c.want);
  }
}

TEST(PanelBackdrop, CompositionWarningsAndLiveFlag) {
  Harness run;
  LayerBackend backend(&run.log, &run.clock);
  backend.lastCapture = SplitBackdrop({0, 0, 1000, 600}, 0, 0, "unavailable");
  backend.layerResults.push_back(Fail(Error::New("no windows")));
  run.renderer.composeErrs = {Error::New("no texture"), Error()};
  // Layers fail, composition fails (silent), then both succeed. The failures draw no frame.
  ASSERT_FALSE(run.Go(&backend, 100ms, 400ms));
  EXPECT_THAT(run.warnings, ElementsAre("backdrop is now stale: no windows", "backdrop capture recovered"));
  ASSERT_GE(run.renderer.composeCount, 2);
  EXPECT_EQ(run.scene.built.size(), static_cast<std::size_t>(run.renderer.composeCount - 1))
      << "the failed composition draws no frame";
  ASSERT_FALSE(run.scene.built.empty());
  EXPECT_TRUE(run.scene.built[0].Live) << "a successful composition makes the backdrop live";
  EXPECT_EQ(backend.captureCount, 1);
}

// Under layers a failed retake of the wallpaper leaves the backdrop stale, however well the windows
// over it compose: the recovery is told only once a retake succeeds.
TEST(PanelBackdrop, AFailedWallpaperRetakeIsNoRecovery) {
  const Error e1 = Error::New("e1");
  auto good = SplitBackdrop({0, 0, 1000, 600}, 10, 10, "root-pixmap");
  const backend::BackdropChanges windows{.Windows = true}, background{.Background = true};
  struct Case {
    const char* name;
    std::vector<Result<std::shared_ptr<const backend::Backdrop>>> captures;  // the first at the start
    std::map<int, backend::BackdropChanges> news;                             // by pump
    std::vector<std::string> want;
    int wallpapers;
  };
  const Case cases[] = {
      {"the retake fails", {good, Fail(e1)}, {{20, background}}, {"backdrop is now stale: e1"}, 1},
      {"the retake fails, the windows change", {good, Fail(e1)}, {{20, background}, {30, windows}},
       {"backdrop is now stale: e1"}, 1},
      {"the retake fails, then succeeds", {good, Fail(e1), good}, {{20, background}, {30, windows}, {40, background}},
       {"backdrop is now stale: e1", "backdrop capture recovered"}, 2},
      {"the retake gives no picture", {good, std::shared_ptr<const backend::Backdrop>()}, {{20, background}},
       {"backdrop is now stale: the backend returned no picture"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness run;
    testing::WatchedBackend backend(&run.log, &run.clock);
    backend.captures.assign(c.captures.begin(), c.captures.end());
    backend.news = c.news;
    ASSERT_FALSE(run.Go(&backend, 100ms, 1000ms));
    EXPECT_EQ(run.warnings, c.want);
    EXPECT_EQ(static_cast<int>(run.renderer.wallpapers.size()), c.wallpapers);
    EXPECT_EQ(run.renderer.composeCount, static_cast<int>(c.news.size()));
  }
}

// A renderer whose compositions within a box fail while failures are left, and which records the
// compositions that succeeded (an empty box: the whole screen).
class FailingWithinRenderer : public testing::PatchingRenderer {
 public:
  using PatchingRenderer::PatchingRenderer;
  std::deque<Error> withinErrs;
  std::vector<backend::Rect> composedWell;
  Error ComposeLayers(const backend::Rect& screen, const std::vector<backend::Layer>& layers) override {
    Error err = PatchingRenderer::ComposeLayers(screen, layers);
    if (!err) composedWell.push_back({});
    return err;
  }
  Error ComposeLayersWithin(const backend::Rect& screen, const std::vector<backend::Layer>& layers,
                            const backend::Rect& box) override {
    (void)PatchingRenderer::ComposeLayersWithin(screen, layers, box);
    if (!withinErrs.empty()) {
      const Error err = withinErrs.front();
      withinErrs.pop_front();
      return err;
    }
    composedWell.push_back(box);
    return Error();
  }
};

// A new piece of the background patched into the wallpaper whose composition fails is composed
// again at the next interval, without news, and with whatever news came meanwhile: it is not left
// out of the backdrop until the next whole composition.
TEST(PanelBackdrop, APatchWhoseCompositionFailedIsComposedAgain) {
  const backend::Rect box{600, 96, 16, 448}, elsewhere{100, 100, 50, 50};
  struct Case {
    const char* name;
    bool layersFail;                               // the windows cannot be listed
    bool composeFails;                             // the renderer fails to compose the box
    std::map<int, backend::Rect> more;             // new ground after the patch's, by pump
    backend::Rect want;                            // what the next composition covers
    std::string warning;
  };
  const Case cases[] = {
      {"the windows cannot be listed", true, false, {}, box, "backdrop is now stale: no windows"},
      {"the composition fails", false, true, {}, box, "backdrop is now stale: no texture"},
      {"the ground changes elsewhere before the retry",
       false,
       true,
       {{22, elsewhere}},
       {100, 96, 516, 448},
       "backdrop is now stale: no texture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness run;
    FailingWithinRenderer renderer(&run.log, &run.clock);
    run.other = &renderer;
    if (c.composeFails) renderer.withinErrs = {Error::New("no texture")};
    testing::WatchedBackend backend(&run.log, &run.clock);
    if (c.layersFail) backend.layerResults.push_back(Fail(Error::New("no windows")));
    backend.captures.push_back(SplitBackdrop({0, 0, 1000, 600}, 10, 10, "root-snapshot"));
    backend.captures.push_back(SplitBackdrop(box, 200, 200, "root-snapshot"));
    backend.news[20] = {.Background = true, .BackgroundWithin = box};
    for (const auto& [pump, part] : c.more) {
      backend.captures.push_back(SplitBackdrop(part, 90, 90, "root-snapshot"));
      backend.news[pump] = {.Background = true, .BackgroundWithin = part};
    }
    ASSERT_FALSE(run.Go(&backend, 100ms, 1000ms));
    ASSERT_EQ(renderer.patches.size(), 1 + c.more.size()) << "each patch is taken and uploaded once";
    EXPECT_EQ(renderer.patches[0].Rect, box);
    EXPECT_EQ(backend.captureCount, 2 + static_cast<int>(c.more.size()));
    EXPECT_THAT(renderer.composedWell, ElementsAre(c.want)) << "composed again, once";
    EXPECT_THAT(run.warnings, ElementsAre(c.warning, "backdrop capture recovered"));
    EXPECT_EQ(run.scene.built.size(), 1u) << "the composition that succeeded is drawn";
    EXPECT_FALSE(backend.BackdropChangePending()) << "news left untaken";
  }
}

TEST(PanelBackdrop, ComposedLuminanceIsMeasuredFromTheScaledSample) {
  Harness run;
  LayerBackend backend(&run.log, &run.clock);
  backend.screen = {0, 0, 1920, 1080};
  backend.geometry = {960, 540, 820, 520};
  backend.lastCapture = SplitBackdrop({0, 0, 1920, 1080}, 0, 0, "composited");
  // In a 60 by 34 sample the window covers (30, 17, 25, 16): white there, black left of column 30.
  auto sample = SplitBackdrop({0, 0, 60, 34}, 0, 255, "composited");
  run.renderer.sample = *sample;
  ASSERT_FALSE(run.Go(&backend, 100ms, 150ms));
  ASSERT_EQ(run.scene.built.size(), 1u);
  EXPECT_FLOAT_EQ(run.scene.built[0].Luminance, 1.0f);
  EXPECT_EQ(run.renderer.sampleCount, 1);
}

TEST(PanelBackdrop, FailedSampleKeepsTheLuminance) {
  Harness run;
  LayerBackend backend(&run.log, &run.clock);
  backend.lastCapture = SplitBackdrop({0, 0, 1000, 600}, 255, 255, "composited");
  run.renderer.sample = Fail(Error::New("read-back failed"));
  ASSERT_FALSE(run.Go(&backend, 100ms, 150ms));
  ASSERT_EQ(run.scene.built.size(), 1u);
  EXPECT_FLOAT_EQ(run.scene.built[0].Luminance, 1.0f);
  EXPECT_TRUE(run.warnings.empty()) << "sampling failures are silent";
}

TEST(PanelBackdrop, MeasurementWithoutSamplesKeepsThePreviousLuminance) {
  Harness run;
  FakeBackend backend(&run.log, &run.clock);
  backend.lastCapture = SplitBackdrop({0, 0, 1000, 600}, 255, 255);
  run.scene.redraw = true;
  backend.onPump = [&](int i) {
    if (i == 1) backend.geometry = {5000, 5000, 400, 300};  // off the backdrop
  };
  backend.pumps = {std::vector<backend::Event>{}, std::vector<backend::Event>{testing::Kind("resize")}};
  ASSERT_FALSE(run.Go(&backend, 0ms, 40ms, [](Deps& d) { d.FrameInterval = 16ms; }));
  ASSERT_GE(run.scene.built.size(), 2u);
  EXPECT_EQ(run.scene.built[1].Surface, (backend::Rect{5000, 5000, 400, 300}));
  EXPECT_FLOAT_EQ(run.scene.built[1].Luminance, 1.0f);
}

// Without any event, the geometry is re-read only when a measurement falls due: a window moved
// silently from the dark half of the screen to the white half shows up in the frame (position and
// luminance) after one backdrop interval, and never when the interval is 0.
TEST(PanelBackdrop, SilentMoveIsSeenWhenAMeasurementIsDue) {
  struct Case {
    const char* name;
    base::Duration interval;
    backend::Rect wantSurface;
    float wantLuminance;
  };
  const Case cases[] = {
      {"interval 100 ms", 100ms, {700, 100, 200, 100}, 1.0f},
      {"interval 0", 0ms, {100, 100, 200, 100}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness run;
    FakeBackend backend(&run.log, &run.clock);
    backend.lastCapture = SplitBackdrop({0, 0, 1000, 600}, 0, 255);
    backend.geometry = {100, 100, 200, 100};
    backend.onPump = [&](int i) {
      if (i == 2) backend.geometry = {700, 100, 200, 100};
    };
    run.scene.redraw = true;
    ASSERT_FALSE(run.Go(&backend, c.interval, 300ms, [](Deps& d) { d.FrameInterval = 10ms; }));
    ASSERT_GE(run.scene.built.size(), 20u);
    EXPECT_EQ(run.scene.built.back().Surface, c.wantSurface);
    EXPECT_FLOAT_EQ(run.scene.built.back().Luminance, c.wantLuminance);
    EXPECT_TRUE(run.scene.resizes.size() == 1u) << "a move alone does not resize the scene";
  }
}

// A hidden window neither refreshes its backdrop nor draws, however long it stays hidden.
TEST(PanelBackdrop, NoRefreshWhileHidden) {
  Harness run;
  testing::VisibleBackend backend(&run.log, &run.clock);
  backend.visible = {false};
  run.scene.redraw = true;
  ASSERT_FALSE(run.Go(&backend, 100ms, 1000ms));
  EXPECT_EQ(backend.captureCount, 1) << "only the first backdrop";
  EXPECT_TRUE(run.renderer.backdrops.empty());
  EXPECT_TRUE(run.scene.built.empty());
  EXPECT_GE(backend.pumpCount, 4) << "events are still pumped while hidden";
}

TEST(PanelBackdrop, WarningsGoToStandardErrorWithoutASink) {
  Harness run;
  FakeBackend backend(&run.log, &run.clock);
  backend.lastCapture = Fail(Error::New("denied"));
  ::testing::internal::CaptureStderr();
  Error err = run.Go(&backend, 0ms, 20ms, [](Deps& d) { d.Warn = nullptr; });
  const std::string out = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(err);
  EXPECT_EQ(out, "lumelui: backdrop cannot be read, using plain lumel: denied\n");
}

TEST(PanelBackdrop, ScaleRect) {
  struct Case {
    backend::Rect r, from, to, want;
  };
  const Case cases[] = {
      {{960, 540, 820, 520}, {0, 0, 1920, 1080}, {0, 0, 60, 34}, {30, 17, 25, 16}},
      {{960, 540, 10, 10}, {0, 0, 1920, 1080}, {0, 0, 60, 34}, {30, 17, 1, 1}},
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 60, 34}, {0, 0, 60, 34}},
      {{100, 100, 50, 50}, {0, 0, 0, 1080}, {3, 4, 60, 34}, {3, 4, 60, 34}},
      {{100, 100, 50, 50}, {0, 0, 1920, -1}, {0, 0, 60, 34}, {0, 0, 60, 34}},
      // The screen's own position is not subtracted.
      {{1000, 0, 960, 1080}, {1000, 0, 1920, 1080}, {0, 0, 60, 34}, {31, 0, 30, 34}},
  };
  for (const Case& c : cases) EXPECT_EQ(ScaleRect(c.r, c.from, c.to), c.want);
}

}  // namespace
}  // namespace lumelui::panel
