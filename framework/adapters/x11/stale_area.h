// The stale area: the part of the screen, in screen coordinates, whose pixels may differ from the
// picture the plate was last built from. Every change behind the window adds to it where it
// happened, wherever that is; a capture takes away what it read. Whether there is news for the
// plate is then one test: does the stale area meet the part of the screen the plate reads (our
// box grown by the reach)? The window's own move, resize, raise or maximise only changes the part
// tested, so what went stale far away while the window was elsewhere is found once it gets there.
//
// Both kinds are kept as grids of small square cells over the screen, and each stale cell keeps
// the bounding box, within it, of what was added to it since it was last cleared. A change widens
// the box of every cell it touches; the area meets a region where a cell's box does. So the answer
// holds however the plate moves after the changes: there is never news that no change gives, and a
// far change is news exactly when the region reaches it, except that two changes in one cell count
// as their bounding box within that cell (a few pixels more, never more than the cell). A read
// clears a cell whose box it holds; a cell it cuts elsewhere keeps its whole box, so nothing
// unread is forgotten. A bounded list of boxes cannot do that: to stay bounded it merges boxes,
// and a merged box holds ground no change touched, which a region that moves later meets.
// The windows below ours are read whole at every take, so their cells are cleared all at once;
// the background is read piecewise, through a window no larger than ours, where the plate reads
// it as it travels, and its grid keeps the exact shape of what was read and what not (the
// staircase a diagonal drag leaves, which no bounded number of boxes holds).
//
// The work is bounded by the cells a call's box touches, within the box round everything stale of
// its kind: a far change that ticks again and again costs a few cells, a take clears only that
// box, and nothing grows with the number of changes (bench/x11/stale_area_bench.cpp, CPU time on a
// 1920 x 1080 screen: about 0.1 us an Add of a far damage, 4 us one of the whole screen, 0.06 to
// 0.2 us a Meets, 2 us a take).
//
// No X calls here: the backend feeds the account from the Damage extension and the root's
// structure notifications, and asks it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "framework/backend/backend.h"

namespace lumelui::x11 {

class StaleArea {
 public:
  // What went stale: the windows below ours (their contents, places, sizes, mapping and stacking)
  // or the desktop's background beneath them. The two are read apart under window layers.
  enum Kind { kWindows = 0, kBackground = 1 };

  // The side of the cells, in pixels: the finest unit in which the area is read and kept apart.
  static constexpr int64_t kCell = 16;

  // The screen: what is added is clipped to it, and a whole-screen change covers it. The cells
  // are laid from its top left corner. Nothing is stale after it.
  void SetScreen(const backend::Rect& screen);
  // Adds r (clipped to the screen; an empty or off-screen box adds nothing): the box of every
  // cell it touches grows to hold its part of r.
  void Add(const backend::Rect& r, Kind kind);
  // The whole screen went stale (a new background, the start).
  void AddScreen(Kind kind);
  // What of the stale area meets region, the one test of news. A kind is reported exactly when a
  // cell's box meets region, where a cell's box is the bounding box, within the cell, of the
  // parts in it of the boxes of the kind added since a read last cleared it. So a change is news
  // as soon as region touches it, except that changes in one cell count as their bounding box
  // within that cell: a stale cell wholly inside region always counts, one on region's edge only
  // where its box reaches into region.
  backend::BackdropChanges Meets(const backend::Rect& region) const;
  // The bounding box of the whole cells of the background whose box meets region (within the
  // screen); empty when none does. It may reach up to a cell beyond region: reading it all leaves
  // nothing of the background stale in region.
  backend::Rect StaleBackground(const backend::Rect& region) const;
  // The bounding box of the stale boxes of a kind that meet region, and of every stale box that
  // touches what is joined, in turn; empty when none meets region. One change spans many cells:
  // reading only the cells region meets would leave the rest of it stale, and news again as soon
  // as a moving region touches it. Stale parts apart from those stay stale.
  backend::Rect Joined(const backend::Rect& region, Kind kind) const;
  // A capture read r of the kind given: every cell whose box lies wholly within r is cleared (so
  // every cell r covers); a cell r cuts keeps its whole box otherwise.
  void Read(const backend::Rect& r, Kind kind);
  // Nothing is stale (the watch stopped).
  void Clear();

