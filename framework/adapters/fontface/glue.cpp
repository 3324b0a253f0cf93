/*
 * Wraps fontconfig and FreeType behind opaque lumel_face and lumel_font_list handles and plain
 * result structs. fontconfig turns a font name into either its single best file (lumel_match) or a
 * whole sorted list with charsets, which is cached per name (lumel_sort_fonts). FreeType opens
 * faces in one of two process-wide libraries: primary faces are sized from points and dpi, while
 * fallback faces are sized in pixels or snapped to a fixed strike. The render and mask functions
 * return bitmaps whose buffer is borrowed from the face's glyph slot, so any later glyph load on
 * that face overwrites it.
 */
#include "framework/adapters/fontface/glue.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "framework/adapters/fontface/bitmap.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

namespace lumelui::fontface::native {
namespace {

// The handle is the FT_Face pointer itself with no wrapper allocation, so closing a handle is just
// FT_Done_Face.
FT_Face ft(lumel_face f) { return reinterpret_cast<FT_Face>(f); }
lumel_face handle(FT_Face f) { return reinterpret_cast<lumel_face>(f); }

// The two process-wide libraries; created on first use, never released.
FT_Library primaryLibrary() {
  // A function-local static is initialised once, and that initialisation is thread-safe; a failed
  // init is kept as nullptr and is not retried.
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    return FT_Init_FreeType(&l) == 0 ? l : nullptr;
  }();
  return lib;
}

// Fallback faces are created here, so they never share an FT_Library with faces from
// lumel_open_face.
FT_Library fallbackLibrary() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    return FT_Init_FreeType(&l) == 0 ? l : nullptr;
  }();
  return lib;
}

// Pure counters read only through lumel_rune_lookups and lumel_font_sorts, so relaxed ordering is
// enough.
std::atomic<std::uint64_t> runeLookups{0};
std::atomic<std::uint64_t> fontSorts{0};

// Any FreeType mode not listed, such as LCD or 2-bit gray, collapses to LUMEL_PIXEL_OTHER.
std::int32_t pixelMode(unsigned char mode) {
  switch (mode) {
    case FT_PIXEL_MODE_GRAY:
      return LUMEL_PIXEL_GRAY;
    case FT_PIXEL_MODE_MONO:
      return LUMEL_PIXEL_MONO;
    case FT_PIXEL_MODE_BGRA:
      return LUMEL_PIXEL_BGRA;
    case FT_PIXEL_MODE_NONE:
      return LUMEL_PIXEL_NONE;
    default:
      return LUMEL_PIXEL_OTHER;
  }
}

}  // namespace

std::optional<lumel_match_result> lumel_match(const std::string& name) {
  if (!FcInit()) return std::nullopt;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str()));
  if (pattern == nullptr) return std::nullopt;
  std::vector<std::string> requested;
  FcChar8* asked = nullptr;
  // Families are captured before substitution, because FcConfigSubstitute and FcDefaultSubstitute
  // append further families to the pattern.
  for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &asked) == FcResultMatch && asked != nullptr; i++) {
    requested.emplace_back(reinterpret_cast<const char*>(asked));
  }
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return std::nullopt;
  lumel_match_result out;
  out.requested = std::move(requested);
  FcChar8* value = nullptr;
  // The strings returned by FcPatternGetString live inside match, so they are copied into
  // std::string before FcPatternDestroy. If FC_FILE is missing, file is left empty rather than
  // failing.
  if (FcPatternGetString(match, FC_FILE, 0, &value) == FcResultMatch && value != nullptr) {
    out.file = reinterpret_cast<const char*>(value);
  }
  for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &value) == FcResultMatch && value != nullptr; i++) {
    out.families.emplace_back(reinterpret_cast<const char*>(value));
  }
  if (!out.families.empty()) out.family = out.families.front();
  FcPatternDestroy(match);
  return out;
}

