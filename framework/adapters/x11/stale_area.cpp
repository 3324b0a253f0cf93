#include "framework/adapters/x11/stale_area.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "framework/backend/geometry.h"

namespace lumelui::x11 {

namespace {

bool contains(const backend::Rect& outer, const backend::Rect& r) {
  return r.X >= outer.X && r.Y >= outer.Y && r.X + r.W <= outer.X + outer.W && r.Y + r.H <= outer.Y + outer.H;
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

// Window id to place in a list, for lists of thousands of windows: open addressing in one array,
// built in one pass (a node-based map costs an allocation per window).
class IdIndex {
 public:
  explicit IdIndex(std::span<const BelowWindow> list) : list_(list) {
    size_t size = 16;
    while (size < 2 * list.size()) size *= 2;
    mask_ = size - 1;
    slots_.assign(size, kEmpty);
    for (uint32_t i = 0; i < list.size(); i++) {
      size_t h = hash(list[i].window);
      while (slots_[h] != kEmpty) h = (h + 1) & mask_;
      slots_[h] = i;
    }
  }
  // The window's entry in the list, or null.
  const BelowWindow* Find(uint64_t window) const {
    for (size_t h = hash(window); slots_[h] != kEmpty; h = (h + 1) & mask_) {
      if (list_[slots_[h]].window == window) return &list_[slots_[h]];
    }
    return nullptr;
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  // X ids of one client are consecutive: multiplied by a large odd number, their high bits spread.
  size_t hash(uint64_t window) const { return static_cast<size_t>((window * 0x9E3779B97F4A7C15ULL) >> 32) & mask_; }

  std::span<const BelowWindow> list_;
  std::vector<uint32_t> slots_;
  size_t mask_ = 0;
};

}  // namespace

bool Overlaps(const backend::Rect& a, const backend::Rect& b) {
  return !backend::IsEmpty(a) && !backend::IsEmpty(b) && !backend::IsEmpty(backend::Overlap(a, b));
}

backend::Rect BoundingBox(const backend::Rect& a, const backend::Rect& b) {
  const int64_t x0 = std::min(a.X, b.X), y0 = std::min(a.Y, b.Y);
  const int64_t x1 = std::max(a.X + a.W, b.X + b.W), y1 = std::max(a.Y + a.H, b.Y + b.H);
  return {x0, y0, x1 - x0, y1 - y0};
}

backend::Rect BoundingBox(const std::vector<backend::Rect>& boxes) {
  if (boxes.empty()) return {};
  backend::Rect all = boxes.front();
  for (const backend::Rect& r : boxes) all = BoundingBox(all, r);
  return all;
}

void StaleArea::SetScreen(const backend::Rect& screen) {
  screen_ = screen;
  cols_ = backend::IsEmpty(screen) ? 0 : (screen.W + kCell - 1) / kCell;
  rows_ = backend::IsEmpty(screen) ? 0 : (screen.H + kCell - 1) / kCell;
  windows_.clear();
  ground_.assign(static_cast<size_t>(cols_ * rows_), 0);
}

void StaleArea::SetRegion(const backend::Rect& region) { region_ = region; }

StaleArea::Cells StaleArea::touched(const backend::Rect& r) const {
  const backend::Rect o = backend::Overlap(r, screen_);
  if (backend::IsEmpty(o)) return {};
  return {(o.X - screen_.X) / kCell, (o.X + o.W - screen_.X + kCell - 1) / kCell, (o.Y - screen_.Y) / kCell,
          (o.Y + o.H - screen_.Y + kCell - 1) / kCell};
}

StaleArea::Cells StaleArea::covered(const backend::Rect& r) const {
  const backend::Rect o = backend::Overlap(r, screen_);
  if (backend::IsEmpty(o)) return {};
  // A cell cut by the screen's right or bottom edge is covered once its part on the screen is.
  const int64_t x1 = o.X + o.W - screen_.X, y1 = o.Y + o.H - screen_.Y;
  Cells c{(o.X - screen_.X + kCell - 1) / kCell, x1 == screen_.W ? cols_ : x1 / kCell,
          (o.Y - screen_.Y + kCell - 1) / kCell, y1 == screen_.H ? rows_ : y1 / kCell};
  if (c.c0 >= c.c1 || c.r0 >= c.r1) return {};
  return c;
}

backend::Rect StaleArea::cellRun(int64_t r, int64_t c0, int64_t c1) const {
  return backend::Overlap({screen_.X + c0 * kCell, screen_.Y + r * kCell, (c1 - c0) * kCell, kCell}, screen_);
}

void StaleArea::Add(const backend::Rect& r, Kind kind) {
  const backend::Rect clipped = backend::Overlap(r, screen_);
  if (backend::IsEmpty(clipped)) return;
  if (kind == kBackground) {
    const Cells c = touched(clipped);
    for (int64_t row = c.r0; row < c.r1; row++) {
      std::fill_n(ground_.begin() + row * cols_ + c.c0, c.c1 - c.c0, uint8_t{1});
    }
    return;
  }
  addBox(windows_, clipped);
  merge();
}

void StaleArea::AddScreen(Kind kind) { Add(screen_, kind); }

backend::BackdropChanges StaleArea::Meets(const backend::Rect& region) const {
  backend::BackdropChanges c;
  if (backend::IsEmpty(region)) return c;
  c.Windows =
      std::any_of(windows_.begin(), windows_.end(), [&](const backend::Rect& b) { return Overlaps(b, region); });
  const Cells t = touched(region);
  for (int64_t row = t.r0; row < t.r1 && !c.Background; row++) {
    c.Background = std::memchr(ground_.data() + row * cols_ + t.c0, 1, static_cast<size_t>(t.c1 - t.c0)) != nullptr;
  }
  return c;
}

backend::Rect StaleArea::StaleBackground(const backend::Rect& region) const {
  std::vector<backend::Rect> parts;
  const Cells t = touched(region);
  for (int64_t row = t.r0; row < t.r1; row++) {
    const uint8_t* cells = ground_.data() + row * cols_;
    int64_t first = t.c0;
    while (first < t.c1 && cells[first] == 0) first++;
    if (first == t.c1) continue;
    int64_t last = t.c1 - 1;
    while (cells[last] == 0) last--;
    parts.push_back(cellRun(row, first, last + 1));
  }
  return BoundingBox(parts);
}

void StaleArea::Read(const backend::Rect& r, Kind kind) {
  if (kind == kBackground) {
    const Cells c = covered(r);
    for (int64_t row = c.r0; row < c.r1; row++) {
      std::fill_n(ground_.begin() + row * cols_ + c.c0, c.c1 - c.c0, uint8_t{0});
    }
    return;
  }
  if (contains(r, screen_)) {
    windows_.clear();
    return;
  }
  std::vector<backend::Rect> pieces;
  for (const backend::Rect& b : windows_) subtract(b, r, &pieces);
  windows_.clear();
  for (const backend::Rect& p : pieces) addBox(windows_, p);
  merge();
}

void StaleArea::Clear() {
  windows_.clear();
  std::fill(ground_.begin(), ground_.end(), uint8_t{0});
}

std::vector<backend::Rect> StaleArea::Boxes(Kind kind) const {
  if (kind == kWindows) return windows_;
  std::vector<backend::Rect> out;
  for (int64_t row = 0; row < rows_; row++) {
    const uint8_t* cells = ground_.data() + row * cols_;
    for (int64_t c = 0; c < cols_;) {
      if (cells[c] == 0) {
        c++;
        continue;
      }
      const int64_t first = c;
      while (c < cols_ && cells[c] != 0) c++;
      out.push_back(cellRun(row, first, c));
    }
  }
  return out;
}

// Of the pairs whose merging tells the plate nothing new, the one whose joint bounding box adds
// the least area is merged. A pair tells nothing new when its bounding box keeps clear of the
// region the plate reads, or when both boxes already meet it (that news is there anyway, and
// the take that follows reads it). Merging the pair of least added area alone joined boxes on
// opposite sides of the plate: nine clocks ticking far around an unfocused terminal made every
// tick news.
//
// Such a pair always exists among six boxes or more, and merging starts at kMaxBoxes + 1. A box
// clear of the region lies wholly left of it, right of it, above it or below it, and the bounding
// box of two boxes on the same side stays on that side: among five or more boxes clear of the
// region two share a side, and with four or fewer of them, two or more of the rest meet the
// region. So the boxes stay few, a far change stays far however many there are, and nothing stale
// is dropped. (Were no such pair there, the least added area would be merged all the same: one
// false piece of news is better than a stale plate.)
void StaleArea::merge() {
  std::vector<backend::Rect>& boxes = windows_;
  while (boxes.size() > kMaxBoxes) {
    size_t bi = 0, bj = 1;
    bool bestHarmless = false;
    int64_t best = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < boxes.size(); i++) {
      const bool iMeets = Overlaps(boxes[i], region_);
      for (size_t j = i + 1; j < boxes.size(); j++) {
        const backend::Rect joined = BoundingBox(boxes[i], boxes[j]);
        const bool harmless = !Overlaps(joined, region_) || (iMeets && Overlaps(boxes[j], region_));
        const int64_t grown = area(joined) - area(boxes[i]) - area(boxes[j]);
        if ((harmless && !bestHarmless) || (harmless == bestHarmless && grown < best)) {
          bestHarmless = harmless;
          best = grown;
          bi = i;
          bj = j;
        }
      }
    }
    const backend::Rect joined = BoundingBox(boxes[bi], boxes[bj]);
    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(bj));
    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(bi));
    addBox(boxes, joined);
  }
}

