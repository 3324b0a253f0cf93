// Test helper: an OpenGL 3.3 core context without any display server, on Mesa's surfaceless EGL
// platform with a pbuffer as its default framebuffer, plus pixel read-back and PNG writing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumelui::glrender::testing {

class HeadlessGL {
 public:
  // A context with a width x height RGBA8 pbuffer, made current on this thread; null with *why
  // set when the platform cannot give one.
  static std::unique_ptr<HeadlessGL> Create(int width, int height, std::string* why);
  ~HeadlessGL();
  HeadlessGL(const HeadlessGL&) = delete;
  HeadlessGL& operator=(const HeadlessGL&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  void MakeCurrent();
  // Releases the context from this thread (GL calls then see no current context).
  void Uncurrent();

 private:
  HeadlessGL() = default;
  void* display_ = nullptr;
  void* context_ = nullptr;
  void* surface_ = nullptr;
  int width_ = 0, height_ = 0;
};

// RGBA pixels of the bound framebuffer's rectangle (x, y from its top-left corner), rows from the
// top; the framebuffer's height is needed to flip GL's bottom-up rows. Finishes GL first.
std::vector<uint8_t> ReadPixels(int x, int y, int w, int h, int framebufferHeight);

// Writes straight RGBA rows from the top as a PNG file; false on failure.
bool WritePNG(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba);
// Where a test writes a picture for a person to look at: $LUMELUI_ARTIFACTS/name when that is
// set (the directory is created), else name in a fresh private folder made for this test process
// and removed when it ends. Only for test binaries, which link the test support.
std::string ArtifactPath(const std::string& name);

// Reads a PNG file as RGBA rows from the top; false on failure.
bool ReadPNG(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgba);

}  // namespace lumelui::glrender::testing
