// The application's own embedded pictures.
#pragma once

#include <span>

namespace lumelterm::assets {

// The 64 x 64 window icon as PNG bytes (straight alpha); decode it with appicon::Decode.
std::span<const unsigned char> Icon();

}  // namespace lumelterm::assets
