#include "framework/adapters/x11/stale_area.h"

#include <algorithm>
#include <bit>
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
  words_ = (cols_ + 63) / 64;
  for (Grid& g : grids_) {
    g.stale.assign(static_cast<size_t>(words_ * rows_), 0);
    g.boxes.assign(static_cast<size_t>(cols_ * rows_), 0);
    g.marked = {};
  }
}

uint32_t StaleArea::pack(const Box& b) {
  return static_cast<uint32_t>(b.x0) | static_cast<uint32_t>(b.y0) << 8 | static_cast<uint32_t>(b.x1) << 16 |
         static_cast<uint32_t>(b.y1) << 24;
}

StaleArea::Box StaleArea::unpack(uint32_t v) { return {v & 0xff, v >> 8 & 0xff, v >> 16 & 0xff, v >> 24}; }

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

StaleArea::Box StaleArea::within(const backend::Rect& r, int64_t col, int64_t row) const {
  // r lies on the screen, so it ends within a cell the screen's edge cuts.
  const int64_t x = screen_.X + col * kCell, y = screen_.Y + row * kCell;
  return {std::max<int64_t>(r.X - x, 0), std::max<int64_t>(r.Y - y, 0), std::min(r.X + r.W - x, kCell),
          std::min(r.Y + r.H - y, kCell)};
}

backend::Rect StaleArea::cellRun(int64_t r, int64_t c0, int64_t c1) const {
  return backend::Overlap({screen_.X + c0 * kCell, screen_.Y + r * kCell, (c1 - c0) * kCell, kCell}, screen_);
}

StaleArea::Cells StaleArea::common(const Cells& a, const Cells& b) {
  return {std::max(a.c0, b.c0), std::min(a.c1, b.c1), std::max(a.r0, b.r0), std::min(a.r1, b.r1)};
}

namespace {

// A row's bits: the first set one in [c, end), or end.
int64_t nextSet(const uint64_t* bits, int64_t c, int64_t end) {
  while (c < end) {
    const uint64_t w = bits[c / 64] >> (c % 64);
    if (w != 0) return std::min(c + std::countr_zero(w), end);
    c = (c / 64 + 1) * 64;
  }
  return end;
}

// Sets or clears a row's bits [c0, c1).
void setBits(uint64_t* bits, int64_t c0, int64_t c1, bool set) {
  for (int64_t w = c0 / 64; w * 64 < c1; w++) {
    uint64_t m = ~uint64_t{0};
    if (w == c0 / 64) m &= ~uint64_t{0} << (c0 % 64);
    if (w == (c1 - 1) / 64) m &= ~uint64_t{0} >> (63 - (c1 - 1) % 64);
    bits[w] = set ? bits[w] | m : bits[w] & ~m;
  }
}

// Whether the packed box v and q, both within one cell, share a pixel.
bool boxMeets(uint32_t v, int64_t qx0, int64_t qy0, int64_t qx1, int64_t qy1) {
  const int64_t x0 = v & 0xff, y0 = v >> 8 & 0xff, x1 = v >> 16 & 0xff, y1 = v >> 24;
  return x0 < qx1 && qx0 < x1 && y0 < qy1 && qy0 < y1;
}

}  // namespace

bool StaleArea::anyMeets(const Grid& g, const backend::Rect& region, const Cells& t) const {
  const backend::Rect o = backend::Overlap(region, screen_);
  auto meets = [&](int64_t col, int64_t row) {
    const Box q = within(o, col, row);
    return boxMeets(g.boxes[static_cast<size_t>(row * cols_ + col)], q.x0, q.y0, q.x1, q.y1);
  };
  for (int64_t row = t.r0; row < t.r1; row++) {
    const uint64_t* bits = g.stale.data() + row * words_;
    int64_t c = nextSet(bits, t.c0, t.c1);
    if (c == t.c1) continue;
    const Box q = within(o, t.c0, row);
    if (q.y0 == 0 && q.y1 == std::min(kCell, screen_.H - row * kCell)) {
      // region spans the row's cells from top to bottom, and every cell but its first and last
      // across: a stale cell between them counts.
      if (c == t.c0 && meets(c, row)) return true;
      if (nextSet(bits, t.c0 + 1, t.c1 - 1) < t.c1 - 1) return true;
      if (t.c1 - 1 > t.c0 && nextSet(bits, t.c1 - 1, t.c1) < t.c1 && meets(t.c1 - 1, row)) return true;
      continue;
    }
    for (; c < t.c1; c = nextSet(bits, c + 1, t.c1)) {
      if (meets(c, row)) return true;
    }
  }
  return false;
}

