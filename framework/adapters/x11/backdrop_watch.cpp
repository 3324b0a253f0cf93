// Whether anything behind the window changed since the frame loop last refreshed its backdrop, so
// that an idle terminal over an idle desktop draws nothing (recomposing the window layers and
// drawing a frame at every backdrop interval costs half a core under Xvfb). The news comes from
// the Damage extension (the windows below ours and the root), from the root's substructure
// notifications (the mapping, place, size and stacking of every top-level window) and from its
// background properties.
//
// All of it goes into one account, the stale area (stale_area.h): the part of the screen whose
// pixels may differ from the picture last taken, wherever the change happened. News is the stale
// area meeting what the plate reads (our box grown by the reach): a clock ticking in a window
// below ours elsewhere on the screen draws nothing, and once our window moves, grows or is
// maximised over where that clock ticked, the first take there finds it. The boxes of the
// top-level windows are kept from their notifications rather than asked of the server (two round
// trips per window).
//
// A window below that draws far from the plate is stale once, as a whole, and its damage is then
// left untaken until the plate comes near it: Damage reports nothing more of it, so a busy window
// far away costs nothing at all. With a root picture the root's damage is watched on the picture
// itself, the one thing of the background the captures read: a compositing manager repaints the
// root wherever windows change, and the server reports a repaint of two windows at once as one box
// joining them (xcompmgr: a `yes` xterm left of ours and one right of it gave 369,522 1184x39),
// whose part where the root shows, beside our window, passed for a new background. For the same
// reason, under a compositing manager a root without a picture is not watched at all: all its
// drawing is the compositor's.
#include <algorithm>
#include <optional>

#include "framework/adapters/x11/x11_backend.h"
#include "framework/backend/geometry.h"

