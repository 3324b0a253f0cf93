#include "framework/adapters/x11/stale_area.h"

#include <algorithm>
#include <limits>

#include "framework/backend/geometry.h"

namespace lumelui::x11 {

namespace {

bool contains(const backend::Rect& outer, const backend::Rect& r) {
  return r.X >= outer.X && r.Y >= outer.Y && r.X + r.W <= outer.X + outer.W && r.Y + r.H <= outer.Y + outer.H;
}

bool meets(const backend::Rect& a, const backend::Rect& b) {
  return !backend::IsEmpty(a) && !backend::IsEmpty(b) && !backend::IsEmpty(backend::Overlap(a, b));
}

backend::Rect bounds(const backend::Rect& a, const backend::Rect& b) {
  const int64_t x0 = std::min(a.X, b.X), y0 = std::min(a.Y, b.Y);
  const int64_t x1 = std::max(a.X + a.W, b.X + b.W), y1 = std::max(a.Y + a.H, b.Y + b.H);
  return {x0, y0, x1 - x0, y1 - y0};
}

int64_t area(const backend::Rect& r) { return backend::IsEmpty(r) ? 0 : r.W * r.H; }

// What of a lies outside b: up to four pieces (the bands above and below b, then the parts left
// and right of b between them).
void subtract(const backend::Rect& a, const backend::Rect& b, std::vector<backend::Rect>* out) {
  const backend::Rect o = backend::Overlap(a, b);
  if (backend::IsEmpty(o)) {
    out->push_back(a);
    return;
  }
  if (o.Y > a.Y) out->push_back({a.X, a.Y, a.W, o.Y - a.Y});
  if (o.Y + o.H < a.Y + a.H) out->push_back({a.X, o.Y + o.H, a.W, a.Y + a.H - o.Y - o.H});
  if (o.X > a.X) out->push_back({a.X, o.Y, o.X - a.X, o.H});
  if (o.X + o.W < a.X + a.W) out->push_back({o.X + o.W, o.Y, a.X + a.W - o.X - o.W, o.H});
}

// Adds r to a list of boxes unless one already holds it, dropping the boxes r holds.
void addBox(std::vector<backend::Rect>& boxes, const backend::Rect& r) {
  if (std::any_of(boxes.begin(), boxes.end(), [&](const backend::Rect& b) { return contains(b, r); })) return;
  std::erase_if(boxes, [&](const backend::Rect& b) { return contains(r, b); });
  boxes.push_back(r);
}

}  // namespace

void StaleArea::SetScreen(const backend::Rect& screen) { screen_ = screen; }

void StaleArea::Add(const backend::Rect& r, Kind kind) {
  const backend::Rect clipped = backend::Overlap(r, screen_);
  if (backend::IsEmpty(clipped)) return;
  addBox(boxes_[kind], clipped);
  merge(boxes_[kind]);
}

void StaleArea::AddScreen(Kind kind) { Add(screen_, kind); }

void StaleArea::KnowBackgroundWithin(std::optional<backend::Rect> r) { bgKnown_ = r; }

backend::BackdropChanges StaleArea::Meets(const backend::Rect& region) const {
  backend::BackdropChanges c;
  if (backend::IsEmpty(region)) return c;
  auto any = [&](const std::vector<backend::Rect>& boxes) {
    return std::any_of(boxes.begin(), boxes.end(), [&](const backend::Rect& b) { return meets(b, region); });
  };
  c.Windows = any(boxes_[kWindows]);
  c.Background = any(boxes_[kBackground]) || (bgKnown_ && !contains(*bgKnown_, region));
  return c;
}

void StaleArea::Read(const backend::Rect& r, Kind kind) {
  std::vector<backend::Rect>& boxes = boxes_[kind];
  if (contains(r, screen_)) {
    boxes.clear();
    return;
  }
  std::vector<backend::Rect> pieces;
  for (const backend::Rect& b : boxes) subtract(b, r, &pieces);
  boxes.clear();
  for (const backend::Rect& p : pieces) addBox(boxes, p);
  merge(boxes);
}

void StaleArea::Clear() {
  for (auto& boxes : boxes_) boxes.clear();
  bgKnown_.reset();
}

void StaleArea::merge(std::vector<backend::Rect>& boxes) {
  while (boxes.size() > kMaxBoxes) {
    size_t bi = 0, bj = 1;
    int64_t best = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < boxes.size(); i++) {
      for (size_t j = i + 1; j < boxes.size(); j++) {
        const int64_t grown = area(bounds(boxes[i], boxes[j])) - area(boxes[i]) - area(boxes[j]);
        if (grown < best) {
          best = grown;
          bi = i;
          bj = j;
        }
      }
    }
    const backend::Rect joined = bounds(boxes[bi], boxes[bj]);
    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(bj));
    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(bi));
    addBox(boxes, joined);
  }
}

std::vector<backend::Rect> ChangedBoxes(const std::vector<BelowWindow>& before, const std::vector<BelowWindow>& after,
                                        uint64_t subject) {
  std::vector<backend::Rect> out;
  auto find = [](const std::vector<BelowWindow>& list, uint64_t w) {
    return std::find_if(list.begin(), list.end(), [&](const BelowWindow& b) { return b.window == w; });
  };
  // The windows in both lists, in each list's order.
  std::vector<uint64_t> keptBefore, keptAfter;
  for (const BelowWindow& b : before) {
    auto a = find(after, b.window);
    if (a == after.end()) {
      out.push_back(b.box);  // gone from below ours
      continue;
    }
    keptBefore.push_back(b.window);
    if (a->box != b.box) {
      out.push_back(b.box);
      out.push_back(a->box);
    }
  }
  for (const BelowWindow& a : after) {
    if (find(before, a.window) == before.end()) {
      out.push_back(a.box);  // newly below ours
    } else {
      keptAfter.push_back(a.window);
    }
  }
  if (keptBefore == keptAfter) return out;
  // Restacked among the others: only where the window that moved in the order lies can anything
  // show differently.
  if (auto s = find(after, subject); s != after.end() && find(before, subject) != before.end()) {
    out.push_back(find(before, subject)->box);
    out.push_back(s->box);
    return out;
  }
  for (size_t i = 0; i < keptAfter.size(); i++) {
    if (keptBefore[i] == keptAfter[i]) continue;
    out.push_back(find(before, keptBefore[i])->box);
    out.push_back(find(after, keptAfter[i])->box);
  }
  return out;
}

std::vector<backend::Rect> Uncovered(const std::vector<backend::Rect>& damaged,
                                     const std::vector<backend::Rect>& covers) {
  constexpr size_t kMaxPieces = 512;
  std::vector<backend::Rect> pieces, next;
  for (const backend::Rect& d : damaged) {
    if (!backend::IsEmpty(d)) pieces.push_back(d);
  }
  for (const backend::Rect& c : covers) {
    if (backend::IsEmpty(c)) continue;
    next.clear();
    for (const backend::Rect& p : pieces) subtract(p, c, &next);
    pieces.swap(next);
    if (pieces.empty()) return pieces;
    if (pieces.size() > kMaxPieces) {
      backend::Rect all = pieces.front();
      for (const backend::Rect& p : pieces) all = bounds(all, p);
      return {all};
    }
  }
  return pieces;
}

}  // namespace lumelui::x11
