/*
 * Builds a shader program from the given sources along with a unit quad, then draws one plate per
 * Draw call: it binds the backdrop texture to unit 0, fills the uniforms for the rectangle, the
 * screen, the material and the field, and draws the quad's six vertices. New must succeed before
 * Draw is called, and Release frees the program, vertex array and buffer together.
 */
#include "framework/adapters/glrender/lumel_program.h"

#include "framework/adapters/glrender/gl.h"
#include "framework/adapters/glrender/program.h"

namespace lumelui::glrender {

Result<LumelProgram> LumelProgram::New(const lumel::SourceProvider& sources) {
  auto prog = BuildProgram(sources.VertexSource(), sources.FragmentSource());
  // When the program fails to build, the error is returned before any vertex array or buffer is
  // made.
  if (!prog) return Fail(prog.error());
  LumelProgram p;
  p.program_ = *prog;
  // The unit quad: two triangles over (0, 0) .. (1, 1), filled once.
  static const float quad[12] = {0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1};
  gl.GenVertexArrays(1, &p.vao_);
  gl.GenBuffers(1, &p.vbo_);
  gl.BindVertexArray(p.vao_);
  gl.BindBuffer(GL_ARRAY_BUFFER, p.vbo_);
  gl.BufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  // Attribute 0 takes two floats per vertex, so the stride is 8 bytes and reading starts at offset
  // 0.
  gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
  gl.EnableVertexAttribArray(0);
  // The attribute already records the buffer, so unbinding both afterwards leaves the quad intact
  // for Draw.
  gl.BindVertexArray(0);
  gl.BindBuffer(GL_ARRAY_BUFFER, 0);
  // Every name listed here is later looked up through at() by Draw and its setters.
  p.uniforms_ = CollectUniforms(
      p.program_, {"uBackdrop", "uRectNDC", "uRectOrigin", "uRectSize", "uSurfaceSize",
                   "uScreenSize", "uSurfaceOrigin", "uTime", "uLensMagnify", "uBlur",
                   "uEdgeRefract", "uReflection", "uAmbient", "uDesaturate", "uDim",
                   "uFieldPeriod", "uFieldOrigin", "uFieldScale", "uLive", "uTranslucent"});
  return p;
}

void LumelProgram::Draw(const backend::Rect& rect, GLuint backdrop,
                        const lumel::Frame& frame) const {
  const float sw = static_cast<float>(frame.Surface.W);
  const float sh = static_cast<float>(frame.Surface.H);
  gl.UseProgram(program_);
  gl.ActiveTexture(GL_TEXTURE0);
  gl.BindTexture(GL_TEXTURE_2D, backdrop);
  // The sampler takes unit 0 to match the ActiveTexture call above.
  gl.Uniform1i(at("uBackdrop"), 0);
  setRect(rect, sw, sh);
  setScreen(frame);
  setMaterial(frame.Params);
  setField(rect, frame);
  gl.BindVertexArray(vao_);
  gl.DrawArrays(GL_TRIANGLES, 0, 6);
  gl.BindVertexArray(0);
}

void LumelProgram::setRect(const backend::Rect& r, float sw, float sh) const {
  const float x = static_cast<float>(r.X), y = static_cast<float>(r.Y);
  const float w = static_cast<float>(r.W), h = static_cast<float>(r.H);
  // The values are left, bottom, right and top in NDC, with y flipped because the rectangle counts
  // from the top. For example, {0,0,160,96} on a 160x96 surface gives (-1,-1,1,1).
  gl.Uniform4f(at("uRectNDC"), x / sw * 2 - 1, 1 - (y + h) / sh * 2, (x + w) / sw * 2 - 1,
               1 - y / sh * 2);
  // The origin is measured from the window's bottom. For example, y=10 and h=20 with sh=96 give
  // 66.
  gl.Uniform2f(at("uRectOrigin"), x, sh - (y + h));
  gl.Uniform2f(at("uRectSize"), w, h);
  gl.Uniform2f(at("uSurfaceSize"), sw, sh);
}

void LumelProgram::setScreen(const lumel::Frame& f) const {
  gl.Uniform2f(at("uScreenSize"), static_cast<float>(f.Screen.W), static_cast<float>(f.Screen.H));
  gl.Uniform2f(at("uSurfaceOrigin"), static_cast<float>(f.Origin.X),
               static_cast<float>(f.Origin.Y));
}

void LumelProgram::setMaterial(const lumel::Params& p) const {
  gl.Uniform1f(at("uLensMagnify"), p.LensMagnify);
  gl.Uniform1f(at("uBlur"), p.Blur);
  gl.Uniform1f(at("uEdgeRefract"), p.EdgeRefract);
  gl.Uniform1f(at("uReflection"), p.Reflection);
  gl.Uniform1f(at("uAmbient"), p.Ambient);
  gl.Uniform1f(at("uDesaturate"), p.Desaturate);
  gl.Uniform1f(at("uDim"), p.Dim);
  gl.Uniform1f(at("uFieldPeriod"), p.FieldPeriodSeconds);
}

void LumelProgram::setField(const backend::Rect& rect, const lumel::Frame& f) const {
  // The rectangle is in surface pixels, so it is offset by the surface's position to place it in
  // the screen-wide field.
  backend::Rect moved = rect;
  moved.X += f.Surface.X;
  moved.Y += f.Surface.Y;
  auto place = lumel::PlaceInField(moved, f.Screen);
  gl.Uniform2f(at("uFieldOrigin"), place.Origin.X, place.Origin.Y);
  gl.Uniform2f(at("uFieldScale"), place.Scale.X, place.Scale.Y);
  gl.Uniform1f(at("uTime"), f.TimeSeconds);
  gl.Uniform1f(at("uLive"), lumel::LiveFactor(f.Live));
  gl.Uniform1f(at("uTranslucent"), lumel::Flag(f.Translucent));
}

void LumelProgram::Release() {
  DeleteProgramObjects(program_, vao_, vbo_);
}

}  // namespace lumelui::glrender
