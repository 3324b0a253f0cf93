// The frame loop: it opens the surface, captures the first backdrop, prepares the renderer and then
// repeats one iteration until told to stop: pump the backend's events, hand the input to the scene,
// refresh the backdrop when its interval has passed, decide whether a frame is needed, build and
// execute a display list, swap buffers and sleep until the next iteration is due.
//
// It knows the display system only through backend::Backend, the renderer only through
// lumel::Renderer and paint::Executor, and the application only through panel::Scene with its two
// optional capabilities, Finisher and Redrawer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "framework/backend/backend.h"
#include "framework/base/context.h"
#include "framework/base/duration.h"
#include "framework/base/error.h"
#include "framework/lumel/frame.h"
#include "framework/lumel/params.h"
#include "framework/lumel/renderer.h"
#include "framework/paint/paint.h"
#include "framework/panel/app.h"
#include "framework/widget/input_event.h"

namespace lumelui::panel {

// What is drawn and fed by the loop.
class Scene {
 public:
  virtual ~Scene() = default;
  // Appends this frame's drawing operations.
  virtual void Build(paint::List* list, const lumel::Frame& frame) = 0;
  // Takes an input event (the loop does not use the result).
  virtual bool Handle(const widget::InputEvent& ev) = 0;
  // The surface now has this size (the loop always passes X = Y = 0).
  virtual void Resize(const backend::Rect& r) = 0;
};

// Optional capability of a scene: it has ended (the shell exited), so the loop stops.
class Finisher {
 public:
  virtual ~Finisher() = default;
  virtual bool Finished() = 0;
};

// Optional capability of a scene: whether anything it shows changed since the last frame. A scene
// without it is drawn at every iteration.
class Redrawer {
 public:
  virtual ~Redrawer() = default;
  virtual bool NeedsRedraw(const lumel::Frame& frame) = 0;
};

// Optional capability of a scene, beside Redrawer: how long from this frame until the scene's look
// changes by time alone (a blinking caret's next flip); negative when nothing changes with time.
// With it an idle loop rests until then (or until input, output or a backdrop change wakes it)
// instead of asking NeedsRedraw again every 16 ms.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual base::Duration UntilChange(const lumel::Frame& frame) = 0;
};

// What the loop is built from. The pointers are not owned: what they point to must outlive the
// loop's Run.
struct Deps {
  backend::Backend* Backend = nullptr;   // required
  lumel::Renderer* Renderer = nullptr;   // required
  backend::SurfaceSpec Surface;          // what the backend is asked to open
  lumel::Params Params;                  // material parameters; clamped when the loop is made
  std::function<base::TimePoint()> Now;  // every time stamp and duration of the loop; required
  // Waits for the given length of time, or less when the context is done first. Absent: wait on
  // the context with the system clock.
  std::function<void(const base::Context&, base::Duration)> Sleep;
  // The rest after an iteration that drew nothing while the window is shown: waits like Sleep but
  // may return early once input or new content arrives, so that it is drawn at once instead of at
  // the end of the rest. Absent: Sleep. (Rests after drawing keep to the frame interval.) Only
  // with Idle does the loop rest until the next thing due (see the loop's pacing): a plain Sleep
  // would not see input meanwhile, so without it the idle rest stays 16 ms.
  std::function<void(const base::Context&, base::Duration)> Idle;
  bool QuitOnKey = false;                  // a pressed Escape or q ends the loop
  base::Duration FrameInterval{};          // target time between drawing iterations; 0: the swap paces
  base::Duration BackdropInterval{};       // backdrop refresh and luminance period; <= 0 never
  panel::Scene* Scene = nullptr;           // may be absent
  paint::Executor* Executor = nullptr;     // required when Scene is given
  std::function<void(const Error&)> Warn;  // warning sink; absent: backend::Warn's process sink
};

// New's fixed validation failures.
inline const Error ErrNoBackend = Error::New("panel: no backend supplied");
inline const Error ErrNoRenderer = Error::New("panel: no renderer supplied");
inline const Error ErrNoClock = Error::New("panel: no clock supplied");
inline const Error ErrSceneNoExecutor = Error::New("panel: scene supplied without an executor");

// Validates deps (backend, renderer, clock, executor when a scene is given, in that order) and
// makes the loop with its parameters clamped and one empty display list.
Result<std::unique_ptr<App>> New(Deps deps);

// The backend's visibility reporter, or null.
backend::VisibilityReporter* VisibilityOf(backend::Backend* b);
// The backend's window layers, or null when it offers none or they are not available.
backend::LayerSource* LayersOf(backend::Backend* b);
// Whether the scene is a Finisher that reports Finished.
bool FinishedScene(Scene* scene);
// A pressed key with the unshifted keysym Escape (0xff1b) or q (0x71).
bool IsQuitKey(const backend::Event& ev);
// Whether any event is a "resize".
bool ResizeOf(const std::vector<backend::Event>& events);

// r scaled from a screen of size `from` to a picture of size `to`, in truncating integer arithmetic;
// a non-positive width or height is made 1; `to` itself when `from` has no area. Positions are not
// made relative to from's X and Y.
backend::Rect ScaleRect(const backend::Rect& r, const backend::Rect& from, const backend::Rect& to);

// The event translation and motion merging used by the loop.
using widget::CompressMotion;
using widget::ElapsedSeconds;
using widget::TranslateEvent;

}  // namespace lumelui::panel
