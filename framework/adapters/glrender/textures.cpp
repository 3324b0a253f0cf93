#include "framework/adapters/glrender/textures.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "framework/adapters/glrender/errors.h"
#include "framework/adapters/glrender/gl.h"

namespace lumelui::glrender {

namespace {

// How one axis of a level is averaged down to the next: for each texel of the smaller level, the
// first texel of the larger one it covers and up to four weights in 1/1024 that sum to 1024.
struct taps {
  int first = 0, count = 0;
  std::array<uint32_t, 4> w{};
};

// Each smaller texel covers n / m larger ones (m = max(n / 2, 1)) and takes them in proportion
// to the part of each it covers: two halves for an even n, two and a fraction for an odd one, so
// that no row or column of an odd level is dropped.
std::vector<taps> axisTaps(int n) {
  const int m = std::max(n / 2, 1);
  std::vector<taps> out(static_cast<size_t>(m));
  for (int i = 0; i < m; i++) {
    // In units of 1/m texel: the smaller texel covers [i n, (i + 1) n), larger texel j covers
    // [j m, (j + 1) m).
    const int64_t lo = int64_t{i} * n, hi = lo + n;
    taps& t = out[static_cast<size_t>(i)];
    t.first = static_cast<int>(lo / m);
    uint32_t sum = 0;
    size_t biggest = 0;
    for (int64_t j = t.first; j * m < hi && t.count < 4; j++) {
      const int64_t overlap = std::min(hi, (j + 1) * m) - std::max(lo, j * m);
      const auto w = static_cast<uint32_t>((overlap * 1024 + n / 2) / n);
      t.w[static_cast<size_t>(t.count)] = w;
      if (w > t.w[biggest]) biggest = static_cast<size_t>(t.count);
      sum += w;
      t.count++;
    }
    t.w[biggest] += 1024 - sum;
  }
  return out;
}

// The next level of a w x h RGBA (or BGRA) picture, (w / 2) x (h / 2) with sides of at least 1.
void halve(const uint8_t* src, int w, int h, uint8_t* dst) {
  const int dw = std::max(w / 2, 1), dh = std::max(h / 2, 1);
  const size_t stride = static_cast<size_t>(w) * 4;
  if (w % 2 == 0 && h % 2 == 0) {
    // The common case, what the driver's own mipmaps give for even sides: the rounded mean of
    // each 2 x 2 block.
    for (int y = 0; y < dh; y++) {
      const uint8_t* a = src + static_cast<size_t>(2 * y) * stride;
      const uint8_t* b = a + stride;
      uint8_t* d = dst + static_cast<size_t>(y) * dw * 4;
      for (int x = 0; x < dw * 4; x += 4) {
        for (int c = 0; c < 4; c++) {
          const int i = 2 * x + c;
          d[x + c] = static_cast<uint8_t>((a[i] + a[i + 4] + b[i] + b[i + 4] + 2) >> 2);
        }
      }
    }
    return;
  }
  const std::vector<taps> tx = axisTaps(w), ty = axisTaps(h);
  for (int y = 0; y < dh; y++) {
    const taps& vy = ty[static_cast<size_t>(y)];
    for (int x = 0; x < dw; x++) {
      const taps& vx = tx[static_cast<size_t>(x)];
      uint32_t sum[4] = {0, 0, 0, 0};
      for (int j = 0; j < vy.count; j++) {
        const uint8_t* row = src + static_cast<size_t>(vy.first + j) * stride;
        for (int i = 0; i < vx.count; i++) {
          const uint8_t* p = row + static_cast<size_t>(vx.first + i) * 4;
          const uint32_t wgt = vy.w[static_cast<size_t>(j)] * vx.w[static_cast<size_t>(i)];
          for (int c = 0; c < 4; c++) sum[c] += p[c] * wgt;
        }
      }
      uint8_t* d = dst + (static_cast<size_t>(y) * dw + x) * 4;
      for (int c = 0; c < 4; c++) d[c] = static_cast<uint8_t>((sum[c] + (1u << 19)) >> 20);
    }
  }
}

}  // namespace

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

namespace {

// Levels below 0 of a w x h texture, down to 1 x 1.
int mipLevels(int64_t w, int64_t h) {
  int n = 0;
  while (w > 1 || h > 1) {
    w = std::max<int64_t>(w / 2, 1);
    h = std::max<int64_t>(h / 2, 1);
    n++;
  }
  return n;
}

}  // namespace

void AllocateBackdrop(GLuint texture, backend::Rect* size, const backend::Rect& r) {
  if (size->W == r.W && size->H == r.H) return;
  gl.BindTexture(GL_TEXTURE_2D, texture);
  // Every level, so that a later upload of the same size can replace them all in place.
  int64_t w = r.W, h = r.H;
  for (int k = 0; k <= mipLevels(r.W, r.H); k++) {
    gl.TexImage2D(GL_TEXTURE_2D, k, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0,
                  GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    w = std::max<int64_t>(w / 2, 1);
    h = std::max<int64_t>(h / 2, 1);
  }
  size->W = r.W;
  size->H = r.H;
}

namespace {

Error checkPixels(const backend::Backdrop& backdrop) {
  const auto& r = backdrop.Rect;
  if (backdrop.Pixels.empty() || r.W <= 0 || r.H <= 0) return ErrBackdropEmpty;
  if (!backend::BackdropComplete(backdrop)) {
    return Error::Wrapping(fmt::format("{} ({} bytes for {}x{})", ErrBackdropShort.Message(),
                                       backdrop.Pixels.size(), r.W, r.H),
                           ErrBackdropShort);
  }
  return CheckTextureSize(r);
}

GLenum formatOf(const backend::Backdrop& backdrop) {
  return backdrop.Format == backend::FormatBGRA ? GL_BGRA : GL_RGBA;
}

}  // namespace

Error UploadPart(GLuint texture, const backend::Rect& size, const backend::Backdrop& part) {
  if (Error err = checkPixels(part)) return err;
  const auto& r = part.Rect;
  if (r.X < 0 || r.Y < 0 || r.W > size.W - r.X || r.H > size.H - r.Y) {
    return Error::Wrapping(fmt::format("{} ({}x{} at {},{} in {}x{})", ErrBackdropOutside.Message(), r.W, r.H, r.X,
                                       r.Y, size.W, size.H),
                           ErrBackdropOutside);
  }
  gl.BindTexture(GL_TEXTURE_2D, texture);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  gl.TexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(r.X), static_cast<GLint>(r.Y), static_cast<GLsizei>(r.W),
                   static_cast<GLsizei>(r.H), formatOf(part), GL_UNSIGNED_BYTE, part.Pixels.data());
  return {};
}

Error UploadPixels(GLuint texture, backend::Rect* size, const backend::Backdrop& backdrop,
                   bool mipmaps, std::vector<uint8_t>* levels) {
  const auto& r = backdrop.Rect;
  if (auto err = checkPixels(backdrop)) return err;
  gl.BindTexture(GL_TEXTURE_2D, texture);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  const GLenum format = formatOf(backdrop);
  const bool resized = size->W != r.W || size->H != r.H;
  auto put = [&](int level, int w, int h, const uint8_t* px) {
    if (resized) {
      gl.TexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, w, h, 0, format, GL_UNSIGNED_BYTE, px);
    } else {
      gl.TexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, h, format, GL_UNSIGNED_BYTE, px);
    }
  };
  int w = static_cast<int>(r.W), h = static_cast<int>(r.H);
  put(0, w, h, backdrop.Pixels.data());
  size->W = r.W;
  size->H = r.H;
  if (!mipmaps) return {};
  // The mipmap levels are averaged here and uploaded with the picture rather than generated by
  // the driver. Measured on Mesa's software GL with a 1280 x 800 backdrop: the first
  // GenerateMipmap of a process took 120 to 160 ms (it builds the driver's blit shaders; about
  // half of that is its shader compiler starting up, which the first frame's draw pays instead),
  // the averaging and upload of every level about 15 ms; a refresh 2.6 ms against 7 ms with
  // GenerateMipmap (1920 x 1080: 5.8 against 14). What this adds on a hardware driver, which
  // generates the levels at no CPU cost, is the averaging (0.9 ms for 1280 x 800, 2.2 ms for
  // 1920 x 1080) and a third more bytes to upload: about 1% of a core at 10 refreshes a second.
  size_t bytes = 0;
  for (int64_t lw = w, lh = h; lw > 1 || lh > 1;) {
    lw = std::max<int64_t>(lw / 2, 1);
    lh = std::max<int64_t>(lh / 2, 1);
    bytes += static_cast<size_t>(lw * lh * 4);
  }
  std::vector<uint8_t> own;
  if (levels == nullptr) levels = &own;
  if (levels->size() < bytes) levels->resize(bytes);
  const uint8_t* src = backdrop.Pixels.data();
  uint8_t* dst = levels->data();
  for (int k = 1; w > 1 || h > 1; k++) {
    halve(src, w, h, dst);
    w = std::max(w / 2, 1);
    h = std::max(h / 2, 1);
    put(k, w, h, dst);
    src = dst;
    dst += static_cast<size_t>(w) * h * 4;
  }
  return {};
}

}  // namespace lumelui::glrender
