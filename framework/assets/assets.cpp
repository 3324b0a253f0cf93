#include "framework/assets/assets.h"

#include <png.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "lumelui_assets_icons/lumelui_assets_icons.h"
#include "lumelui_assets_images/lumelui_assets_images.h"

namespace lumelui::assets {

std::string IDOf(std::string_view fileName) {
  auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return std::string(fileName);
  return std::string(fileName.substr(0, dot));
}

Result<paint::Image> DecodePNG(std::span<const unsigned char> bytes) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) {
    Error e = Error::New(std::string("png: ") + img.message);
    png_image_free(&img);
    return Fail(e);
  }
  img.format = PNG_FORMAT_RGBA;
  paint::Image out;
  out.Width = static_cast<int>(img.width);
  out.Height = static_cast<int>(img.height);
  // libpng refuses pictures larger than its user limits (1,000,000 x 1,000,000 by default) and,
  // when reading, any whose buffer size does not fit 32 bits (the figure below wraps there); a
  // picture within both can still exceed the memory at hand, an error rather than an exception.
  try {
    out.Pixels.assign(PNG_IMAGE_SIZE(img), 0);
  } catch (const std::bad_alloc&) {
    png_image_free(&img);
    return Fail(Error::New("png: no memory for a picture of " + std::to_string(img.width) + "x" +
                           std::to_string(img.height)));
  }
  if (!png_image_finish_read(&img, nullptr, out.Pixels.data(), 0, nullptr)) {
    Error e = Error::New(std::string("png: ") + img.message);
    png_image_free(&img);
    return Fail(e);
  }
  return out;
}

void Premultiply(paint::Image& img) {
  auto& p = img.Pixels;
  for (size_t i = 0; i + 3 < p.size(); i += 4) {
    const uint32_t a = p[i + 3] * 257u;
    for (size_t c = 0; c < 3; c++) {
      const uint32_t v = p[i + c] * 257u * a / 65535u;
      p[i + c] = static_cast<uint8_t>(v >> 8);
    }
  }
}

namespace detail {

Error LoadDir(std::string_view folder, std::span<const File> files, ImageMap& out) {
  (void)folder;  // an embedded folder is listed from the build's table and cannot fail
  std::vector<File> sorted(files.begin(), files.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const File& a, const File& b) { return a.name < b.name; });
  for (const auto& f : sorted) {
    auto img = DecodePNG(f.bytes);
    if (!img) {
      return Error::Wrapping(
          "assets: decode " + std::string(f.name) + ": " + img.error().Message(), img.error());
    }
    Premultiply(*img);
    out[IDOf(f.name)] = std::move(*img);
  }
  return {};
}

}  // namespace detail

Result<ImageMap> Icons() {
  ImageMap out;
  struct folder {
    std::string_view name;
    std::vector<detail::File> files;
  };
  folder folders[2] = {{"icons", {}}, {"images", {}}};
  for (const auto& f : icons_data::Files()) folders[0].files.push_back({f.name, f.bytes});
  for (const auto& f : images_data::Files()) folders[1].files.push_back({f.name, f.bytes});
  for (const auto& f : folders) {
    if (auto err = detail::LoadDir(f.name, f.files, out)) return Fail(err);
  }
  return out;
}

}  // namespace lumelui::assets
