#include "framework/adapters/glrender/composer.h"

#include "framework/adapters/glrender/errors.h"
#include "framework/adapters/glrender/gl.h"
#include "framework/adapters/glrender/program.h"

namespace lumelui::glrender {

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
  if (!ready_ || screen.W <= 0 || screen.H <= 0) return ErrNotInitialised;
  begin(target, screen);
  draw(wallpaper, backend::Rect{0, 0, screen.W, screen.H}, false, true);
  for (const auto& l : layers) draw(l.Texture, l.Rect, l.Inverted, l.Opaque);
  end();
  return {};
}

void Composer::begin(GLuint target, const backend::Rect& screen) {
  gl.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
  gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  gl.Viewport(0, 0, static_cast<GLsizei>(screen.W), static_cast<GLsizei>(screen.H));
  gl.Disable(GL_BLEND);
  gl.UseProgram(program_);
  gl.Uniform2f(uScreen_, static_cast<float>(screen.W), static_cast<float>(screen.H));
  gl.Uniform1i(uLayer_, 0);
  gl.ActiveTexture(GL_TEXTURE0);
  gl.BindVertexArray(vao_);
}

void Composer::draw(GLuint texture, const backend::Rect& r, bool inverted, bool opaque) {
  if (texture == 0 || r.W <= 0 || r.H <= 0) return;
  gl.BindTexture(GL_TEXTURE_2D, texture);
  gl.Uniform1f(uOpaque_, opaque ? 1.0f : 0.0f);
  const float x0 = static_cast<float>(r.X), y0 = static_cast<float>(r.Y);
  const float x1 = static_cast<float>(r.X + r.W), y1 = static_cast<float>(r.Y + r.H);
  // An inverted texture has its row 0 at the window's top.
  const float t = inverted ? 0.0f : 1.0f, b = inverted ? 1.0f : 0.0f;
  vertices_ = {x0, y0, 0, t, x1, y0, 1, t, x0, y1, 0, b, x0, y1, 0, b, x1, y0, 1, t, x1, y1, 1, b};
  gl.BindBuffer(GL_ARRAY_BUFFER, vbo_);
  gl.BufferData(GL_ARRAY_BUFFER, sizeof(float) * vertices_.size(), vertices_.data(),
                GL_STREAM_DRAW);
  gl.DrawArrays(GL_TRIANGLES, 0, 6);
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
