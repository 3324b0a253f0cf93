/*
 * Hands out the window icon's PNG bytes, embedded in the program.
 */
#include "app/assets/icon.h"

#include "lumelterm_icon_data/lumelterm_icon_data.h"

namespace lumelterm::assets {

// The span views the embedded array itself, so it stays valid for the whole run.
std::span<const unsigned char> Icon() { return data::icon_png; }

}  // namespace lumelterm::assets
