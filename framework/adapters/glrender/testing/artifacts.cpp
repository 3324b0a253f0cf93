// Where the renderer's tests write pictures. Apart from the EGL helpers so that only test binaries,
// which link the test support's temporary folders, pull it in.
#include <cstdlib>
#include <filesystem>

#include "framework/adapters/glrender/testing/headless_gl.h"
#include "tests/support/temp_dir.h"

namespace lumelui::glrender::testing {

std::string ArtifactPath(const std::string& name) {
  namespace fs = std::filesystem;
  if (const char* env = std::getenv("LUMELUI_ARTIFACTS"); env && *env) {
    std::error_code ec;
    fs::create_directories(env, ec);  // a failure shows when the picture cannot be written
    return (fs::path(env) / name).string();
  }
  static const lumelui::testing::TempDir dir("lumelui-glrender");
  return dir.File(name);
}

}  // namespace lumelui::glrender::testing
