// The toolkit's embedded pictures: 88 icons and the background picture, decoded into images keyed
// by their file names without the extension. Decoded pixels are premultiplied by alpha.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "framework/base/error.h"
#include "framework/paint/paint.h"

namespace lumelui::assets {

using ImageMap = std::map<paint::ImageID, paint::Image>;

// Every picture of the folder "icons", then of "images", in one map. The first picture that
// cannot be decoded fails the whole call.
Result<ImageMap> Icons();

// The id of a picture: its file name without the part from the last dot on.
std::string IDOf(std::string_view fileName);

namespace detail {

struct File {
  std::string_view name;
  std::span<const unsigned char> bytes;
};

// Decodes each file of a folder, in name order, into the map (a later equal id replaces an
// earlier one). Errors name the file: "assets: decode %s: %w".
Error LoadDir(std::string_view folder, std::span<const File> files, ImageMap& out);

}  // namespace detail

}  // namespace lumelui::assets
