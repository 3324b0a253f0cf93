// The chrome program: draws a batch of vertices with one call, sampling the current face's atlas
// on unit 0 and the image sheet (or a foreign texture) on unit 1.
#pragma once

#include <GL/glcorearb.h>

#include <map>

#include "framework/adapters/glrender/batch.h"
#include "framework/adapters/glrender/program.h"
#include "framework/adapters/glrender/sheet.h"
#include "framework/adapters/glrender/stats.h"
#include "framework/lumel/renderer.h"
#include "framework/text/face.h"

namespace lumelui::glrender {

// One atlas texture per face, uploaded whole the first time the face is drawn. A face adds
// glyphs to its atlas when it first meets a character: the texture then takes only the rows
// that changed, or the whole atlas again when it grew.
class FontTextures {
 public:
  // The face's texture, up to date with its atlas; uploads are counted in stats (when given).
  GLuint TextureFor(const text::FacePtr& face, FrameStats* stats = nullptr);
  void Release();
  size_t Count() const { return byFace_.size(); }

 private:
  struct entry {
    GLuint texture = 0;
    text::FacePtr keep;  // held so that the address cannot be reused by another face
    uint64_t version = 0;  // the atlas version the texture holds
    int width = 0, height = 0;
  };
  // Faces are compared as objects.
  std::map<const text::Face*, entry> byFace_;
};

class UIProgram {
 public:
  // The program with the image sheet uploaded from a prepared one (ImageSheet::Prepare).
  static Result<UIProgram> New(const lumel::SourceProvider& sources, PreparedSheet sheet);

  // Draws the batch (nothing when it is empty) and counts the draw.
  void Flush(const Batch& batch, const backend::Rect& surface, const text::FacePtr& face,
             StatsCollector& stats);
  // The same with the given texture on unit 1; nothing for texture 0.
  void FlushForeign(const Batch& batch, const backend::Rect& surface, const text::FacePtr& face,
                    GLuint texture, StatsCollector& stats);
  // Builds a new sheet of all the images (at least minHeight high) in place of the old one.
  void ReplaceSheet(const std::map<paint::ImageID, paint::Image>& images, int minHeight = 0);
  // Adds the images to the sheet as sub-images; when they do not all fit and a rebuild can make
  // room, rebuilds the sheet from all (every image registered, these included) twice as tall.
  void AddToSheet(const std::map<paint::ImageID, paint::Image>& added,
                  const std::map<paint::ImageID, paint::Image>& all);
  void Release();

  const ImageSheet& Sheet() const { return sheet_; }
  FontTextures& Fonts() { return fonts_; }
  // Bytes currently allocated in the vertex buffer; it grows to the largest batch, never shrinks.
  int64_t Capacity() const { return capacity_; }

 private:
  void draw(const Batch& batch, const backend::Rect& surface, const text::FacePtr& face,
            GLuint images, StatsCollector& stats);
  void upload(const Batch& batch);

  GLuint program_ = 0, vao_ = 0, vbo_ = 0;
  FontTextures fonts_;
  ImageSheet sheet_;
  GLint uSurfaceSize_ = -1, uAtlas_ = -1, uImages_ = -1;
  int64_t capacity_ = 0;
};

}  // namespace lumelui::glrender
