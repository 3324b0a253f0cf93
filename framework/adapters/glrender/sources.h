// The shader sources embedded in the program.
#pragma once

#include "framework/lumel/renderer.h"

namespace lumelui::glrender {

// The embedded GLSL 3.30 core sources of the plate, chrome and layer programs.
const lumel::SourceProvider& EmbeddedSources();

}  // namespace lumelui::glrender
