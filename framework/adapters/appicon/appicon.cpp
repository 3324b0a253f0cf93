/*
 * Decodes PNG bytes with straight alpha into a backend icon, and wraps any decoder failure as
 * ErrCannotDecode.
 */
#include "framework/adapters/appicon/appicon.h"

#include "framework/image/image.h"

namespace lumelui::appicon {

Result<backend::Icon> Decode(std::span<const unsigned char> data) {
  auto img = image::DecodePNG(data, image::Alpha::Straight);
  if (!img) {
    // The prefix is ErrCannotDecode's own message, so the text starts "appicon: cannot decode
    // icon: ".
    return Fail(Error::Wrapping(ErrCannotDecode.Message() + ": " + img.error().Message(),
                                ErrCannotDecode));
  }
  backend::Icon icon;
  icon.Width = img->Width;
  icon.Height = img->Height;
  icon.Pixels = std::move(img->Pixels);
  return icon;
}

}  // namespace lumelui::appicon