lumel_face lumel_open_face(const std::string& path, int size, int dpi) {
  FT_Library lib = primaryLibrary();
  if (lib == nullptr) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(lib, path.c_str(), 0, &face) != 0) return nullptr;
  // Points become 26.6 fixed point: size 12 gives 768. At dpi 96 that is a 16-pixel em.
  FT_F26Dot6 h = static_cast<FT_F26Dot6>(size) * 64;
  if (FT_Set_Char_Size(face, h, h, static_cast<FT_UInt>(dpi), static_cast<FT_UInt>(dpi)) != 0) {
    FT_Done_Face(face);
    return nullptr;
  }
  return handle(face);
}

void lumel_close_face(lumel_face face) {
  if (face != nullptr) FT_Done_Face(ft(face));
}

int lumel_line_height(lumel_face face) {
  // Size metrics are 26.6, and >>6 floors them to whole pixels: a height of 1216 gives 19.
  return face == nullptr ? 0 : static_cast<int>(ft(face)->size->metrics.height >> 6);
}

int lumel_ascent(lumel_face face) {
  return face == nullptr ? 0 : static_cast<int>(ft(face)->size->metrics.ascender >> 6);
}

int lumel_has_glyph(lumel_face face, char32_t r) {
  // Glyph index 0 is .notdef, so it counts as missing.
  return face != nullptr && FT_Get_Char_Index(ft(face), r) != 0 ? 1 : 0;
}

lumel_glyph_bitmap lumel_render_glyph(lumel_face face, char32_t r) {
  if (face == nullptr) return {};
  FT_Face f = ft(face);
  // FT_LOAD_COLOR lets colour bitmap strikes load as BGRA instead of being converted to gray.
  if (FT_Load_Char(f, r, FT_LOAD_RENDER | FT_LOAD_COLOR) != 0) return {};
  const FT_GlyphSlot g = f->glyph;
  lumel_glyph_bitmap b;
  b.width = static_cast<std::int32_t>(g->bitmap.width);
  b.rows = static_cast<std::int32_t>(g->bitmap.rows);
  b.left = g->bitmap_left;
  b.top = g->bitmap_top;
  b.advance = static_cast<std::int32_t>(g->advance.x >> 6);
  b.buffer = g->bitmap.buffer;
  b.pixel_mode = pixelMode(g->bitmap.pixel_mode);
  // colour is derived solely from the BGRA pixel mode.
  b.colour = b.pixel_mode == LUMEL_PIXEL_BGRA ? 1 : 0;
  b.pitch = g->bitmap.pitch;
  return b;
}

struct lumel_font_list_rec {
  struct font {
    std::string file;
    // Each font keeps a charset pointer into the fontconfig set, which is never destroyed, so the
    // charset stays valid.
    FcCharSet* charset = nullptr;  // owned by the sorted set, which is never destroyed
    bool colour = false;
  };
  std::vector<font> fonts;
};

lumel_font_list lumel_sort_fonts(const std::string& name) {
  // Sorting every installed font is the one expensive fontconfig call here (a few milliseconds);
  // the faces of one process ask for few names, so each is sorted once and kept.
  static std::map<std::string, std::unique_ptr<lumel_font_list_rec>> byName;
  // A cache hit skips fontconfig entirely and does not count as a sort. Failed sorts are not
  // cached, so the same name is sorted again on its next call.
  if (auto it = byName.find(name); it != byName.end()) return it->second.get();
  if (!FcInit()) return nullptr;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str()));
  if (pattern == nullptr) return nullptr;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // Untrimmed: a font that adds no coverage of its own may still be the first colour font for a
  // character.
  FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  // The sort is counted before the null check, so failed sorts are included in lumel_font_sorts.
  fontSorts.fetch_add(1, std::memory_order_relaxed);
  if (set == nullptr) return nullptr;
  auto list = std::make_unique<lumel_font_list_rec>();
  list->fonts.reserve(static_cast<std::size_t>(set->nfont));
  for (int i = 0; i < set->nfont; i++) {
    FcPattern* p = set->fonts[i];
    FcChar8* file = nullptr;
    FcCharSet* charset = nullptr;
    // Fonts lacking a file or a charset are skipped, so the list can be shorter than nfont; the
    // remaining fonts keep the sort order.
    if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || file == nullptr) continue;
    if (FcPatternGetCharSet(p, FC_CHARSET, 0, &charset) != FcResultMatch || charset == nullptr) {
      continue;
    }
    FcBool colour = FcFalse;
    // If FC_COLOR is absent, colour stays FcFalse.
    FcPatternGetBool(p, FC_COLOR, 0, &colour);
    list->fonts.push_back({reinterpret_cast<const char*>(file), charset, colour == FcTrue});
  }
  return byName.emplace(name, std::move(list)).first->second.get();
}

