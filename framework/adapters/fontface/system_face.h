// The system face: a text::Face over a glyph table and an atlas made by fontface::New with
// printable ASCII, to which every other character is added the first time it is asked for.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "framework/adapters/fontface/atlas.h"
#include "framework/adapters/fontface/cell.h"
#include "framework/adapters/fontface/fallback.h"
#include "framework/adapters/fontface/fontface.h"
#include "framework/adapters/fontface/glue.h"
#include "framework/text/face.h"

namespace lumelui::fontface::detail {

class systemFace : public text::Face {
 public:
  systemFace() = default;
  ~systemFace() override;
  systemFace(const systemFace&) = delete;
  systemFace& operator=(const systemFace&) = delete;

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
  // The glyph table and atlas grow when a character outside them is first asked for: what the
  // face draws does not change, so the Face operations stay const.
  mutable text::Atlas atlas;
  mutable std::unordered_map<char32_t, text::Glyph> glyphs;

  // For characters met after the build: the open primary font (closed with the face), the
  // face's fallback set, where the next glyph goes, and the characters nothing can draw.
  native::lumel_face primary = nullptr;
  std::unique_ptr<fallbackSet> fallback;
  mutable shelfPen pen;
  mutable std::unordered_set<char32_t> misses;
  // How many characters were looked up after the build (hits and misses).
  mutable std::int64_t lateLookups = 0;

 private:
  // The glyph of r, rasterised into the atlas on first use; null when nothing can draw it.
  const text::Glyph* find(char32_t r) const;
  const text::Glyph* load(char32_t r) const;
};

// The primary face's cells for runes, and the characters it lacks (in the order of runes).
struct primaryResult {
  std::vector<cell> cells;
  std::vector<char32_t> missing;
};
primaryResult rasterisePrimary(native::lumel_face face, std::span<const char32_t> runes);

// The BearingY of the "H" cell, or the ascent when there is none or it is not above 0.
int measureInk(std::span<const cell> cells, int ascent);

// What a face rasterises while it is made: printable ASCII, which is what the first screen of
// a terminal and its title bar draw, and which holds the "H" and "M" the metrics come from. The
// rest of the coverage is rasterised on first use exactly as it would have been here: same
// font, same fallback size, same pixels; only its place in the atlas differs.
const Coverage& startCoverage();

// Builds the face from an open FreeType face, which the face then owns, rasterising upFront.
std::shared_ptr<systemFace> build(native::lumel_face face, const std::string& family, int size,
                                  LoadReport& report, const Coverage& upFront = startCoverage());

}  // namespace lumelui::fontface::detail
