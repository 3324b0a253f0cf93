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
// No X calls here: the backend feeds the account from the Damage extension and the root's
// structure notifications, and asks it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "framework/backend/backend.h"

namespace lumelui::x11 {

class StaleArea {
 public:
  // What went stale: the windows below ours (their contents, places, sizes, mapping and stacking)
  // or the desktop's background beneath them. The two are read apart under window layers.
  enum Kind { kWindows = 0, kBackground = 1 };

  // At most this many boxes per kind are kept: beyond it the two boxes whose joint bounding box
  // adds the least area are merged (the area only grows, so nothing stale is ever forgotten).
  // A video playing far away adds the same box again and again and costs nothing more.
  static constexpr size_t kMaxBoxes = 8;

  // The screen: what is added is clipped to it, and a whole-screen change covers it.
  void SetScreen(const backend::Rect& screen);
  // Adds r (clipped to the screen; an empty or off-screen box adds nothing).
  void Add(const backend::Rect& r, Kind kind);
  // The whole screen went stale (a new background, the start).
  void AddScreen(Kind kind);
  // The background is known only within r (it is read through a window no larger than ours):
  // beyond r it counts as stale. None: it is known everywhere (a root picture, or nothing to read).
  void KnowBackgroundWithin(std::optional<backend::Rect> r);
  // What of the stale area meets region: the one test of news.
  backend::BackdropChanges Meets(const backend::Rect& region) const;
  // A capture read r of the kind given: that part is no longer stale.
  void Read(const backend::Rect& r, Kind kind);
  // Nothing is stale (the watch stopped).
  void Clear();

  // The boxes of a kind, for tests.
  const std::vector<backend::Rect>& Boxes(Kind kind) const { return boxes_[kind]; }

 private:
  void merge(std::vector<backend::Rect>& boxes);

  backend::Rect screen_{};
  std::vector<backend::Rect> boxes_[2];
  std::optional<backend::Rect> bgKnown_;
};

// A window below ours as the picture shows it: bottom first in a list.
struct BelowWindow {
  uint64_t window = 0;
  backend::Rect box{};
  friend bool operator==(const BelowWindow&, const BelowWindow&) = default;
};

// The boxes whose pixels a change of the windows below ours can alter: the windows that came or
// went (their box), moved or resized (old and new), and the window whose place in the stacking
// order among the others changed (subject, the window the change was about; when that is not
// among them, every window whose place changed). before and after are bottom first.
std::vector<backend::Rect> ChangedBoxes(const std::vector<BelowWindow>& before, const std::vector<BelowWindow>& after,
                                        uint64_t subject);

// What of the damaged rectangles no box of covers covers: the root's damage where the root itself
// shows. More than a few hundred pieces (a hostile or pathological desktop) give up on precision:
// the bounding box of what is left is returned.
std::vector<backend::Rect> Uncovered(const std::vector<backend::Rect>& damaged, const std::vector<backend::Rect>& covers);

}  // namespace lumelui::x11
