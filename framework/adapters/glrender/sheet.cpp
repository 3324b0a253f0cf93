#include "framework/adapters/glrender/sheet.h"

#include <algorithm>
#include <cstring>

#include "framework/adapters/glrender/gl.h"
#include "framework/adapters/glrender/textures.h"

namespace lumelui::glrender {

namespace {

constexpr int64_t kMaxSide = 4096;

// The power of two not below need, doubling from 64 and stopping at the largest side.
int64_t powerOfTwo(int64_t need) {
  int64_t v = 64;
  while (v < need && v < kMaxSide) v *= 2;
  return v;
}

// Copies the image's rows into the sheet at (x, y); false (rows already copied stay) when a row
// would fall outside the buffer.
bool place(SheetLayout& s, const paint::Image& img, int64_t x, int64_t y) {
  const int64_t total = static_cast<int64_t>(s.pixels.size());
  const int64_t rowBytes = static_cast<int64_t>(img.Width) * 4;
  for (int64_t row = 0; row < img.Height; row++) {
    const int64_t at = ((y + row) * s.width + x) * 4;
    if (at < 0 || at + rowBytes > total) return false;
    std::memcpy(s.pixels.data() + at, img.Pixels.data() + row * rowBytes,
                static_cast<size_t>(rowBytes));
  }
  return true;
}

}  // namespace

SheetLayout PackSheet(const std::map<paint::ImageID, paint::Image>& images) {
  // std::map orders its string keys by unsigned byte value: the ids' byte order.
  int64_t maxW = 1, maxH = 1, total = 0;
  for (const auto& [id, img] : images) {
    maxW = std::max<int64_t>(maxW, img.Width);
    maxH = std::max<int64_t>(maxH, img.Height);
    total += static_cast<int64_t>(img.Width) + 2;
  }
  SheetLayout s;
  const int64_t width = powerOfTwo(std::max<int64_t>(256, maxW + 4));
  // Beyond kMaxSide rows the height is the largest anyway; the cap keeps the product below from
  // overflowing when images claim absurd sizes.
  const int64_t rows = std::min<int64_t>(total / std::max<int64_t>(width - 4, 1) + 1, kMaxSide);
  const int64_t height = powerOfTwo(std::max<int64_t>((maxH + 2) * rows + 2, 1));
  s.width = static_cast<int>(width);
  s.height = static_cast<int>(height);
  s.pixels.assign(static_cast<size_t>(width * height * 4), 0);

  int64_t x = 2, y = 2, shelf = 0;
  for (const auto& [id, img] : images) {
    if (img.Empty()) continue;
    // Wider than a shelf can hold: its rows would spill into the next ones.
    if (static_cast<int64_t>(img.Width) + 4 > width) continue;
    if (x + img.Width + 2 > width) {
      x = 2;
      y += shelf + 2;
      shelf = 0;
    }
    const int64_t px = x, py = y;
    x += static_cast<int64_t>(img.Width) + 2;
    shelf = std::max<int64_t>(shelf, img.Height);
    if (!place(s, img, px, py)) continue;
    s.cells[id] = ImageCell{
        static_cast<float>(static_cast<double>(px) / width),
        static_cast<float>(static_cast<double>(py) / height),
        static_cast<float>(static_cast<double>(px + img.Width) / width),
        static_cast<float>(static_cast<double>(py + img.Height) / height),
        img.Width,
        img.Height,
    };
  }
  return s;
}

ImageSheet ImageSheet::New(const std::map<paint::ImageID, paint::Image>& images) {
  SheetLayout layout = PackSheet(images);
  ImageSheet sheet;
  sheet.width_ = layout.width;
  sheet.height_ = layout.height;
  for (auto& [id, cell] : layout.cells) sheet.cells_.emplace(id, cell);
  sheet.texture_ = NewTexture(GL_LINEAR_MIPMAP_LINEAR);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, layout.width, layout.height, 0, GL_RGBA,
                GL_UNSIGNED_BYTE, layout.pixels.data());
  gl.GenerateMipmap(GL_TEXTURE_2D);
  return sheet;
}

std::optional<ImageCell> ImageSheet::Cell(const paint::ImageID& id) const {
  auto it = cells_.find(id);
  if (it == cells_.end()) return std::nullopt;
  return it->second;
}

void ImageSheet::Release() {
  if (texture_) gl.DeleteTextures(1, &texture_);
  texture_ = 0;
  cells_.clear();
}

}  // namespace lumelui::glrender
