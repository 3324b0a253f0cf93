#include "framework/adapters/glrender/kept_frame.h"

#include <algorithm>

#include "framework/adapters/glrender/gl.h"
#include "framework/lumel/shading.h"

namespace lumelui::glrender {

namespace {

// Beyond this share of the surface a partial redraw saves too little to be worth its bookkeeping.
constexpr int64_t kMostDamagePercent = 50;

// The records agree in everything the frame is drawn with but the time.
bool sameButTime(const lumel::Frame& a, const lumel::Frame& b) {
  return a.Params == b.Params && a.Surface == b.Surface && a.Screen == b.Screen && a.Origin == b.Origin &&
         a.Live == b.Live && a.Translucent == b.Translucent && a.Luminance == b.Luminance &&
         a.Focused == b.Focused;
}

backend::Rect unite(const backend::Rect& a, const backend::Rect& b) {
  if (a.W <= 0 || a.H <= 0) return b;
  if (b.W <= 0 || b.H <= 0) return a;
  const int64_t x0 = std::min(a.X, b.X), y0 = std::min(a.Y, b.Y);
  const int64_t x1 = std::max(a.X + a.W, b.X + b.W), y1 = std::max(a.Y + a.H, b.Y + b.H);
  return {x0, y0, x1 - x0, y1 - y0};
}

// A clip changes what every later operation may touch, and a foreign texture's contents can
// change under the same name: neither can be judged by its record.
bool opaqueToDiff(const paint::Op& op) {
  return op.Kind == paint::OpClipPush || op.Kind == paint::OpClipPop || op.Kind == paint::OpTexture;
}

}  // namespace

bool SameOp(const paint::Op& a, const paint::Op& b) {
  return a.Kind == b.Kind && a.Rect == b.Rect && a.Colour == b.Colour && a.Text == b.Text && a.Image == b.Image &&
         a.Radius == b.Radius && a.Points == b.Points && a.Texture == b.Texture && a.Mask == b.Mask &&
         a.Fit == b.Fit && a.Face.get() == b.Face.get() && a.Params == b.Params && a.Pitch == b.Pitch;
}

bool KeptFrame::Bind(int64_t w, int64_t h) {
  if (w <= 0 || h <= 0) return false;
  if (fbo_ == 0 || w != w_ || h != h_) {
    Release();
    gl.GenTextures(1, &colour_);
    gl.BindTexture(GL_TEXTURE_2D, colour_);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RGBA,
                  GL_UNSIGNED_BYTE, nullptr);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.GenFramebuffers(1, &fbo_);
    gl.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
    const bool complete = gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
      Release();
      return false;
    }
    w_ = w;
    h_ = h;
  }
  gl.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
  return true;
}

Redraw KeptFrame::Plan(std::span<const paint::Op> ops, const lumel::Frame& frame, const OpBounds& bounds) const {
  Redraw full;
  if (!valid_ || fbo_ == 0 || frame.Surface.W != w_ || frame.Surface.H != h_) return full;
  if (!sameButTime(frame, frame_)) return full;
  const float age = frame.TimeSeconds - frame_.TimeSeconds;
  if (!(age >= 0 && age < kDriftHoldSeconds)) return full;

  // The one run where the lists differ: what lies before it and after it is the same.
  const size_t n = ops.size(), m = ops_.size();
  size_t head = 0;
  while (head < n && head < m && SameOp(ops[head], ops_[head])) head++;
  size_t tail = 0;
  while (tail < n - head && tail < m - head && SameOp(ops[n - 1 - tail], ops_[m - 1 - tail])) tail++;

  // Every operation of the run, in the old list and in the new, marks what it touches.
  backend::Rect damage{};
  auto mark = [&](const paint::Op& op) {
    if (opaqueToDiff(op)) return false;
    std::optional<backend::Rect> b = bounds(op);
    if (!b) return false;
    damage = unite(damage, *b);
    return true;
  };
  for (size_t i = head; i < m - tail; i++) {
    if (!mark(ops_[i])) return full;
  }
  for (size_t i = head; i < n - tail; i++) {
    if (!mark(ops[i])) return full;
  }
  if (!backend::IsEmpty(changed_)) {
    // Of each plate, the pixels that can read the changed part.
    for (const paint::Op& op : ops) {
      if (op.Kind != paint::OpLumel) continue;
      const backend::Rect plate{op.Rect.X + frame.Origin.X, op.Rect.Y + frame.Origin.Y, op.Rect.W, op.Rect.H};
      const backend::Rect readers = lumel::shading::ReadersOf(op.Params, plate, changed_, frame.Screen);
      if (backend::IsEmpty(readers)) continue;
      damage = unite(damage, {readers.X - frame.Origin.X, readers.Y - frame.Origin.Y, readers.W, readers.H});
    }
  }
  damage = paint::Intersect(damage, {0, 0, w_, h_});
  if (damage.W > 0 && damage.H > 0 && damage.W * damage.H * 100 > w_ * h_ * kMostDamagePercent) return full;
  return {.Full = false, .Damage = damage, .TimeSeconds = frame_.TimeSeconds};
}

void KeptFrame::Keep(std::span<const paint::Op> ops, const lumel::Frame& frame) {
  // Assigned slot by slot, so that a steady frame reuses the strings' storage.
  ops_.resize(ops.size());
  std::copy(ops.begin(), ops.end(), ops_.begin());
  frame_ = frame;
  valid_ = true;
  changed_ = {};
}

void KeptFrame::BackdropChanged(const backend::Rect& part) { changed_ = unite(changed_, part); }

void KeptFrame::Present(int64_t w, int64_t h, GLuint target) const {
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
  const auto gw = static_cast<GLint>(w), gh = static_cast<GLint>(h);
  gl.BlitFramebuffer(0, 0, gw, gh, 0, 0, gw, gh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  gl.BindFramebuffer(GL_FRAMEBUFFER, target);
}

void KeptFrame::Release() {
  if (fbo_ != 0) gl.DeleteFramebuffers(1, &fbo_);
  if (colour_ != 0) gl.DeleteTextures(1, &colour_);
  fbo_ = colour_ = 0;
  w_ = h_ = 0;
  valid_ = false;
}

}  // namespace lumelui::glrender
