// The backdrop and wallpaper textures and the upload of a captured backdrop into them.
#pragma once

#include <GL/glcorearb.h>

#include <cstdint>
#include <vector>

#include "framework/backend/backend.h"
#include "framework/base/error.h"

namespace lumelui::glrender {

// A new texture, left bound: clamp to edge, the given minification, linear magnification; no
// storage yet.
GLuint NewTexture(GLint minFilter);
// Clamp to edge, trilinear minification, linear magnification; no storage yet.
GLuint NewBackdropTexture();
// Clamp to edge, linear filtering, no mipmaps; no storage yet (the wallpaper).
GLuint NewLayerTexture();

// The largest width and height a texture may have on the current context.
int64_t MaxTextureSide();
// ErrTooLarge (wrapped with the sizes) when r does not fit in a texture, else no error.
Error CheckTextureSize(const backend::Rect& r);

// Gives the texture new RGBA8 storage of r's size (contents undefined) unless *size already has
// that width and height; *size is updated.
void AllocateBackdrop(GLuint texture, backend::Rect* size, const backend::Rect& r);

// Uploads a whole backdrop: "bgra" as BGRA, anything else as RGBA, row 0 = top of the screen.
// With mipmaps, every level down to 1 x 1 is averaged from the picture and uploaded with it
// (levels, when given, holds them between calls so that a refresh reuses its memory). Storage is
// reallocated only when the size changed. A backdrop without pixels or with an empty
// rectangle fails with ErrBackdropEmpty, one whose buffer is too short for its rectangle with
// ErrBackdropShort, one larger than a texture can be with ErrTooLarge; each leaves the texture as
// it was.
Error UploadPixels(GLuint texture, backend::Rect* size, const backend::Backdrop& backdrop,
                   bool mipmaps, std::vector<uint8_t>* levels = nullptr);

// Replaces the part part.Rect of level 0 of a texture of the given size (part's rectangle in the
// texture's pixels, row 0 at the top, formats as UploadPixels). Fails with UploadPixels' errors,
// and with ErrBackdropOutside when the texture has no storage or part does not lie wholly within
// it; the texture is then left as it was.
Error UploadPart(GLuint texture, const backend::Rect& size, const backend::Backdrop& part);

}  // namespace lumelui::glrender
