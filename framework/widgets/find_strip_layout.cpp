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

FindStripRects LayoutFindStrip(const backend::Rect& b, const text::Face* font, int padding,
                               bool closable, bool replacing, const FindStripCaptions& captions) {
  const auto button = [&](const std::string& caption) {
    return std::int64_t{text::Width(font, caption)} + 2 * padding;
  };
  const std::int64_t right = b.X + b.W - kFindMargin - (closable ? kFindCrossRoom : 0);

  FindStripRects r;
  RightPacker first(right, b.Y + kFindMargin, b.H - 2 * kFindMargin);
  r.Status = first.Take(
      std::max(text::Width(font, kFindWidestStatus), text::Width(font, captions.Status)) +
      kFindStatusPad);
  r.Next = first.Take(button(captions.Next));
  r.Prev = first.Take(button(captions.Prev));
  r.Word = first.Take(button(captions.Word));
  r.Case = first.Take(button(captions.Case));
  r.Prompt = {b.X + kFindMargin, b.Y + kFindMargin, kFindPromptW, b.H - 2 * kFindMargin};
  r.Field = first.Rest(b.X + kFindFieldLeft);

  if (replacing) {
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
  return {b.X + b.W - (kFindMargin + kFindCrossSide), b.Y + (b.H - kFindCrossSide) / 2,
          kFindCrossSide, kFindCrossSide};
}

}  // namespace lumelui::widgets::detail
