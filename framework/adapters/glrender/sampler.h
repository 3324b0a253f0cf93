// The backdrop sampler: reads a 1/32-scale copy of the backdrop texture (mipmap level 5) back to
// the CPU through two alternating pixel-pack buffers, without ever waiting for the GPU.
#pragma once

#include <GL/glcorearb.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "framework/backend/backend.h"

namespace lumelui::glrender {

class Sampler {
 public:
  void Init();
  // Starts a read-back of level 5 of the texture whose level 0 has the given size; nothing when
  // a 32nd of it is empty.
  void Request(GLuint texture, const backend::Rect& size);
  // The read-back the last Request started, or nothing. The pixels are a copy owned by the
  // returned backdrop: they stay valid whatever the sampler does next.
  std::optional<backend::Backdrop> Collect();
  void Release();

  // The read-back size for a texture of the given size: each side divided by 32, rounded down.
  static backend::Rect LevelRect(const backend::Rect& size);

 private:
  void resize(const backend::Rect& r);

  std::array<GLuint, 2> buffers_{};
  backend::Rect rect_;
  bool pending_ = false;
  int slot_ = 0;
  std::vector<uint8_t> pixels_;
  bool ready_ = false;
};

}  // namespace lumelui::glrender
