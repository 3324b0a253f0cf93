// Decodes the application's embedded window icon.
#pragma once

#include <span>

#include "framework/backend/backend.h"
#include "framework/base/error.h"

namespace lumelui::appicon {

inline const Error ErrCannotDecode = Error::New("appicon: cannot decode icon");

// The picture as straight (not premultiplied) RGBA; ErrCannotDecode wrapped with the decoder's
// complaint when the bytes are not a picture.
Result<backend::Icon> Decode(std::span<const unsigned char> data);

}  // namespace lumelui::appicon
