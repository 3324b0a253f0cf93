#include "framework/adapters/glrender/composer.h"

#include <algorithm>

#include "framework/adapters/glrender/errors.h"
#include "framework/adapters/glrender/gl.h"
#include "framework/adapters/glrender/program.h"
#include "framework/backend/geometry.h"

namespace lumelui::glrender {

backend::Rect ReducedBox(const backend::Rect& box, int64_t w, int64_t h) {
  const int64_t lw = std::max<int64_t>(w / 2, 1), lh = std::max<int64_t>(h / 2, 1);
  if (backend::IsEmpty(box) || w <= 0 || h <= 0) return {};
  // Texel x of the smaller level samples the larger one at (x + 0.5) * w / lw, between the two
  // texels nearest to it: as the sides at least halve, those that read box lie within box scaled
  // down; one more on each side allows for how the sampler rounds where it samples.
  auto span = [](int64_t a0, int64_t a1, int64_t n, int64_t ln, int64_t* lo, int64_t* hi) {
    *lo = std::clamp<int64_t>(a0 * ln / n - 1, 0, ln);
    *hi = std::clamp<int64_t>((a1 * ln + n - 1) / n + 1, 0, ln);
  };
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  span(std::max<int64_t>(box.X, 0), std::min(box.X + box.W, w), w, lw, &x0, &x1);
  span(std::max<int64_t>(box.Y, 0), std::min(box.Y + box.H, h), h, lh, &y0, &y1);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

Error Composer::Init(const lumel::SourceProvider& sources) {
  auto prog = BuildProgram(sources.LayerVertexSource(), sources.LayerFragmentSource());
  if (!prog) return prog.error();
  program_ = *prog;
  uScreen_ = gl.GetUniformLocation(program_, "uScreen");
  uLayer_ = gl.GetUniformLocation(program_, "uLayer");
  uOpaque_ = gl.GetUniformLocation(program_, "uOpaque");
  gl.GenVertexArrays(1, &vao_);
  gl.GenBuffers(1, &vbo_);
  gl.BindVertexArray(vao_);
  gl.BindBuffer(GL_ARRAY_BUFFER, vbo_);
  gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
  gl.EnableVertexAttribArray(0);
  gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
  gl.EnableVertexAttribArray(1);
  gl.BindVertexArray(0);
  gl.BindBuffer(GL_ARRAY_BUFFER, 0);
  gl.GenFramebuffers(1, &fbo_);
  ready_ = true;
  return {};
}

Error Composer::Compose(GLuint target, GLuint wallpaper, const backend::Rect& screen,
                        const std::vector<backend::Layer>& layers) {
  return ComposeWithin(target, wallpaper, screen, layers, backend::Rect{0, 0, screen.W, screen.H});
}

Error Composer::ComposeWithin(GLuint target, GLuint wallpaper, const backend::Rect& screen,
                              const std::vector<backend::Layer>& layers, const backend::Rect& box) {
  if (!ready_ || screen.W <= 0 || screen.H <= 0) return ErrNotInitialised;
  const backend::Rect whole{0, 0, screen.W, screen.H};
  const backend::Rect part = backend::Overlap(box, whole);
  if (backend::IsEmpty(part)) return {};
  begin(target, 0, screen.W, screen.H);
  const bool scissored = part != whole;
  if (scissored) {
    // Framebuffer row y is screen row y (nothing is flipped here).
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(static_cast<GLint>(part.X), static_cast<GLint>(part.Y), static_cast<GLsizei>(part.W),
               static_cast<GLsizei>(part.H));
  }
  // The wallpaper is uploaded as the backend gives it, its row 0 at the top of the screen.
  draw(wallpaper, whole, true, true);
  for (const auto& l : layers) {
    if (backend::IsEmpty(backend::Overlap(l.Rect, part))) continue;
    draw(l.Texture, l.Rect, l.Inverted, l.Opaque);
  }
  if (scissored) gl.Disable(GL_SCISSOR_TEST);
  end();
  Reduce(target, screen, part);
  return {};
}

// The driver's GenerateMipmap would redo every level of the whole screen for a change of a strip
// of it, and its first call in a process cost 120 to 160 ms on Mesa's software GL (it builds its
// own blit shaders): each level is drawn here from the one above with the layer program instead,
// as that driver's GenerateMipmap does it (a linear sample at each texel's centre), over only the
// part that changed. The level read from is the only one the texture offers meanwhile, so the
// level drawn into is never read.
void Composer::Reduce(GLuint target, const backend::Rect& size, const backend::Rect& box) {
  if (!ready_ || size.W <= 0 || size.H <= 0) return;
  int64_t w = size.W, h = size.H;
  backend::Rect dirty = backend::Overlap(box, backend::Rect{0, 0, w, h});
  for (int level = 1; (w > 1 || h > 1) && !backend::IsEmpty(dirty); level++) {
    dirty = ReducedBox(dirty, w, h);
    const int64_t lw = std::max<int64_t>(w / 2, 1), lh = std::max<int64_t>(h / 2, 1);
    begin(target, level, lw, lh);
    gl.BindTexture(GL_TEXTURE_2D, target);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, level - 1);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, level - 1);
    const auto fx = static_cast<float>(lw), fy = static_cast<float>(lh);
    quad(target, dirty, static_cast<float>(dirty.X) / fx, static_cast<float>(dirty.Y) / fy,
         static_cast<float>(dirty.X + dirty.W) / fx, static_cast<float>(dirty.Y + dirty.H) / fy, false);
    end();
    w = lw;
    h = lh;
  }
  gl.BindTexture(GL_TEXTURE_2D, target);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1000);
}

