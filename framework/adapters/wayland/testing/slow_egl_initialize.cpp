// A GL driver whose start is slow, for a program under test: preloaded (LD_PRELOAD), this
// eglInitialize waits LUMELUI_TEST_EGL_INITIALIZE_DELAY_MS milliseconds (none when unset), as a
// large driver read from a cold disk or a loaded machine does, and then starts the real driver.
#include <EGL/egl.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern "C" __attribute__((visibility("default"))) EGLBoolean eglInitialize(EGLDisplay display, EGLint* major,
                                                                         EGLint* minor) {
  using Initialize = EGLBoolean (*)(EGLDisplay, EGLint*, EGLint*);
  static const auto real = reinterpret_cast<Initialize>(dlsym(RTLD_NEXT, "eglInitialize"));
  if (const char* ms = std::getenv("LUMELUI_TEST_EGL_INITIALIZE_DELAY_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms)));
  }
  return real != nullptr ? real(display, major, minor) : EGL_FALSE;
}
