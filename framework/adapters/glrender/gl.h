// The OpenGL 3.3 core entry points the renderer uses, loaded at run time through libGL's own
// proc-address lookup into one table. The lookup works under GLX and EGL alike; it hands out
// pointers even with no context current, so whether a context is current is decided by
// glGetString(GL_VERSION) instead.
#pragma once

#include <GL/glcorearb.h>

#include "framework/base/error.h"

namespace lumelui::glrender {

// Each entry pairs a pointer type from glcorearb.h with the entry point's name minus its "gl"
// prefix. The list is expanded twice: in Functions to declare one field per entry, and in BindGL,
// which stringizes the name, prepends "gl" and looks it up. Adding an entry takes one line here,
// and the name must be the exact symbol after "gl" or its lookup fails. Every entry is loaded
// before the result is judged, so one missing symbol makes the whole bind return ErrNoContext and
// leaves gl untouched. The last entry has no trailing backslash, so appending an entry needs one
// added.
#define LUMELUI_GL_FUNCTIONS(X)                                     \
  X(PFNGLGETSTRINGPROC, GetString)                                  \
  X(PFNGLGETINTEGERVPROC, GetIntegerv)                              \
  X(PFNGLGETERRORPROC, GetError)                                    \
  X(PFNGLISENABLEDPROC, IsEnabled)                                  \
  X(PFNGLENABLEPROC, Enable)                                        \
  X(PFNGLDISABLEPROC, Disable)                                      \
  X(PFNGLVIEWPORTPROC, Viewport)                                    \
  X(PFNGLSCISSORPROC, Scissor)                                      \
  X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)                  \
  X(PFNGLCLEARCOLORPROC, ClearColor)                                \
  X(PFNGLCLEARPROC, Clear)                                          \
  X(PFNGLFINISHPROC, Finish)                                        \
  X(PFNGLFLUSHPROC, Flush)                                          \
  X(PFNGLREADPIXELSPROC, ReadPixels)                                \
  X(PFNGLPIXELSTOREIPROC, PixelStorei)                              \
  X(PFNGLGENTEXTURESPROC, GenTextures)                              \
  X(PFNGLDELETETEXTURESPROC, DeleteTextures)                        \
  X(PFNGLBINDTEXTUREPROC, BindTexture)                              \
  X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                          \
  X(PFNGLTEXPARAMETERIPROC, TexParameteri)                          \
  X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                \
  X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                          \
  X(PFNGLGETTEXIMAGEPROC, GetTexImage)                              \
  X(PFNGLGETTEXLEVELPARAMETERIVPROC, GetTexLevelParameteriv)        \
  X(PFNGLGENERATEMIPMAPPROC, GenerateMipmap)                        \
  X(PFNGLCREATESHADERPROC, CreateShader)                            \
  X(PFNGLSHADERSOURCEPROC, ShaderSource)                            \
  X(PFNGLCOMPILESHADERPROC, CompileShader)                          \
  X(PFNGLGETSHADERIVPROC, GetShaderiv)                              \
  X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                    \
  X(PFNGLDELETESHADERPROC, DeleteShader)                            \
  X(PFNGLCREATEPROGRAMPROC, CreateProgram)                          \
  X(PFNGLATTACHSHADERPROC, AttachShader)                            \
  X(PFNGLLINKPROGRAMPROC, LinkProgram)                              \
  X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                            \
  X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                  \
  X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                          \
  X(PFNGLUSEPROGRAMPROC, UseProgram)                                \
  X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                \
  X(PFNGLUNIFORM1IPROC, Uniform1i)                                  \
  X(PFNGLUNIFORM1FPROC, Uniform1f)                                  \
  X(PFNGLUNIFORM2FPROC, Uniform2f)                                  \
  X(PFNGLUNIFORM4FPROC, Uniform4f)                                  \
  X(PFNGLGETUNIFORMFVPROC, GetUniformfv)                            \
  X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                      \
  X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                      \
  X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                \
  X(PFNGLGENBUFFERSPROC, GenBuffers)                                \
  X(PFNGLBINDBUFFERPROC, BindBuffer)                                \
  X(PFNGLBUFFERDATAPROC, BufferData)                                \
  X(PFNGLBUFFERSUBDATAPROC, BufferSubData)                          \
  X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                          \
  X(PFNGLMAPBUFFERRANGEPROC, MapBufferRange)                        \
  X(PFNGLUNMAPBUFFERPROC, UnmapBuffer)                              \
  X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)              \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)      \
  X(PFNGLDRAWARRAYSPROC, DrawArrays)                                \
  X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                      \
  X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                      \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)            \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)        \
  X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                \
  X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)                      \
  X(PFNGLGENQUERIESPROC, GenQueries)                                \
  X(PFNGLDELETEQUERIESPROC, DeleteQueries)                          \
  X(PFNGLBEGINQUERYPROC, BeginQuery)                                \
  X(PFNGLENDQUERYPROC, EndQuery)                                    \
  X(PFNGLGETQUERYOBJECTIVPROC, GetQueryObjectiv)                    \
  X(PFNGLGETQUERYOBJECTUI64VPROC, GetQueryObjectui64v)

// One pointer per entry point, named without the "gl" prefix: gl.DrawArrays(...).
struct Functions {
// Every field starts null. BindGL fills a local Functions and copies it into gl only after every
// lookup has succeeded, so gl is either all null or all filled. Calling through a field before
// BindGL has succeeded therefore calls a null pointer. A successful bind lasts for the process:
// later calls reuse the table and only recheck that a context is current on the calling thread.
#define LUMELUI_GL_DECLARE(type, name) type name = nullptr;
  // Expands to one pointer member per list entry, in list order. For example,
  // X(PFNGLDRAWARRAYSPROC, DrawArrays) becomes "PFNGLDRAWARRAYSPROC DrawArrays = nullptr;".
  // Because both the struct and the loader in BindGL come from the same list, their fields and
  // lookups stay in step.
  LUMELUI_GL_FUNCTIONS(LUMELUI_GL_DECLARE)
#undef LUMELUI_GL_DECLARE
};

// The process-wide table. Valid to call through only after BindGL succeeded.
extern Functions gl;

// Fills the table (once per process; a failed attempt is retried on the next call) and checks
// that a GL context is current on this thread. Fails with ErrNoContext.
Error BindGL();

}  // namespace lumelui::glrender
