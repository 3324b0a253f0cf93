// Window layers: the windows below ours handed to the renderer as GL textures bound to their
// Composite pixmaps, rebuilt when the stacking order changes and refreshed for every frame.
#include <algorithm>

#include "framework/backend/geometry.h"

#include "framework/adapters/x11/x11_backend.h"

namespace lumelui::x11 {

void X11Backend::enableLayers() {
  if (!composited_) return;
  layered_ = lumel_layers_init(dpy_, screenNo_);
  if (!layered_) return;
  layers_.clear();
  lumel_watch_root(dpy_, screenNo_, /*properties=*/false);
  learnTops();
  stackDirty_ = true;
}

void X11Backend::releaseLayers() {
  for (auto& [win, bound] : layers_) lumel_layer_close(dpy_, &bound.rec);
  layers_.clear();
  stack_.clear();
  visible_.clear();
  layered_ = false;
}

// The windows below ours, their places and mapping come from the kept top-level list rather than
// from the server (two round trips per window). Only a window bound for the first time is asked
// for its depth.
void X11Backend::rebuildStack() {
  stackDirty_ = false;
  ++rebuilds_;
  const std::vector<BelowWindow> wins = picturedBelow();
  std::vector<XWindow> ids;
  ids.reserve(wins.size());
  for (const BelowWindow& b : wins) ids.push_back(b.window);
  std::sort(ids.begin(), ids.end());
  for (auto it = layers_.begin(); it != layers_.end();) {
    if (!std::binary_search(ids.begin(), ids.end(), it->first)) {
      lumel_layer_close(dpy_, &it->second.rec);
      it = layers_.erase(it);
    } else {
      ++it;
    }
  }
  stack_.clear();
  visible_.clear();
  for (const BelowWindow& b : wins) {
    auto it = layers_.find(b.window);
    if (it != layers_.end() && (it->second.rec.width != b.box.W || it->second.rec.height != b.box.H)) {
      lumel_layer_close(dpy_, &it->second.rec);  // resized: its pixmap is a new one
      layers_.erase(it);
      it = layers_.end();
    }
    if (it == layers_.end()) {
      const WindowBox box = lumel_window_box(dpy_, b.window);
      if (!box.valid) continue;  // gone or unmapped since: its notification follows
      bool refused = false;
      LayerRecord rec = lumel_layer_open(dpy_, b.window, box.depth, b.box.W, b.box.H, &refused);
      if (refused) ++layerRefusals_;
      if (rec.texture == 0) continue;  // tried again at the next rebuild
      // Binding read the window's contents.
      it = layers_.emplace(b.window, BoundLayer{rec, box.depth, false}).first;
    }
    stack_.push_back(b.window);
    visible_.push_back(backend::Layer{b.box, it->second.rec.texture, it->second.rec.inverted != 0,
                                      it->second.depth != 32});
  }
}

void X11Backend::staleLayers(const backend::Rect& r) {
  if (!layered_) return;
  for (const BelowWindow& b : picturedBelow()) {
    const auto it = layers_.find(b.window);
    if (it == layers_.end() || it->second.stale) continue;
    const backend::Rect part = backend::Overlap(b.box, r);
    if (!backend::IsEmpty(part) && stale_.Meets(part).Windows) it->second.stale = true;
  }
}

// A refresh reads the window's whole pixmap back under Mesa's software GL (a geometry request and
// an image request per window), so with the change watch on a texture is refreshed only when its
// window may have drawn since: a take found its place stale, or its damage waits to be taken.
Result<std::vector<backend::Layer>> X11Backend::Layers() {
  if (lost_ && opened_) return std::vector<backend::Layer>{};  // as Backdrop after a loss
  if (!opened_ || !connected()) return Fail(backend::ErrNotOpen);
  if (!layered_) return Fail(backend::ErrLayersUnavailable);
  if (stackDirty_) rebuildStack();
  for (const TopWindow* t : damagedBelow()) {
    if (const auto it = layers_.find(t->window); it != layers_.end()) it->second.stale = true;
  }
  for (const XWindow w : stack_) {
    BoundLayer& bound = layers_.at(w);
    if (watching_ && !bound.stale) continue;
    lumel_layer_refresh(dpy_, bound.rec);
    bound.stale = false;
    ++layerRefreshes_;
  }
  return visible_;
}

}  // namespace lumelui::x11