std::uint64_t lumel_font_sorts() { return fontSorts.load(std::memory_order_relaxed); }

std::optional<std::string> lumel_list_font_for_rune(lumel_font_list list, char32_t r, bool colour) {
  // Counted even when list is null. The result is the first font in sort order whose charset holds
  // r; with colour set, non-colour fonts are skipped.
  runeLookups.fetch_add(1, std::memory_order_relaxed);
  if (list == nullptr) return std::nullopt;
  for (const auto& f : list->fonts) {
    if (colour && !f.colour) continue;
    if (FcCharSetHasChar(f.charset, r)) return f.file;
  }
  return std::nullopt;
}

int lumel_has_table(lumel_face face, const char* tag) {
  if (face == nullptr || tag == nullptr) return 0;
  // tag must point to at least four characters, since exactly four are read.
  const FT_ULong t = FT_MAKE_TAG(tag[0], tag[1], tag[2], tag[3]);
  FT_ULong length = 0;
  // With a null buffer, FreeType only reports the table length; the table counts as present only
  // when that length is nonzero.
  return FT_Load_Sfnt_Table(ft(face), t, 0, nullptr, &length) == 0 && length > 0 ? 1 : 0;
}

std::uint64_t lumel_rune_lookups() { return runeLookups.load(std::memory_order_relaxed); }

lumel_face lumel_open_fallback(const std::string& path, int pixels) {
  FT_Library lib = fallbackLibrary();
  if (lib == nullptr) return nullptr;
  FT_Face face = nullptr;
  if (FT_New_Face(lib, path.c_str(), 0, &face) != 0) return nullptr;
  // Negative sizes clamp to 0. A width of 0 tells FreeType to use the height for both axes.
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::max(pixels, 0))) == 0) {
    return handle(face);
  }
  // When the pixel size cannot be set, a face with fixed strikes falls back to the strike index
  // that detail::nearestStrike picks from their heights.
  if (face->num_fixed_sizes > 0 && face->available_sizes != nullptr) {
    std::vector<int> heights;
    for (int i = 0; i < face->num_fixed_sizes; i++) heights.push_back(face->available_sizes[i].height);
    int best = detail::nearestStrike(heights, pixels);
    if (FT_Select_Size(face, best) == 0) return handle(face);
  }
  // The face is released on every failure path, so a null return leaks nothing.
  FT_Done_Face(face);
  return nullptr;
}

void lumel_close_fallback(lumel_face face) {
  if (face != nullptr) FT_Done_Face(ft(face));
}

std::uint32_t lumel_glyph_index(lumel_face face, char32_t r) {
  return face == nullptr ? 0 : FT_Get_Char_Index(ft(face), r);
}

int lumel_renders_ink(lumel_face face, char32_t r) {
  if (face == nullptr || FT_Get_Char_Index(ft(face), r) == 0) return 0;
  // A bitmap strike's size is known from its metrics: decoding the image (a PNG for each colour
  // emoji) only to look at its size cost more than all the rest of a face's fallbacks.
  const FT_Int32 flags = FT_IS_SCALABLE(ft(face)) ? FT_LOAD_RENDER | FT_LOAD_COLOR
                                                  : FT_LOAD_COLOR | FT_LOAD_BITMAP_METRICS_ONLY;
  if (FT_Load_Char(ft(face), r, flags) != 0) return 0;
  const FT_Bitmap& b = ft(face)->glyph->bitmap;
  // Success means a non-empty bitmap. A glyph that maps to an index but draws nothing, such as a
  // space, returns 0.
  return b.width > 0 && b.rows > 0 ? 1 : 0;
}

int lumel_strike_ppem(lumel_face face) {
  // Scalable faces report 0; only faces with a selected bitmap strike have a meaningful ppem.
  if (face == nullptr || FT_IS_SCALABLE(ft(face)) || ft(face)->size == nullptr) return 0;
  return ft(face)->size->metrics.y_ppem;
}