  // The boxes of the stale cells of a kind in screen coordinates, those of neighbours along a row
  // joined where they continue one another, for tests.
  std::vector<backend::Rect> Boxes(Kind kind) const;

 private:
  // Columns and rows of cells, [c0, c1) x [r0, r1); empty when either range is.
  struct Cells {
    int64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    bool Empty() const { return c0 >= c1 || r0 >= r1; }
  };
  // A box within one cell, from the cell's top left, [x0, x1) x [y0, y1) with each end in
  // 0..kCell: one byte each, packed into a word that is 0 for a clear cell.
  struct Box {
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };
  static uint32_t pack(const Box& b);
  static Box unpack(uint32_t v);
  // One kind's cells row by row from the screen's top left: a bit per cell, set where stale, with
  // words_ words a row; each stale cell's packed box (meaningless where the bit is clear); and the
  // box of cells round all that was added since the kind was last wholly read (cells outside it
  // are clear). The bits let a row be searched a word at a time.
  struct Grid {
    std::vector<uint64_t> stale;
    std::vector<uint32_t> boxes;
    Cells marked{};
  };
  // The cells r touches, and those whose part on the screen lies wholly within r.
  Cells touched(const backend::Rect& r) const;
  Cells covered(const backend::Rect& r) const;
  // The cells both a and b hold.
  static Cells common(const Cells& a, const Cells& b);
  // The part of r (on the screen) within cell (col, row), from the cell's top left.
  Box within(const backend::Rect& r, int64_t col, int64_t row) const;
  // Cells [c0, c1) of row r, within the screen.
  backend::Rect cellRun(int64_t r, int64_t c0, int64_t c1) const;
  // The bounding box of the boxes of g's stale cells that meet region.
  backend::Rect meeting(const Grid& g, const backend::Rect& region) const;
  // Whether a cell's box of g meets region, whose cells are t.
  bool anyMeets(const Grid& g, const backend::Rect& region, const Cells& t) const;
  // The first and one past the last column of row whose box meets region within [c0, c1); equal
  // when none does.
  std::pair<int64_t, int64_t> meetingIn(const Grid& g, const backend::Rect& region, int64_t row, int64_t c0,
                                        int64_t c1) const;

  backend::Rect screen_{};
  Grid grids_[2];  // by Kind
  int64_t cols_ = 0, rows_ = 0, words_ = 0;
};

// The geometry the account and the watch share. Whether a and b share a pixel (empty boxes share
// none).
bool Overlaps(const backend::Rect& a, const backend::Rect& b);
// The smallest box that holds a and b.
backend::Rect BoundingBox(const backend::Rect& a, const backend::Rect& b);
// The smallest box that holds every box of a list; empty for an empty list.
backend::Rect BoundingBox(const std::vector<backend::Rect>& boxes);

// A window below ours as the picture shows it: bottom first in a list.
struct BelowWindow {
  uint64_t window = 0;
  backend::Rect box{};
  friend bool operator==(const BelowWindow&, const BelowWindow&) = default;
};

// The windows that came to lie below ours and those that no longer do, in list order.
struct BelowTurnover {
  std::vector<uint64_t> came, went;
};

// The boxes whose pixels a change of the windows below ours can alter: the windows that came or
// went (their box), moved or resized (old and new), and the window whose place in the stacking
// order among the others changed (subject, the window the change was about; when that is not
// among them, every window whose place changed). before and after are bottom first; turnover,
// when given, gets which windows came and went. The work is linear in the lists' lengths (a
// desktop may hold thousands of windows, and every change of one of them is compared).
std::vector<backend::Rect> ChangedBoxes(const std::vector<BelowWindow>& before, const std::vector<BelowWindow>& after,
                                        uint64_t subject, BelowTurnover* turnover = nullptr);

// What of the damaged rectangles no box of covers covers: the root's damage where the root itself
// shows. More than a few hundred pieces (a hostile or pathological desktop) give up on precision:
// the bounding box of what is left is returned.
std::vector<backend::Rect> Uncovered(const std::vector<backend::Rect>& damaged, const std::vector<backend::Rect>& covers);

}  // namespace lumelui::x11
