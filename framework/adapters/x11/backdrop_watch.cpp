// Whether anything behind the window changed since the frame loop last refreshed its backdrop.
// Recomposing the window layers and drawing a frame at every backdrop interval whether or not
// anything changed kept an idle terminal at half a core under Xvfb; with the watch an idle
// terminal over an idle desktop draws nothing. The news comes from the Damage extension (the
// windows below ours and the root), from the root's substructure notifications (the mapping,
// place, size and stacking of every top-level window) and from its background properties.
#include <algorithm>

#include "framework/adapters/x11/x11_backend.h"

namespace lumelui::x11 {

namespace {

bool contains(const backend::Rect& outer, const ShapeRect& r) {
  return r.x >= outer.X && r.y >= outer.Y && r.x + r.w <= outer.X + outer.W && r.y + r.h <= outer.Y + outer.H;
}

}  // namespace

void X11Backend::watchChanges() {
  // The background is read from the root's own background from now on, when it has no picture.
  refreshBase();
  watching_ = lumel_damage_init(dpy_, &damageEvent_);
  if (!watching_) return;
  lumel_watch_root(dpy_, screenNo_, /*properties=*/true);
  rootDamage_ = lumel_damage_create(dpy_, lumel_root_window(dpy_, screenNo_));
  lumel_damage_settle(dpy_, damageEvent_, {rootDamage_});
  // The windows already below have not been composed yet.
  news_ = {.Windows = true};
  rootDamaged_ = false;
  uncovered_ = false;
  topsChanged_ = true;  // the windows below are listed, and their damage watched, at the first take
}

void X11Backend::stopWatch() {
  if (connected()) {
    for (const auto& [win, damage] : belowDamage_) lumel_damage_destroy(dpy_, damage);
    lumel_damage_destroy(dpy_, rootDamage_);
    lumel_background_window_destroy(dpy_, bgWindow_);
  }
  // After a lost connection the server's objects went with it: only the handles are forgotten.
  belowDamage_.clear();
  rootDamage_ = 0;
  bgWindow_ = 0;
  watching_ = false;
  news_ = {};
  rootDamaged_ = false;
  uncovered_ = false;
  topsChanged_ = true;
}

void X11Backend::noteChange(const NativeEvent& ev, int type, XWindow subject) {
  if (!watching_) return;
  if (const uint64_t damage = lumel_evt_damage(ev, damageEvent_)) {
    // Damage to the root is judged when the changes are taken: most of it is the windows'.
    if (damage == rootDamage_) {
      rootDamaged_ = true;
    } else {
      news_.Windows = true;
    }
    return;
  }
  if (type == kPropertyNotify) {
    if (lumel_evt_root_background(dpy_, ev, screenNo_)) news_.Background = true;
    return;
  }
  // Structure notifications of the root's children; those of our own window, its frame and the
  // background window are not news.
  if (lumel_evt_target(ev) != lumel_root_window(dpy_, screenNo_)) return;
  if (subject == 0 || subject == bgWindow_) return;
  // Whatever a window's change uncovers, the root repaints: that damage is no new background.
  uncovered_ = true;
  if (subject == win_ || (selfTop_ != 0 && subject == selfTop_)) return;
  news_.Windows = true;
  topsChanged_ = true;
}

bool X11Backend::BackdropChangePending() {
  if (!opened_ || !connected()) return false;
  return !watching_ || news_.Any() || rootDamaged_;
}

backend::BackdropChanges X11Backend::TakeBackdropChanges() {
  if (!opened_ || !connected()) return {};
  if (!watching_) {
    refreshBase();
    return {.Background = true, .Windows = true};
  }
  // Nothing arrived since the last take: the damage of the windows below is still clear.
  if (!news_.Any() && !rootDamaged_) {
    uncovered_ = false;
    return {};
  }
  backend::BackdropChanges changes = news_;
  news_ = {};
  if (rootDamaged_) {
    rootDamaged_ = false;
    // Damage where the root itself shows is a new background, unless windows were mapped, moved
    // or closed meanwhile (ours included): the root then only repainted what they uncovered.
    // The damage is taken either way, so that the next report is news again.
    const std::vector<ShapeRect> damaged = lumel_damage_take(dpy_, rootDamage_);
    if (!uncovered_ && rootShows(damaged)) changes.Background = true;
  }
  uncovered_ = false;
  if (topsChanged_) {
    topsChanged_ = false;
    followWindowsBelow();
  }
  // Re-armed before the caller captures, so that whatever is drawn after the capture is news.
  for (const auto& [win, damage] : belowDamage_) lumel_damage_clear(dpy_, damage);
  if (changes.Background) refreshBase();
  return changes;
}

bool X11Backend::rootShows(std::vector<ShapeRect> damaged) {
  // Most of the root's damage is our own frames: what lies inside our mapped window is dropped
  // before the windows on the screen are asked for their places.
  if (mapped_) std::erase_if(damaged, [&](const ShapeRect& r) { return contains(surface_, r); });
  if (damaged.empty()) return false;
  std::vector<XWindow> tops;
  lumel_stack(dpy_, screenNo_, &tops);
  std::vector<backend::Rect> boxes;
  for (XWindow w : tops) {
    if (w == bgWindow_) continue;
    const WindowBox box = lumel_window_box(dpy_, w);
    if (box.valid) boxes.push_back({box.x, box.y, box.w, box.h});
  }
  return std::any_of(damaged.begin(), damaged.end(), [&](const ShapeRect& r) {
    return std::none_of(boxes.begin(), boxes.end(), [&](const backend::Rect& b) { return contains(b, r); });
  });
}

void X11Backend::followWindowsBelow() {
  // Without Composite the windows below are not part of the picture.
  if (!composited_) return;
  const std::vector<XWindow>& wins = windowsBelow();
  for (auto it = belowDamage_.begin(); it != belowDamage_.end();) {
    if (std::find(wins.begin(), wins.end(), it->first) == wins.end()) {
      lumel_damage_destroy(dpy_, it->second);  // already gone with a destroyed window: its error is ignored
      it = belowDamage_.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<uint64_t> fresh;
  for (XWindow w : wins) {
    if (belowDamage_.contains(w)) continue;
    if (const uint64_t damage = lumel_damage_create(dpy_, w)) {
      belowDamage_.emplace(w, damage);
      fresh.push_back(damage);
    }
  }
  // A window newly below is part of the capture that follows: its first report is no news.
  lumel_damage_settle(dpy_, damageEvent_, fresh);
}

}  // namespace lumelui::x11
