// Fakes of the backend, renderer and scene for the frame loop's logic tests. Every call is written
// to one shared log so that tests can check the order of calls across the three.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/backend/backend.h"
#include "framework/backend/geometry.h"
#include "framework/base/duration.h"
#include "framework/lumel/renderer.h"
#include "framework/paint/paint.h"
#include "framework/panel/loop.h"

namespace lumelui::panel::testing {

using Log = std::vector<std::string>;

// A backdrop of the given rectangle whose pixels have grey level `left` in the left half and
// `right` in the right half.
inline std::shared_ptr<backend::Backdrop> SplitBackdrop(backend::Rect r, uint8_t left, uint8_t right,
                                                        std::string fidelity = "root-pixmap") {
  auto bd = std::make_shared<backend::Backdrop>();
  bd->Rect = r;
  bd->Format = "bgra";
  bd->Fidelity = std::move(fidelity);
  bd->Pixels.resize(static_cast<size_t>(r.W * r.H * 4));
  for (int64_t y = 0; y < r.H; ++y) {
    for (int64_t x = 0; x < r.W; ++x) {
      const uint8_t v = x < r.W / 2 ? left : right;
      uint8_t* p = &bd->Pixels[static_cast<size_t>((y * r.W + x) * 4)];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  return bd;
}

class FakeBackend : public backend::Backend {
 public:
  FakeBackend(Log* log, base::FakeClock* clock) : log_(log), clock_(clock) {}

  // Behaviour, set by the test.
  backend::Rect geometry{100, 50, 400, 300};
  backend::Rect screen{0, 0, 1000, 600};
  Error openErr, swapErr;
  std::deque<Result<std::vector<backend::Event>>> pumps;  // then empty batches
  // Each capture's result; when empty, the last one given again (or a live grey backdrop).
  std::deque<Result<std::shared_ptr<const backend::Backdrop>>> captures;
  Result<std::shared_ptr<const backend::Backdrop>> lastCapture = SplitBackdrop({0, 0, 1000, 600}, 128, 128);
  base::Duration pumpCost{}, swapCost{};  // fake time each call takes
  // Called at each pump, before its result is taken (to move the window, say).
  std::function<void(int)> onPump;

  int pumpCount = 0;
  int captureCount = 0;
  std::vector<backend::Rect> captureRects;

  Result<std::shared_ptr<const backend::Backdrop>> Backdrop(backend::Rect r) override {
    log_->push_back("capture");
    captureCount++;
    captureRects.push_back(r);
    if (!captures.empty()) {
      lastCapture = captures.front();
      captures.pop_front();
    }
    return lastCapture;
  }
  Result<std::string> Clipboard() override { return std::string(); }
  Error Close() override {
    log_->push_back("close");
    return Error::New("close failed (ignored)");
  }
  backend::Rect Geometry() override { return geometry; }
  Error MakeCurrent() override { return Error(); }
  Error Minimise() override { return Error(); }
  Error Move(int64_t, int64_t) override { return Error(); }
  Error Open(const base::Context&, const backend::SurfaceSpec& spec) override {
    log_->push_back("open");
    opened = spec;
    return openErr;
  }
  Result<std::vector<backend::Event>> PumpEvents() override {
    log_->push_back("pump");
    if (onPump) onPump(pumpCount);
    pumpCount++;
    clock_->Advance(pumpCost);
    if (pumps.empty()) return std::vector<backend::Event>{};
    Result<std::vector<backend::Event>> r = std::move(pumps.front());
    pumps.pop_front();
    return r;
  }
  Error Resize(int64_t, int64_t) override { return Error(); }
  backend::Rect Screen() override { return screen; }
  Error SetClipboard(std::string_view) override { return Error(); }
  Error SetCornerRadius(int64_t) override { return Error(); }
  Error SetCursor(std::string_view) override { return Error(); }
  Error SetIcon(const backend::Icon&) override { return Error(); }
  Error SetTitle(std::string_view) override { return Error(); }
  Error SetVisible(bool) override { return Error(); }
  Error SwapBuffers() override {
    log_->push_back("swap");
    clock_->Advance(swapCost);
    return swapErr;
  }
  backend::Rect WorkArea() override { return screen; }

  backend::SurfaceSpec opened;

 protected:
  Log* log_;
  base::FakeClock* clock_;
};

// A backend that reports whether its window is shown: visible[i] at the i-th question, the last
// value after the list runs out.
class VisibleBackend : public FakeBackend, public backend::VisibilityReporter {
 public:
  using FakeBackend::FakeBackend;
  std::vector<bool> visible{true};
  size_t asked = 0;
  bool Visible() override {
    const bool v = visible[std::min(asked, visible.size() - 1)];
    asked++;
    return v;
  }
};

// A backend that offers window layers.
class LayerBackend : public FakeBackend, public backend::LayerSource {
 public:
  using FakeBackend::FakeBackend;
  bool available = true;
  std::deque<Result<std::vector<backend::Layer>>> layerResults;  // then one layer
  int layersCount = 0;
  Result<std::vector<backend::Layer>> Layers() override {
    log_->push_back("layers");
    layersCount++;
    if (layerResults.empty()) return std::vector<backend::Layer>{backend::Layer{{0, 0, 10, 10}, 7, false, true}};
    Result<std::vector<backend::Layer>> r = std::move(layerResults.front());
    layerResults.pop_front();
    return r;
  }
  bool LayersAvailable() override { return available; }
};

// A backend with window layers (when available) and news of changes behind the window: news[n]
// arrives with the n-th pump (0-based) and waits to be taken.
class WatchedBackend : public LayerBackend, public backend::BackdropWatcher {
 public:
  using LayerBackend::LayerBackend;
  std::map<int, backend::BackdropChanges> news;
  // Pumps whose news is a catch-up (the window moved to where it changed while far).
  std::set<int> catchUps;
  backend::BackdropChanges pending;
  bool catchUp = false;
  int takes = 0;

  Result<std::vector<backend::Event>> PumpEvents() override {
    if (auto it = news.find(pumpCount); it != news.end()) {
      pending.Background |= it->second.Background;
      pending.Windows |= it->second.Windows;
      pending.BackgroundWithin = it->second.BackgroundWithin;
    }
    if (catchUps.contains(pumpCount)) catchUp = true;
    return LayerBackend::PumpEvents();
  }
  bool BackdropChangePending() override { return pending.Any(); }
  bool BackdropCatchUp() override { return catchUp && pending.Any(); }
  backend::BackdropChanges TakeBackdropChanges() override {
    log_->push_back("take");
    takes++;
    catchUp = false;
    return std::exchange(pending, backend::BackdropChanges{});
  }
};

class FakeRenderer : public lumel::Renderer, public paint::Executor {
 public:
  FakeRenderer(Log* log, base::FakeClock* clock) : log_(log), clock_(clock) {}

  Error initErr, drawErr, executeErr, wallpaperErr;
  std::deque<Error> composeErrs;  // then no error
  Result<backend::Backdrop> sample = backend::Backdrop{};
  base::Duration executeCost{};

  std::vector<backend::Backdrop> inits, backdrops, wallpapers;
  std::vector<lumel::Frame> frames;  // of Draw and Execute
  std::vector<size_t> listLengths;   // of Execute
  int composeCount = 0;
  int sampleCount = 0;

  Error ComposeLayers(const backend::Rect&, const std::vector<backend::Layer>&) override {
    log_->push_back("compose");
    composeCount++;
    if (composeErrs.empty()) return Error();
    Error e = composeErrs.front();
    composeErrs.pop_front();
    return e;
  }
  Error Draw(const lumel::Frame& frame) override {
    log_->push_back("draw");
    frames.push_back(frame);
    clock_->Advance(executeCost);
    return drawErr;
  }
  Error Init(const backend::Backdrop& first) override {
    log_->push_back("init");
    inits.push_back(first);
    return initErr;
  }
  Error Release() override {
    log_->push_back("release");
    return Error::New("release failed (ignored)");
  }
  Result<backend::Backdrop> SampleBackdrop() override {
    log_->push_back("sample");
    sampleCount++;
    return sample;
  }
  Error SetBackdrop(const backend::Backdrop& b) override {
    log_->push_back("set-backdrop");
    backdrops.push_back(b);
    return Error::New("upload failed (ignored)");
  }
  Error SetWallpaper(const backend::Backdrop& b) override {
    log_->push_back("set-wallpaper");
    wallpapers.push_back(b);
    return wallpaperErr;
  }
  Error Execute(const paint::List& list, const lumel::Frame& frame) override {
    log_->push_back("execute");
    frames.push_back(frame);
    listLengths.push_back(list.Len());
    clock_->Advance(executeCost);
    return executeErr;
  }

 protected:
  Log* log_;
  base::FakeClock* clock_;
};

// A renderer that can replace a part of the wallpaper and compose within a box.
class PatchingRenderer : public FakeRenderer, public lumel::WallpaperPatcher {
 public:
  using FakeRenderer::FakeRenderer;
  Error patchErr;
  std::vector<backend::Backdrop> patches;
  std::vector<backend::Rect> composedWithin;
  Error PatchWallpaper(const backend::Backdrop& part) override {
    log_->push_back("patch-wallpaper");
    patches.push_back(part);
    return patchErr;
  }
  Error ComposeLayersWithin(const backend::Rect&, const std::vector<backend::Layer>&,
                            const backend::Rect& box) override {
    log_->push_back("compose-within");
    composedWithin.push_back(box);
    return Error();
  }
};

// A scene with both optional capabilities. finishAfter: Finished() answers true from its n-th
// call on (1-based); 0 never. redraw: what NeedsRedraw answers.
class FakeScene : public Scene, public Finisher, public Redrawer {
 public:
  FakeScene(Log* log, base::FakeClock* clock) : log_(log), clock_(clock) {}

  int finishAfter = 0;
  std::function<bool()> finishWhen;  // overrides finishAfter when set
  bool redraw = false;
  base::Duration buildCost{};

  std::vector<widget::InputEvent> handled;
  std::vector<backend::Rect> resizes;
  std::vector<lumel::Frame> built;
  std::vector<const paint::List*> lists;  // the list handed to each Build
  int finishedCalls = 0;

  void Build(paint::List* list, const lumel::Frame& frame) override {
    log_->push_back("build");
    lists.push_back(list);
    list->Rect({0, 0, 10, 10}, paint::RGBA{1, 1, 1, 1});
    built.push_back(frame);
    clock_->Advance(buildCost);
  }
  bool Handle(const widget::InputEvent& ev) override {
    handled.push_back(ev);
    return true;
  }
  void Resize(const backend::Rect& r) override {
    log_->push_back("resize");
    resizes.push_back(r);
  }
  bool Finished() override {
    finishedCalls++;
    if (finishWhen) return finishWhen();
    return finishAfter > 0 && finishedCalls >= finishAfter;
  }
  bool NeedsRedraw(const lumel::Frame&) override { return redraw; }

 private:
  Log* log_;
  base::FakeClock* clock_;
};

// A FakeScene that says when its look changes with time: untilChange of the frame's time.
class ScheduledScene : public FakeScene, public Scheduler {
 public:
  using FakeScene::FakeScene;
  std::function<base::Duration(const lumel::Frame&)> untilChange = [](const lumel::Frame&) {
    return base::Duration(-1);
  };
  base::Duration UntilChange(const lumel::Frame& frame) override { return untilChange(frame); }
};

// A scene without the optional capabilities.
class PlainScene : public Scene {
 public:
  int builds = 0;
  void Build(paint::List*, const lumel::Frame&) override { builds++; }
  bool Handle(const widget::InputEvent&) override { return false; }
  void Resize(const backend::Rect&) override {}
};

inline backend::Event Key(uint32_t keysym, bool pressed, uint32_t shifted = 0) {
  backend::Event e;
  e.Kind = "key";
  e.Keysym = keysym;
  e.ShiftedKeysym = shifted ? shifted : keysym;
  e.Pressed = pressed;
  return e;
}

inline backend::Event Kind(std::string kind, bool pressed = false) {
  backend::Event e;
  e.Kind = std::move(kind);
  e.Pressed = pressed;
  return e;
}

inline backend::Event Motion(int64_t x, int64_t y) {
  backend::Event e;
  e.Kind = "motion";
  e.X = x;
  e.Y = y;
  return e;
}

}  // namespace lumelui::panel::testing
