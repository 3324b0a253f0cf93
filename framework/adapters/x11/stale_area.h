// The stale area: the part of the screen, in screen coordinates, whose pixels may differ from the
// picture the plate was last built from. Every change behind the window adds to it where it
// happened, wherever that is; a capture takes away what it read. Whether there is news for the
// plate is then one test: does the stale area meet the part of the screen the plate reads (our
// box grown by the reach)? The window's own move, resize, raise or maximise only changes the part
// tested, so what went stale far away while the window was elsewhere is found once it gets there.
//
// Before this account, "what may have changed" lived in a dozen flags (far changes remembered,
// our own moves, windows uncovered, damage judged near or far), and each fix of one case opened
// another: a window drawn far away and then reached by a move stayed stale in the plate.
//
// The two kinds are kept in two ways. The windows below ours are read whole at every take (all of
// them, over the whole screen), so their stale part is a few boxes that only need to stay clear of
// the plate until then. The background is read piecewise, through a window no larger than ours,
// where the plate reads it as it travels, so its account keeps the exact shape of what was read
// and what not: a grid of small cells. (In boxes, the staircase a diagonal drag leaves needs more
// boxes than any bound, and merging its steps made ground read on the way out news on the way
// back: 39 of 40 steps read it again.)
//
// No X calls here: the backend feeds the account from the Damage extension and the root's
// structure notifications, and asks it.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/backend/backend.h"

namespace lumelui::x11 {

class StaleArea {
 public:
  // What went stale: the windows below ours (their contents, places, sizes, mapping and stacking)
  // or the desktop's background beneath them. The two are read apart under window layers.
  enum Kind { kWindows = 0, kBackground = 1 };

  // At most this many boxes are kept for the windows: beyond it two boxes are merged into their
  // joint bounding box (the area only grows, so nothing stale is ever forgotten). A video playing
  // far away adds the same box again and again and costs nothing more.
  static constexpr size_t kMaxBoxes = 8;
  // The side of the background's cells, in pixels: a change marks every cell it touches, and a
  // read clears every cell it covers (so the background is read in whole cells, see StaleBackground).
  static constexpr int64_t kCell = 16;

  // The screen: what is added is clipped to it, and a whole-screen change covers it. Nothing is
  // stale after it.
  void SetScreen(const backend::Rect& screen);
  // The part of the screen the plate reads (our box grown by the reach), told whenever our box or
  // the reach changes: merging the windows' boxes never joins two across it (see merge). Empty:
  // not known.
  void SetRegion(const backend::Rect& region);
  // Adds r (clipped to the screen; an empty or off-screen box adds nothing).
  void Add(const backend::Rect& r, Kind kind);
  // The whole screen went stale (a new background, the start).
  void AddScreen(Kind kind);
  // What of the stale area meets region: the one test of news.
  backend::BackdropChanges Meets(const backend::Rect& region) const;
  // The bounding box of the stale background's cells that meet region (within the screen); empty
  // when none does. It may reach up to a cell beyond region: reading it all leaves nothing of the
  // background stale in region.
  backend::Rect StaleBackground(const backend::Rect& region) const;
  // A capture read r of the kind given: that part is no longer stale.
  void Read(const backend::Rect& r, Kind kind);
  // Nothing is stale (the watch stopped).
  void Clear();

  // Boxes that hold exactly the stale area of a kind, for tests.
  std::vector<backend::Rect> Boxes(Kind kind) const;

 private:
  // Columns and rows of cells, [c0, c1) x [r0, r1).
  struct Cells {
    int64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
  };
  // The cells r touches, and those whose part on the screen lies wholly within r.
  Cells touched(const backend::Rect& r) const;
  Cells covered(const backend::Rect& r) const;
  // Cells [c0, c1) of row r, within the screen.
  backend::Rect cellRun(int64_t r, int64_t c0, int64_t c1) const;
  void merge();

  backend::Rect screen_{};
  backend::Rect region_{};
  std::vector<backend::Rect> windows_;
  // The background's cells row by row from the screen's top left, 1 where stale.
  std::vector<uint8_t> ground_;
  int64_t cols_ = 0, rows_ = 0;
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
