#include "framework/adapters/glrender/sheet.h"

#include <algorithm>
#include <cmath>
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

}  // namespace

SheetLayout PackSheet(const std::map<paint::ImageID, paint::Image>& images, int minHeight) {
  // std::map orders its string keys by unsigned byte value: the ids' byte order.
  int64_t maxW = 1;
  for (const auto& [id, img] : images) maxW = std::max<int64_t>(maxW, img.Width);
  SheetLayout s;
  const int64_t width = powerOfTwo(std::max<int64_t>(256, maxW + 4));

  // First the places on the shelves, then the height that holds them all: a height guessed from
  // the tallest image (as if every shelf were that tall) left most of the sheet empty (the
  // toolkit artwork reaches about 800 of 4096 rows, and the driver clears all 21 MiB of such a
  // sheet at start-up) and still dropped images when the shelves' ends wasted more than guessed.
  struct spot {
    const paint::ImageID* id;
    const paint::Image* img;
    int64_t x, y, fit;  // fit: rows that lie inside the sheet
  };
  std::vector<spot> spots;
  spots.reserve(images.size());
  int64_t x = 2, y = 2, shelf = 0, need = 1;
  for (const auto& [id, img] : images) {
    if (img.Empty()) continue;
    // Wider than a shelf can hold: its rows would spill into the next ones.
    if (static_cast<int64_t>(img.Width) + 4 > width) continue;
    if (x + img.Width + 2 > width) {
      x = 2;
      y += shelf + 2;
      shelf = 0;
    }
    spots.push_back({&id, &img, x, y, 0});
    // Beyond the largest side the height is the largest anyway; the cap keeps the sums from
    // overflowing when images claim absurd sizes.
    need = std::min(std::max<int64_t>(need, y + img.Height + 2), kMaxSide + 1);
    y = std::min(y, kMaxSide + 1);
    x += static_cast<int64_t>(img.Width) + 2;
    shelf = std::min(std::max<int64_t>(shelf, img.Height), kMaxSide + 1);
  }
  const int64_t height = powerOfTwo(std::max<int64_t>(need, minHeight));
  s.width = static_cast<int>(width);
  s.height = static_cast<int>(height);
  int64_t bottom = 0;
  for (spot& p : spots) {
    // A row starting at or below the sheet's last row would end past the buffer: copying stops
    // there and the image gets no cell.
    p.fit = std::clamp<int64_t>(height - p.y, 0, p.img->Height);
    if (p.fit > 0) bottom = std::max(bottom, p.y + p.fit);
  }
  // The gutter below the lowest image stays in the buffer.
  s.rows = static_cast<int>(std::min(bottom + 2, height));
  // The whole sheet is reserved, which costs address space only: the rows the sheet's owner
  // adds later, as images go in below these, are then written where they lie, never copied.
  s.pixels.reserve(static_cast<size_t>(width * height * 4));
  s.pixels.assign(static_cast<size_t>(width * s.rows * 4), 0);
  for (const spot& p : spots) {
    const paint::Image& img = *p.img;
    const size_t rowBytes = static_cast<size_t>(img.Width) * 4;
    for (int64_t row = 0; row < p.fit; row++) {
      std::memcpy(s.pixels.data() + ((p.y + row) * width + p.x) * 4,
                  img.Pixels.data() + row * rowBytes, rowBytes);
    }
    if (p.fit < img.Height) continue;
    s.cells[*p.id] = ImageCell{
        static_cast<float>(static_cast<double>(p.x) / width),
        static_cast<float>(static_cast<double>(p.y) / height),
        static_cast<float>(static_cast<double>(p.x + img.Width) / width),
        static_cast<float>(static_cast<double>(p.y + img.Height) / height),
        img.Width,
        img.Height,
    };
  }
  s.x = static_cast<int>(std::min<int64_t>(x, width));
  s.y = static_cast<int>(std::min<int64_t>(y, height));
  s.shelf = static_cast<int>(std::min<int64_t>(shelf, height));
  return s;
}

void StraightAlpha(paint::Image& img) {
  for (size_t i = 0; i + 3 < img.Pixels.size(); i += 4) {
    uint8_t* p = &img.Pixels[i];
    const unsigned a = p[3];
    if (a == 255) continue;
    for (int c = 0; c < 3; c++) {
      p[c] = a == 0 ? 0 : static_cast<uint8_t>(std::min((p[c] * 255u + a / 2) / a, 255u));
    }
  }
}

