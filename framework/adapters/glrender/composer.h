// The layer composer: rebuilds the backdrop texture on the GPU from the wallpaper and the windows
// below the surface, each a GL texture handed over by the backend, and the backdrop's mipmap
// levels from what it composed.
#pragma once

#include <GL/glcorearb.h>

#include <array>
#include <vector>

#include "framework/backend/backend.h"
#include "framework/base/error.h"
#include "framework/lumel/renderer.h"

namespace lumelui::glrender {

class Composer {
 public:
  // Builds the layer program, its vertex array and buffer and a framebuffer object.
  Error Init(const lumel::SourceProvider& sources);
  // Draws the wallpaper (texture 0 is skipped; its row 0 is the top of the screen) over the whole
  // screen, then every layer in order over its own rectangle, into level 0 of target, and fills
  // the levels below it (Reduce). Blending is off while composing and on again afterwards; the
  // default framebuffer is bound again at the end.
  Error Compose(GLuint target, GLuint wallpaper, const backend::Rect& screen,
                const std::vector<backend::Layer>& layers);
  // The same within box alone (screen pixels): what of target lies outside box, at every level
  // down to what box touches there, is left as it was.
  Error ComposeWithin(GLuint target, GLuint wallpaper, const backend::Rect& screen,
                      const std::vector<backend::Layer>& layers, const backend::Rect& box);
  // Fills every level of target below 0, each from the one above it by linear filtering (the
  // mean of each 2 x 2 block for even sides), where the part box (level-0 pixels) of level 0
  // shows. target's storage must hold every level of a size x size picture (AllocateBackdrop).
  void Reduce(GLuint target, const backend::Rect& size, const backend::Rect& box);
  void Release();
  bool Ready() const { return ready_; }

 private:
  void begin(GLuint target, int level, int64_t w, int64_t h);
  // Draws the part uv (texture coordinates) of texture over rect r.
  void quad(GLuint texture, const backend::Rect& r, float u0, float v0, float u1, float v1, bool opaque);
  void draw(GLuint texture, const backend::Rect& r, bool inverted, bool opaque);
  void end();

  GLuint program_ = 0, vao_ = 0, vbo_ = 0, fbo_ = 0;
  GLint uScreen_ = -1, uLayer_ = -1, uOpaque_ = -1;
  std::array<float, 24> vertices_{};
  bool ready_ = false;
};

// The texels of the next smaller level (w / 2 x h / 2, sides at least 1) whose linear samples of
// a w x h level may read a texel of box in it: box scaled down, and one more on each side.
backend::Rect ReducedBox(const backend::Rect& box, int64_t w, int64_t h);

}  // namespace lumelui::glrender
