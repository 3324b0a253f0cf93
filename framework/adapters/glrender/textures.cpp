#include "framework/adapters/glrender/textures.h"

#include <fmt/format.h>

#include "framework/adapters/glrender/errors.h"
#include "framework/adapters/glrender/gl.h"

namespace lumelui::glrender {

GLuint NewTexture(GLint minFilter) {
  GLuint t = 0;
  gl.GenTextures(1, &t);
  gl.BindTexture(GL_TEXTURE_2D, t);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  return t;
}

GLuint NewBackdropTexture() { return NewTexture(GL_LINEAR_MIPMAP_LINEAR); }

GLuint NewLayerTexture() { return NewTexture(GL_LINEAR); }

int64_t MaxTextureSide() {
  GLint max = 0;
  gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
  return max;
}

Error CheckTextureSize(const backend::Rect& r) {
  const int64_t max = MaxTextureSide();
  if (r.W <= max && r.H <= max) return {};
  return Error::Wrapping(
      fmt::format("{} ({}x{}, at most {} on a side)", ErrTooLarge.Message(), r.W, r.H, max),
      ErrTooLarge);
}

void AllocateBackdrop(GLuint texture, backend::Rect* size, const backend::Rect& r) {
  if (size->W == r.W && size->H == r.H) return;
  gl.BindTexture(GL_TEXTURE_2D, texture);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(r.W), static_cast<GLsizei>(r.H), 0,
                GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  size->W = r.W;
  size->H = r.H;
}

Error UploadPixels(GLuint texture, backend::Rect* size, const backend::Backdrop& backdrop,
                   bool mipmaps) {
  const auto& r = backdrop.Rect;
  if (backdrop.Pixels.empty() || r.W <= 0 || r.H <= 0) return ErrBackdropEmpty;
  if (!backend::BackdropComplete(backdrop)) {
    return Error::Wrapping(fmt::format("{} ({} bytes for {}x{})", ErrBackdropShort.Message(),
                                       backdrop.Pixels.size(), r.W, r.H),
                           ErrBackdropShort);
  }
  if (auto err = CheckTextureSize(r)) return err;
  gl.BindTexture(GL_TEXTURE_2D, texture);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  GLenum format = backdrop.Format == backend::FormatBGRA ? GL_BGRA : GL_RGBA;
  const auto w = static_cast<GLsizei>(r.W), h = static_cast<GLsizei>(r.H);
  if (size->W != r.W || size->H != r.H) {
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, format, GL_UNSIGNED_BYTE,
                  backdrop.Pixels.data());
    size->W = r.W;
    size->H = r.H;
  } else {
    gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, GL_UNSIGNED_BYTE, backdrop.Pixels.data());
  }
  if (mipmaps) gl.GenerateMipmap(GL_TEXTURE_2D);
  return {};
}

}  // namespace lumelui::glrender
