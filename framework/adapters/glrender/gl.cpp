#include "framework/adapters/glrender/gl.h"

#include <mutex>
#include <string>

#include "framework/adapters/glrender/errors.h"

// libGL's lookup, declared here rather than through <GL/glx.h>, which drags in Xlib's macros.
extern "C" void (*glXGetProcAddressARB(const unsigned char* name))();

namespace lumelui::glrender {

Functions gl;

namespace {

std::mutex bindMu;
bool bound = false;

template <typename T>
bool load(T& slot, const char* name) {
  slot = reinterpret_cast<T>(glXGetProcAddressARB(reinterpret_cast<const unsigned char*>(name)));
  return slot != nullptr;
}

}  // namespace

Error BindGL() {
  std::lock_guard lock(bindMu);
  if (!bound) {
    Functions table;
    bool ok = true;
#define LUMELUI_GL_LOAD(type, name) ok = load(table.name, "gl" #name) && ok;
    LUMELUI_GL_FUNCTIONS(LUMELUI_GL_LOAD)
#undef LUMELUI_GL_LOAD
    if (!ok) return ErrNoContext;
    gl = table;
    bound = true;
  }
  // The lookup succeeds without a context; a null version string is how GL says none is current.
  if (gl.GetString(GL_VERSION) == nullptr) return ErrNoContext;
  return {};
}

}  // namespace lumelui::glrender
