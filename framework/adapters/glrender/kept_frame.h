// The last frame, kept in an offscreen framebuffer, so that a frame which differs from it in a few
// operations of the display list (a caret's flip) redraws only the pixels those operations touch
// and copies the rest. An idle focused terminal under software GL spent 30 to 40 ms of CPU on each
// caret flip drawing the whole plate again, for a picture identical but for one cell.
#pragma once

#include <GL/glcorearb.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "framework/backend/backend.h"
#include "framework/lumel/frame.h"
#include "framework/paint/paint.h"

namespace lumelui::glrender {

// How long the plate's ambient drift may stand still while only small parts of the frame are
// redrawn: the field's time is held at the last full frame's for at most this long, so an idle
// focused window draws one full frame every 5 s (the default drift takes 45 s per cycle).
inline constexpr float kDriftHoldSeconds = 5.0f;

// The pixels an operation can touch, or none when that cannot be told from the operation alone.
using OpBounds = std::function<std::optional<backend::Rect>(const paint::Op&)>;

// Whether two operations draw the same pixels over the same picture.
bool SameOp(const paint::Op& a, const paint::Op& b);

// What must be drawn of a frame, given the kept one.
struct Redraw {
  bool Full = true;       // the whole surface, with the frame's own time
  backend::Rect Damage;   // when not Full: the part to draw (empty: nothing at all)
  float TimeSeconds = 0;  // when not Full: the kept frame's time, which the part is drawn with
};

class KeptFrame {
 public:
  // Makes the framebuffer the frame is drawn into (re-made when the size changes) and binds it;
  // false, with nothing bound, when none can be made: the caller then draws to the window.
  bool Bind(int64_t w, int64_t h);
  // What of this frame must be drawn: everything unless the kept frame was drawn with the same
  // record (but for a time less than kDriftHoldSeconds later), the same inputs (see Forget), and
  // its list differs from this one in one run of operations whose bounds are known and that holds
  // no clip or foreign texture; then those operations' bounds and what the plates read of a
  // changed part of the backdrop (see BackdropChanged).
  Redraw Plan(std::span<const paint::Op> ops, const lumel::Frame& frame, const OpBounds& bounds) const;
  // The framebuffer now holds ops drawn with frame (whose time is the one they were drawn with).
  void Keep(std::span<const paint::Op> ops, const lumel::Frame& frame);
  // Copies the kept frame to the framebuffer target (0: the window's) and binds that again.
  void Present(int64_t w, int64_t h, GLuint target) const;
  // Something the list does not show changed (the backdrop, the images, a direct draw): the next
  // frame is drawn whole.
  void Forget() { valid_ = false; }
  // A part of the backdrop changed (in screen pixels): the next frame redraws the pixels of its
  // plates that can read it (lumel::shading::ReadersOf) and keeps the rest. A window below
  // drawing, or a strip of the windows below uncovered at each step of a drag, would otherwise cost
  // a whole frame on top of the frame that moved the window.
  void BackdropChanged(const backend::Rect& part);
  void Release();

 private:
  GLuint fbo_ = 0;
  GLuint colour_ = 0;
  int64_t w_ = 0, h_ = 0;
  bool valid_ = false;
  backend::Rect changed_;  // of the backdrop since the kept frame was drawn, in screen pixels
  std::vector<paint::Op> ops_;
  lumel::Frame frame_;
};

}  // namespace lumelui::glrender
