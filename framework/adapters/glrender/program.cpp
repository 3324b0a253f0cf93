/*
 * Compiles GLSL stages, links them into programs and turns driver failures into errors that carry
 * the driver's info log. BuildProgram is the usual entry: it compiles the vertex and then the
 * fragment stage through CompileStage, links them, and deletes both shader objects whatever the
 * link's outcome. The log helpers read GL_INFO_LOG_LENGTH first and go through tidyLog, so an
 * empty or missing log always reads "no driver log". CollectUniforms and UniformAt form a
 * name-to-location map, in which -1 marks a name the program does not have.
 */
#include "framework/adapters/glrender/program.h"

#include <vector>

#include "framework/adapters/glrender/errors.h"
#include "framework/adapters/glrender/gl.h"

namespace lumelui::glrender {

namespace {

// A driver log with its trailing NULs and newlines removed; "no driver log" when it is empty.
std::string tidyLog(std::vector<char>& buf, GLsizei written) {
  // A negative written count is treated as zero. Stripping trailing NULs and line breaks keeps the
  // log tidy when it is appended after ": " in the error message.
  std::string log(buf.data(), static_cast<size_t>(std::max<GLsizei>(written, 0)));
  while (!log.empty() && (log.back() == '\0' || log.back() == '\n' || log.back() == '\r')) {
    log.pop_back();
  }
  if (log.empty()) return "no driver log";
  return log;
}

std::string shaderLog(GLuint shader) {
  GLint len = 0;
  gl.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &len);
  if (len <= 0) return "no driver log";
  // The info log length already counts the driver's terminating NUL; the extra byte keeps the
  // buffer NUL-terminated even if the driver writes the full length.
  std::vector<char> buf(static_cast<size_t>(len) + 1, '\0');
  GLsizei written = 0;
  gl.GetShaderInfoLog(shader, len, &written, buf.data());
  return tidyLog(buf, written);
}

std::string programLog(GLuint program) {
  GLint len = 0;
  gl.GetProgramiv(program, GL_INFO_LOG_LENGTH, &len);
  if (len <= 0) return "no driver log";
  std::vector<char> buf(static_cast<size_t>(len) + 1, '\0');
  GLsizei written = 0;
  gl.GetProgramInfoLog(program, len, &written, buf.data());
  return tidyLog(buf, written);
}

Result<GLuint> linkProgram(GLuint vs, GLuint fs) {
  GLuint p = gl.CreateProgram();
  gl.AttachShader(p, vs);
  gl.AttachShader(p, fs);
  gl.LinkProgram(p);
  GLint ok = GL_FALSE;
  gl.GetProgramiv(p, GL_LINK_STATUS, &ok);
  // A failed program is deleted here so that no GL object is left behind. The shaders stay
  // attached and belong to the caller, which is BuildProgram here.
  if (ok != GL_TRUE) {
    std::string log = programLog(p);
    gl.DeleteProgram(p);
    return Fail(Error::Wrapping(ErrProgramLink.Message() + ": " + log, ErrProgramLink));
  }
  return p;
}

}  // namespace

Result<GLuint> CompileStage(GLenum stage, std::string_view source) {
  GLuint s = gl.CreateShader(stage);
  // The driver gets the text with its length and a terminating NUL of its own copy.
  std::string text(source);
  const GLchar* ptr = text.c_str();
  GLint len = static_cast<GLint>(text.size());
  gl.ShaderSource(s, 1, &ptr, &len);
  gl.CompileShader(s);
  GLint ok = GL_FALSE;
  gl.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    std::string log = shaderLog(s);
    // The shader is deleted only after its log has been read, since the log lives on the shader
    // object.
    gl.DeleteShader(s);
    return Fail(Error::Wrapping(ErrShaderCompile.Message() + ": " + log, ErrShaderCompile));
  }
  return s;
}

Result<GLuint> BuildProgram(std::string_view vertex, std::string_view fragment) {
  auto vs = CompileStage(GL_VERTEX_SHADER, vertex);
  if (!vs) return Fail(vs.error());
  auto fs = CompileStage(GL_FRAGMENT_SHADER, fragment);
  if (!fs) {
    // When the fragment stage fails, the vertex shader that was already compiled is deleted so
    // that nothing leaks.
    gl.DeleteShader(*vs);
    return Fail(fs.error());
  }
  auto p = linkProgram(*vs, *fs);
  // A shader that is still attached to a linked program is only flagged for deletion by GL, so
  // deleting the stages here leaves the program usable.
  gl.DeleteShader(*vs);
  gl.DeleteShader(*fs);
  return p;
}

Uniforms CollectUniforms(GLuint program, std::initializer_list<std::string_view> names) {
  Uniforms out;
  for (auto n : names) {
    std::string name(n);
    // GL returns -1 for a name that the linker did not keep as an active uniform, and that -1 is
    // stored as is.
    out[name] = gl.GetUniformLocation(program, name.c_str());
  }
  return out;
}

GLint UniformAt(const Uniforms& u, std::string_view name) {
  // find can take a string_view without building a std::string because the map's std::less<>
  // comparator is transparent.
  auto it = u.find(name);
  return it == u.end() ? -1 : it->second;
}

void DeleteProgramObjects(GLuint& program, GLuint& vao, GLuint& vbo) {
  // Zero names are skipped, and all three references are zeroed afterwards, so a second call does
  // nothing.
  if (vbo) gl.DeleteBuffers(1, &vbo);
  if (vao) gl.DeleteVertexArrays(1, &vao);
  if (program) gl.DeleteProgram(program);
  program = vao = vbo = 0;
}

}  // namespace lumelui::glrender
