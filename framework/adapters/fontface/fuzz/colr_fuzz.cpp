// libFuzzer target over the colour-font reader: any bytes are parsed as a font file and, when
// they parse, every colour glyph is flattened with two inks.
#include <cstddef>
#include <cstdint>
#include <span>

#include "framework/adapters/fontface/colr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumelui::fontface::detail;
  auto font = parseCOLR(std::span<const std::uint8_t>(data, size));
  if (!font) return 0;
  for (auto& [gid, offset] : font->baseGlyph) {
    auto layers = font->layersFor(gid, rgba{255, 255, 255, 255});
    if (layers.size() > kMaxLayers) __builtin_trap();
    font->layersFor(gid, rgba{0, 0, 0, 0});
  }
  rgba out;
  for (std::int64_t off = 0; off < static_cast<std::int64_t>(font->colr.size()); off += 5) {
    font->fillAt(off, rgba{1, 2, 3, 4}, 0, &out);
  }
  return 0;
}
