/*
 * Records drawing operations into a List whose slots are reused from frame to frame. Reset rewinds
 * len_, and next() hands out the slot at len_, clearing it field by field so its strings and
 * vectors keep their capacity. Each recording method first drops input that would draw nothing,
 * then fills a slot. Shadow, TextShadow and ImageShadow expand into several plain operations,
 * shadow first so the main one lands on top. The detail helpers clamp radii, split a shadow's
 * alpha over its layers and take integer bounds of polygons. Balanced checks afterwards that clip
 * pushes and pops nest.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "framework/paint/paint.h"

namespace lumelui::paint {
namespace {

// A zero or negative width or height counts as empty.
bool empty(const backend::Rect& r) { return r.W <= 0 || r.H <= 0; }

// A float truncated toward zero; NaN gives 0 and values beyond +-2^61 stop there, so that a stray
// coordinate can make neither the conversion nor the width of the bounds (largest minus smallest
// plus one) overflow.
std::int64_t truncate(float v) {
  // Stopping at 2^61 keeps the bounds' width truncate(max) - truncate(min) + 1 at most 2^62 + 1,
  // well inside int64.
  constexpr float kLimit = 2305843009213693952.0f;  // 2^61
  if (std::isnan(v)) return 0;
  if (v >= kLimit) return std::int64_t{1} << 61;
  if (v <= -kLimit) return -(std::int64_t{1} << 61);
  return static_cast<std::int64_t>(v);
}

}  // namespace

// Pixels must hold exactly four bytes per pixel. The division test runs first and rejects a
// mismatch before the product w*h*4 is compared, since that product could wrap round for huge
// sizes.
bool Image::Empty() const {
  if (Width <= 0 || Height <= 0) return true;
  const auto w = static_cast<std::uint64_t>(Width);
  const auto h = static_cast<std::uint64_t>(Height);
  return Pixels.size() / 4 / w != h || Pixels.size() != w * h * 4;
}

List NewList() { return List(); }

// ops_ and each slot's storage are kept, so later appends overwrite slots from index 0 onward.
void List::Reset() {
  len_ = 0;
  offsets_.clear();
}

Op& List::next(std::string_view kind) {
  // ops_ grows by one default Op only when every slot is in use. Otherwise the slot at len_ is
  // reused after the clearing below.
  if (len_ == ops_.size()) ops_.emplace_back();
  Op& op = ops_[len_++];
  // Clear the reused slot field by field, so that its strings and vectors keep their storage.
  op.Kind.assign(kind);
  op.Rect = {};
  op.Colour = {};
  op.Text.clear();
  op.Image.clear();
  op.Radius = 0;
  op.Points.clear();
  op.Texture = 0;
  op.Mask = {};
  op.Fit.clear();
  op.Face.reset();
  op.Params = {};
  op.Pitch = 0;
  return op;
}

void List::Append(const Op& op) {
  // An operation of this very list may move when the next slot grows the storage: copy it first.
  const std::less<const Op*> before;
  // std::less gives a total order on pointers, so testing &op against the bounds of ops_ is
  // defined even when op lies elsewhere. The range covers all of ops_, not just len_, since any
  // slot may move on growth.
  if (!before(&op, ops_.data()) && before(&op, ops_.data() + ops_.size())) {
    // The copy lives outside the list, so the recursive call takes the direct path below.
    const Op copy = op;
    Append(copy);
    return;
  }
  Op& slot = next(op.Kind);
  slot.Rect = op.Rect;
  slot.Colour = op.Colour;
  slot.Text.assign(op.Text);
  slot.Image.assign(op.Image);
  slot.Radius = op.Radius;
  slot.Points.assign(op.Points.begin(), op.Points.end());
  slot.Texture = op.Texture;
  slot.Mask = op.Mask;
  slot.Fit.assign(op.Fit);
  slot.Face = op.Face;
  slot.Params = op.Params;
  slot.Pitch = op.Pitch;
}

void List::Rect(const backend::Rect& r, RGBA colour) {
  if (empty(r)) return;
  Op& op = next(OpRect);
  op.Rect = r;
  op.Colour = colour;
}

void List::RoundRect(const backend::Rect& r, RGBA colour, int radius) {
  if (empty(r)) return;
  Op& op = next(OpRect);
  op.Rect = r;
  op.Colour = colour;
  op.Radius = detail::clampRadius(radius, r);
}

void List::Text(const backend::Rect& r, RGBA colour, std::string_view text) {
  TextFace(r, nullptr, colour, text);
}

void List::TextFace(const backend::Rect& r, const text::FacePtr& face, RGBA colour,
                    std::string_view text) {
  if (text.empty()) return;
  Op& op = next(OpText);
  op.Rect = r;
  op.Colour = colour;
  op.Text.assign(text);
  op.Face = face;
}

void List::TextPitch(const backend::Rect& r, const text::FacePtr& face, RGBA colour,
                     std::string_view text, int pitch) {
  if (text.empty()) return;
  TextFace(r, face, colour, text);
  // Text is not empty, so TextFace appended exactly one op and len_ - 1 is that op. A negative
  // pitch is stored as 0.
  ops_[len_ - 1].Pitch = pitch > 0 ? pitch : 0;
}

void List::TextShadow(const backend::Rect& r, RGBA colour, RGBA shadow, std::string_view text) {
  if (text.empty()) return;
  // The shadow goes first, one pixel right and down, so the text draws over it.
  TextFace(Offset(r, 1, 1), nullptr, shadow, text);
  TextFace(r, nullptr, colour, text);
}

void List::TextShadowFace(const backend::Rect& r, const text::FacePtr& face, RGBA colour,
                          RGBA shadow, std::string_view text) {
  if (text.empty()) return;
  // With a face the shadow drops 3 pixels straight down instead.
  TextFace(Offset(r, 0, 3), face, shadow, text);
  TextFace(r, face, colour, text);
}

void List::Image(const backend::Rect& r, std::string_view id, RGBA colour) {
  if (empty(r) || id.empty()) return;
  Op& op = next(OpImage);
  op.Rect = r;
  op.Colour = colour;
  op.Image.assign(id);
}

void List::ImageShadow(const backend::Rect& r, std::string_view id, RGBA tint, RGBA shadow, int dx,
                       int dy) {
  if (empty(r) || id.empty()) return;
  Image(Offset(r, dx, dy), id, shadow);
  Image(r, id, tint);
}

void List::Shadow(const backend::Rect& r, RGBA colour, int radius, int dx, int dy, int layers) {
  // Zero or negative layers record nothing.
  if (empty(r) || layers <= 0) return;
  // Each ring gets alpha a with (1 - a)^layers = 1 - colour.A, so the stacked rings give back the
  // requested alpha. For example, 0.5 over 4 rings gives about 0.159 per ring.
  const float a = detail::layerAlpha(colour.A, layers);
  const RGBA ring{colour.R, colour.G, colour.B, a};
  // The outermost ring comes first, i pixels larger on every side and shifted by dx, dy. RoundRect
  // then clamps the radius to half the ring's shorter side.
  for (int i = layers; i >= 1; --i) {
    const backend::Rect ringRect{r.X + dx - i, r.Y + dy - i, r.W + 2 * std::int64_t{i},
                                 r.H + 2 * std::int64_t{i}};
    // radius + i in 64 bits, so that a huge radius saturates instead of wrapping round.
    const std::int64_t ringRadius =
        std::min<std::int64_t>(std::int64_t{radius} + i, std::numeric_limits<int>::max());
    RoundRect(ringRect, ring, static_cast<int>(ringRadius));
  }
}

void List::Lumel(const backend::Rect& r, const lumel::Params& params) {
  if (empty(r)) return;
  Op& op = next(OpLumel);
  op.Rect = r;
  // Params are clamped once at recording, so every reader of the op sees clamped values.
  op.Params = lumel::ClampParams(params);
}

void List::Polygon(std::span<const Point> points, RGBA colour) {
  // !(A > 0) also rejects a NaN alpha, and fewer than three points enclose no area.
  if (points.size() < 3 || !(colour.A > 0)) return;
  Op& op = next(OpPolygon);
  op.Colour = colour;
  op.Points.assign(points.begin(), points.end());
  op.Rect = detail::boundsOf(points);
}

void List::PushClip(const backend::Rect& r) {
  // A clip is recorded even for an empty rect, since nesting must stay paired.
  Op& op = next(OpClipPush);
  op.Rect = r;
}

void List::PopClip() { next(OpClipPop); }

void List::EdgeGlow(const backend::Rect& r, RGBA colour) {
  if (empty(r)) return;
  Op& op = next(OpEdgeGlow);
  op.Rect = r;
  op.Colour = colour;
}

bool List::Balanced() const {
  std::int64_t depth = 0;
  for (const Op& op : Ops()) {
    if (op.Kind == OpClipPush) {
      ++depth;
    } else if (op.Kind == OpClipPop) {
      // A pop with no open push makes the list unbalanced at once, even if a later push would even
      // the counts.
      if (--depth < 0) return false;
    }
  }
  return depth == 0;
}

namespace detail {

int clampRadius(int radius, const backend::Rect& r) {
  if (radius < 0) return 0;
  // Integer halving of the shorter side: a 7x9 rect allows at most 3.
  const std::int64_t half = std::min(r.W, r.H) / 2;
  if (radius > half) return static_cast<int>(half);
  return radius;
}

float layerAlpha(float a, int layers) {
  if (layers <= 0 || !(a > 0)) return 0;
  // Solves 1 - (1 - x)^layers = a for x. An a of 1 gives 1; NaN or non-positive alpha gives 0.
  return static_cast<float>(1.0 - std::pow(1.0 - static_cast<double>(a), 1.0 / layers));
}

backend::Rect boundsOf(std::span<const Point> points) {
  if (points.empty()) return {};
  float minX = points[0].X, maxX = points[0].X, minY = points[0].Y, maxY = points[0].Y;
  for (const Point& p : points) {
    minX = std::min(minX, p.X);
    maxX = std::max(maxX, p.X);
    minY = std::min(minY, p.Y);
    maxY = std::max(maxY, p.Y);
  }
  const std::int64_t left = truncate(minX), top = truncate(minY);
  // Each bound truncates on its own, so -2.5..7.5 gives X -2 and width 7 - -2 + 1 = 10. The +1
  // keeps a single point one pixel wide.
  return backend::Rect{left, top, truncate(maxX) - left + 1, truncate(maxY) - top + 1};
}

}  // namespace detail
}  // namespace lumelui::paint
