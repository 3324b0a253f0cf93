// A small vertical scrollbar that works in pixels on a scroll metrics record (the terminal view's
// scrollback bar is one), and the arithmetic of search-match marks: which page offset brings a
// matching line into view.
#pragma once

#include <cstdint>
#include <utility>

#include "framework/backend/backend.h"
#include "framework/paint/paint.h"
#include "framework/vt/terminal.h"
#include "framework/widget/input_event.h"
#include "framework/widget/theme.h"

namespace lumelui::widgets {

// Where a scrollbar lives and what it scrolls, all in pixels.
struct ScrollMetrics {
  backend::Rect Area;       // the rectangle the bar lives in; the track is its right edge
  std::int64_t Top = 0;     // scroll position: how far the page's top lies below the content's
  std::int64_t MaxTop = 0;  // the largest scroll position
  std::int64_t Total = 0;   // content height
};

// A vertical scrollbar of the theme's ScrollbarW: a track along the right edge of the area and a
// thumb inset 2 pixels on each side, at least 24 pixels high. Holds only the drag state.
class Scrollbar {
 public:
  // {Area.X + Area.W - ScrollbarW, Area.Y, ScrollbarW, Area.H}.
  static backend::Rect Track(const ScrollMetrics& m, const widget::Theme& theme);
  static backend::Rect Thumb(const ScrollMetrics& m, const widget::Theme& theme);
  // A press: nothing (m.Top, false) without scroll range or off the track. On the thumb, grabs it
  // without moving (m.Top, true); elsewhere on the track, jumps so the thumb's middle is under the
  // pointer and grabs it there (new position, true).
  std::pair<std::int64_t, bool> Press(const ScrollMetrics& m, const widget::InputEvent& ev,
                                      const widget::Theme& theme);
  // While the thumb is held, the position that keeps the grip under the pointer (and true);
  // else (m.Top, false).
  std::pair<std::int64_t, bool> Drag(const ScrollMetrics& m, const widget::InputEvent& ev,
                                     const widget::Theme& theme) const;
  // Whether there is a scroll range and the point lies on the track (half-open).
  static bool Over(const ScrollMetrics& m, std::int64_t x, std::int64_t y,
                   const widget::Theme& theme);
  void Release() { dragging_ = false; }
  bool Dragging() const { return dragging_; }

 private:
  bool dragging_ = false;
  std::int64_t grabOffset_ = 0;  // pointer y minus thumb top when the drag began
};

// The amber of search marks, and its alphas for the current match and the others.
inline const paint::RGBA kMarkColour = paint::Colour(255, 196, 77, 255);
inline constexpr float kMarkCurrentAlpha = 0.55f;
inline constexpr float kMarkOtherAlpha = 0.22f;

// The offset (lines above the live screen) that brings text line `line` (scrollback lines first,
// then the screen's) into view, a third of the way down the page, and true; or false when the
// line is already on the page.
std::pair<int, bool> TerminalOffsetForMatch(const vt::Snapshot& s, int line);

namespace detail {
std::int64_t thumbHeight(std::int64_t track, std::int64_t total);
// The scroll position for a thumb top, clamped to [0, MaxTop]; m.Top when the thumb cannot move.
std::int64_t offsetForTop(std::int64_t top, const ScrollMetrics& m, const widget::Theme& theme);
std::pair<int, bool> offsetForMatch(int scrollback, int offset, int rows, int line);
}  // namespace detail

}  // namespace lumelui::widgets