lumel_mask_bitmap lumel_layer_mask(lumel_face face, std::uint32_t glyph, double xx, double yx,
                                   double xy, double yy, double dx, double dy) {
  if (face == nullptr) return {};
  FT_Face f = ft(face);
  // Refuse transforms that FreeType's 16.16 and 26.6 arithmetic cannot hold, and linear parts
  // that would render a glyph thousands of pixels wide.
  for (double v : {xx, yx, xy, yy}) {
    // Bounding by 64 keeps v*65536 at or below 4194304, which fits FT_Fixed. An offset of 1<<20
    // pixels times 64 is 2^26, which fits FT_Pos.
    if (!std::isfinite(v) || std::fabs(v) > 64) return {};
  }
  for (double v : {dx, dy}) {
    if (!std::isfinite(v) || std::fabs(v) > 1 << 20) return {};
  }
  double ppem = f->size != nullptr ? std::max(f->size->metrics.x_ppem, f->size->metrics.y_ppem) : 0;
  // stretch is the largest absolute row sum of the matrix. For example, xx=2 and xy=0.5 give 2.5,
  // so at 40 ppem the estimate is 100 pixels against kMaxMaskSide.
  double stretch = std::max(std::fabs(xx) + std::fabs(xy), std::fabs(yx) + std::fabs(yy));
  if (ppem * stretch > detail::kMaxMaskSide) return {};

  FT_Matrix m;
  m.xx = static_cast<FT_Fixed>(xx * 65536);
  m.xy = static_cast<FT_Fixed>(xy * 65536);
  m.yx = static_cast<FT_Fixed>(yx * 65536);
  m.yy = static_cast<FT_Fixed>(yy * 65536);
  FT_Vector delta;
  delta.x = static_cast<FT_Pos>(dx * 64);
  delta.y = static_cast<FT_Pos>(dy * 64);
  FT_Set_Transform(f, &m, &delta);
  // Loaded first and rendered apart (the same as FT_LOAD_RENDER), so that an outline reaching far
  // beyond its em is refused by its extent before FreeType allocates and fills its bitmap.
  FT_Error err = FT_Load_Glyph(f, glyph, FT_LOAD_DEFAULT);
  // The transform is cleared before the error check, so a failed load also leaves later loads on
  // this face, such as lumel_glyph_advance, untransformed.
  FT_Set_Transform(f, nullptr, nullptr);
  if (err != 0) return {};
  const FT_GlyphSlot g = f->glyph;
  if (g->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_BBox box;
    FT_Outline_Get_CBox(&g->outline, &box);
    // The side limit is converted to 26.6 to match the units of the outline's control box.
    const FT_Pos side = FT_Pos{detail::kMaxMaskSide} * 64;
    if (box.xMax - box.xMin > side || box.yMax - box.yMin > side) return {};
  }
  // Bitmap-format glyphs from strikes already have pixels, so only outlines are rendered.
  if (g->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(g, FT_RENDER_MODE_NORMAL) != 0) {
    return {};
  }
  lumel_mask_bitmap b;
  b.width = static_cast<std::int32_t>(g->bitmap.width);
  b.rows = static_cast<std::int32_t>(g->bitmap.rows);
  b.left = g->bitmap_left;
  b.top = g->bitmap_top;
  b.buffer = g->bitmap.buffer;
  b.pitch = g->bitmap.pitch;
  b.pixel_mode = pixelMode(g->bitmap.pixel_mode);
  // ok marks success; every refusal above returns {} instead of setting it.
  b.ok = 1;
  return b;
}

int lumel_glyph_advance(lumel_face face, std::uint32_t glyph) {
  if (face == nullptr) return 0;
  if (FT_Load_Glyph(ft(face), glyph, FT_LOAD_DEFAULT) != 0) return 0;
  // The load uses no transform, so the advance is in the face's own size; >>6 floors it to whole
  // pixels.
  return static_cast<int>(ft(face)->glyph->advance.x >> 6);
}

}  // namespace lumelui::fontface::native
