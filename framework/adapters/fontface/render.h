// Rendering glyphs through the native glue into cells and layer masks.
#pragma once

#include <optional>

#include "framework/adapters/fontface/cell.h"
#include "framework/adapters/fontface/compose.h"
#include "framework/adapters/fontface/glue.h"

namespace lumelui::fontface::detail {

// Character r of the face as a cell: FreeType's grey coverage, or colour turned into straight
// B, G, R, A. When pixels is above 0 and the face is a bitmap strike of another size, the bitmap,
// bearings and advance are scaled to pixels per em (a colour strike wider than its em: so that its
// advance is pixels). Nothing when the face lacks r or its bitmap is
// in a layout the atlas cannot hold; a failed load gives an empty glyph with advance 0.
std::optional<cell> renderCell(native::lumel_face face, char32_t r, int pixels = 0);

// Scales a cell made from a bitmap strike of ppem pixels per em to pixels per em.
void scaleCell(cell& c, int ppem, int pixels);

// Layer masks from a FreeType face.
class ftMasks : public maskSource {
 public:
  explicit ftMasks(native::lumel_face face) : face_(face) {}
  int Advance(std::uint16_t gid) override;
  std::optional<mask> Mask(std::uint16_t gid, const affine& t) override;

 private:
  native::lumel_face face_;
};

}  // namespace lumelui::fontface::detail
