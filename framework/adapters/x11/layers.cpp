// Window layers: the windows below ours handed to the renderer as GL textures bound to their
// Composite pixmaps, rebuilt when the stacking order changes and refreshed for every frame.
#include <algorithm>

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
  for (auto& [win, rec] : layers_) lumel_layer_close(dpy_, &rec);
  layers_.clear();
  stack_.clear();
  visible_.clear();
  layered_ = false;
}

void X11Backend::rebuildStack() {
  stackDirty_ = false;
  ++rebuilds_;
  const std::vector<XWindow>& wins = windowsBelow();
  for (auto it = layers_.begin(); it != layers_.end();) {
    if (std::find(wins.begin(), wins.end(), it->first) == wins.end()) {
      lumel_layer_close(dpy_, &it->second);
      it = layers_.erase(it);
    } else {
      ++it;
    }
  }
  stack_.clear();
  visible_.clear();
  for (XWindow w : wins) {
    const WindowBox box = lumel_window_box(dpy_, w);
    if (!box.valid) continue;
    auto it = layers_.find(w);
    if (it != layers_.end() && (it->second.width != box.w || it->second.height != box.h)) {
      lumel_layer_close(dpy_, &it->second);  // resized: its pixmap is a new one
      layers_.erase(it);
      it = layers_.end();
    }
    if (it == layers_.end()) {
      bool refused = false;
      LayerRecord rec = lumel_layer_open(dpy_, w, box.depth, box.w, box.h, &refused);
      if (refused) ++layerRefusals_;
      if (rec.texture == 0) continue;  // tried again at the next rebuild
      it = layers_.emplace(w, rec).first;
    }
    stack_.push_back(it->second);
    visible_.push_back(backend::Layer{{box.x, box.y, box.w, box.h}, it->second.texture, it->second.inverted != 0,
                                      box.depth != 32});
  }
}

Result<std::vector<backend::Layer>> X11Backend::Layers() {
  if (lost_ && opened_) return std::vector<backend::Layer>{};  // as Backdrop after a loss
  if (!opened_ || !connected()) return Fail(backend::ErrNotOpen);
  if (!layered_) return Fail(backend::ErrLayersUnavailable);
  if (stackDirty_) rebuildStack();
  for (const LayerRecord& rec : stack_) lumel_layer_refresh(dpy_, rec);
  return visible_;
}

}  // namespace lumelui::x11
