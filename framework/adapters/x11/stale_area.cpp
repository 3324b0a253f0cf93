#include "framework/adapters/x11/stale_area.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "framework/backend/geometry.h"

namespace lumelui::x11 {

namespace {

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
  for (Grid& g : grids_) {
    g.cells.assign(static_cast<size_t>(cols_ * rows_), 0);
    g.marked = {};
  }
}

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
  if (c.Empty()) return {};
  return c;
}

backend::Rect StaleArea::cellRun(int64_t r, int64_t c0, int64_t c1) const {
  return backend::Overlap({screen_.X + c0 * kCell, screen_.Y + r * kCell, (c1 - c0) * kCell, kCell}, screen_);
}

StaleArea::Cells StaleArea::common(const Cells& a, const Cells& b) {
  return {std::max(a.c0, b.c0), std::min(a.c1, b.c1), std::max(a.r0, b.r0), std::min(a.r1, b.r1)};
}

bool StaleArea::anyStale(const Grid& g, const Cells& c) const {
  const Cells m = common(c, g.marked);
  if (m.Empty()) return false;
  for (int64_t row = m.r0; row < m.r1; row++) {
    if (std::memchr(g.cells.data() + row * cols_ + m.c0, 1, static_cast<size_t>(m.c1 - m.c0)) != nullptr) return true;
  }
  return false;
}

void StaleArea::fill(Grid& g, const Cells& c, uint8_t v) {
  for (int64_t row = c.r0; row < c.r1; row++) std::fill_n(g.cells.begin() + row * cols_ + c.c0, c.c1 - c.c0, v);
}

void StaleArea::Add(const backend::Rect& r, Kind kind) {
  const Cells c = touched(r);
  if (c.Empty()) return;
  Grid& g = grids_[kind];
  fill(g, c, 1);
  g.marked = g.marked.Empty() ? c
                              : Cells{std::min(g.marked.c0, c.c0), std::max(g.marked.c1, c.c1),
                                      std::min(g.marked.r0, c.r0), std::max(g.marked.r1, c.r1)};
}

void StaleArea::AddScreen(Kind kind) { Add(screen_, kind); }

backend::BackdropChanges StaleArea::Meets(const backend::Rect& region) const {
  backend::BackdropChanges c;
  const Cells t = touched(region);
  if (t.Empty()) return c;
  c.Windows = anyStale(grids_[kWindows], t);
  c.Background = anyStale(grids_[kBackground], t);
  return c;
}

backend::Rect StaleArea::StaleBackground(const backend::Rect& region) const {
  const Grid& g = grids_[kBackground];
  const Cells t = common(touched(region), g.marked);
  std::vector<backend::Rect> parts;
  for (int64_t row = t.r0; row < t.r1; row++) {
    const uint8_t* cells = g.cells.data() + row * cols_;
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
  Grid& g = grids_[kind];
  const Cells c = common(covered(r), g.marked);
  if (c.Empty()) return;
  fill(g, c, 0);
  // Read round all that was marked: nothing of the kind is stale.
  if (c.c0 == g.marked.c0 && c.c1 == g.marked.c1 && c.r0 == g.marked.r0 && c.r1 == g.marked.r1) g.marked = {};
}

void StaleArea::Clear() {
  for (Grid& g : grids_) {
    fill(g, g.marked, 0);
    g.marked = {};
  }
}

std::vector<backend::Rect> StaleArea::Boxes(Kind kind) const {
  const Grid& g = grids_[kind];
  std::vector<backend::Rect> out;
  for (int64_t row = 0; row < rows_; row++) {
    const uint8_t* cells = g.cells.data() + row * cols_;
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