std::vector<backend::Rect> ChangedBoxes(const std::vector<BelowWindow>& before, const std::vector<BelowWindow>& after,
                                        uint64_t subject, BelowTurnover* turnover) {
  std::vector<backend::Rect> out;
  auto changed = [&](const BelowWindow& b, const BelowWindow& a) {
    if (a.box == b.box) return;
    out.push_back(b.box);
    out.push_back(a.box);
  };
  // The same windows at the same places from either end (all of them but one after most
  // changes): only their boxes can differ.
  size_t head = 0;
  while (head < before.size() && head < after.size() && before[head].window == after[head].window) {
    changed(before[head], after[head]);
    head++;
  }
  size_t tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail].window == after[after.size() - 1 - tail].window) {
    changed(before[before.size() - 1 - tail], after[after.size() - 1 - tail]);
    tail++;
  }
  const std::span<const BelowWindow> was(before.data() + head, before.size() - head - tail);
  const std::span<const BelowWindow> is(after.data() + head, after.size() - head - tail);
  if (was.empty() && is.empty()) return out;
  // Between them, each window is looked up in the other list.
  const IdIndex inWas(was), inIs(is);
  // The windows in both, in each list's order.
  std::vector<uint64_t> keptBefore, keptAfter;
  for (const BelowWindow& b : was) {
    if (const BelowWindow* a = inIs.Find(b.window)) {
      keptBefore.push_back(b.window);
      changed(b, *a);
      continue;
    }
    out.push_back(b.box);  // gone from below ours
    if (turnover) turnover->went.push_back(b.window);
  }
  for (const BelowWindow& a : is) {
    if (inWas.Find(a.window)) {
      keptAfter.push_back(a.window);
      continue;
    }
    out.push_back(a.box);  // newly below ours
    if (turnover) turnover->came.push_back(a.window);
  }
  if (keptBefore == keptAfter) return out;
  // Restacked among the others: only where the window that moved in the order lies can anything
  // show differently.
  const BelowWindow* subjectWas = inWas.Find(subject);
  const BelowWindow* subjectIs = inIs.Find(subject);
  if (subjectWas && subjectIs) {
    out.push_back(subjectWas->box);
    out.push_back(subjectIs->box);
    return out;
  }
  for (size_t i = 0; i < keptAfter.size(); i++) {
    if (keptBefore[i] == keptAfter[i]) continue;
    out.push_back(inWas.Find(keptBefore[i])->box);
    out.push_back(inIs.Find(keptAfter[i])->box);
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
    if (pieces.size() > kMaxPieces) return {BoundingBox(pieces)};
  }
  return pieces;
}

}  // namespace lumelui::x11
