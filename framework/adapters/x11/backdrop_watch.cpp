// Whether anything behind the window changed since the frame loop last refreshed its backdrop.
// Recomposing the window layers and drawing a frame at every backdrop interval whether or not
// anything changed kept an idle terminal at half a core under Xvfb; with the watch an idle
// terminal over an idle desktop draws nothing. The news comes from the Damage extension (the
// windows below ours and the root), from the root's substructure notifications (the mapping,
// place, size and stacking of every top-level window) and from its background properties.
//
// All of it goes into one account, the stale area (stale_area.h): the part of the screen whose
// pixels may differ from the picture last taken, wherever the change happened. News is the stale
// area meeting what the plate reads (our box grown by the reach): a clock ticking in a window
// below ours elsewhere on the screen draws nothing (it cost 1 frame a second and 9 % of a core
// before), and once our window moves, grows or is maximised over where that clock ticked, the
// first take there finds it. The boxes of the top-level windows are kept from their notifications
// rather than asked of the server: judging the root's damage by asking every window for its place
// took two round trips per window.
#include <algorithm>

#include "framework/adapters/x11/x11_backend.h"
#include "framework/backend/geometry.h"

namespace lumelui::x11 {

namespace {

backend::Rect rectOf(const ShapeRect& r) { return {r.x, r.y, r.w, r.h}; }

backend::Rect bounds(const backend::Rect& a, const backend::Rect& b) {
  const int64_t x0 = std::min(a.X, b.X), y0 = std::min(a.Y, b.Y);
  return {x0, y0, std::max(a.X + a.W, b.X + b.W) - x0, std::max(a.Y + a.H, b.Y + b.H) - y0};
}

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

XWindow X11Backend::selfTop() {
  if (selfTop_ == 0 && hasWindow()) selfTop_ = lumel_toplevel_of(dpy_, screenNo_, win_);
  return selfTop_;
}

std::vector<BelowWindow> X11Backend::picturedBelow() {
  std::vector<BelowWindow> out;
  // Without Composite the windows below are not part of the picture.
  if (!composited_ || !topsKnown_) return out;
  const XWindow self = selfTop();
  const auto top = std::find(order_.begin(), order_.end(), self);
  if (self == 0 || top == order_.end()) return out;
  for (auto it = order_.begin(); it != top; ++it) {
    if (*it == bgWindow_) continue;
    const auto t = tops_.find(*it);
    if (t == tops_.end() || !t->second.mapped || t->second.box.w <= 0 || t->second.box.h <= 0) continue;
    out.push_back({*it, rectOf(t->second.box)});
  }
  return out;
}

void X11Backend::watchBelow(const std::vector<BelowWindow>& below) {
  auto listed = [&](XWindow w) {
    return std::any_of(below.begin(), below.end(), [&](const BelowWindow& b) { return b.window == w; });
  };
  // A window that went, or now lies above ours, is watched no more: nothing it draws can show.
  for (auto it = belowDamage_.begin(); it != belowDamage_.end();) {
    if (listed(it->first)) {
      ++it;
      continue;
    }
    lumel_damage_destroy(dpy_, it->second);  // already gone with a destroyed window: its error is ignored
    toFetch_.erase(it->second);
    it = belowDamage_.erase(it);
  }
  // A window newly below: its box is already stale, and the capture that follows shows it. The
  // first report of its damage object (the whole window, however long ago it was drawn) is
  // forgotten: taken after that capture, it would be news of nothing.
  std::vector<uint64_t> fresh;
  for (const BelowWindow& b : below) {
    if (belowDamage_.contains(b.window)) continue;
    if (const uint64_t damage = lumel_damage_create(dpy_, b.window)) {
      belowDamage_.emplace(b.window, damage);
      fresh.push_back(damage);
    }
  }
  lumel_damage_settle(dpy_, damageEvent_, fresh);
}

void X11Backend::SetBackdropReach(int64_t pixels) {
  pixels = std::max<int64_t>(pixels, 0);
  if (pixels == reach_) return;
  reach_ = pixels;
  // The background beyond the box read so far is read before the first capture uses it.
  if (opened_ && connected() && watching_) refreshBase();
}

void X11Backend::watchChanges() {
  stale_.SetScreen(screen_);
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
  watchBelow(picturedBelow());
  // The windows already below have not been composed yet.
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
  rootDamage_ = 0;
  bgWindow_ = 0;
  baseRead_ = {};
  watching_ = false;
  stale_.Clear();
  toFetch_.clear();
  vacated_.clear();
  vacatedBefore_.clear();
  tops_.clear();
  order_.clear();
  topsKnown_ = false;
}

bool X11Backend::followDesktop(const NativeEvent& ev, int type, XWindow subject) {
  const bool onRoot = lumel_evt_target(ev) == lumel_root_window(dpy_, screenNo_);
  if (!watching_) return onRoot && followTops(ev, type, subject);
  if (const uint64_t damage = lumel_evt_damage(ev, damageEvent_)) {
    // Where it was drawn is asked at the take (one round trip however often it was drawn).
    toFetch_.insert(damage);
    return false;
  }
  if (type == kPropertyNotify) {
    if (lumel_evt_root_background(dpy_, ev, screenNo_)) stale_.AddScreen(StaleArea::kBackground);
    return false;
  }
  if (!onRoot || subject == 0) return false;
  // A structure notification of a child of the root: what the picture shows below ours before and
  // after it, and where the window was.
  const std::vector<BelowWindow> before = picturedBelow();
  std::optional<TopWindow> was;
  if (auto it = tops_.find(subject); it != tops_.end()) was = it->second;
  const bool restacked = followTops(ev, type, subject);
  // Our window put into a frame, or our frame into another window: the window that holds ours
  // among the root's children is asked again.
  if (type == kReparentNotify && (subject == win_ || subject == selfTop_)) selfTop_ = 0;
  if (was && was->mapped && subject != bgWindow_) {
    // Where a window was, the root repaints what it uncovered: that damage is no new background.
    const auto now = tops_.find(subject);
    if (now == tops_.end() || !now->second.mapped || now->second.box != was->box) {
      vacated_.push_back(rectOf(was->box));
      if (vacated_.size() > kMaxVacated) {
        backend::Rect all = vacated_.front();
        for (const backend::Rect& r : vacated_) all = bounds(all, r);
        vacated_.assign(1, all);
      }
    }
  }
  const std::vector<BelowWindow> after = picturedBelow();
  if (before != after) {
    for (const backend::Rect& r : ChangedBoxes(before, after, subject)) stale_.Add(r, StaleArea::kWindows);
    watchBelow(after);
  }
  return restacked;
}

void X11Backend::takeDamage() {
  for (const uint64_t damage : toFetch_) {
    const std::vector<ShapeRect> parts = lumel_damage_take(dpy_, damage);
    if (damage == rootDamage_) {
      // The root's damage is mostly the windows' drawing (ours included) and the root repainting
      // where a window went: only where the root itself shows, and no window left, is it a new
      // background.
      std::vector<backend::Rect> damaged, covers;
      for (const ShapeRect& r : parts) damaged.push_back(rectOf(r));
      for (const auto& [w, t] : tops_) {
        if (t.mapped && w != bgWindow_) covers.push_back(rectOf(t.box));
      }
      covers.insert(covers.end(), vacated_.begin(), vacated_.end());
      covers.insert(covers.end(), vacatedBefore_.begin(), vacatedBefore_.end());
      for (const backend::Rect& r : Uncovered(damaged, covers)) stale_.Add(r, StaleArea::kBackground);
      continue;
    }
    const auto it = std::find_if(belowDamage_.begin(), belowDamage_.end(),
                                 [&](const auto& wd) { return wd.second == damage; });
    if (it == belowDamage_.end()) continue;
    const auto top = tops_.find(it->first);
    if (top == tops_.end()) continue;
    // The damage is in the window's own coordinates (inside its border, which top-level windows
    // seldom have: at worst a border's width of drawing lies one border off).
    const ShapeRect& box = top->second.box;
    for (const ShapeRect& r : parts) stale_.Add({box.x + r.x, box.y + r.y, r.w, r.h}, StaleArea::kWindows);
  }
  toFetch_.clear();
  // The root's damage from a window's move can be taken one take after the move was heard of.
  vacatedBefore_ = std::move(vacated_);
  vacated_.clear();
}

bool X11Backend::BackdropCatchUp() {
  if (!opened_ || !connected() || !watching_) return false;
  const backend::Rect region = plateRegion();
  if (region == region_) return false;
  if (stale_.Meets(region).Any()) return true;
  // A window below that drew where the plate now reads, its damage not taken yet.
  return std::any_of(belowDamage_.begin(), belowDamage_.end(), [&](const auto& wd) {
    const auto top = tops_.find(wd.first);
    return toFetch_.contains(wd.second) && top != tops_.end() && overlaps(rectOf(top->second.box), region);
  });
}

bool X11Backend::BackdropChangePending() {
  if (!opened_ || !connected()) return false;
  return !watching_ || !toFetch_.empty() || stale_.Meets(plateRegion()).Any();
}

backend::BackdropChanges X11Backend::TakeBackdropChanges() {
  if (!opened_ || !connected()) return {};
  if (!watching_) {
    refreshBase();
    return {.Background = true, .Windows = true};
  }
  takeDamage();
  const backend::Rect region = plateRegion();
  const bool moved = region != region_;
  region_ = region;
  const backend::BackdropChanges changes = stale_.Meets(region);
  if (!changes.Any()) return changes;
  if (moved) catchUps_++;
  // The caller now reads the picture again: every window below, over the whole screen (captured
  // or composed); the background too when it is told of it, or when it reads the root picture
  // whole with the windows (no layers). What is drawn after this take is news again.
  if (changes.Background) refreshBase();
  stale_.Read(screen_, StaleArea::kWindows);
  if (changes.Background || (!layered_ && bgWindow_ == 0)) stale_.Read(screen_, StaleArea::kBackground);
  return changes;
}

}  // namespace lumelui::x11
