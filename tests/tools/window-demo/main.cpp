// Opens an undecorated X11 window whose whole surface is the toolkit's window widget (title bar,
// controls, resize border) and feeds it the backend's events through the widget scene, so that a
// test can drive its gestures with a real pointer. The widget moves and sizes the window through a
// mover over the backend, as the terminal does under X11.
//
// Prints "ready" once the window is shown, then "geometry X Y W H" whenever the surface's rectangle
// changes. Ends with status 0 when the close control is clicked or the window manager closes the
// window, with status 3 when the given number of seconds has passed first.
//
//   window-demo x y width height seconds
#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "framework/adapters/x11/factory.h"
#include "framework/backend/backend.h"
#include "framework/scene/scene.h"
#include "framework/widget/input_event.h"
#include "framework/widget/theme.h"
#include "framework/widget/widget.h"
#include "framework/widgets/window.h"
#include "tests/support/gl_driver.h"

namespace {

using namespace lumelui;

bool ParseInt(const char* s, long* out) {
  char* end = nullptr;
  *out = std::strtol(s, &end, 10);
  return end != s && *end == '\0';
}

// The window widget's mover: every operation forwards to the backend; maximising fills the
// backend's work area, or the screen when the work area is not known.
class BackendMover : public widgets::SurfaceMover {
 public:
  explicit BackendMover(backend::Backend& be) : be_(be) {}
  Error Minimise() override { return be_.Minimise(); }
  Error Move(std::int64_t x, std::int64_t y) override { return be_.Move(x, y); }
  backend::Rect Position() override { return be_.Geometry(); }
  Error Resize(std::int64_t w, std::int64_t h) override { return be_.Resize(w, h); }
  backend::Rect Screen() override { return be_.Screen(); }
  Error SetCursor(const backend::Cursor& c) override { return be_.SetCursor(c); }
  Error SetVisible(bool shown) override { return be_.SetVisible(shown); }
  backend::Rect WorkArea() override {
    backend::Rect wa = be_.WorkArea();
    return backend::IsEmpty(wa) ? be_.Screen() : wa;
  }

 private:
  backend::Backend& be_;
};

}  // namespace

int main(int argc, char** argv) {
  lumelui::testing::KeepGLDriverLoaded();
  long x, y, w, h, seconds;
  if (argc != 6 || !ParseInt(argv[1], &x) || !ParseInt(argv[2], &y) || !ParseInt(argv[3], &w) ||
      !ParseInt(argv[4], &h) || !ParseInt(argv[5], &seconds)) {
    std::fprintf(stderr, "usage: %s x y width height seconds\n", argv[0]);
    return 2;
  }
  auto made = x11::Factory().New();
  if (!made) {
    fmt::print(stderr, "window-demo: {}\n", made.error().Message());
    return 1;
  }
  backend::Backend& be = **made;
  backend::SurfaceSpec spec;
  spec.Title = "window-demo";
  spec.AppID = "window-demo";
  spec.Undecorated = true;
  spec.Rect = backend::Rect{x, y, w, h};
  if (Error err = be.Open(base::Context::Background(), spec)) {
    fmt::print(stderr, "window-demo: open surface: {}\n", err.Message());
    be.Close();
    return 1;
  }

  BackendMover mover(be);
  auto window = widgets::NewWindow("window-demo");
  window->SetProperty("Title", form::StringValue("window-demo"));
  window->SetMover(&mover);
  bool closed = false;
  widget::HandlerFunc onClose([&](const widget::Signal&) { closed = true; });
  window->Bind("OnClose", &onClose);
  auto scene = scene::New(window, widget::DefaultTheme());

  auto draw = [&] {
    const backend::Rect g = be.Geometry();
    glViewport(0, 0, static_cast<GLsizei>(g.W), static_cast<GLsizei>(g.H));
    glClearColor(0.2f, 0.3f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return be.SwapBuffers();
  };
  backend::Rect shown = be.Geometry();
  scene->Resize(shown);
  if (Error err = draw()) {
    fmt::print(stderr, "window-demo: swap: {}\n", err.Message());
    return 1;
  }
  glFinish();
  fmt::print("ready\ngeometry {} {} {} {}\n", shown.X, shown.Y, shown.W, shown.H);
  std::fflush(stdout);

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!closed && std::chrono::steady_clock::now() < until) {
    auto events = be.PumpEvents();
    if (!events) break;
    bool redraw = false;
    for (const backend::Event& e : widget::CompressMotion(std::move(*events))) {
      if (e.Kind == backend::EventQuit) closed = true;
      if (e.Kind == backend::EventExpose) redraw = true;
      if (e.Kind == backend::EventResize) {
        scene->Resize(be.Geometry());
        redraw = true;
      }
      widget::InputEvent in;
      if (widget::TranslateEvent(e, &in)) scene->Handle(in);
      if (closed) break;
    }
    if (const backend::Rect g = be.Geometry(); g != shown) {
      shown = g;
      fmt::print("geometry {} {} {} {}\n", g.X, g.Y, g.W, g.H);
      std::fflush(stdout);
    }
    if (redraw) draw();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  be.Close();
  return closed ? 0 : 3;
}
