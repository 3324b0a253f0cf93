// Keeping the backdrop current and the luminance under the window measured.
#include <algorithm>
#include <cstring>

#include "framework/backend/geometry.h"
#include "framework/lumel/renderer.h"
#include "framework/panel/loop.h"
#include "framework/panel/loop_internal.h"

namespace lumelui::panel {

namespace {
int64_t maxOne(int64_t v) { return v > 0 ? v : 1; }
// The smallest rectangle holding both.
backend::Rect unite(const backend::Rect& a, const backend::Rect& b) {
  const int64_t x0 = std::min(a.X, b.X), y0 = std::min(a.Y, b.Y);
  return {x0, y0, std::max(a.X + a.W, b.X + b.W) - x0, std::max(a.Y + a.H, b.Y + b.H) - y0};
}
constexpr uint8_t kFlatLevel = 48;
}  // namespace

backend::Rect ScaleRect(const backend::Rect& r, const backend::Rect& from, const backend::Rect& to) {
  if (from.W <= 0 || from.H <= 0) return to;
  return {r.X * to.W / from.W, r.Y * to.H / from.H, maxOne(to.W * r.W / from.W), maxOne(to.H * r.H / from.H)};
}

namespace detail {

void AppImpl::captureFailing(const Error& err) {
  if (state_.captureFailed) return;
  state_.captureFailed = true;
  warn(err);
}

void AppImpl::captureRecovered() {
  if (!state_.captureFailed) return;
  state_.captureFailed = false;
  warn(Error::New("backdrop capture recovered"));
}

std::shared_ptr<const backend::Backdrop> AppImpl::flatBackdrop(const Error& err) {
  captureFailing(Wrap(err, "backdrop cannot be read, using plain lumel"));
  return backend::FlatBackdrop(state_.screen, kFlatLevel);
}

Error AppImpl::firstBackdrop() {
  Result<std::shared_ptr<const backend::Backdrop>> got = deps_.Backend->Backdrop(deps_.Backend->Screen());
  std::shared_ptr<const backend::Backdrop> drop;
  if (!got) {
    drop = flatBackdrop(got.error());
    if (!drop) return Wrap(got.error(), "capture backdrop");
  } else {
    drop = std::move(*got);
    if (!drop) return Error::New("capture backdrop: the backend returned no picture and no error");
  }
  adopt(std::move(drop));
  return Error();
}

void AppImpl::adopt(std::shared_ptr<const backend::Backdrop> drop) {
  state_.drop = std::move(drop);
  state_.live = backend::IsLiveFidelity(state_.drop->Fidelity);
  state_.translucent = state_.drop->Fidelity == backend::FidelityCompositorBlur;
  state_.capturedAt = now();
  remeasure();
}

Error AppImpl::adoptLayers() {
  backend::LayerSource* ls = LayersOf(deps_.Backend);
  if (ls == nullptr) return Error();
  state_.layers = ls;
  state_.patcher = dynamic_cast<lumel::WallpaperPatcher*>(deps_.Renderer);
  if (Error err = deps_.Renderer->SetWallpaper(*state_.drop)) return Wrap(err, "set wallpaper");
  return Error();
}

void AppImpl::remeasure() {
  if (auto lum = backend::MeanLuminance(state_.drop.get(), state_.surface)) state_.luminance = *lum;
}

bool AppImpl::dueForMeasure() {
  if (!state_.capturedAt) return true;
  if (deps_.BackdropInterval <= base::Duration::zero()) return false;
  return now() - *state_.capturedAt >= deps_.BackdropInterval;
}

bool AppImpl::backdropRefreshes() const {
  if (deps_.BackdropInterval <= base::Duration::zero()) return false;
  return !(state_.drop && backend::IsStaticFidelity(state_.drop->Fidelity));
}

bool AppImpl::refreshBackdrop() {
  if (!backdropRefreshes()) return false;
  // The window moved to where something changed while it was far: the picture there is taken
  // before the window is drawn at its new place, whatever the interval.
  const bool catchUp = state_.watcher != nullptr && state_.watcher->BackdropCatchUp();
  if (!catchUp && state_.capturedAt && now() - *state_.capturedAt < deps_.BackdropInterval) return false;
  // Without news everything may have changed, except the wallpaper beneath the layers, which is
  // then taken once at the start.
  backend::BackdropChanges changes{.Background = state_.layers == nullptr, .Windows = true};
  if (state_.watcher != nullptr) {
    changes = state_.watcher->TakeBackdropChanges();
    // Nothing behind the window changed: the picture, and with it the frame on screen, stays. (A
    // refresh that recomposed and drew regardless cost an idle terminal half a core under Xvfb.)
    // A capture that failed is tried again at the next change; a composition that failed, at
    // the next interval.
    if (!changes.Any() && !state_.uncomposed) return false;
  }
  if (state_.layers != nullptr) {
    // A new piece of the background alone is composed again there alone (a title-bar drag over a
    // root without a picture reads one at most steps: taking, uploading and composing the whole
    // screen for it cost 10 to 27 ms a step under Mesa's software GL at 1280 x 800).
    // Windows that changed in one part alone (the backend says where) are composed again there.
    backend::Rect box;
    bool whole = false;
    if (changes.Background) {
      box = retakeWallpaper(changes.BackgroundWithin);
      whole = backend::IsEmpty(box);
    }
    if (changes.Windows) {
      const backend::Rect& w = changes.WindowsWithin;
      if (backend::IsEmpty(w)) {
        whole = true;
      } else if (backend::IsEmpty(box)) {
        box = w;
      } else {
        box = unite(box, w);
      }
    }
    // What failed to compose last time (a new piece of the wallpaper, already uploaded beneath
    // the layers) would otherwise stay out of the backdrop until the next whole composition.
    if (state_.uncomposed) {
      if (backend::IsEmpty(*state_.uncomposed)) {
        whole = true;
      } else if (backend::IsEmpty(box)) {
        box = *state_.uncomposed;
      } else {
        box = unite(box, *state_.uncomposed);
      }
    }
    if (whole) box = {};
    const bool retry = state_.uncomposed.has_value();
    const bool composed = composeLayers(box);
    // Tried again once: a part that fails twice waits for the next whole composition, as a
    // composition that keeps failing (a window that cannot be bound) must not cost a frame at
    // every interval.
    state_.uncomposed = composed || retry ? std::nullopt : std::optional<backend::Rect>(box);
    state_.capturedAt = now();
    return composed;
  }
  return recapture();
}

std::optional<base::Duration> AppImpl::untilBackdropCheck() {
  if (!backdropRefreshes()) return std::nullopt;
  // With news of changes, nothing is due until news comes (and news wakes the idle wait), or
  // while a part whose composition failed waits to be composed again.
  if (state_.watcher != nullptr && !state_.watcher->BackdropChangePending() && !state_.uncomposed) {
    return std::nullopt;
  }
  if (state_.watcher != nullptr && state_.watcher->BackdropCatchUp()) return base::Duration::zero();
  // The first backdrop was taken before the loop started: the capture time is always set here.
  return *state_.capturedAt + deps_.BackdropInterval - now();
}

// Under window layers the background is the wallpaper beneath them, handed to the renderer once at
// the start: when the desktop background changed it is taken again, so that nothing of the old one
// (a window that was there when the terminal started, on a root without a picture) stays. Where the
// backend tells the one part that changed, that part alone is taken and replaced, when the renderer
// can; otherwise the whole screen.
// A retake that failed leaves the old wallpaper beneath the layers, so the backdrop stays stale
// however well the windows over it compose.
backend::Rect AppImpl::retakeWallpaper(const backend::Rect& within) {
  if (!backend::IsEmpty(within) && patchWallpaper(within)) return within;
  state_.wallpaperStale = true;
  std::shared_ptr<const backend::Backdrop> drop = captureOrWarn();
  if (!drop) return {};
  if (Error err = deps_.Renderer->SetWallpaper(*drop)) {
    captureFailing(Wrap(err, "backdrop is now stale"));
    return {};
  }
  state_.wallpaperStale = false;
  state_.drop = std::move(drop);
  state_.patched.reset();
  return {};
}

// Any failure here leaves the wallpaper as it was, and the whole of it is taken instead (which
// warns when that fails too).
bool AppImpl::patchWallpaper(const backend::Rect& within) {
  // After a failed retake the old wallpaper lies everywhere beneath the layers.
  if (state_.patcher == nullptr || state_.wallpaperStale || !state_.drop) return false;
  const backend::Rect whole = state_.drop->Rect;
  if (whole != state_.screen || backend::Overlap(within, whole) != within) return false;
  Result<std::shared_ptr<const backend::Backdrop>> got = deps_.Backend->Backdrop(within);
  if (!got || !*got) return false;
  const backend::Backdrop& part = **got;
  if (part.Rect != within || part.Format != state_.drop->Format || !backend::BackdropComplete(part)) return false;
  if (state_.patcher->PatchWallpaper(part)) return false;
  // The loop's own copy of the whole wallpaper, for the luminance under the window, follows.
  if (state_.patched.get() != state_.drop.get()) {
    state_.patched = std::make_shared<backend::Backdrop>(*state_.drop);
    state_.drop = state_.patched;
  }
  const size_t rowBytes = static_cast<size_t>(backend::PixelStride(within.W));
  const int64_t stride = backend::PixelStride(whole.W);
  for (int64_t y = 0; y < within.H; ++y) {
    std::memcpy(state_.patched->Pixels.data() + (within.Y + y) * stride + within.X * 4,
                part.Pixels.data() + static_cast<size_t>(y) * rowBytes, rowBytes);
  }
  return true;
}

bool AppImpl::composeLayers(const backend::Rect& box) {
  Result<std::vector<backend::Layer>> ls = state_.layers->Layers();
  if (!ls) {
    captureFailing(Wrap(ls.error(), "backdrop is now stale"));
    return false;
  }
  const bool within = !backend::IsEmpty(box) && state_.patcher != nullptr;
  if (Error err = within ? state_.patcher->ComposeLayersWithin(state_.screen, *ls, box)
                         : deps_.Renderer->ComposeLayers(state_.screen, *ls)) {
    captureFailing(Wrap(err, "backdrop is now stale"));
    return false;
  }
  if (!state_.wallpaperStale) captureRecovered();
  state_.live = true;
  remeasureComposite();
  return true;
}

void AppImpl::remeasureComposite() {
  if (!dueForMeasure()) return;
  Result<backend::Backdrop> s = deps_.Renderer->SampleBackdrop();
  if (!s) return;
  state_.capturedAt = now();
  const backend::Rect r = ScaleRect(state_.surface, state_.screen, s->Rect);
  if (auto lum = backend::MeanLuminance(&*s, r)) state_.luminance = *lum;
}

std::shared_ptr<const backend::Backdrop> AppImpl::captureOrWarn() {
  Result<std::shared_ptr<const backend::Backdrop>> got = deps_.Backend->Backdrop(deps_.Backend->Screen());
  if (got && *got) return std::move(*got);
  captureFailing(got ? Error::New("backdrop is now stale: the backend returned no picture")
                     : Wrap(got.error(), "backdrop is now stale"));
  return nullptr;
}

bool AppImpl::recapture() {
  std::shared_ptr<const backend::Backdrop> drop = captureOrWarn();
  if (!drop) {
    // Keep the old picture, and with it the frame on screen: nothing changed that needs drawing.
    // The capture time moves on all the same, so a capture that keeps failing is retried once per
    // interval rather than at every iteration.
    state_.capturedAt = now();
    return false;
  }
  captureRecovered();
  adopt(std::move(drop));
  (void)deps_.Renderer->SetBackdrop(*state_.drop);
  return true;
}

}  // namespace detail
}  // namespace lumelui::panel