namespace lumelui::x11 {

namespace {

backend::Rect rectOf(const ShapeRect& r) { return {r.x, r.y, r.w, r.h}; }

}  // namespace

void X11Backend::learnTops() {
  if (topsKnown_) return;
  topsKnown_ = true;
  ++topListReads_;
  lumel_top_windows(dpy_, screenNo_, &tops_);
}

void X11Backend::relearnTops() {
  topsKnown_ = false;
  learnTops();
}

std::vector<TopWindow>::iterator X11Backend::findTop(XWindow window) {
  return std::find_if(tops_.begin(), tops_.end(), [&](const TopWindow& t) { return t.window == window; });
}

bool X11Backend::followTops(const NativeEvent& ev, int type, XWindow subject) {
  if (!topsKnown_ || subject == 0) return true;
  const auto at = findTop(subject);
  switch (type) {
    case kCreateNotify: {
      // The notification does not tell an input-only window, which shows nothing, from one that
      // shows: the new window is asked once (it may be gone already, and then nothing shows).
      TopWindow t{subject, {0, 0, 0, 0}, false};
      if (!lumel_top_window(dpy_, subject, &t)) t = {subject, {0, 0, 0, 0}, false};
      if (at != tops_.end()) tops_.erase(at);
      tops_.push_back(t);  // a new window lies on top of its siblings
      return true;
    }
    case kConfigureNotify: {
      TopWindow t{subject, {0, 0, 0, 0}, false};
      XWindow above = 0;
      lumel_evt_box(ev, &t.box, &above);
      if (at != tops_.end()) {
        // An empty box is an input-only window's (no window that shows is 0 wide): it stays empty.
        at->box = at->box.w > 0 ? t.box : ShapeRect{t.box.x, t.box.y, 0, 0};
        // The notification names the sibling the window now lies directly above (0: the bottom).
        if ((at == tops_.begin() ? 0 : (at - 1)->window) == above) return false;
        t = *at;
        tops_.erase(at);
      }
      if (above == 0) {
        tops_.insert(tops_.begin(), t);
      } else if (auto below = findTop(above); below != tops_.end()) {
        tops_.insert(below + 1, t);
      } else {
        relearnTops();  // above a window never heard of: the list missed something
      }
      return true;
    }
    case kMapNotify:
    case kUnmapNotify: {
      if (at != tops_.end()) {
        at->mapped = type == kMapNotify;
        return false;
      }
      // Not heard of before: asked, and kept unmapped and empty when it cannot be.
      TopWindow t{subject, {0, 0, 0, 0}, false};
      (void)lumel_top_window(dpy_, subject, &t);
      tops_.push_back(t);
      return true;
    }
    case kDestroyNotify:
      if (at != tops_.end()) tops_.erase(at);
      return true;
    case kReparentNotify: {
      // Into a frame it is no longer a top-level window; back to the root it is one again, on top.
      if (at != tops_.end()) tops_.erase(at);
      TopWindow t;
      if (lumel_evt_new_parent(ev) == lumel_root_window(dpy_, screenNo_) && lumel_top_window(dpy_, subject, &t)) {
        tops_.push_back(t);
      }
      return true;
    }
    case kCirculateNotify: {
      // To the top or the bottom of its siblings.
      if (at == tops_.end()) {
        relearnTops();
        return true;
      }
      const TopWindow t = *at;
      tops_.erase(at);
      tops_.insert(lumel_evt_circulated_up(ev) ? tops_.end() : tops_.begin(), t);
      return true;
    }
    default: return false;
  }
}

backend::Rect X11Backend::plateRegion() const {
  const backend::Rect grown{surface_.X - reach_, surface_.Y - reach_, surface_.W + 2 * reach_,
                            surface_.H + 2 * reach_};
  return backend::Overlap(grown, screen_);
}

void X11Backend::placeSurface(const backend::Rect& r) {
  surface_ = r;
}

XWindow X11Backend::selfTop() {
  if (selfTop_ == 0 && hasWindow()) selfTop_ = lumel_toplevel_of(dpy_, screenNo_, win_);
  return selfTop_;
}

std::vector<BelowWindow> X11Backend::picturedBelow() {
  std::vector<BelowWindow> out;
  // Without Composite the windows below are not part of the picture.
  if (!composited_ || !topsKnown_) return out;
  const XWindow self = selfTop();
  const auto top = self == 0 ? tops_.end() : findTop(self);
  if (top == tops_.end()) return out;
  out.reserve(static_cast<size_t>(top - tops_.begin()));
  for (auto it = tops_.begin(); it != top; ++it) {
    if (it->window == bgWindow_ || !it->mapped || it->box.w <= 0 || it->box.h <= 0) continue;
    out.push_back({it->window, rectOf(it->box)});
  }
  return out;
}

void X11Backend::watchBelow(const BelowTurnover& turnover) {
  // A window that went, or now lies above ours, is watched no more: nothing it draws can show.
  for (const XWindow w : turnover.went) {
    const auto it = belowDamage_.find(w);
    if (it == belowDamage_.end()) continue;
    lumel_damage_destroy(dpy_, it->second);  // already gone with a destroyed window: its error is ignored
    toFetch_.erase(it->second);
    parked_.erase(it->second);
    damageOwner_.erase(it->second);
    belowDamage_.erase(it);
  }
  // A window newly below: its box is already stale, and the capture that follows shows it. The
  // first report of its damage object (the whole window, however long ago it was drawn) is
  // forgotten: taken after that capture, it would be news of nothing.
  std::vector<uint64_t> fresh;
  for (const XWindow w : turnover.came) {
    if (belowDamage_.contains(w)) continue;
    if (const uint64_t damage = lumel_damage_create(dpy_, w)) {
      belowDamage_.emplace(w, damage);
      damageOwner_.emplace(damage, w);
      fresh.push_back(damage);
    }
  }
  lumel_damage_settle(dpy_, damageEvent_, fresh);
}

std::vector<const TopWindow*> X11Backend::damagedBelow() const {
  std::vector<const TopWindow*> out;
  std::vector<XWindow> windows;
  for (const uint64_t damage : toFetch_) {
    if (const auto it = damageOwner_.find(damage); it != damageOwner_.end()) windows.push_back(it->second);
  }
  if (windows.empty()) return out;
  std::sort(windows.begin(), windows.end());
  for (const TopWindow& t : tops_) {
    if (std::binary_search(windows.begin(), windows.end(), t.window)) out.push_back(&t);
  }
  return out;
}

void X11Backend::watchRoot() {
  uint64_t picture = 0;
  const bool onWindow = !RootPictureCovers(dpy_, screenNo_, screen_, &picture);
  // Under a compositing manager the root window shows what the compositor paints: the windows, and
  // a background of its own choosing. None of that is the root's own background, which the
  // background window reads, and the server reports a repaint of two far windows as one box
  // joining them across the plate. The root window is then not watched at all; a picture is.
  const uint64_t watched = !onWindow ? picture : compositor_ ? 0 : lumel_root_window(dpy_, screenNo_);
  if (watched == rootWatched_ && (rootDamage_ != 0 || watched == 0)) return;
  // Gone with the old picture when its owner freed it: the error is ignored.
  lumel_damage_destroy(dpy_, rootDamage_);
  toFetch_.erase(rootDamage_);
  rootWatched_ = watched;
  rootOnWindow_ = onWindow;
  rootDamage_ = watched == 0 ? 0 : lumel_damage_create(dpy_, watched);
  if (rootDamage_ != 0) lumel_damage_settle(dpy_, damageEvent_, {rootDamage_});
}

void X11Backend::wakeParked(const backend::Rect& region) {
  if (parked_.empty() || (region == parkedRegion_ && !topsNotified_)) return;
  parkedRegion_ = region;
  topsNotified_ = false;
  for (auto it = parked_.begin(); it != parked_.end();) {
    const auto owner = damageOwner_.find(*it);
    const auto top = owner == damageOwner_.end() ? tops_.end() : findTop(owner->second);
    if (top != tops_.end() && !Overlaps(rectOf(top->box), region)) {
      ++it;
      continue;
    }
    // What it drew while far is not known: all of it may have changed.
    if (top != tops_.end()) stale_.Add(rectOf(top->box), StaleArea::kWindows);
    lumel_damage_clear(dpy_, *it);
    it = parked_.erase(it);
  }
}

void X11Backend::SetBackdropReach(int64_t pixels) {
  pixels = std::max<int64_t>(pixels, 0);
  if (pixels == reach_) return;
  reach_ = pixels;
  // The ground newly reached was never read, or went stale since: the next take reads it, before
  // the frame loop draws there (the region grew, so the loop catches up at once).
}

void X11Backend::watchChanges() {
  stale_.SetScreen(screen_);
  // Nothing of the background is known yet: what the plate reads of it is read now.
  stale_.AddScreen(StaleArea::kBackground);
  watching_ = lumel_damage_init(dpy_, &damageEvent_, &fixesEvent_);
  if (!watching_) {
    // The background is read from the root's own background from now on, when it has no picture.
    refreshBase();
    return;
  }
  lumel_watch_root(dpy_, screenNo_, /*properties=*/true);
  compositor_ = lumel_watch_compositor(dpy_, screenNo_);
  learnTops();
  region_ = plateRegion();
  refreshBase();
  watchRoot();
  pictured_ = picturedBelow();
  BelowTurnover all;
  for (const BelowWindow& b : pictured_) all.came.push_back(b.window);
  watchBelow(all);
  // The windows already below have not been composed yet: all of the screen is stale, in cells
  // that touch, so the first take composes all of it.
  stale_.AddScreen(StaleArea::kWindows);
}

void X11Backend::stopWatch() {
  if (connected()) {
    for (const auto& [win, damage] : belowDamage_) lumel_damage_destroy(dpy_, damage);
    lumel_damage_destroy(dpy_, rootDamage_);
    lumel_background_window_destroy(dpy_, bgWindow_);
  }
  // After a lost connection the server's objects went with it: only the handles are forgotten.
  belowDamage_.clear();
  damageOwner_.clear();
  rootDamage_ = 0;
  rootWatched_ = 0;
  compositor_ = false;
  bgWindow_ = 0;
  watching_ = false;
  stale_.Clear();
  toFetch_.clear();
  parked_.clear();
  parkedRegion_ = {};
  vacated_.clear();
  vacatedBefore_.clear();
  tops_.clear();
  pictured_.clear();
  topsKnown_ = false;
}

bool X11Backend::followDesktop(const NativeEvent& ev, int type, XWindow subject) {
  const bool onRoot = lumel_evt_target(ev) == lumel_root_window(dpy_, screenNo_);
  if (watching_) {
    if (const uint64_t damage = lumel_evt_damage(ev, damageEvent_)) {
      if (const auto owner = damageOwner_.find(damage); owner != damageOwner_.end()) {
        const auto top = findTop(owner->second);
        if (top != tops_.end() && !Overlaps(rectOf(top->box), plateRegion())) {
          // Far from the plate: its box is stale, whatever it drew, and stays so until the plate
          // comes near (wakeParked). Left untaken, its damage is reported no more.
          stale_.Add(rectOf(top->box), StaleArea::kWindows);
          parked_.insert(damage);
          return false;
        }
      }
      // Where it was drawn is asked at the take (one round trip however often it was drawn).
      toFetch_.insert(damage);
      return false;
    }
    if (bool present = false; lumel_evt_compositor(dpy_, ev, fixesEvent_, screenNo_, &present)) {
      // Once a compositing manager leaves, the root's own drawing shows again, and what was drawn
      // there while the compositor painted over it went unheard: the background is read again.
      if (compositor_ && !present) stale_.AddScreen(StaleArea::kBackground);
      compositor_ = present;
      watchRoot();
      return false;
    }
    if (type == kPropertyNotify) {
      if (lumel_evt_root_background(dpy_, ev, screenNo_)) {
        stale_.AddScreen(StaleArea::kBackground);
        watchRoot();
      }
      return false;
    }
  }
  // A structure notification of a child of the root: where the window was, and what the picture
  // shows below ours after it.
  const bool watched = watching_ && onRoot && subject != 0;
  std::optional<TopWindow> was;
  if (watched) {
    if (const auto it = findTop(subject); it != tops_.end()) was = *it;
  }
  const bool orderChanged = onRoot && followTops(ev, type, subject);
  // Our window put into a frame (or taken out of one), or our frame into another window: the
  // child of the root that holds ours is asked again.
  if (type == kReparentNotify && (subject == win_ || (selfTop_ != 0 && subject == selfTop_))) selfTop_ = 0;
  if (!watched) return orderChanged;
  // A parked window may have moved, been resized or gone: wakeParked checks them all again.
  topsNotified_ = true;
  if (was && was->mapped && subject != bgWindow_) {
    // Where a window was, the root repaints what it uncovered: that damage is no new background.
    const auto now = findTop(subject);
    if (now == tops_.end() || !now->mapped || now->box != was->box) {
      vacated_.push_back(rectOf(was->box));
      if (vacated_.size() > kMaxVacated) vacated_.assign(1, BoundingBox(vacated_));
    }
  }
  std::vector<BelowWindow> after = picturedBelow();
  if (after != pictured_) {
    BelowTurnover turnover;
    for (const backend::Rect& r : ChangedBoxes(pictured_, after, subject, &turnover)) {
      stale_.Add(r, StaleArea::kWindows);
    }
    watchBelow(turnover);
    pictured_ = std::move(after);
  }
  return orderChanged;
}

void X11Backend::takeDamage() {
  if (toFetch_.contains(rootDamage_) && !rootOnWindow_) {
    // Drawing into the root's picture: what the captures read changed there, wherever that is.
    for (const ShapeRect& r : lumel_damage_take(dpy_, rootDamage_)) stale_.Add(rectOf(r), StaleArea::kBackground);
  } else if (toFetch_.contains(rootDamage_)) {
    // The root's damage is mostly the windows' drawing (ours included) and the root repainting
    // where a window went: only where the root itself shows, and no window left, is it a new
    // background.
    std::vector<backend::Rect> damaged, covers;
    for (const ShapeRect& r : lumel_damage_take(dpy_, rootDamage_)) damaged.push_back(rectOf(r));
    for (const TopWindow& t : tops_) {
      if (t.mapped && t.window != bgWindow_) covers.push_back(rectOf(t.box));
    }
    covers.insert(covers.end(), vacated_.begin(), vacated_.end());
    covers.insert(covers.end(), vacatedBefore_.begin(), vacatedBefore_.end());
    // A window that moved before the damage was taken, its move not handled yet (the notification
    // came before the damage's answer and waits in the queue), drew where it went: no new
    // background either.
    for (const TopWindow& q : lumel_queued_configures(dpy_, lumel_root_window(dpy_, screenNo_))) {
      const auto t = findTop(q.window);
      if (t != tops_.end() && t->mapped && t->window != bgWindow_) covers.push_back(rectOf(q.box));
    }
    for (const backend::Rect& r : Uncovered(damaged, covers)) stale_.Add(r, StaleArea::kBackground);
  }
  for (const TopWindow* t : damagedBelow()) {
    // The damage is in the window's own coordinates (inside its border, which top-level windows
    // seldom have: at worst a border's width of drawing lies one border off).
    const ShapeRect& box = t->box;
    for (const ShapeRect& r : lumel_damage_take(dpy_, belowDamage_.at(t->window))) {
      stale_.Add({box.x + r.x, box.y + r.y, r.w, r.h}, StaleArea::kWindows);
    }
  }
  toFetch_.clear();
  // The root's damage from a window's move can be taken one take after the move was heard of.
  vacatedBefore_ = std::move(vacated_);
  vacated_.clear();
}

bool X11Backend::BackdropCatchUp() {
  if (!opened_ || !connected() || !watching_) return false;
  const backend::Rect region = plateRegion();
  wakeParked(region);
  if (region == region_) return false;
  if (stale_.Meets(region).Any()) return true;
  // A window below that drew where the plate now reads, its damage not taken yet.
  const std::vector<const TopWindow*> drawn = damagedBelow();
  return std::any_of(drawn.begin(), drawn.end(), [&](const TopWindow* t) { return Overlaps(rectOf(t->box), region); });
}

bool X11Backend::BackdropChangePending() {
  if (!opened_ || !connected()) return false;
  if (!watching_) return true;
  const backend::Rect region = plateRegion();
  wakeParked(region);
  return !toFetch_.empty() || stale_.Meets(region).Any();
}

backend::BackdropChanges X11Backend::TakeBackdropChanges() {
  if (!opened_ || !connected()) return {};
  if (!watching_) {
    // Nothing tells what changed: all of it may have.
    stale_.AddScreen(StaleArea::kBackground);
    refreshBase();
    return {.Background = true, .Windows = true};
  }
  const backend::Rect region = plateRegion();
  wakeParked(region);
  takeDamage();
  const bool moved = region != region_;
  region_ = region;
  backend::BackdropChanges changes = stale_.Meets(region);
  if (!changes.Any()) return changes;
  if (moved) catchUps_++;
  // The caller now reads the picture again: every window below, over the whole screen (captured
  // or composed), and the background when it is told of it, or when it reads the root picture
  // whole with the windows (no layers). The background read through the helper window is read
  // here, where the plate reads it and it is stale, and only that part stops being stale; the
  // caller is told where that was. What is drawn after this take is news again.
  if (changes.Background) changes.BackgroundWithin = refreshBase();
  // Under window layers a new piece of the background alone may be composed again there alone:
  // what went stale of the windows elsewhere is then left for when the plate reaches it.
  if (layered_ && changes.Windows) {
    // Under window layers the windows are composed again only round what changed within the
    // plate's reach (a drag uncovers a strip of the windows below at each step, which the server
    // reports as their damage): what changed elsewhere stays news for when the plate gets there.
    changes.WindowsWithin = stale_.Joined(region, StaleArea::kWindows);
    if (backend::IsEmpty(changes.WindowsWithin)) changes.WindowsWithin = screen_;
    staleLayers(changes.WindowsWithin);
    stale_.Read(changes.WindowsWithin, StaleArea::kWindows);
  } else if (!layered_ || backend::IsEmpty(changes.BackgroundWithin)) {
    staleLayers(screen_);
    stale_.Read(screen_, StaleArea::kWindows);
  }
  if (bgWindow_ == 0 && (changes.Background || !layered_)) stale_.Read(screen_, StaleArea::kBackground);
  return changes;
}

}  // namespace lumelui::x11
