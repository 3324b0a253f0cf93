#include "framework/adapters/glrender/sampler.h"

#include <cstring>

#include "framework/adapters/glrender/gl.h"

namespace lumelui::glrender {

void Sampler::Init() {
  gl.GenBuffers(2, buffers_.data());
  ready_ = true;
}

backend::Rect Sampler::LevelRect(const backend::Rect& size) {
  return backend::Rect{0, 0, size.W / 32, size.H / 32};
}

void Sampler::resize(const backend::Rect& r) {
  if (r == rect_) return;
  rect_ = r;
  const size_t bytes = static_cast<size_t>(r.W) * static_cast<size_t>(r.H) * 4;
  pixels_.assign(bytes, 0);
  for (GLuint b : buffers_) {
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, b);
    gl.BufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
  }
  gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

void Sampler::Request(GLuint texture, const backend::Rect& size) {
  if (!ready_) return;
  const backend::Rect r = LevelRect(size);
  if (r.W <= 0 || r.H <= 0) return;
  resize(r);
  gl.BindBuffer(GL_PIXEL_PACK_BUFFER, buffers_[slot_]);
  gl.BindTexture(GL_TEXTURE_2D, texture);
  gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
  // With a pack buffer bound the pointer is an offset into it and the transfer is queued.
  gl.GetTexImage(GL_TEXTURE_2D, 5, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  pending_ = true;
}

std::optional<backend::Backdrop> Sampler::Collect() {
  if (!ready_ || !pending_) return std::nullopt;
  pending_ = false;
  gl.BindBuffer(GL_PIXEL_PACK_BUFFER, buffers_[slot_]);
  const size_t bytes = pixels_.size();
  void* mapped = gl.MapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes),
                                   GL_MAP_READ_BIT);
  if (mapped == nullptr) {
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    return std::nullopt;
  }
  std::memcpy(pixels_.data(), mapped, bytes);
  gl.UnmapBuffer(GL_PIXEL_PACK_BUFFER);
  gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  slot_ = 1 - slot_;
  backend::Backdrop out;
  out.Rect = backend::Rect{0, 0, rect_.W, rect_.H};
  out.Format = std::string(backend::FormatRGBA);
  out.Fidelity = std::string(backend::FidelityComposited);
  out.Pixels = pixels_;
  return out;
}

void Sampler::Release() {
  if (!ready_) return;
  gl.DeleteBuffers(2, buffers_.data());
  buffers_ = {};
  // New buffers made by a later Init have no storage: forget the size so that the first request
  // gives them some, and forget a read-back that the deleted buffers held.
  rect_ = {};
  pixels_.clear();
  pending_ = false;
  slot_ = 0;
  ready_ = false;
}

}  // namespace lumelui::glrender
