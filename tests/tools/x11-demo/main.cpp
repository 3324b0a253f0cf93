// Opens the X11 backend's window at x y with size w h, clears it to the colour rrggbb, swaps,
// prints "ready" and keeps the window up, pumping events, until the given number of seconds has
// passed or the window is closed.
//
//   x11-demo 300 200 320 200 339966 5
#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "framework/adapters/x11/factory.h"
#include "framework/backend/backend.h"
#include "tests/support/gl_driver.h"

namespace {

bool ParseInt(const char* s, long* out) {
  char* end = nullptr;
  *out = std::strtol(s, &end, 10);
  return end != s && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumelui;
  lumelui::testing::KeepGLDriverLoaded();
  long x, y, w, h, seconds;
  unsigned long rgb = 0;
  char* end = nullptr;
  if (argc != 7 || !ParseInt(argv[1], &x) || !ParseInt(argv[2], &y) || !ParseInt(argv[3], &w) ||
      !ParseInt(argv[4], &h) || !ParseInt(argv[6], &seconds) || (rgb = std::strtoul(argv[5], &end, 16), *end != '\0')) {
    std::fprintf(stderr, "usage: %s x y width height rrggbb seconds\n", argv[0]);
    return 2;
  }
  auto made = x11::Factory().New();
  if (!made) {
    fmt::print(stderr, "x11-demo: {}\n", made.error().Message());
    return 1;
  }
  backend::Backend& b = **made;
  backend::SurfaceSpec spec;
  spec.Title = "x11-demo";
  spec.AppID = "x11-demo";
  spec.Undecorated = true;
  spec.CornerRadius = 8;
  spec.Rect = backend::Rect{x, y, w, h};
  if (Error err = b.Open(base::Context::Background(), spec)) {
    fmt::print(stderr, "x11-demo: open surface: {}\n", err.Message());
    b.Close();
    return 1;
  }
  auto draw = [&] {
    backend::Rect g = b.Geometry();
    glViewport(0, 0, static_cast<GLsizei>(g.W), static_cast<GLsizei>(g.H));
    glClearColor(static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                 static_cast<float>(rgb & 0xFF) / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return b.SwapBuffers();
  };
  if (Error err = draw()) {
    fmt::print(stderr, "x11-demo: swap: {}\n", err.Message());
    return 1;
  }
  glFinish();
  std::printf("ready\n");
  std::fflush(stdout);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    auto evs = b.PumpEvents();
    if (!evs) break;
    bool quit = false, redraw = false;
    for (const auto& e : *evs) {
      if (e.Kind == backend::EventQuit) quit = true;
      if (e.Kind == backend::EventExpose || e.Kind == backend::EventResize) redraw = true;
    }
    if (quit) break;
    if (redraw) draw();
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  b.Close();
  return 0;
}