std::pair<int64_t, int64_t> StaleArea::meetingIn(const Grid& g, const backend::Rect& region, int64_t row, int64_t c0,
                                                 int64_t c1) const {
  const uint64_t* bits = g.stale.data() + row * words_;
  int64_t first = c1, end = c1;
  for (int64_t c = nextSet(bits, c0, c1); c < c1; c = nextSet(bits, c + 1, c1)) {
    const Box q = within(region, c, row);
    if (!boxMeets(g.boxes[static_cast<size_t>(row * cols_ + c)], q.x0, q.y0, q.x1, q.y1)) continue;
    if (first == c1) first = c;
    end = c + 1;
  }
  return {first, first == c1 ? c1 : end};
}

void StaleArea::Add(const backend::Rect& r, Kind kind) {
  const backend::Rect o = backend::Overlap(r, screen_);
  const Cells c = touched(o);
  if (c.Empty()) return;
  Grid& g = grids_[kind];
  for (int64_t row = c.r0; row < c.r1; row++) {
    uint64_t* bits = g.stale.data() + row * words_;
    uint32_t* boxes = g.boxes.data() + row * cols_;
    const Box q = within(o, c.c0, row);
    const int64_t h = std::min(kCell, screen_.H - row * kCell);
    int64_t end = c.c1;
    if (q.y0 == 0 && q.y1 == h && c.c1 - c.c0 > 2) {
      // Every cell between the first and last wholly stale.
      std::fill(boxes + c.c0 + 1, boxes + c.c1 - 1, pack({0, 0, kCell, h}));
      setBits(bits, c.c0 + 1, c.c1 - 1, true);
      end = c.c0 + 1;
    }
    for (int64_t col = c.c0; col < c.c1; col = col + 1 == end ? std::max(end, c.c1 - 1) : col + 1) {
      const Box p = within(o, col, row);
      const uint64_t bit = uint64_t{1} << (col % 64);
      if ((bits[col / 64] & bit) == 0) {
        bits[col / 64] |= bit;
        boxes[col] = pack(p);
        continue;
      }
      const Box b = unpack(boxes[col]);
      boxes[col] = pack({std::min(b.x0, p.x0), std::min(b.y0, p.y0), std::max(b.x1, p.x1), std::max(b.y1, p.y1)});
    }
  }
  g.marked = g.marked.Empty() ? c
                              : Cells{std::min(g.marked.c0, c.c0), std::max(g.marked.c1, c.c1),
                                      std::min(g.marked.r0, c.r0), std::max(g.marked.r1, c.r1)};
}

void StaleArea::AddScreen(Kind kind) { Add(screen_, kind); }

backend::BackdropChanges StaleArea::Meets(const backend::Rect& region) const {
  backend::BackdropChanges c;
  const Cells t = touched(region);
  if (t.Empty()) return c;
  for (const Kind kind : {kWindows, kBackground}) {
    const Cells m = common(t, grids_[kind].marked);
    (kind == kWindows ? c.Windows : c.Background) = !m.Empty() && anyMeets(grids_[kind], region, m);
  }
  return c;
}

backend::Rect StaleArea::StaleBackground(const backend::Rect& region) const {
  const Grid& g = grids_[kBackground];
  const backend::Rect o = backend::Overlap(region, screen_);
  const Cells t = common(touched(o), g.marked);
  std::vector<backend::Rect> parts;
  for (int64_t row = t.r0; row < t.r1; row++) {
    const auto [first, end] = meetingIn(g, o, row, t.c0, t.c1);
    if (first < end) parts.push_back(cellRun(row, first, end));
  }
  return BoundingBox(parts);
}

