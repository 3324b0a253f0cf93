/*
 * Makes an offscreen OpenGL 3.3 core context on Mesa's surfaceless EGL platform, with a pbuffer as
 * its default framebuffer, and moves pixels between GL and PNG files for tests. Create goes
 * through display, configuration, context and surface in that order, and stops with a reason in
 * *why at the first step that fails. The object holds the surface and context and destroys them
 * after unbinding them. ReadPixels turns GL's bottom-up rows into rows from the top, the order
 * WritePNG writes and ReadPNG returns.
 */
#include "framework/adapters/glrender/testing/headless_gl.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "framework/adapters/glrender/gl.h"

// EGL last: its platform header may pull in system headers with macros.
#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace lumelui::glrender::testing {

std::unique_ptr<HeadlessGL> HeadlessGL::Create(int width, int height, std::string* why) {
  // The function is an extension, so it is looked up at run time; without it the surfaceless
  // platform cannot be asked for.
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay == nullptr) {
    *why = "EGL has no eglGetPlatformDisplayEXT";
    return nullptr;
  }
  EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  // The version numbers are filled in but not checked.
  if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
    *why = "the surfaceless EGL platform cannot be initialised";
    return nullptr;
  }
  const EGLint configAttrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                EGL_OPENGL_BIT,   EGL_RED_SIZE,    8,
                                EGL_GREEN_SIZE,   8,               EGL_BLUE_SIZE,
                                8,                EGL_ALPHA_SIZE,  8,
                                EGL_NONE};
  EGLConfig config = nullptr;
  EGLint n = 0;
  // Only one configuration is asked for; n < 1 covers a call that succeeds but matches none.
  if (!eglChooseConfig(d, configAttrs, &config, 1, &n) || n < 1) {
    *why = "no RGBA8 pbuffer configuration for desktop GL";
    return nullptr;
  }
  // Binding desktop GL before eglCreateContext makes the context OpenGL rather than OpenGL ES.
  eglBindAPI(EGL_OPENGL_API);
  const EGLint contextAttrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  HeadlessGL* ctx = nullptr;
  ::EGLContext c = eglCreateContext(d, config, EGL_NO_CONTEXT, contextAttrs);
  if (c == EGL_NO_CONTEXT) {
    *why = "cannot create an OpenGL 3.3 core context";
    return nullptr;
  }
  const EGLint surfaceAttrs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  EGLSurface s = eglCreatePbufferSurface(d, config, surfaceAttrs);
  // The context made just before is destroyed here so that a failed pbuffer leaves no context
  // behind.
  if (s == EGL_NO_SURFACE) {
    eglDestroyContext(d, c);
    *why = "cannot create a pbuffer";
    return nullptr;
  }
  ctx = new HeadlessGL();
  ctx->display_ = d;
  ctx->context_ = c;
  ctx->surface_ = s;
  ctx->width_ = width;
  ctx->height_ = height;
  // Made current on the creating thread, so GL calls right after Create work.
  ctx->MakeCurrent();
  return std::unique_ptr<HeadlessGL>(ctx);
}

void HeadlessGL::MakeCurrent() { eglMakeCurrent(display_, surface_, surface_, context_); }

void HeadlessGL::Uncurrent() {
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

HeadlessGL::~HeadlessGL() {
  // Unbound first, so neither the surface nor the context is current while being destroyed.
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroySurface(display_, surface_);
  eglDestroyContext(display_, context_);
}

std::vector<uint8_t> ReadPixels(int x, int y, int w, int h, int framebufferHeight) {
  // Computed in size_t, so a large w * h does not overflow int.
  std::vector<uint8_t> raw(static_cast<size_t>(w) * h * 4);
  gl.Finish();
  // Packs rows tightly at w * 4 bytes whatever pack alignment was set before.
  gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
  // GL counts rows from the bottom: with framebufferHeight 48, y 10 and h 5, the read starts at
  // row 48 - 10 - 5 = 33.
  gl.ReadPixels(x, framebufferHeight - y - h, w, h, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  std::vector<uint8_t> out(raw.size());
  // Row 0 of raw is the rectangle's bottom row and becomes row h - 1 of out.
  for (int row = 0; row < h; row++) {
    std::copy_n(raw.begin() + static_cast<ptrdiff_t>(row) * w * 4, w * 4,
                out.begin() + static_cast<ptrdiff_t>(h - 1 - row) * w * 4);
  }
  return out;
}

bool WritePNG(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGBA;
  // A row stride of 0 lets libpng use w * 4 bytes per row.
  return png_image_write_to_file(&img, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

bool ReadPNG(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgba) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_RGBA;
  // The format is set to RGBA before PNG_IMAGE_SIZE, so the buffer fits RGBA output whatever the
  // file stores.
  rgba->assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, rgba->data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  *w = static_cast<int>(img.width);
  *h = static_cast<int>(img.height);
  return true;
}

}  // namespace lumelui::glrender::testing
