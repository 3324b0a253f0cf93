/*
 * Finds, for each character a primary face lacks, a fallback face that can draw it, and turns that
 * character into a cell. faceFor remembers each answer from open, which tries colour fonts before
 * plain ones through candidate. candidate opens each font file once and has loadColour attach the
 * file's COLR data, which is parsed once per process. rasteriseFallbacks times each lookup into
 * the report, then fallbackCell renders through FreeType when the face has ink and composes COLR
 * layers otherwise.
 */
#include "framework/adapters/fontface/fallback.h"

#include <chrono>
#include <fstream>
#include <iterator>

#include "framework/adapters/fontface/compose.h"
#include "framework/adapters/fontface/render.h"

namespace lumelui::fontface::detail {

native::lumel_face fallbackSet::faceFor(char32_t r) {
  // A remembered null is returned too, so a character that nothing draws is looked up only once.
  if (auto it = byRune.find(r); it != byRune.end()) return it->second;
  native::lumel_face f = open(r);
  byRune[r] = f;
  return f;
}

native::lumel_face fallbackSet::open(char32_t r) {
  // If the colour pass finds a font for r that cannot draw it, the plain pass is tried next.
  for (bool colour : {true, false}) {
    native::lumel_face f = candidate(r, colour);
    if (f != nullptr && canDraw(f, r)) return f;
  }
  return nullptr;
}

native::lumel_face fallbackSet::candidate(char32_t r, bool colour) {
  // The sort happens on the first lookup. sorted_ guards it instead of list_, so a null list is
  // not sorted again.
  if (!sorted_) {
    list_ = native::lumel_sort_fonts("");
    sorted_ = true;
  }
  auto path = native::lumel_list_font_for_rune(list_, r, colour);
  if (!path) return nullptr;
  // Faces are keyed by file path, so characters served by one file share one face (U+222E and
  // U+2211 in the tests).
  if (auto it = faces.find(*path); it != faces.end()) return it->second;
  native::lumel_face f = native::lumel_open_fallback(*path, size);
  if (f == nullptr) return nullptr;  // not remembered: a later character may try the file again
  faces[*path] = f;
  loadColour(f, *path);
  return f;
}

void fallbackSet::loadColour(native::lumel_face face, const std::string& path) {
  // Parsed once per file for the whole process: the faces of every set share the result, and a
  // file without a COLR table (a large bitmap colour font among them) is never read at all.
  static std::unordered_map<std::string, std::shared_ptr<const colrFont>> parsed;
  auto it = parsed.find(path);
  if (it == parsed.end()) {
    std::shared_ptr<const colrFont> font;
    if (native::lumel_has_table(face, "COLR")) {
      std::ifstream in(path, std::ios::binary);
      std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
      // An unreadable file or a failed parse is still stored, as null, so that file is never read
      // again.
      if (in.is_open() && !in.bad()) {
        if (auto f = parseCOLR(file)) font = std::make_shared<const colrFont>(std::move(*f));
      }
    }
    it = parsed.emplace(path, std::move(font)).first;
  }
  if (it->second) colr[face] = it->second;  // else used without colour layers
}

const colrFont* fallbackSet::colrFor(native::lumel_face face) const {
  auto it = colr.find(face);
  return it == colr.end() ? nullptr : it->second.get();
}

std::uint16_t fallbackSet::glyphID(native::lumel_face face, char32_t r) const {
  // COLR glyph ids are 16-bit, so the index is masked to that range.
  return static_cast<std::uint16_t>(native::lumel_glyph_index(face, r) & 0xFFFF);
}

bool fallbackSet::rendersInk(native::lumel_face face, char32_t r) const {
  return native::lumel_renders_ink(face, r) != 0;
}

bool fallbackSet::canDraw(native::lumel_face face, char32_t r) const {
  if (rendersInk(face, r)) return true;
  const colrFont* f = colrFor(face);
  // A face with no ink for r still counts when its COLR table has a base glyph for r.
  return f != nullptr && f->HasGlyph(glyphID(face, r));
}

std::optional<cell> fallbackSet::colourCell(native::lumel_face face, char32_t r, rgba ink) {
  const colrFont* f = colrFor(face);
  if (f == nullptr) return std::nullopt;
  std::uint16_t gid = glyphID(face, r);
  // Glyph 0 is the font's missing-glyph placeholder and is never composed.
  if (gid == 0 || !f->HasGlyph(gid)) return std::nullopt;
  ftMasks source(face);
  return compose(*f, static_cast<double>(size), r, gid, source, ink);
}

void fallbackSet::close() {
  // Only faces owns the handles: byRune and colr hold the same handles, so closing through faces
  // closes each one once.
  for (auto& [path, f] : faces) native::lumel_close_fallback(f);
  faces.clear();
  byRune.clear();
  colr.clear();
}

std::optional<cell> fallbackCell(fallbackSet& set, native::lumel_face face, char32_t r) {
  if (set.rendersInk(face, r)) return renderCell(face, r, set.size);
  return set.colourCell(face, r, rgba{255, 255, 255, 255});
}

int fallbackPixels(std::span<const cell> primary, int base) {
  int adv = 0;
  for (const cell& c : primary) {
    if (c.rune == U'M') {
      adv = c.glyph.Advance;
      break;
    }
  }
  if (adv <= 0) return base;
  // An "M" advance of 9 gives a cap of 16, so a base of 17 becomes 16. An advance of 1 gives a cap
  // of 0, which keeps the base.
  int cap = 2 * adv - 2;
  return cap <= 0 ? base : std::min(base, cap);
}

std::vector<cell> rasteriseFallbacks(fallbackSet& set, std::span<const char32_t> missing,
                                     LoadReport& report) {
  std::vector<cell> out;
  for (char32_t r : missing) {
    auto start = std::chrono::steady_clock::now();
    native::lumel_face face = set.faceFor(r);
    report.LookupTime += std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    // Characters that no face draws are dropped, so out can be shorter than missing.
    if (face == nullptr) continue;
    if (auto c = fallbackCell(set, face, r)) out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace lumelui::fontface::detail