namespace {

// Texels of rectangle [x0, x1) x [y0, y1) of a w-wide RGBA level.
struct region {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

region clipped(region r, int w, int h) {
  return {std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, w), std::min(r.y1, h)};
}

// Gives every fully transparent texel of r the mean colour of its non-transparent neighbours
// (alpha stays 0), or black when it has none: filtering across an image's edge then blends
// toward the edge's own colour instead of toward black. Rows and column bounds are found once
// per texel rather than tested for each of the nine neighbours (5 ms against 2.2 ms for the
// artwork).
void bleed(std::vector<uint8_t>& px, int w, int h, region r) {
  r = clipped(r, w, h);
  const size_t stride = static_cast<size_t>(w) * 4;
  for (int y = r.y0; y < r.y1; y++) {
    uint8_t* mid = &px[static_cast<size_t>(y) * stride];
    const uint8_t* rows[3] = {y > 0 ? mid - stride : nullptr, mid,
                              y + 1 < h ? mid + stride : nullptr};
    for (int x = r.x0; x < r.x1; x++) {
      uint8_t* t = mid + static_cast<size_t>(x) * 4;
      if (t[3] != 0) continue;
      const int xa = std::max(x - 1, 0), xb = std::min(x + 1, w - 1);
      unsigned s0 = 0, s1 = 0, s2 = 0, n = 0;
      for (const uint8_t* row : rows) {
        if (row == nullptr) continue;
        for (int nx = xa; nx <= xb; nx++) {
          const uint8_t* q = row + static_cast<size_t>(nx) * 4;
          if (q[3] == 0) continue;
          s0 += q[0];
          s1 += q[1];
          s2 += q[2];
          n++;
        }
      }
      if (n == 0) {
        t[0] = t[1] = t[2] = 0;
        continue;
      }
      t[0] = static_cast<uint8_t>((s0 + n / 2) / n);
      t[1] = static_cast<uint8_t>((s1 + n / 2) / n);
      t[2] = static_cast<uint8_t>((s2 + n / 2) / n);
    }
  }
}

// Texels r of the next mipmap level (dw x dh) from the level above it (sw x sh): each the mean of
// its 2 x 2 block, colour weighted by alpha so that transparent texels add no colour of their
// own. A block with no alpha keeps the plain mean colour (the bled edge colour). The block is
// written out texel by texel: with loops over its rows, columns and channels the levels of the
// artwork sheet took 6 ms, written out 1.5 ms.
void reduce(const std::vector<uint8_t>& src, int sw, int sh, std::vector<uint8_t>& dst, int dw,
            region r) {
  const size_t stride = static_cast<size_t>(sw) * 4;
  for (int y = r.y0; y < r.y1; y++) {
    const uint8_t* row0 = &src[static_cast<size_t>(std::min(2 * y, sh - 1)) * stride];
    const uint8_t* row1 = &src[static_cast<size_t>(std::min(2 * y + 1, sh - 1)) * stride];
    uint8_t* t = &dst[(static_cast<size_t>(y) * dw + r.x0) * 4];
    for (int x = r.x0; x < r.x1; x++, t += 4) {
      const size_t i0 = static_cast<size_t>(std::min(2 * x, sw - 1)) * 4;
      const size_t i1 = static_cast<size_t>(std::min(2 * x + 1, sw - 1)) * 4;
      const uint8_t *p = row0 + i0, *q = row0 + i1, *u = row1 + i0, *v = row1 + i1;
      const unsigned a = p[3] + q[3] + u[3] + v[3];
      if (a == 0) {
        for (int c = 0; c < 3; c++) {
          t[c] = static_cast<uint8_t>((p[c] + q[c] + u[c] + v[c] + 2) / 4);
        }
        t[3] = 0;
        continue;
      }
      for (int c = 0; c < 3; c++) {
        const unsigned weighted = p[c] * p[3] + q[c] * q[3] + u[c] * u[3] + v[c] * v[3];
        t[c] = static_cast<uint8_t>((weighted + a / 2) / a);
      }
      t[3] = static_cast<uint8_t>((a + 2) / 4);
    }
  }
}

int levelSide(int side, size_t level) { return std::max(side >> level, 1); }

// Rows of a level that can hold anything but zeros when level 0's first `bottom` rows can: each
// level halves them, rounding up.
int busyRows(int bottom, size_t level) {
  return static_cast<int>((static_cast<int64_t>(bottom) + (int64_t{1} << level) - 1) >> level);
}

// Rows of a level kept on the CPU and defined in the texture: the busy ones and two of zeros
// below, so that no bilinear footprint of a cell ever reaches a texel that was never uploaded.
int heldRows(int bottom, int height, size_t level) {
  return std::min(busyRows(bottom, level) + 2, levelSide(height, level));
}

}  // namespace

