// The GPU program that draws a frosted plate over one rectangle of the surface.
#pragma once

#include <GL/glcorearb.h>

#include "framework/adapters/glrender/program.h"
#include "framework/backend/backend.h"
#include "framework/lumel/frame.h"
#include "framework/lumel/renderer.h"

namespace lumelui::glrender {

class LumelProgram {
 public:
  // Builds the program, its unit quad and looks up its twenty uniforms.
  static Result<LumelProgram> New(const lumel::SourceProvider& sources);

  // Draws the plate over rect (surface pixels) sampling the backdrop texture; leaves no vertex
  // array bound.
  void Draw(const backend::Rect& rect, GLuint backdrop, const lumel::Frame& frame) const;
  void Release();

  const Uniforms& UniformLocations() const { return uniforms_; }
  GLuint Program() const { return program_; }

 private:
  void setRect(const backend::Rect& rect, float sw, float sh) const;
  void setScreen(const lumel::Frame& frame) const;
  void setMaterial(const lumel::Params& p) const;
  void setField(const backend::Rect& rect, const lumel::Frame& frame) const;
  GLint at(std::string_view name) const { return UniformAt(uniforms_, name); }

  GLuint program_ = 0;
  GLuint vao_ = 0;
  GLuint vbo_ = 0;
  Uniforms uniforms_;
};

}  // namespace lumelui::glrender
