// The image sheet: every registered image packed into one mipmapped texture. The first sheet is
// packed in the byte order of the ids; images registered later go into its free space and are
// uploaded as sub-images with their mipmap levels, and the sheet is rebuilt only when it is full.
//
// One alpha convention: the sheet holds straight (not premultiplied) colour, which the chrome
// program multiplies by the operation's colour and blends as straight colour. Premultiplied
// pictures (the toolkit artwork) are turned straight before they are registered (StraightAlpha).
// Fully transparent texels next to an image take its neighbouring colour, and the mipmap levels
// are averaged weighted by alpha, so filtering never darkens an image's edges.
#pragma once

#include <GL/glcorearb.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "framework/paint/paint.h"

namespace lumelui::glrender {

// Where an image lies in the sheet, in texture coordinates (v0 at the image's top row).
struct ImageCell {
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
  int width = 0, height = 0;
  bool operator==(const ImageCell&) const = default;
};

// The packed pixels and cells of a sheet, before it is uploaded. Pure CPU work.
struct SheetLayout {
  int width = 0;
  int height = 0;
  // The sheet's first `rows` rows (the images and the gutter below the lowest), width x rows x 4,
  // transparent outside the images; every row below them is transparent too.
  int rows = 0;
  std::vector<uint8_t> pixels;
  std::map<paint::ImageID, ImageCell> cells;
  int x = 2, y = 2, shelf = 0;  // where the next image goes: pen and height of the current shelf
};

// Packs the images on shelves with a gutter of at least 2 transparent pixels around each. An
// empty image, one wider than the widest sheet allows, or one that falls below the sheet's last
// row gets no cell. minHeight raises the sheet's height (a power of two, at most the largest).
SheetLayout PackSheet(const std::map<paint::ImageID, paint::Image>& images, int minHeight = 0);

// Premultiplied colour made straight in place (a pixel of alpha 0 becomes all zero).
void StraightAlpha(paint::Image& img);

// A sheet packed, bled and averaged into all its mipmap levels: everything but the upload.
struct PreparedSheet {
  SheetLayout layout;                        // its pixels are moved into levels[0]
  std::vector<std::vector<uint8_t>> levels;  // level 0 first, each holding its top rows only
};

class ImageSheet {
 public:
  // Packs the images and computes every mipmap level: CPU work only, which may run before any GL
  // context exists. minHeight as PackSheet's.
  static PreparedSheet Prepare(const std::map<paint::ImageID, paint::Image>& images, int minHeight = 0);
  // A new mipmapped texture holding the prepared sheet.
  static ImageSheet Upload(PreparedSheet prepared);
  // Prepare, then Upload.
  static ImageSheet New(const std::map<paint::ImageID, paint::Image>& images, int minHeight = 0) {
    return Upload(Prepare(images, minHeight));
  }
  // Adds the images to the sheet, each replacing one of the same id: an image of the same size
  // takes its old place, any other goes into free space; each is uploaded as a sub-image with
  // the mipmap texels it changes. An empty image loses its cell. False, with the images placed so
  // far kept, when one does not fit: the caller then rebuilds the sheet.
  bool Insert(const std::map<paint::ImageID, paint::Image>& images);
  std::optional<ImageCell> Cell(const paint::ImageID& id) const;
  GLuint Texture() const { return texture_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Images written into the sheet after it was built.
  int64_t SubUploads() const { return subUploads_; }
  // Whether a rebuild could make room: the sheet can grow taller, or images were replaced by
  // others of another size or removed, leaving places no cell uses.
  bool Reclaimable() const;
  void Release();

 private:
  // Writes the image at (x, y), brings the mipmap levels over it up to date and uploads the
  // changed texels of every level.
  void write(const paint::Image& img, int x, int y);
  // Makes the first `bottom` rows of level 0 (and what lies under them in every other level)
  // held and defined in the texture, uploading the rows of zeros that this adds.
  void cover(int bottom);

  GLuint texture_ = 0;
  int width_ = 0, height_ = 0;
  std::map<paint::ImageID, ImageCell, std::less<>> cells_;
  int x_ = 2, y_ = 2, shelf_ = 0;
  // The texture's contents on the CPU, level 0 first: what a change's mipmaps are computed from.
  // Only the top of each level is held (and was ever uploaded): the rows that level 0's first
  // bottom_ rows reach, and two more of zeros. Everything below is transparent black and is
  // never sampled, since no cell reaches it.
  std::vector<std::vector<uint8_t>> levels_;
  int bottom_ = 0;
  int64_t subUploads_ = 0;
  int64_t stale_ = 0;  // places left unused by replaced or removed images
};

}  // namespace lumelui::glrender
