/*
 * Builds the toolkit's picture map from the files embedded at build time. Icons copies the two
 * embedded folders into File lists, and LoadDir decodes each list in name order into one shared
 * map keyed by IDOf. The folders are loaded icons first, then images, and the first decoding error
 * stops the whole load.
 */
#include "framework/assets/assets.h"

#include <algorithm>
#include <string>
#include <vector>

#include "framework/image/image.h"

#include "lumelui_assets_icons/lumelui_assets_icons.h"
#include "lumelui_assets_images/lumelui_assets_images.h"

namespace lumelui::assets {

std::string IDOf(std::string_view fileName) {
  // rfind keeps every dot but the last: "folder.open.png" gives "folder.open", and ".png" gives
  // the empty id.
  auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return std::string(fileName);
  return std::string(fileName.substr(0, dot));
}

namespace detail {

Error LoadDir(std::string_view folder, std::span<const File> files, ImageMap& out) {
  (void)folder;  // an embedded folder is listed from the build's table and cannot fail
  std::vector<File> sorted(files.begin(), files.end());
  // Sorting fixes the order, so when two names share an id (a.png and a.jpg) the one later in sort
  // order is written last and wins.
  std::sort(sorted.begin(), sorted.end(),
            [](const File& a, const File& b) { return a.name < b.name; });
  for (const auto& f : sorted) {
    auto img = image::DecodePNG(f.bytes, image::Alpha::Premultiplied);
    if (!img) {
      return Error::Wrapping(
          "assets: decode " + std::string(f.name) + ": " + img.error().Message(), img.error());
    }
    out[IDOf(f.name)] = paint::Image{static_cast<int>(img->Width), static_cast<int>(img->Height),
                                     std::move(img->Pixels)};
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
  // Both folders write into the same map, so an image whose id equals an icon's replaces that
  // icon.
  folder folders[2] = {{"icons", {}}, {"images", {}}};
  for (const auto& f : icons_data::Files()) folders[0].files.push_back({f.name, f.bytes});
  for (const auto& f : images_data::Files()) folders[1].files.push_back({f.name, f.bytes});
  for (const auto& f : folders) {
    if (auto err = detail::LoadDir(f.name, f.files, out)) return Fail(err);
  }
  return out;
}

}  // namespace lumelui::assets
