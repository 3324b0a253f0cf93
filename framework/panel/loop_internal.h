// The loop's implementation record, shared by the files that implement its steps.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/panel/loop.h"

namespace lumelui::panel::detail {

struct State {
  bool skipped = false;                                 // the last iteration drew nothing
  backend::VisibilityReporter* visibility = nullptr;    // the backend's, or none
  bool hidden = false;                                  // hidden at the last test
  bool woke = false;                                    // has just become visible again
  bool focused = false;                                 // has the keyboard focus
  base::TimePoint startedAt{};                          // when the surface was opened
  backend::Rect surface;                                // the surface on the screen
  backend::Rect screen;                                 // the whole screen
  bool live = false;                                    // the backdrop follows what lies behind
  bool translucent = false;                             // the compositor blurs behind the window
  bool captureFailed = false;                           // a failure was reported, no recovery yet
  // The last retake of the wallpaper beneath the layers failed: compositions over it are no
  // recovery until a retake succeeds.
  bool wallpaperStale = false;
  std::shared_ptr<const backend::Backdrop> drop;        // the current backdrop
  // Under window layers, the wallpaper as the loop patched it (drop then points to it): made from
  // the whole wallpaper at its first patch after a whole retake.
  std::shared_ptr<backend::Backdrop> patched;
  // Under window layers, a part of the screen (empty: all of it) whose composition failed after
  // its news was taken: it is composed again (once) at the next refresh, news or not.
  std::optional<backend::Rect> uncomposed;
  float luminance = 0;                                  // last measured mean luminance under the window
  std::optional<base::TimePoint> capturedAt;            // last capture, composition or sample
  base::TimePoint frameStart{};                         // start of the current iteration
  backend::LayerSource* layers = nullptr;               // the backend's window layers, or none
  lumel::WallpaperPatcher* patcher = nullptr;           // the renderer's partial wallpaper, or none
  backend::BackdropWatcher* watcher = nullptr;          // the backend's change news, or none
  Scheduler* scheduler = nullptr;                       // the scene's change schedule, or none
};

struct FrameState {
  paint::List list = paint::NewList();  // made once, reused every frame
  FrameTimings timings;                 // this iteration's
  FrameTimings lastDrawn;               // of the last iteration that drew
  // Written by the loop's thread, read by Counts and Timings from any thread: guarded by mu.
  mutable std::mutex mu;
  FrameTimings total;
  uint64_t drawn = 0;
  uint64_t frames = 0;
};

class AppImpl final : public App {
 public:
  explicit AppImpl(Deps deps) : deps_(std::move(deps)) {}

  std::pair<uint64_t, uint64_t> Counts() const override;
  Error Run(const base::Context& ctx) override;
  FrameTimings Timings() const override;

 private:
  // Loop steps (loop.cpp).
  Error open(const base::Context& ctx);
  Error prepare();
  Error loop(const base::Context& ctx);
  Result<bool> step();
  bool consume(std::vector<backend::Event> events);
  bool asleep();
  // Rereads the screen, then the surface (which resizes the scene when its size changed).
  void rereadGeometry();
  void rereadScreen();
  // Tells the backend's watch how far the plate reads beyond itself on the current screen.
  void handReach();
  bool frameNeeded(bool refreshed, bool anyEvent, bool woke);
  Error draw();
  lumel::Frame frameRecord();
  void pace(const base::Context& ctx);
  base::Duration idleRest();
  void warn(const Error& err);
  base::TimePoint now() { return deps_.Now(); }

  // Backdrop steps (backdrop.cpp).
  void captureFailing(const Error& err);
  void captureRecovered();
  Error firstBackdrop();
  std::shared_ptr<const backend::Backdrop> flatBackdrop(const Error& err);
  void adopt(std::shared_ptr<const backend::Backdrop> drop);
  Error adoptLayers();
  // Whether the backdrop is refreshed at all: an interval is set and the picture is not static.
  bool backdropRefreshes() const;
  bool refreshBackdrop();
  std::optional<base::Duration> untilBackdropCheck();
  // A fresh capture of the screen; none after warning that the backdrop is now stale.
  std::shared_ptr<const backend::Backdrop> captureOrWarn();
  // Takes the wallpaper again where it changed (within; empty: anywhere) and hands it to the
  // renderer; returns where alone it changed, empty when it was taken whole (or not at all).
  backend::Rect retakeWallpaper(const backend::Rect& within);
  bool patchWallpaper(const backend::Rect& within);
  // Composes the layers over the wallpaper again, within box alone when it is not empty.
  bool composeLayers(const backend::Rect& box);
  void remeasureComposite();
  bool dueForMeasure();
  bool recapture();
  void remeasure();

  Deps deps_;
  State state_;
  FrameState frame_;
};

}  // namespace lumelui::panel::detail