PreparedSheet ImageSheet::Prepare(const std::map<paint::ImageID, paint::Image>& images, int minHeight) {
  PreparedSheet prepared{PackSheet(images, minHeight), {}};
  SheetLayout& layout = prepared.layout;
  for (const auto& [id, cell] : layout.cells) {
    const int x = static_cast<int>(std::lround(cell.u0 * layout.width));
    const int y = static_cast<int>(std::lround(cell.v0 * layout.height));
    bleed(layout.pixels, layout.width, layout.rows,
          {x - 1, y - 1, x + cell.width + 1, y + cell.height + 1});
  }
  // Every level down to 1 x 1, computed here rather than by the driver so that a later image
  // can bring just its own texels of each level up to date. Only the rows the images reach are
  // computed, kept and uploaded: below them every level is transparent black, which is all the
  // rest of a sheet holds.
  std::vector<std::vector<uint8_t>>& levels = prepared.levels;
  const size_t rowBytes0 = static_cast<size_t>(layout.width) * 4;
  layout.pixels.resize(rowBytes0 * heldRows(layout.rows, layout.height, 0));
  levels.push_back(std::move(layout.pixels));
  for (size_t k = 1; levelSide(layout.width, k - 1) > 1 || levelSide(layout.height, k - 1) > 1; k++) {
    const int sw = levelSide(layout.width, k - 1), sh = levelSide(layout.height, k - 1);
    const int dw = levelSide(layout.width, k), dh = levelSide(layout.height, k);
    std::vector<uint8_t> next;
    next.reserve(static_cast<size_t>(dw) * dh * 4);
    next.assign(static_cast<size_t>(dw) * 4 * heldRows(layout.rows, layout.height, k), 0);
    reduce(levels.back(), sw, sh, next, dw, {0, 0, dw, std::min(busyRows(layout.rows, k), dh)});
    levels.push_back(std::move(next));
  }
  return prepared;
}

ImageSheet ImageSheet::Upload(PreparedSheet prepared) {
  const SheetLayout& layout = prepared.layout;
  ImageSheet sheet;
  sheet.width_ = layout.width;
  sheet.height_ = layout.height;
  sheet.x_ = layout.x;
  sheet.y_ = layout.y;
  sheet.shelf_ = layout.shelf;
  sheet.bottom_ = layout.rows;
  sheet.cells_.insert(layout.cells.begin(), layout.cells.end());
  sheet.levels_ = std::move(prepared.levels);
  sheet.texture_ = NewTexture(GL_LINEAR_MIPMAP_LINEAR);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  for (size_t k = 0; k < sheet.levels_.size(); k++) {
    const int w = levelSide(sheet.width_, k), h = levelSide(sheet.height_, k);
    const int held = heldRows(sheet.bottom_, sheet.height_, k);
    // Storage of the whole level, filled only where it is held.
    gl.TexImage2D(GL_TEXTURE_2D, static_cast<GLint>(k), GL_RGBA8, w, h, 0, GL_RGBA,
                  GL_UNSIGNED_BYTE, held == h ? sheet.levels_[k].data() : nullptr);
    if (held < h) {
      gl.TexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(k), 0, 0, w, held, GL_RGBA,
                       GL_UNSIGNED_BYTE, sheet.levels_[k].data());
    }
  }
  return sheet;
}

