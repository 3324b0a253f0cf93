// Sanitizer builds only: Mesa unloads its software GL driver when the last display or EGL platform
// using it closes, and the blocks the driver keeps in its globals then look leaked at exit, in
// frames of no module, which no suppression can name. One more reference, held for the life of
// the process, keeps the driver loaded and those blocks reachable. Called first in the main() of
// every test binary and test tool that draws; a missing driver is no error here (the GL tests say
// so).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#endif

namespace lumelui::testing {

inline void KeepGLDriverLoaded() {
#if defined(__SANITIZE_ADDRESS__)
  static void* const driver = dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY);
  (void)driver;
#endif
}

}  // namespace lumelui::testing
