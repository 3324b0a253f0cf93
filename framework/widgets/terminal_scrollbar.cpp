/*
 * Maps between scroll positions in pixels (ScrollMetrics) and a scrollbar's track and thumb, and
 * from a pointer back to a top position. Press starts a drag and remembers where in the thumb the
 * pointer grabbed it; Drag reuses that grab offset until Release. The Terminal methods express
 * scrollback as cell-height pixels, convert positions back to line offsets, and paint the bar and
 * the find marks.
 */
#include "framework/widgets/terminal_scrollbar.h"

#include <algorithm>

#include "framework/widgets/terminal_view.h"

namespace lumelui::widgets {
namespace {

// The thumb is never shorter than this, even when the track itself is shorter.
constexpr std::int64_t kMinThumb = 24;
constexpr int kTerminalBarW = 8;
constexpr int kBarRadius = 4;
// The terminal's bar lives in its bounds less 10 pixels at the top and bottom, its right edge 5
// pixels inside the view's.
constexpr int kBarInsetY = 10;
constexpr int kBarInsetRight = 5;

bool on(const backend::Rect& r, std::int64_t x, std::int64_t y) { return paint::Contains(r, x, y); }

// Used to place the thumb where a track click will move it, without changing the caller's metrics.
ScrollMetrics withTop(ScrollMetrics m, std::int64_t top) {
  m.Top = top;
  return m;
}

}  // namespace

namespace detail {

// The thumb is h * h / total tall: a 200-pixel track over a 2000-pixel total gives 20, which is
// raised to 24; a total of zero or less fills the whole track.
std::int64_t thumbHeight(std::int64_t h, std::int64_t total) {
  if (h < kMinThumb) return kMinThumb;
  if (total <= 0) return h;
  return std::clamp(h * h / total, kMinThumb, h);
}

// Scales the thumb's top within its travel to MaxTop. For example, with a 200 track, a 24 thumb
// (travel 176) and MaxTop 1800, a top 88 pixels down the track gives 900. With no travel the
// current top is kept.
std::int64_t offsetForTop(std::int64_t top, const ScrollMetrics& m, const widget::Theme& theme) {
  const backend::Rect track = Scrollbar::Track(m, theme);
  const std::int64_t travel = track.H - thumbHeight(track.H, m.Total);
  if (travel <= 0) return m.Top;
  return std::clamp((top - track.Y) * m.MaxTop / travel, std::int64_t{0}, m.MaxTop);
}

std::pair<int, bool> offsetForMatch(int scrollback, int offset, int rows, int line) {
  const int top = scrollback - offset;
  if (line >= top && line < top + rows) return {offset, false};
  return {std::clamp(scrollback - line + rows / 3, 0, std::max(scrollback, 0)), true};
}

}  // namespace detail

// The track is the rightmost ScrollbarW pixels of the area, over its full height.
backend::Rect Scrollbar::Track(const ScrollMetrics& m, const widget::Theme& theme) {
  return {m.Area.X + m.Area.W - theme.ScrollbarW, m.Area.Y, theme.ScrollbarW, m.Area.H};
}

backend::Rect Scrollbar::Thumb(const ScrollMetrics& m, const widget::Theme& theme) {
  const backend::Rect track = Track(m, theme);
  const std::int64_t th = detail::thumbHeight(track.H, m.Total);
  const std::int64_t travel = track.H - th;
  std::int64_t y = track.Y;
  // The thumb moves in proportion to Top over MaxTop; when the track is shorter than the thumb, it
  // stays pinned at the track's top.
  if (m.MaxTop > 0) y += std::clamp(m.Top, std::int64_t{0}, m.MaxTop) * travel / m.MaxTop;
  y = travel < 0 ? track.Y : std::clamp(y, track.Y, track.Y + travel);
  // The thumb is inset by 2 pixels on each side of the track.
  return {track.X + 2, y, theme.ScrollbarW - 4, th};
}

std::pair<std::int64_t, bool> Scrollbar::Press(const ScrollMetrics& m, const widget::InputEvent& ev,
                                               const widget::Theme& theme) {
  // A press off the track, or when there is nothing to scroll, leaves the position and starts no
  // drag.
  if (!Over(m, ev.X, ev.Y, theme)) return {m.Top, false};
  const backend::Rect thumb = Thumb(m, theme);
  // A press on the thumb keeps the position and remembers how far down the thumb it was grabbed.
  if (on(thumb, ev.X, ev.Y)) {
    dragging_ = true;
    grabOffset_ = ev.Y - thumb.Y;
    return {m.Top, true};
  }
  // A press on the track centres the thumb on the pointer. The grab offset is then measured from
  // the thumb at its new place, so a later Drag moves on from where the jump landed without a
  // repaint.
  const std::int64_t p = detail::offsetForTop(ev.Y - thumb.H / 2, m, theme);
  dragging_ = true;
  grabOffset_ = ev.Y - Thumb(withTop(m, p), theme).Y;
  return {p, true};
}

std::pair<std::int64_t, bool> Scrollbar::Drag(const ScrollMetrics& m, const widget::InputEvent& ev,
                                              const widget::Theme& theme) const {
  // Without a held press, the current top comes back with false.
  if (!dragging_) return {m.Top, false};
  return {detail::offsetForTop(ev.Y - grabOffset_, m, theme), true};
}

bool Scrollbar::Over(const ScrollMetrics& m, std::int64_t x, std::int64_t y,
                     const widget::Theme& theme) {
  // With MaxTop zero there is no bar, so nothing is over it.
  return m.MaxTop > 0 && on(Track(m, theme), x, y);
}

std::pair<int, bool> TerminalOffsetForMatch(const vt::Snapshot& s, int line) {
  return detail::offsetForMatch(s.Scrollback, s.Offset, s.Rows, line);
}

// --- The terminal view's bar and marks.

namespace {
// The terminal's bar is narrower than the theme's default width.
widget::Theme barTheme(widget::Theme t) {
  t.ScrollbarW = kTerminalBarW;
  return t;
}
}  // namespace

// Top is (scrollback - offset) * cellH, so pixel 0 is the oldest line and MaxTop is the live
// screen. The area is kept at least 1 pixel wide and high.
ScrollMetrics Terminal::Metrics() const {
  const backend::Rect b = Bounds();
  const std::int64_t s = scroll_.scrollback;
  return {{b.X, b.Y + kBarInsetY, std::max<std::int64_t>(b.W - kBarInsetRight, 1),
           std::max<std::int64_t>(b.H - 2 * kBarInsetY, 1)},
          (s - scroll_.offset) * cellH_,
          s * cellH_,
          (scroll_.rows + s) * cellH_};
}

// Inverts Metrics' Top into lines back from the live screen: with cellH 20 and scrollback 90,
// position 0 gives 90 and 1800 gives 0. Division rounds the position down, so partial lines count
// as further back.
int Terminal::lineFor(std::int64_t position) const {
  const std::int64_t s = scroll_.scrollback;
  return static_cast<int>(
      std::clamp(s - position / cellH_, std::int64_t{0}, std::max<std::int64_t>(s, 0)));
}

std::pair<int, bool> Terminal::PressScrollbar(const widget::InputEvent& ev) {
  // Returns the target offset in lines, plus whether the press hit the bar.
  const auto [p, hit] = bar_.Press(Metrics(), ev, barTheme(Theme()));
  return {lineFor(p), hit};
}

std::pair<int, bool> Terminal::DragScrollbar(const widget::InputEvent& ev) {
  const auto [p, dragging] = bar_.Drag(Metrics(), ev, barTheme(Theme()));
  return {lineFor(p), dragging};
}

// Reports whether a drag was held before releasing it.
bool Terminal::ReleaseScrollbar() {
  const bool held = bar_.Dragging();
  bar_.Release();
  return held;
}

// Only the bar area asks for a cursor, and only when there is scrollback.
std::optional<backend::Cursor> Terminal::CursorAt(std::int64_t x, std::int64_t y) {
  if (Scrollbar::Over(Metrics(), x, y, barTheme(Theme()))) {
    return backend::Cursor(backend::CursorVerticalScroll);
  }
  return std::nullopt;
}

void Terminal::paintScrollbar(paint::List* list, const widget::Theme& theme) {
  const ScrollMetrics m = Metrics();
  // Without scrollback, no bar is painted.
  if (m.MaxTop <= 0) return;
  const widget::Theme t = barTheme(theme);
  const paint::RGBA fg = palette_.Foreground;
  list->RoundRect(Scrollbar::Track(m, t), {fg.R, fg.G, fg.B, 0.16f}, kBarRadius);
  // The thumb is drawn more opaque while it is being dragged.
  list->RoundRect(Scrollbar::Thumb(m, t), {fg.R, fg.G, fg.B, bar_.Dragging() ? 0.8f : 0.55f},
                  kBarRadius);
}

// The match marked current is the one equal to the result at r.Current. marksByLine_ is set after
// SetMarks, which clears it, so these marks are numbered without the dropped-line count.
void Terminal::SetMatches(find::Results r) {
  const std::optional<find::Match> current = r.At(r.Current);
  std::vector<TerminalMark> marks;
  marks.reserve(r.Matches.size());
  for (const find::Match& m : r.Matches) {
    marks.push_back({m.Line, m.Col, m.Width, current && *current == m});
  }
  SetMarks(std::move(marks), std::move(r));
  marksByLine_ = true;
}

// Replacing the marks also drops any marker, so marks_ is not overwritten at the next paint.
void Terminal::SetMarks(std::vector<TerminalMark> marks, find::Results r) {
  marks_ = std::move(marks);
  matches_ = std::move(r);
  marksByLine_ = false;
  marker_ = nullptr;
}

// SetMarks clears marker_, so the marker is stored only after that call.
void Terminal::SetMarker(const TerminalMarker* m) {
  SetMarks({});
  marker_ = m;
}

void Terminal::paintMarks(paint::List* list, const vt::Snapshot& s, const backend::Rect& area) {
  // The row shown at the top of the page, in the marks' numbering.
  const std::int64_t top = static_cast<std::int64_t>(s.Scrollback - s.Offset) +
                           (marksByLine_ ? 0 : static_cast<std::int64_t>(s.Dropped));
  // A marker is asked on every paint for the marks of the rows now on the page, and these replace
  // marks_.
  if (marker_) marks_ = marker_->MarksIn(top, s.Rows);
  if (marks_.empty()) return;
  for (const TerminalMark& m : marks_) {
    const std::int64_t row = m.Row - top;
    // Marks on rows or columns outside the page are skipped.
    if (row < 0 || row >= s.Rows || m.Col < 0 || m.Col >= s.Cols) continue;
    const float alpha = m.Current ? kMarkCurrentAlpha : kMarkOtherAlpha;
    // A mark is cut at the right edge: at column 38 of 40, a width of 5 paints 2 cells.
    const std::int64_t width = std::min(m.Width, s.Cols - m.Col);
    list->Rect({area.X + static_cast<std::int64_t>(m.Col) * cellW_,
                area.Y + static_cast<std::int64_t>(row) * cellH_, width * cellW_, cellH_},
               {kMarkColour.R, kMarkColour.G, kMarkColour.B, alpha});
  }
}

}  // namespace lumelui::widgets