void ImageSheet::cover(int bottom) {
  bottom = std::min(bottom, height_);
  if (bottom <= bottom_) return;
  gl.BindTexture(GL_TEXTURE_2D, texture_);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  for (size_t k = 0; k < levels_.size(); k++) {
    const int w = levelSide(width_, k);
    const int had = heldRows(bottom_, height_, k), held = heldRows(bottom, height_, k);
    if (held == had) continue;
    levels_[k].resize(static_cast<size_t>(w) * held * 4);
    gl.TexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(k), 0, had, w, held - had, GL_RGBA,
                     GL_UNSIGNED_BYTE, levels_[k].data() + static_cast<size_t>(had) * w * 4);
  }
  bottom_ = bottom;
}

void ImageSheet::write(const paint::Image& img, int x, int y) {
  // The image, the texels its edge colour bleeds into and the gutter under them.
  cover(y + img.Height + 2);
  std::vector<uint8_t>& base = levels_[0];
  const size_t rowBytes = static_cast<size_t>(img.Width) * 4;
  for (int row = 0; row < img.Height; row++) {
    std::memcpy(base.data() + (static_cast<size_t>(y + row) * width_ + x) * 4,
                img.Pixels.data() + row * rowBytes, rowBytes);
  }
  region r{x - 1, y - 1, x + img.Width + 1, y + img.Height + 1};
  bleed(base, width_, heldRows(bottom_, height_, 0), r);
  r = clipped(r, width_, height_);
  gl.BindTexture(GL_TEXTURE_2D, texture_);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  for (size_t k = 0; k < levels_.size(); k++) {
    const int w = levelSide(width_, k), h = levelSide(height_, k);
    if (k > 0) {
      r = clipped({r.x0 / 2, r.y0 / 2, (r.x1 + 1) / 2, (r.y1 + 1) / 2}, w, h);
      reduce(levels_[k - 1], levelSide(width_, k - 1), levelSide(height_, k - 1), levels_[k], w, r);
    }
    // The changed rectangle straight out of the level, rows w texels apart.
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, w);
    gl.TexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(k), r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0,
                     GL_RGBA, GL_UNSIGNED_BYTE,
                     levels_[k].data() + (static_cast<size_t>(r.y0) * w + r.x0) * 4);
  }
  gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  subUploads_++;
}

bool ImageSheet::Insert(const std::map<paint::ImageID, paint::Image>& images) {
  if (texture_ == 0 || levels_.empty()) return false;
  for (const auto& [id, img] : images) {
    if (img.Empty()) {
      stale_ += static_cast<int64_t>(cells_.erase(id));
      continue;
    }
    int px = 0, py = 0;
    auto old = cells_.find(id);
    if (old != cells_.end() && old->second.width == img.Width && old->second.height == img.Height) {
      px = static_cast<int>(std::lround(old->second.u0 * width_));
      py = static_cast<int>(std::lround(old->second.v0 * height_));
    } else {
      // A replaced image of another size leaves its old place unused until the next rebuild.
      if (old != cells_.end()) stale_++;
      if (static_cast<int64_t>(img.Width) + 4 > width_) return false;
      if (x_ + img.Width + 2 > width_) {
        x_ = 2;
        y_ += shelf_ + 2;
        shelf_ = 0;
      }
      if (static_cast<int64_t>(y_) + img.Height + 2 > height_) return false;
      px = x_;
      py = y_;
      x_ += img.Width + 2;
      shelf_ = std::max(shelf_, img.Height);
    }
    write(img, px, py);
    cells_[id] = ImageCell{
        static_cast<float>(static_cast<double>(px) / width_),
        static_cast<float>(static_cast<double>(py) / height_),
        static_cast<float>(static_cast<double>(px + img.Width) / width_),
        static_cast<float>(static_cast<double>(py + img.Height) / height_),
        img.Width,
        img.Height,
    };
  }
  return true;
}

std::optional<ImageCell> ImageSheet::Cell(const paint::ImageID& id) const {
  auto it = cells_.find(id);
  if (it == cells_.end()) return std::nullopt;
  return it->second;
}

bool ImageSheet::Reclaimable() const { return height_ < kMaxSide || stale_ > 0; }

void ImageSheet::Release() {
  if (texture_) gl.DeleteTextures(1, &texture_);
  texture_ = 0;
  cells_.clear();
  levels_.clear();
  bottom_ = 0;
}

}  // namespace lumelui::glrender