backend::Rect StaleArea::meeting(const Grid& g, const backend::Rect& region) const {
  const backend::Rect o = backend::Overlap(region, screen_);
  const Cells t = common(touched(o), g.marked);
  backend::Rect out{};
  if (t.Empty()) return out;
  for (int64_t row = t.r0; row < t.r1; row++) {
    const uint64_t* bits = g.stale.data() + row * words_;
    for (int64_t c = nextSet(bits, t.c0, t.c1); c < t.c1; c = nextSet(bits, c + 1, t.c1)) {
      const uint32_t v = g.boxes[static_cast<size_t>(row * cols_ + c)];
      const Box q = within(o, c, row);
      if (!boxMeets(v, q.x0, q.y0, q.x1, q.y1)) continue;
      const Box b = unpack(v);
      const backend::Rect box{screen_.X + c * kCell + b.x0, screen_.Y + row * kCell + b.y0, b.x1 - b.x0, b.y1 - b.y0};
      out = backend::IsEmpty(out) ? box : BoundingBox(out, box);
    }
  }
  return out;
}

backend::Rect StaleArea::Joined(const backend::Rect& region, Kind kind) const {
  const Grid& g = grids_[kind];
  backend::Rect joined = meeting(g, region);
  // What is joined only grows (every box in it meets it grown), until nothing more touches it.
  while (!backend::IsEmpty(joined)) {
    const backend::Rect grown = meeting(g, {joined.X - 1, joined.Y - 1, joined.W + 2, joined.H + 2});
    if (grown == joined) break;
    joined = BoundingBox(joined, grown);
  }
  return joined;
}

void StaleArea::Read(const backend::Rect& r, Kind kind) {
  Grid& g = grids_[kind];
  const backend::Rect o = backend::Overlap(r, screen_);
  const Cells t = common(touched(o), g.marked);
  if (t.Empty()) return;
  for (int64_t row = t.r0; row < t.r1; row++) {
    uint64_t* bits = g.stale.data() + row * words_;
    const uint32_t* boxes = g.boxes.data() + row * cols_;
    const Box q = within(o, t.c0, row);
    if (q.y0 == 0 && q.y1 == std::min(kCell, screen_.H - row * kCell) && t.c1 - t.c0 > 2) {
      // The read covers every cell between the first and last.
      setBits(bits, t.c0 + 1, t.c1 - 1, false);
    }
    for (int64_t c = nextSet(bits, t.c0, t.c1); c < t.c1; c = nextSet(bits, c + 1, t.c1)) {
      const Box b = unpack(boxes[c]), p = within(o, c, row);
      if (p.x0 <= b.x0 && b.x1 <= p.x1 && p.y0 <= b.y0 && b.y1 <= p.y1) bits[c / 64] &= ~(uint64_t{1} << (c % 64));
    }
  }
  // Read round all that was added: nothing of the kind is stale.
  const Cells c = common(covered(o), g.marked);
  if (c.c0 == g.marked.c0 && c.c1 == g.marked.c1 && c.r0 == g.marked.r0 && c.r1 == g.marked.r1) g.marked = {};
}

void StaleArea::Clear() {
  for (Grid& g : grids_) {
    std::fill(g.stale.begin(), g.stale.end(), 0);
    g.marked = {};
  }
}

std::vector<backend::Rect> StaleArea::Boxes(Kind kind) const {
  const Grid& g = grids_[kind];
  std::vector<backend::Rect> out;
  for (int64_t row = 0; row < rows_; row++) {
    const uint64_t* bits = g.stale.data() + row * words_;
    int64_t joinable = -1;  // the column after the last box when that box ends at its cell's right edge
    for (int64_t c = nextSet(bits, 0, cols_); c < cols_; c = nextSet(bits, c + 1, cols_)) {
      const Box b = unpack(g.boxes[static_cast<size_t>(row * cols_ + c)]);
      const backend::Rect r{screen_.X + c * kCell + b.x0, screen_.Y + row * kCell + b.y0, b.x1 - b.x0, b.y1 - b.y0};
      if (joinable == c && b.x0 == 0 && out.back().Y == r.Y && out.back().H == r.H) {
        out.back().W += r.W;
      } else {
        out.push_back(r);
      }
      joinable = b.x1 == kCell ? c + 1 : -1;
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
