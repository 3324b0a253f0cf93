// The chrome of a frame as triangles in one vertex list, in display-list order, so that the
// chrome program can draw a whole run with one call.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "framework/adapters/glrender/sheet.h"
#include "framework/paint/paint.h"
#include "framework/text/face.h"

namespace lumelui::glrender {

// Floats per vertex: position 2, texture 2, colour 4, mode 1, centre 2, half size 2, radius 1.
inline constexpr int kVertexFloats = 14;

// Fragment modes of the chrome program.
enum class Mode { Flat = 0, GlyphMask = 1, Image = 2, ColourGlyph = 3, LitEdge = 4 };

// Texture corners: left, top, right, bottom.
struct TexRect {
  float L = 0, T = 0, R = 0, B = 0;
  bool operator==(const TexRect&) const = default;
};

// The box whose corners round a quad.
struct Shape {
  float cx = 0, cy = 0, hw = 0, hh = 0, radius = 0;
};
Shape ShapeOf(const backend::Rect& box, int radius);
// The rounding box of an operation: its Mask when that has area, else its Rect.
const backend::Rect& MaskOf(const paint::Op& op);

// The texture corners narrowed so that an iw x ih image covers an rw x rh rectangle without
// squeezing; unchanged when any size is not positive.
TexRect CoverWindow(int iw, int ih, int64_t rw, int64_t rh, TexRect t);

class Batch {
 public:
  void Rect(const paint::Op& op);
  void EdgeGlow(const paint::Op& op);
  void Polygon(const paint::Op& op);
  void Image(const paint::Op& op, const ImageSheet& sheet);
  // One line of glyphs with its baseline Ascent below rect.Y. Without a pitch the pen advances by
  // each glyph's advance and a character the face lacks is skipped; with a pitch above 0,
  // character i has its pen at rect.X + i x pitch and one the face lacks is drawn as its U+FFFD
  // (or not at all), still taking its cell; spaces and U+0000 draw nothing.
  void Glyphs(const text::Face* face, const backend::Rect& rect, paint::RGBA colour,
              std::string_view text, int pitch = 0);
  void Glyph(const text::Face& face, int64_t pen, int64_t baseline, paint::RGBA colour,
             const text::Glyph& g);
  void ForeignQuad(const paint::Op& op);
  void GlyphsVertical(const text::Face* face, const backend::Rect& rect, paint::RGBA colour,
                      std::string_view text);

  // Empties the batch, keeping its storage.
  void Reset() {
    used_ = 0;
    atlasW_ = atlasH_ = 0;
  }
  bool Empty() const { return used_ == 0; }
  int64_t Count() const { return static_cast<int64_t>(used_) / kVertexFloats; }
  int64_t Bytes() const { return static_cast<int64_t>(used_ * sizeof(float)); }
  std::span<const float> Vertices() const { return {storage_.data(), used_}; }

 private:
  // Room for n more vertices; returns where the first of them goes.
  float* reserve(size_t n);
  static float* vertex(float* out, float x, float y, float u, float v, paint::RGBA c, Mode m,
                       const Shape& s);
  void quad(const backend::Rect& r, TexRect t, paint::RGBA c, Mode m, const Shape& s);
  // Notes the size of the atlas that glyph coordinates are about to be taken from. A face's atlas
  // may grow while a batch is filled (a glyph met for the first time); the glyph vertices already
  // in the batch, which all come from that face, are then moved to the grown atlas's coordinates.
  void useAtlas(const text::Atlas& atlas);

  // storage_[0, used_) holds the vertices; the storage only grows, so a steady frame allocates
  // nothing.
  std::vector<float> storage_;
  size_t used_ = 0;
  int atlasW_ = 0, atlasH_ = 0;  // the atlas size of the glyph vertices in the batch
};

}  // namespace lumelui::glrender
