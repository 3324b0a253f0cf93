// The system face: a text::Face over a glyph table and an atlas made once by fontface::New.
#pragma once

#include <span>
#include <string>
#include <unordered_map>

#include "framework/adapters/fontface/cell.h"
#include "framework/adapters/fontface/fontface.h"
#include "framework/adapters/fontface/glue.h"
#include "framework/text/face.h"

namespace lumelui::fontface::detail {

class systemFace : public text::Face {
 public:
  int Ascent() const override { return ascent; }
  const text::Atlas& Atlas() const override { return atlas; }
  int CapHeight() const override { return capHeight; }
  std::optional<text::Glyph> Glyph(char32_t r) const override;
  int LineHeight() const override { return lineHeight; }
  // The sum of the advances of the characters the face has; no trailing gap is deducted.
  int Measure(std::string_view s) const override;
  std::string Name() const override { return name; }

  std::string name;
  int lineHeight = 0;
  int ascent = 0;
  int capHeight = 0;
  text::Atlas atlas;
  std::unordered_map<char32_t, text::Glyph> glyphs;
};

// The primary face's cells for the coverage, and the characters it lacks (in coverage order).
struct primaryResult {
  std::vector<cell> cells;
  std::vector<char32_t> missing;
};
primaryResult rasterisePrimary(native::lumel_face face, std::span<const char32_t> runes);

// The BearingY of the "H" cell, or the ascent when there is none or it is not above 0.
int measureInk(std::span<const cell> cells, int ascent);

// Builds the face from an open FreeType face.
std::shared_ptr<systemFace> build(native::lumel_face face, const std::string& family, int size,
                                  LoadReport& report);

}  // namespace lumelui::fontface::detail
