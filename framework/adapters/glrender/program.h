// Building GPU programs from GLSL sources, with the driver's log in the error.
#pragma once

#include <GL/glcorearb.h>

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "framework/base/error.h"

namespace lumelui::glrender {

// Compiles one shader stage; on failure the shader is deleted and the error is
// ErrShaderCompile wrapped with the driver's log.
Result<GLuint> CompileStage(GLenum stage, std::string_view source);

// Compiles the vertex then the fragment stage and links them. The shader objects are deleted
// once the program is linked (or has failed to).
Result<GLuint> BuildProgram(std::string_view vertex, std::string_view fragment);

// Deletes a program with its vertex array and buffer, whichever exist, and zeroes the three names.
void DeleteProgramObjects(GLuint& program, GLuint& vao, GLuint& vbo);

// Each uniform name mapped to its location; -1 for a name the program does not use.
using Uniforms = std::map<std::string, GLint, std::less<>>;
Uniforms CollectUniforms(GLuint program, std::initializer_list<std::string_view> names);

// The location of a name in the map, -1 when it is not there.
GLint UniformAt(const Uniforms& u, std::string_view name);

}  // namespace lumelui::glrender