void Composer::begin(GLuint target, int level, int64_t w, int64_t h) {
  gl.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
  gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, level);
  gl.Viewport(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
  gl.Disable(GL_BLEND);
  gl.UseProgram(program_);
  gl.Uniform2f(uScreen_, static_cast<float>(w), static_cast<float>(h));
  gl.Uniform1i(uLayer_, 0);
  gl.ActiveTexture(GL_TEXTURE0);
  gl.BindVertexArray(vao_);
}

void Composer::quad(GLuint texture, const backend::Rect& r, float u0, float v0, float u1, float v1, bool opaque) {
  if (texture == 0 || r.W <= 0 || r.H <= 0) return;
  gl.BindTexture(GL_TEXTURE_2D, texture);
  gl.Uniform1f(uOpaque_, opaque ? 1.0f : 0.0f);
  const float x0 = static_cast<float>(r.X), y0 = static_cast<float>(r.Y);
  const float x1 = static_cast<float>(r.X + r.W), y1 = static_cast<float>(r.Y + r.H);
  vertices_ = {x0, y0, u0, v0, x1, y0, u1, v0, x0, y1, u0, v1, x0, y1, u0, v1, x1, y0, u1, v0, x1, y1, u1, v1};
  gl.BindBuffer(GL_ARRAY_BUFFER, vbo_);
  gl.BufferData(GL_ARRAY_BUFFER, sizeof(float) * vertices_.size(), vertices_.data(),
                GL_STREAM_DRAW);
  gl.DrawArrays(GL_TRIANGLES, 0, 6);
}

void Composer::draw(GLuint texture, const backend::Rect& r, bool inverted, bool opaque) {
  // An inverted texture has its row 0 at the rectangle's top.
  const float t = inverted ? 0.0f : 1.0f, b = inverted ? 1.0f : 0.0f;
  quad(texture, r, 0, t, 1, b, opaque);
}

void Composer::end() {
  gl.BindVertexArray(0);
  gl.BindBuffer(GL_ARRAY_BUFFER, 0);
  gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
  gl.Enable(GL_BLEND);
}

void Composer::Release() {
  if (program_ == 0 && vao_ == 0 && vbo_ == 0 && fbo_ == 0) return;
  if (fbo_) gl.DeleteFramebuffers(1, &fbo_);
  fbo_ = 0;
  DeleteProgramObjects(program_, vao_, vbo_);
  ready_ = false;
}

}  // namespace lumelui::glrender
