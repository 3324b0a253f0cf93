#include "framework/panel/loop.h"

#include <algorithm>
#include <chrono>

#include "framework/base/scope.h"
#include "framework/lumel/shading.h"
#include "framework/panel/loop_internal.h"

namespace lumelui::panel {

namespace {

constexpr base::Duration kIdleFloor = std::chrono::milliseconds(16);
// The longest idle rest even when nothing is due: a safety net for news the loop is not told of.
constexpr base::Duration kLongestIdleRest = std::chrono::seconds(1);
constexpr base::Duration kHiddenRest = std::chrono::milliseconds(250);
constexpr uint32_t kKeysymEscape = 0xff1b;
constexpr uint32_t kKeysymQ = 0x71;


}  // namespace

Result<std::unique_ptr<App>> New(Deps deps) {
  if (deps.Backend == nullptr) return Fail(ErrNoBackend);
  if (deps.Renderer == nullptr) return Fail(ErrNoRenderer);
  if (!deps.Now) return Fail(ErrNoClock);
  if (deps.Scene != nullptr && deps.Executor == nullptr) return Fail(ErrSceneNoExecutor);
  deps.Params = lumel::ClampParams(deps.Params);
  return std::unique_ptr<App>(new detail::AppImpl(std::move(deps)));
}

backend::VisibilityReporter* VisibilityOf(backend::Backend* b) {
  return dynamic_cast<backend::VisibilityReporter*>(b);
}

backend::LayerSource* LayersOf(backend::Backend* b) {
  auto* ls = dynamic_cast<backend::LayerSource*>(b);
  if (ls == nullptr || !ls->LayersAvailable()) return nullptr;
  return ls;
}

bool FinishedScene(Scene* scene) {
  auto* f = dynamic_cast<Finisher*>(scene);
  return f != nullptr && f->Finished();
}

bool IsQuitKey(const backend::Event& ev) {
  return ev.Kind == backend::EventKey && ev.Pressed && (ev.Keysym == kKeysymEscape || ev.Keysym == kKeysymQ);
}

bool ResizeOf(const std::vector<backend::Event>& events) {
  return std::any_of(events.begin(), events.end(),
                     [](const backend::Event& ev) { return ev.Kind == backend::EventResize; });
}

namespace detail {

std::pair<uint64_t, uint64_t> AppImpl::Counts() const {
  std::lock_guard<std::mutex> lock(frame_.mu);
  return {frame_.frames, frame_.drawn};
}

FrameTimings AppImpl::Timings() const {
  std::lock_guard<std::mutex> lock(frame_.mu);
  FrameTimings t = frame_.total;
  t.Drawn = false;
  return t;
}

void AppImpl::warn(const Error& err) { backend::Warn(deps_.Warn, err); }

Error AppImpl::Run(const base::Context& ctx) {
  if (Error err = open(ctx)) return err;
  // From here on the backend is closed whenever Run returns (after the renderer is released).
  base::Defer close([this] { (void)deps_.Backend->Close(); });
  if (Error err = prepare()) return err;
  base::Defer release([this] { (void)deps_.Renderer->Release(); });
  return loop(ctx);
}

Error AppImpl::open(const base::Context& ctx) {
  if (Error err = deps_.Backend->Open(ctx, deps_.Surface)) return Wrap(err, "open surface");
  state_.visibility = VisibilityOf(deps_.Backend);
  state_.watcher = dynamic_cast<backend::BackdropWatcher*>(deps_.Backend);
  state_.scheduler = dynamic_cast<Scheduler*>(deps_.Scene);
  state_.focused = true;
  state_.surface = deps_.Backend->Geometry();
  state_.screen = deps_.Backend->Screen();
  handReach();
  state_.startedAt = now();
  return Error();
}

Error AppImpl::prepare() {
  if (Error err = firstBackdrop()) return err;
  if (deps_.Scene != nullptr) deps_.Scene->Resize({0, 0, state_.surface.W, state_.surface.H});
  if (Error err = deps_.Renderer->Init(*state_.drop)) return Wrap(err, "init renderer");
  return adoptLayers();
}

Error AppImpl::loop(const base::Context& ctx) {
  for (;;) {
    if (ctx.Done()) return Error();
    state_.frameStart = now();
    const base::TimePoint stamp = state_.frameStart;
    Result<bool> done = step();
    frame_.timings.Loop = now() - stamp;
    {
      std::lock_guard<std::mutex> lock(frame_.mu);
      frame_.total.Add(frame_.timings);
      frame_.frames++;
      if (frame_.timings.Drawn) frame_.drawn++;
    }
    if (frame_.timings.Drawn) frame_.lastDrawn = frame_.timings;
    if (!done) return done.error();
    if (*done) return Error();
    pace(ctx);
  }
}

Result<bool> AppImpl::step() {
  frame_.timings = FrameTimings{};
  const base::TimePoint pumpStart = now();
  Result<std::vector<backend::Event>> pumped = deps_.Backend->PumpEvents();
  frame_.timings.Pump = now() - pumpStart;
  if (!pumped) return Fail(Wrap(pumped.error(), "pump events"));
  // Whether anything arrived is judged on the pumped list, before motions are merged.
  const bool anyEvent = !pumped->empty();

  if (consume(std::move(*pumped))) return true;
  if (FinishedScene(deps_.Scene)) return true;
  if (asleep()) {
    state_.skipped = true;
    return false;
  }
  if (anyEvent || dueForMeasure()) rereadGeometry();

  const base::TimePoint backdropStart = now();
  const bool refreshed = refreshBackdrop();
  frame_.timings.Backdrop = now() - backdropStart;

  if (frameNeeded(refreshed, anyEvent, state_.woke)) {
    state_.skipped = false;
    state_.woke = false;
    frame_.timings.Drawn = true;
    if (Error err = draw()) return Fail(err);
  } else {
    state_.woke = false;
    state_.skipped = true;
  }
  return false;
}

bool AppImpl::consume(std::vector<backend::Event> events) {
  // Merging motions never adds or drops a resize, so the uncompressed list need not be kept.
  const bool resized = ResizeOf(events);
  const std::vector<backend::Event> compressed = CompressMotion(std::move(events));
  for (const backend::Event& ev : compressed) {
    if (ev.Kind == backend::EventQuit) return true;
    if (deps_.QuitOnKey && IsQuitKey(ev)) return true;
    if (ev.Kind == backend::EventFocus) state_.focused = ev.Pressed;
    if (deps_.Scene != nullptr) {
      widget::InputEvent in;
      if (TranslateEvent(ev, &in)) deps_.Scene->Handle(in);
    }
  }
  if (resized) rereadGeometry();
  return false;
}

bool AppImpl::asleep() {
  const bool hidden = state_.visibility != nullptr && !state_.visibility->Visible();
  if (state_.hidden && !hidden) state_.woke = true;
  state_.hidden = hidden;
  return hidden;
}

void AppImpl::rereadGeometry() {
  rereadScreen();
  const backend::Rect g = deps_.Backend->Geometry();
  if (g == state_.surface) return;
  const bool resized = g.W != state_.surface.W || g.H != state_.surface.H;
  state_.surface = g;
  remeasure();
  if (resized && deps_.Scene != nullptr) deps_.Scene->Resize({0, 0, g.W, g.H});
}

// The screen's size sets the backdrop's levels, and with them how far the plate reads: the watch
// is told the reach again whenever the backend's screen changed.
void AppImpl::rereadScreen() {
  const backend::Rect s = deps_.Backend->Screen();
  if (s == state_.screen) return;
  state_.screen = s;
  handReach();
}

void AppImpl::handReach() {
  // What changes beyond the plate's reads of the backdrop is no news.
  if (state_.watcher != nullptr) {
    state_.watcher->SetBackdropReach(lumel::shading::BackdropReach(deps_.Params, state_.screen));
  }
}

bool AppImpl::frameNeeded(bool refreshed, bool anyEvent, bool woke) {
  // The scene is asked also when the frame is drawn regardless: it answers against what it was
  // last asked about, so a frame drawn for an event or a new backdrop that it was not told of came
  // back as a change at the next iteration and was drawn again. In a title-bar drag over a root
  // picture, whose luminance changes under the moving window, that was one frame in three.
  auto* r = dynamic_cast<Redrawer*>(deps_.Scene);
  const bool changed = r == nullptr || r->NeedsRedraw(frameRecord());
  return refreshed || anyEvent || woke || changed;
}

lumel::Frame AppImpl::frameRecord() {
  lumel::Frame f;
  f.Params = deps_.Params;
  f.Surface = state_.surface;
  f.Screen = state_.screen;
  f.Origin = {state_.surface.X, state_.surface.Y, 0, 0};
  f.TimeSeconds = ElapsedSeconds(state_.startedAt, now());
  f.Live = state_.live;
  f.Translucent = state_.translucent;
  f.Luminance = state_.luminance;
  f.Focused = state_.focused;
  return f;
}

Error AppImpl::draw() {
  const lumel::Frame frame = frameRecord();
  if (deps_.Scene == nullptr) {
    const base::TimePoint t0 = now();
    Error err = deps_.Renderer->Draw(frame);
    frame_.timings.Execute = now() - t0;
    if (err) return Wrap(err, "draw");
  } else {
    frame_.list.Reset();
    const base::TimePoint t0 = now();
    deps_.Scene->Build(&frame_.list, frame);
    const base::TimePoint t1 = now();
    frame_.timings.Build = t1 - t0;
    Error err = deps_.Executor->Execute(frame_.list, frame);
    frame_.timings.Execute = now() - t1;
    if (err) return Wrap(err, "draw");
  }
  const base::TimePoint t2 = now();
  Error err = deps_.Backend->SwapBuffers();
  frame_.timings.Swap = now() - t2;
  if (err) return Wrap(err, "swap");
  return Error();
}

void AppImpl::pace(const base::Context& ctx) {
  base::Duration rest;
  if (state_.hidden) {
    rest = kHiddenRest;
  } else if (state_.skipped) {
    rest = std::max(deps_.FrameInterval, idleRest());
  } else {
    rest = deps_.FrameInterval;
  }
  if (rest <= base::Duration::zero()) return;
  const base::Duration wait = rest - (now() - state_.frameStart);
  if (wait <= base::Duration::zero()) return;
  if (state_.skipped && !state_.hidden && deps_.Idle) {
    deps_.Idle(ctx, wait);
  } else if (deps_.Sleep) {
    deps_.Sleep(ctx, wait);
  } else {
    ctx.WaitFor(wait);
  }
}

// After an iteration that drew nothing, the loop need not look again before something is due: input,
// output and backdrop news end the idle wait early by themselves, so the rest lasts until the
// scene's look next changes with time (the caret's flip while focused) or the next backdrop check,
// whichever comes first, and at least 16 ms. A plain sleep sees no input, and a scene that cannot
// say when it changes must be asked often: either keeps the 16 ms rest. (An unfocused idle terminal
// woke 50 to 60 times a second before: 1.4 to 2.2 % of a core under sway and Xvfb.)
base::Duration AppImpl::idleRest() {
  Scheduler* sched = state_.scheduler;
  if (!deps_.Idle || (deps_.Scene != nullptr && sched == nullptr)) return kIdleFloor;
  base::Duration rest = kLongestIdleRest;
  if (sched != nullptr) {
    const base::Duration d = sched->UntilChange(frameRecord());
    if (d >= base::Duration::zero()) rest = std::min(rest, d);
  }
  if (std::optional<base::Duration> d = untilBackdropCheck()) rest = std::min(rest, *d);
  return std::max(rest, kIdleFloor);
}

}  // namespace detail
}  // namespace lumelui::panel
