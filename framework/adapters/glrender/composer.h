// The layer composer: rebuilds the backdrop texture on the GPU from the wallpaper and the windows
// below the surface, each a GL texture handed over by the backend.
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
  // Draws the wallpaper (texture 0 is skipped) over the whole screen, then every layer in order
  // over its own rectangle, into level 0 of target. Blending is off while composing and on again
  // afterwards; the default framebuffer is bound again at the end.
  Error Compose(GLuint target, GLuint wallpaper, const backend::Rect& screen,
                const std::vector<backend::Layer>& layers);
  void Release();
  bool Ready() const { return ready_; }

 private:
  void begin(GLuint target, const backend::Rect& screen);
  void draw(GLuint texture, const backend::Rect& r, bool inverted, bool opaque);
  void end();

  GLuint program_ = 0, vao_ = 0, vbo_ = 0, fbo_ = 0;
  GLint uScreen_ = -1, uLayer_ = -1, uOpaque_ = -1;
  std::array<float, 24> vertices_{};
  bool ready_ = false;
};

}  // namespace lumelui::glrender
