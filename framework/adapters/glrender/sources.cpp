/*
 * Serves the shader sources held as byte arrays in lumelui_shaders through the renderer's
 * SourceProvider interface. Each accessor views one array as text without copying it, and
 * EmbeddedSources hands out a single shared provider.
 */
#include "framework/adapters/glrender/sources.h"

#include "lumelui_shaders/lumelui_shaders.h"

namespace lumelui::glrender {

namespace {

// The view spans all N bytes of the array, so its length comes from the array's type, not from a
// terminating zero.
template <size_t N>
std::string_view text(const unsigned char (&bytes)[N]) {
  return {reinterpret_cast<const char*>(bytes), N};
}

class embedded final : public lumel::SourceProvider {
 public:
  std::string_view FragmentSource() const override { return text(lumel::shaders::lumel_frag); }
  std::string_view LayerFragmentSource() const override { return text(lumel::shaders::layer_frag); }
  std::string_view LayerVertexSource() const override { return text(lumel::shaders::layer_vert); }
  std::string_view UIFragmentSource() const override { return text(lumel::shaders::ui_frag); }
  std::string_view UIVertexSource() const override { return text(lumel::shaders::ui_vert); }
  std::string_view VertexSource() const override { return text(lumel::shaders::lumel_vert); }
};

}  // namespace

const lumel::SourceProvider& EmbeddedSources() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const embedded sources;
  return sources;
}

}  // namespace lumelui::glrender
