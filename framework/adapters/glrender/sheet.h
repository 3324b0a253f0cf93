// The image sheet: every registered image packed into one texture, in the byte order of the ids.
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
  std::vector<uint8_t> pixels;  // width x height x 4, transparent outside the images
  std::map<paint::ImageID, ImageCell> cells;
};

// Packs the images on shelves with a gutter of at least 2 transparent pixels around each. An
// empty image, one wider than the widest sheet allows, or one that falls below the sheet's last
// row gets no cell.
SheetLayout PackSheet(const std::map<paint::ImageID, paint::Image>& images);

class ImageSheet {
 public:
  // Packs and uploads the images into a new mipmapped texture.
  static ImageSheet New(const std::map<paint::ImageID, paint::Image>& images);
  std::optional<ImageCell> Cell(const paint::ImageID& id) const;
  GLuint Texture() const { return texture_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void Release();

 private:
  GLuint texture_ = 0;
  int width_ = 0, height_ = 0;
  std::map<paint::ImageID, ImageCell, std::less<>> cells_;
};

}  // namespace lumelui::glrender
