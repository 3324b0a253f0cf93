// Fallback faces: per-character fonts for what a primary face lacks and for colour glyphs. A set
// walks fontconfig's ordering of the installed fonts for the default family (sorted once per
// process and shared by every set): the first colour font that has the character, else the first
// font of any kind that has it, as a match for the character alone would rank them. It remembers, per character and per font file, what it found,
// so each file is opened once and each character looked up once (misses included). Colour tables
// are parsed once per file per process.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/adapters/fontface/cell.h"
#include "framework/adapters/fontface/colr.h"
#include "framework/adapters/fontface/fontface.h"
#include "framework/adapters/fontface/glue.h"

namespace lumelui::fontface::detail {

class fallbackSet {
 public:
  // Faces at size pixels per em. Nothing is asked of fontconfig until the first lookup.
  explicit fallbackSet(int size) : size(size) {}
  ~fallbackSet() { close(); }
  fallbackSet(const fallbackSet&) = delete;
  fallbackSet& operator=(const fallbackSet&) = delete;

  // The face for character r: the remembered answer, or a new lookup (colour fonts first).
  native::lumel_face faceFor(char32_t r);
  // r composed from the face's COLR table with ink for foreground-coloured layers.
  std::optional<cell> colourCell(native::lumel_face face, char32_t r, rgba ink);
  // Releases every face the set opened.
  void close();

  const colrFont* colrFor(native::lumel_face face) const;
  std::uint16_t glyphID(native::lumel_face face, char32_t r) const;
  bool rendersInk(native::lumel_face face, char32_t r) const;

  const int size;  // pixels per em of every face of the set
  std::unordered_map<std::string, native::lumel_face> faces;
  std::unordered_map<char32_t, native::lumel_face> byRune;
  std::unordered_map<native::lumel_face, std::shared_ptr<const colrFont>> colr;

 private:
  native::lumel_face open(char32_t r);
  native::lumel_face candidate(char32_t r, bool colour);
  bool canDraw(native::lumel_face face, char32_t r) const;
  void loadColour(native::lumel_face face, const std::string& path);

  native::lumel_font_list list_ = nullptr;
  bool sorted_ = false;
};

// One fallback glyph: rendered by FreeType when the face draws ink for r (bitmap strikes scaled
// to the set's size), else composed from its COLR table in opaque white.
std::optional<cell> fallbackCell(fallbackSet& set, native::lumel_face face, char32_t r);

// The pixel size of a system face's fallbacks: base, but no more than two advances of the
// primary font's "M" less two pixels.
int fallbackPixels(std::span<const cell> primary, int base);

// Cells for the characters a primary face lacks, from the set.
std::vector<cell> rasteriseFallbacks(fallbackSet& set, std::span<const char32_t> missing,
                                     LoadReport& report);

}  // namespace lumelui::fontface::detail
