/*
 * Computes every find-strip control's rectangle from the bounds. It first drops first-row controls
 * in kFindDropOrder until the field has kFindFieldMin pixels. RightPacker then packs the kept
 * controls leftwards from the right edge, and the field gets what lies between the prompt and the
 * last packed control. When replacing, a second row is packed the same way from the same right
 * edge.
 */
#include "framework/widgets/find_strip_layout.h"

#include <algorithm>

namespace lumelui::widgets::detail {
namespace {

// Hands out rectangles from a right edge leftwards, kFindGap apart, all on one row.
class RightPacker {
 public:
  RightPacker(std::int64_t right, std::int64_t y, std::int64_t h) : right_(right), y_(y), h_(h) {}

  backend::Rect Take(std::int64_t w) {
    const backend::Rect r{right_ - w, y_, w, h_};
    // Moves the edge past the control and one gap, so the next Take ends kFindGap to the left of
    // this one; e.g. right 373, Take(127) gives x 246 and leaves the edge at 240.
    right_ -= w + kFindGap;
    return r;
  }
  // The rectangle from left up to the edge the last control left, never of negative width.
  backend::Rect Rest(std::int64_t left) const {
    return {left, y_, std::max<std::int64_t>(right_ - left, 0), h_};
  }

 private:
  std::int64_t right_, y_, h_;
};

}  // namespace

// With padding 6 the insets are max(6, 3 + 6) = 9, so the built-in face at scale 2 gives 118 + 9 =
// 127 for any caption no wider than "No matches".
int FindStatusWidth(const text::Face* font, int padding, const std::string& caption) {
  return std::max(text::Width(font, kFindWidestStatus), text::Width(font, caption)) +
         std::max(kFindStatusPad, padding / 2 + padding);
}

FindStripRects LayoutFindStrip(const backend::Rect& b, const text::Face* font, int padding,
                               bool closable, bool replacing, const FindStripCaptions& captions) {
  const auto button = [&](const std::string& caption) {
    return std::int64_t{text::Width(font, caption)} + 2 * padding;
  };
  // E.g. 400 wide, closable, at X 0: 400 - 5 - 22 = 373, where the status ends in the layout test.
  const std::int64_t right = b.X + b.W - kFindMargin - (closable ? kFindCrossRoom : 0);

  // Widths in packing order (status, Next, Prev, W, Aa); a dropped control's is 0.
  enum { kStatus, kNext, kPrev, kWord, kCase, kPacked };
  std::int64_t width[kPacked] = {FindStatusWidth(font, padding, captions.Status),
                                 button(captions.Next), button(captions.Prev),
                                 button(captions.Word), button(captions.Case)};
  bool prompt = true;
  // Recomputed after every drop: the room the field would get with the current widths, counting a
  // gap only for controls still kept.
  const auto fieldRoom = [&] {
    std::int64_t edge = right;
    for (const std::int64_t w : width) {
      if (w > 0) edge -= w + kFindGap;
    }
    // The field starts after the prompt at kFindFieldLeft, or at the margin once the prompt is
    // dropped.
    return edge - (b.X + (prompt ? kFindFieldLeft : kFindMargin));
  };
  for (const FindDrop d : kFindDropOrder) {
    // Stops as soon as the field fits, so a wide strip drops nothing; after all six drops the loop
    // ends and the field takes whatever is left.
    if (fieldRoom() >= kFindFieldMin) break;
    switch (d) {
      case FindDrop::Prev: width[kPrev] = 0; break;
      case FindDrop::Next: width[kNext] = 0; break;
      case FindDrop::Word: width[kWord] = 0; break;
      case FindDrop::Case: width[kCase] = 0; break;
      case FindDrop::Prompt: prompt = false; break;
      case FindDrop::Status: width[kStatus] = 0; break;
    }
  }

  FindStripRects r;
  RightPacker first(right, b.Y + kFindMargin, b.H - 2 * kFindMargin);
  backend::Rect* packed[kPacked] = {&r.Status, &r.Next, &r.Prev, &r.Word, &r.Case};
  for (int i = 0; i < kPacked; i++) {
    if (width[i] > 0) *packed[i] = first.Take(width[i]);
  }
  if (prompt) r.Prompt = {b.X + kFindMargin, b.Y + kFindMargin, kFindPromptW, b.H - 2 * kFindMargin};
  // Rest clamps at zero, so a strip narrower than its margins gets a zero-width field instead of a
  // negative one.
  r.Field = first.Rest(b.X + (prompt ? kFindFieldLeft : kFindMargin));

  if (replacing) {
    // The second row shares the first row's right edge, so All ends where the status does; it
    // never drops controls, and on a narrow strip its buttons can start left of the bounds.
    RightPacker second(right, b.Y + kFindSecondRowY, kFindSecondRowH);
    r.ReplaceAll = second.Take(button(captions.ReplaceAll));
    r.ReplaceOne = second.Take(button(captions.ReplaceOne));
    r.Regex = second.Take(button(captions.Regex));
    r.Replacement = second.Rest(b.X + kFindFieldLeft);
  }
  return r;
}

backend::Rect FindCrossRect(const backend::Rect& b, bool closable) {
  if (!closable) return {};
  // (H - 16) / 2 truncates toward zero, so a 9-high strip puts the cross at y -3.
  return {b.X + b.W - (kFindMargin + kFindCrossSide), b.Y + (b.H - kFindCrossSide) / 2,
          kFindCrossSide, kFindCrossSide};
}

}  // namespace lumelui::widgets::detail
