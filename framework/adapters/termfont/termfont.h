// The terminal face as the user names it, and the terminal view's colour glyphs drawn by the COLR
// colour-glyph rasteriser: each request is passed on, the image checked, and only its size and
// pixels handed back (the view fits the image into the wide cell itself, so bearings and advance
// are dropped).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/adapters/fontface/rasteriser.h"
#include "framework/base/error.h"
#include "framework/text/face.h"
#include "framework/widgets/terminal_glyphs.h"

namespace lumelui::termfont {

// The terminal face of a family the user named (a fontconfig pattern) at size points: refused,
// with fontconfig's own answer in the error, when fontconfig would put another family in its
// place (fontface::CheckFamily), since a substitute is often proportional and no terminal face.
Result<text::FacePtr> OpenFace(const std::string& name, int size);

// A rasteriser at size pixels per em (the terminal face's line height) with white ink.
std::unique_ptr<widgets::TerminalRasteriser> NewColourRasteriser(int size);

// The same over any source of colour bitmaps: an image that is empty or whose pixel count is not
// four bytes per pixel is refused.
std::unique_ptr<widgets::TerminalRasteriser> NewColourRasteriserOver(
    std::function<std::optional<fontface::ColourBitmap>(char32_t)> inner);

}  // namespace lumelui::termfont
