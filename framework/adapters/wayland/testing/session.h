// Test support for the Wayland backend under a real compositor: pointing libwayland at a test
// compositor, a window that draws a solid colour, and event pumping with a time limit.
#pragma once

#include <EGL/egl.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/adapters/wayland/wayland_backend.h"

namespace lumelui::wayland::testing {

// Sets WAYLAND_DISPLAY and XDG_RUNTIME_DIR for this process (libwayland reads them when it
// connects) and restores what was there before.
class CompositorEnv {
 public:
  CompositorEnv(const std::string& runtime_dir, const std::string& socket) {
    save("WAYLAND_DISPLAY", socket);
    save("XDG_RUNTIME_DIR", runtime_dir);
    unsetenv("WAYLAND_SOCKET");
  }
  ~CompositorEnv() {
    for (const auto& [name, value, had] : saved_) {
      if (had) {
        setenv(name.c_str(), value.c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  struct Saved {
    std::string name, value;
    bool had;
  };
  void save(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old != nullptr ? old : "", old != nullptr});
    setenv(name, value.c_str(), 1);
  }
  std::vector<Saved> saved_;
};

// Clears the current GL surface to a premultiplied colour.
inline void ClearTo(float r, float g, float b, float a) {
  using ClearColor = void (*)(float, float, float, float);
  using Clear = void (*)(unsigned);
  static auto clearColor = reinterpret_cast<ClearColor>(eglGetProcAddress("glClearColor"));
  static auto clear = reinterpret_cast<Clear>(eglGetProcAddress("glClear"));
  clearColor(r, g, b, a);
  clear(0x4000);  // GL_COLOR_BUFFER_BIT
}

// An integer of the current GL context (glGetIntegerv).
inline int GLInteger(unsigned name) {
  using GetIntegerv = void (*)(unsigned, int*);
  static auto get = reinterpret_cast<GetIntegerv>(eglGetProcAddress("glGetIntegerv"));
  int v = -1;
  get(name, &v);
  return v;
}

// The alpha bits of the current EGL surface's configuration.
inline int SurfaceAlphaBits() {
  EGLDisplay d = eglGetCurrentDisplay();
  EGLint id = 0;
  eglQueryContext(d, eglGetCurrentContext(), EGL_CONFIG_ID, &id);
  const EGLint want[] = {EGL_CONFIG_ID, id, EGL_NONE};
  EGLConfig config;
  EGLint n = 0;
  if (!eglChooseConfig(d, want, &config, 1, &n) || n != 1) return -1;
  EGLint alpha = -1;
  eglGetConfigAttrib(d, config, EGL_ALPHA_SIZE, &alpha);
  return alpha;
}

// Draws and pumps until done() holds for the events gathered so far or limit passes; returns
// every event gathered.
inline std::vector<backend::Event> PumpUntil(WaylandBackend& be,
                                             const std::function<bool(const std::vector<backend::Event>&)>& done,
                                             std::chrono::milliseconds limit = std::chrono::seconds(5),
                                             bool draw = true) {
  std::vector<backend::Event> all;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto ev = be.PumpEvents();
    if (ev) all.insert(all.end(), ev->begin(), ev->end());
    if (done(all)) break;
    if (draw) {
      ClearTo(0, 0, 0, 1);
      be.SwapBuffers();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return all;
}

inline size_t CountKind(const std::vector<backend::Event>& ev, std::string_view kind) {
  size_t n = 0;
  for (const auto& e : ev) n += e.Kind == kind;
  return n;
}

}  // namespace lumelui::wayland::testing
