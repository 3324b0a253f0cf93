// Native glue over fontconfig and FreeType: plain functions over plain values. Faces are opaque
// handles; strings come back as std::string (nothing to free by hand). Two process-wide FreeType
// libraries are created on first use and never released: one for system faces, one for fallback
// faces. Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumelui::fontface::native {

struct lumel_face_rec;
using lumel_face = lumel_face_rec*;

// Pixel layouts of a rendered bitmap as the glue reports them.
enum lumel_pixel_mode : std::int32_t {
  LUMEL_PIXEL_NONE = 0,
  LUMEL_PIXEL_GRAY = 1,  // 8-bit coverage
  LUMEL_PIXEL_MONO = 2,  // 1 bit per pixel, most significant bit first
  LUMEL_PIXEL_BGRA = 3,  // 32-bit premultiplied B, G, R, A
  LUMEL_PIXEL_OTHER = 4,  // anything else (2- or 4-bit grey, LCD): not read
};

// One rendered glyph. buffer is FreeType's and valid until the next load into the same face.
// pitch is the byte offset from one row to the next (negative: rows stored bottom-up).
struct lumel_glyph_bitmap {
  std::int32_t width = 0, rows = 0, left = 0, top = 0, advance = 0;
  const std::uint8_t* buffer = nullptr;
  std::int32_t colour = 0;  // 1 when the bitmap is 32-bit BGRA
  std::int32_t pitch = 0;
  std::int32_t pixel_mode = LUMEL_PIXEL_NONE;
};

// One layer mask: a glyph outline rendered under a transform as 8-bit coverage.
struct lumel_mask_bitmap {
  std::int32_t width = 0, rows = 0, left = 0, top = 0, ok = 0;
  const std::uint8_t* buffer = nullptr;
  std::int32_t pitch = 0;
  std::int32_t pixel_mode = LUMEL_PIXEL_NONE;
};

// fontconfig: the file and the family of the best match of a name (a fontconfig pattern).
// Nothing when fontconfig cannot start, parse the name or match it; a match may lack either.
struct lumel_match_result {
  std::optional<std::string> file;
  std::optional<std::string> family;
  // Every family name of the matched font, and the families the name itself asked for (before
  // fontconfig's substitutions), each in order.
  std::vector<std::string> families;
  std::vector<std::string> requested;
};
// One match gives both: a face build asks fontconfig once.
std::optional<lumel_match_result> lumel_match(const std::string& name);

// System faces: face 0 of the file at size points and dpi (null on failure).
lumel_face lumel_open_face(const std::string& path, int size, int dpi);
void lumel_close_face(lumel_face face);
int lumel_line_height(lumel_face face);
int lumel_ascent(lumel_face face);
int lumel_has_glyph(lumel_face face, char32_t r);
// Loads and renders the character in grey or colour (FreeType's render and colour flags).
lumel_glyph_bitmap lumel_render_glyph(lumel_face face, char32_t r);

// Fallback fonts: fontconfig's ordering of every installed font for a name (a fontconfig
// pattern; "" for the default family), sorted once per name per process and kept for the rest of
// it, each font with its file, character set and whether it is a colour font. Null when
// fontconfig cannot sort.
struct lumel_font_list_rec;
using lumel_font_list = const lumel_font_list_rec*;
lumel_font_list lumel_sort_fonts(const std::string& name);
// How many fontconfig sorts this process has made (lumel_sort_fonts calls that were not cached).
std::uint64_t lumel_font_sorts();
// The file of the first font of the list whose character set holds r: the first colour font
// when colour is set, else the first font of any kind; nothing when none has r.
std::optional<std::string> lumel_list_font_for_rune(lumel_font_list list, char32_t r, bool colour);
// How many character lookups this process has made (lumel_list_font_for_rune calls).
std::uint64_t lumel_rune_lookups();
// Whether the face's font file has the sfnt table of the four-character tag.
int lumel_has_table(lumel_face face, const char* tag);
// Face 0 of the file at the pixel size, or at its nearest bitmap strike; null on failure.
lumel_face lumel_open_fallback(const std::string& path, int pixels);
void lumel_close_fallback(lumel_face face);
std::uint32_t lumel_glyph_index(lumel_face face, char32_t r);
int lumel_renders_ink(lumel_face face, char32_t r);
// The pixels per em of the selected bitmap strike of a face without outlines; 0 for a scalable
// face (its glyphs are rendered at the requested size).
int lumel_strike_ppem(lumel_face face);

// Colour layers: the glyph's outline under the transform (linear part xx yx xy yy, translation
// dx dy in pixels) as 8-bit coverage. Transforms outside a sane range are refused (zero record)
// rather than handed to FreeType's fixed-point arithmetic.
lumel_mask_bitmap lumel_layer_mask(lumel_face face, std::uint32_t glyph, double xx, double yx,
                                   double xy, double yy, double dx, double dy);
// The glyph's horizontal advance in whole pixels; 0 for a null face or a failed load.
int lumel_glyph_advance(lumel_face face, std::uint32_t glyph);

}  // namespace lumelui::fontface::native
