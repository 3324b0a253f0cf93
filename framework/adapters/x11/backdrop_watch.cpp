// Whether anything behind the window changed since the frame loop last refreshed its backdrop.
// Recomposing the window layers and drawing a frame at every backdrop interval whether or not
// anything changed kept an idle terminal at half a core under Xvfb; with the watch an idle
// terminal over an idle desktop draws nothing. The news comes from the Damage extension (the
// windows below ours and the root), from the root's substructure notifications (the mapping,
// place, size and stacking of every top-level window) and from its background properties.
//
// Only what can show in the plate is news: the plate reads the backdrop under our box and a
// little beyond it (the reach), so a clock ticking in a window below ours elsewhere on the screen
// draws nothing (it cost 1 frame a second and 9 % of a core before). The boxes of the top-level
// windows are kept from their notifications rather than asked of the server: judging the root's
// damage by asking every window for its place took two round trips per window.
//
// What was no news because it happened far away is remembered all the same: the frame loop
// captures the whole screen, so once our window moves or grows, the part it now reads may hold a
// window that has closed, moved or been restacked since. The first take after such a move catches
// up (the windows below are listed again and the backdrop is captured again), once per move, not
// once per motion event of a drag.
#include <algorithm>

#include "framework/adapters/x11/x11_backend.h"
#include "framework/backend/geometry.h"

namespace lumelui::x11 {

namespace {

bool contains(const backend::Rect& outer, const ShapeRect& r) {
  return r.x >= outer.X && r.y >= outer.Y && r.x + r.w <= outer.X + outer.W && r.y + r.h <= outer.Y + outer.H;
}

bool contains(const backend::Rect& outer, const backend::Rect& r) {
  return contains(outer, ShapeRect{r.X, r.Y, r.W, r.H});
}

backend::Rect rectOf(const ShapeRect& r) { return {r.x, r.y, r.w, r.h}; }

bool overlaps(const backend::Rect& a, const backend::Rect& b) {
  return !backend::IsEmpty(a) && !backend::IsEmpty(b) && !backend::IsEmpty(backend::Overlap(a, b));
}

}  // namespace

void X11Backend::learnTops() {
  if (topsKnown_) return;
  topsKnown_ = true;
  std::vector<TopWindow> all;
  lumel_top_windows(dpy_, screenNo_, &all);
  tops_.clear();
  order_.clear();
  for (const TopWindow& t : all) {
    tops_.emplace(t.window, t);
    order_.push_back(t.window);
  }
}

bool X11Backend::followTops(const NativeEvent& ev, int type, XWindow subject) {
  if (!topsKnown_ || subject == 0) return true;
  const auto at = std::find(order_.begin(), order_.end(), subject);
  switch (type) {
    case kCreateNotify: {
      TopWindow t{subject, {0, 0, 0, 0}, false};
      XWindow above = 0;
      lumel_evt_box(ev, &t.box, &above);
      tops_[subject] = t;
      if (at != order_.end()) order_.erase(at);
      order_.push_back(subject);  // a new window lies on top of its siblings
      return true;
    }
    case kConfigureNotify: {
      ShapeRect box{0, 0, 0, 0};
      XWindow above = 0;
      lumel_evt_box(ev, &box, &above);
      tops_[subject].window = subject;
      tops_[subject].box = box;
      // The notification names the sibling the window now lies directly above (0: the bottom).
      if (at != order_.end() && (at == order_.begin() ? 0 : *(at - 1)) == above) return false;
      if (at != order_.end()) order_.erase(at);
      if (above == 0) {
        order_.insert(order_.begin(), subject);
      } else if (auto below = std::find(order_.begin(), order_.end(), above); below != order_.end()) {
        order_.insert(below + 1, subject);
      } else {
        order_.push_back(subject);
      }
      return true;
    }
    case kMapNotify:
    case kUnmapNotify: {
      if (auto it = tops_.find(subject); it != tops_.end()) {
        it->second.mapped = type == kMapNotify;
        return false;
      }
      TopWindow t;
      if (lumel_top_window(dpy_, subject, &t)) tops_[subject] = t;
      if (at == order_.end()) order_.push_back(subject);
      return true;
    }
    case kDestroyNotify:
      tops_.erase(subject);
      if (at != order_.end()) order_.erase(at);
      return true;
    case kReparentNotify: {
      // Into a frame it is no longer a top-level window; back to the root it is one again, on top.
      tops_.erase(subject);
      if (at != order_.end()) order_.erase(at);
      TopWindow t;
      if (lumel_evt_new_parent(ev) == lumel_root_window(dpy_, screenNo_) && lumel_top_window(dpy_, subject, &t)) {
        tops_[subject] = t;
        order_.push_back(subject);
      }
      return true;
    }
    case kCirculateNotify:
      // To the top or the bottom: learnt again (rare; xcirculate and a few window managers).
      topsKnown_ = false;
      learnTops();
      return true;
    default: return false;
  }
}

backend::Rect X11Backend::plateRegion() const {
  const backend::Rect grown{surface_.X - reach_, surface_.Y - reach_, surface_.W + 2 * reach_,
                            surface_.H + 2 * reach_};
  return backend::Overlap(grown, screen_);
}

bool X11Backend::inReach(XWindow w, const backend::Rect& region) const {
  auto it = tops_.find(w);
  return it != tops_.end() && it->second.mapped && overlaps(rectOf(it->second.box), region);
}

std::vector<std::pair<XWindow, backend::Rect>> X11Backend::shownBelow() const {
  std::vector<std::pair<XWindow, backend::Rect>> out;
  for (XWindow w : watchedBelow_) {
    if (inReach(w, region_)) out.emplace_back(w, rectOf(tops_.at(w).box));
  }
  return out;
}

void X11Backend::SetBackdropReach(int64_t pixels) {
  pixels = std::max<int64_t>(pixels, 0);
  if (pixels == reach_) return;
  reach_ = pixels;
  // The background beyond the box read so far is read before the first capture uses it.
  if (opened_ && connected() && watching_) refreshBase();
}

void X11Backend::watchChanges() {
  watching_ = lumel_damage_init(dpy_, &damageEvent_);
  if (!watching_) {
    // The background is read from the root's own background from now on, when it has no picture.
    refreshBase();
    return;
  }
  lumel_watch_root(dpy_, screenNo_, /*properties=*/true);
  learnTops();
  region_ = plateRegion();
  refreshBase();
  rootDamage_ = lumel_damage_create(dpy_, lumel_root_window(dpy_, screenNo_));
  lumel_damage_settle(dpy_, damageEvent_, {rootDamage_});
  // The windows already below have not been composed yet.
  news_ = {.Windows = true};
  rootDamaged_ = false;
  uncovered_ = false;
  relist_ = true;  // the windows below are listed, and their damage watched, at the first take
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
  baseRead_ = {};
  watching_ = false;
  news_ = {};
  rootDamaged_ = false;
  uncovered_ = false;
  relist_ = true;
  boxesMoved_ = false;
  ownMoved_ = false;
  windowsDamaged_ = false;
  missed_ = {};
  retiredBg_ = 0;
  tops_.clear();
  order_.clear();
  topsKnown_ = false;
  watchedBelow_.clear();
  shown_.clear();
  damagedBelow_.clear();
}

void X11Backend::noteChange(const NativeEvent& ev, int type, XWindow subject, bool restacked) {
  if (!watching_) return;
  if (const uint64_t damage = lumel_evt_damage(ev, damageEvent_)) {
    // Damage to the root is judged when the changes are taken: most of it is the windows'.
    if (damage == rootDamage_) {
      rootDamaged_ = true;
      return;
    }
    for (const auto& [win, d] : belowDamage_) {
      if (d != damage) continue;
      // Remembered either way; a window far from us stays unreported (its damage is not cleared,
      // so it reports nothing more) until it or we move near. Near, where it was drawn is judged
      // at the take: a part far from the plate is no news.
      damagedBelow_.insert(win);
      if (inReach(win, region_)) windowsDamaged_ = true;
      break;
    }
    return;
  }
  if (type == kPropertyNotify) {
    if (lumel_evt_root_background(dpy_, ev, screenNo_)) news_.Background = true;
    return;
  }
  // Structure notifications of the root's children; those of the background window are not news.
  if (lumel_evt_target(ev) != lumel_root_window(dpy_, screenNo_)) return;
  if (subject == 0 || subject == bgWindow_ || subject == retiredBg_) return;
  if (subject == win_ || (selfTop_ != 0 && subject == selfTop_)) {
    // Whatever our window's change uncovers, the root repaints: that damage is no new background.
    uncovered_ = true;
    // Raised or lowered, other windows now lie below ours, and those now above it are no longer
    // watched; moved or resized, the plate reads another part of the screen.
    if (restacked) {
      relist_ = true;
      unwatchAbove();
    }
    if (type == kConfigureNotify) ownMoved_ = true;
    return;
  }
  // A window below ours that now lies above it (raised anywhere) is no longer watched: nothing it
  // draws can show in the plate. The list is asked again at the take, in case the order kept
  // from the notifications was unsure.
  if (restacked && unwatchAbove()) relist_ = true;
  // Another window: news only when it is, or was, within reach of the plate. (Its box in tops_ is
  // already the new one; the old one was judged when it arrived there.)
  const bool near = inReach(subject, region_) || (type == kUnmapNotify && tops_.contains(subject) &&
                                                   overlaps(rectOf(tops_.at(subject).box), region_));
  const bool wasShown =
      std::any_of(shown_.begin(), shown_.end(), [&](const auto& s) { return s.first == subject; });
  if (!near && !wasShown) {
    // Far from the plate: no news now, but caught up when our window moves or grows.
    missed_.Windows = true;
    return;
  }
  uncovered_ = true;
  const bool wasBelow = std::find(watchedBelow_.begin(), watchedBelow_.end(), subject) != watchedBelow_.end();
  if (type == kConfigureNotify && !restacked && wasBelow) {
    boxesMoved_ = true;  // compared with what the plate shows at the take
  } else {
    relist_ = true;
  }
}

bool X11Backend::unwatchAbove() {
  if (selfTop_ == 0) selfTop_ = lumel_toplevel_of(dpy_, screenNo_, win_);
  const XWindow self = selfTop_ != 0 ? selfTop_ : win_;
  const auto at = std::find(order_.begin(), order_.end(), self);
  if (at == order_.end() || watchedBelow_.empty()) return false;
  const std::set<XWindow> above(at + 1, order_.end());
  bool any = false;
  for (auto w = watchedBelow_.begin(); w != watchedBelow_.end();) {
    if (!above.contains(*w)) {
      ++w;
      continue;
    }
    any = true;
    if (auto d = belowDamage_.find(*w); d != belowDamage_.end()) {
      lumel_damage_destroy(dpy_, d->second);
      belowDamage_.erase(d);
    }
    damagedBelow_.erase(*w);
    // The plate showed it: the picture is taken again without it.
    if (std::any_of(shown_.begin(), shown_.end(), [&](const auto& s) { return s.first == *w; })) {
      news_.Windows = true;
    }
    w = watchedBelow_.erase(w);
  }
  return any;
}

bool X11Backend::catchUpDue() const { return missed_.Any() && plateRegion() != region_; }

bool X11Backend::BackdropCatchUp() { return opened_ && connected() && watching_ && catchUpDue(); }

bool X11Backend::BackdropChangePending() {
  if (!opened_ || !connected()) return false;
  return !watching_ || news_.Any() || rootDamaged_ || windowsDamaged_ || relist_ || boxesMoved_ || ownMoved_ ||
         catchUpDue();
}

backend::BackdropChanges X11Backend::TakeBackdropChanges() {
  if (!opened_ || !connected()) return {};
  if (!watching_) {
    refreshBase();
    return {.Background = true, .Windows = true};
  }
  // Nothing arrived since the last take: the damage of the windows below is still clear.
  if (!BackdropChangePending()) {
    uncovered_ = false;
    return {};
  }
  backend::BackdropChanges changes = news_;
  news_ = {};
  if (catchUpDue()) {
    // The plate now reads a part of the screen where something changed while it was far: the
    // windows below are listed again, their layers stacked again and the backdrop captured again.
    changes.Background = changes.Background || missed_.Background;
    changes.Windows = changes.Windows || missed_.Windows;
    missed_ = {};
    relist_ = true;
    stackDirty_ = true;
    catchUps_++;
  }
  region_ = plateRegion();
  ownMoved_ = false;
  boxesMoved_ = false;
  windowsDamaged_ = false;
  if (relist_) {
    relist_ = false;
    followWindowsBelow();
  }
  // Which windows below the plate can show, and where: a raise of ours, a window below mapped,
  // moved or closed near us changes it. The layer stack is then built again.
  std::vector<std::pair<XWindow, backend::Rect>> shown = shownBelow();
  if (shown != shown_) {
    changes.Windows = true;
    stackDirty_ = true;
    shown_ = std::move(shown);
  }
  // Windows the plate shows that were drawn since they were composed, far ones among them that
  // came near: news where the drawing meets the plate's region (a video playing in the far
  // corner of a large window below is not). Their damage is taken, which re-arms it before the
  // caller captures, so that whatever is drawn after the capture is news.
  for (const auto& [win, box] : shown_) {
    if (damagedBelow_.erase(win) == 0) continue;
    auto it = belowDamage_.find(win);
    if (it == belowDamage_.end()) {
      changes.Windows = true;
      continue;
    }
    // The damage is in the window's own coordinates (inside its border, which top-level windows
    // seldom have: at worst a border's width of drawing just beyond the reach counts).
    for (const ShapeRect& r : lumel_damage_take(dpy_, it->second)) {
      if (overlaps({box.X + r.x, box.Y + r.y, r.w, r.h}, region_)) changes.Windows = true;
    }
  }
  if (rootDamaged_) {
    rootDamaged_ = false;
    // Damage where the root itself shows is a new background, unless windows were mapped, moved
    // or closed near us meanwhile (ours included): the root then only repainted what they
    // uncovered. The damage is taken either way, so that the next report is news again. Damage
    // farther away is caught up when the plate moves there.
    const std::vector<ShapeRect> damaged = lumel_damage_take(dpy_, rootDamage_);
    if (!uncovered_ && rootShows(damaged, region_)) changes.Background = true;
    if (!uncovered_ && rootShows(damaged, screen_, region_)) missed_.Background = true;
  }
  uncovered_ = false;
  // Moved or grown beyond the background read so far: the part now under the plate is read.
  if (bgWindow_ != 0 && !contains(baseRead_, region_)) changes.Background = true;
  if (changes.Background) {
    // The caller reads the whole background again: nothing of it is left to catch up.
    missed_.Background = false;
    refreshBase();
  }
  return changes;
}

bool X11Backend::rootShows(const std::vector<ShapeRect>& damaged, const backend::Rect& within,
                           const backend::Rect& besides) {
  // Only what lies within the plate's reach can show; most of the root's damage is our own
  // frames: what lies inside our mapped window is dropped as well.
  std::vector<ShapeRect> near;
  for (const ShapeRect& r : damaged) {
    const backend::Rect o = backend::Overlap(rectOf(r), within);
    if (backend::IsEmpty(o) || contains(besides, o)) continue;
    if (mapped_ && contains(surface_, o)) continue;
    near.push_back({o.X, o.Y, o.W, o.H});
  }
  if (near.empty()) return false;
  return std::any_of(near.begin(), near.end(), [&](const ShapeRect& r) {
    return std::none_of(tops_.begin(), tops_.end(), [&](const auto& top) {
      const TopWindow& t = top.second;
      return t.mapped && t.window != bgWindow_ && contains(rectOf(t.box), r);
    });
  });
}

void X11Backend::followWindowsBelow() {
  // Without Composite the windows below are not part of the picture.
  if (!composited_) return;
  watchedBelow_ = windowsBelow();
  const std::vector<XWindow>& wins = watchedBelow_;
  for (auto it = belowDamage_.begin(); it != belowDamage_.end();) {
    if (std::find(wins.begin(), wins.end(), it->first) == wins.end()) {
      lumel_damage_destroy(dpy_, it->second);  // already gone with a destroyed window: its error is ignored
      damagedBelow_.erase(it->first);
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
