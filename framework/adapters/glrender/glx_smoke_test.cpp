// The renderer under a real X server: GLX context on an Xvfb window (Mesa llvmpipe), the same
// checks as under EGL on a smaller scale, then a buffer swap.
#include <gtest/gtest.h>

#include <string>

#include "framework/adapters/glrender/gl.h"
#include "framework/adapters/glrender/renderer.h"
#include "framework/adapters/glrender/testing/headless_gl.h"
#include "tests/support/xvfb_fixture.h"

// Xlib and GLX last: their macros clash with what is above.
#include <GL/glx.h>
#include <X11/Xlib.h>

namespace lumelui::glrender {
namespace {

// The size of both the X window and the renderer's surface; the pixel read-back below covers
// exactly this area.
constexpr int kW = 96, kH = 64;

// Owns the X and GLX objects that openGLX creates. The destructor first detaches the context, then
// destroys the context, window and colormap, each only if it was set, and closes the display last.
// So a failure part way through openGLX still frees whatever was made.
struct GLXWindow {
  Display* dpy = nullptr;
  Window win = 0;
  Colormap cmap = 0;
  GLXContext ctx = nullptr;
  ~GLXWindow() {
    if (!dpy) return;
    glXMakeCurrent(dpy, 0, nullptr);
    if (ctx) glXDestroyContext(dpy, ctx);
    if (win) XDestroyWindow(dpy, win);
    if (cmap) XFreeColormap(dpy, cmap);
    XCloseDisplay(dpy);
  }
};

// Opens the display and picks the first framebuffer config with 8-bit RGBA and double buffering.
// It makes a kW x kH window with that config's visual and its own colormap, maps it, and makes a
// 3.3 core context current on it. On failure it returns false with the reason in why; each such
// return uses the comma operator to assign why and yield false.
bool openGLX(const std::string& display, GLXWindow* w, std::string* why) {
  w->dpy = XOpenDisplay(display.c_str());
  if (!w->dpy) return *why = "cannot open " + display, false;
  const int attrs[] = {GLX_X_RENDERABLE, 1, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                       GLX_RGBA_BIT, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                       GLX_ALPHA_SIZE, 8, GLX_DOUBLEBUFFER, 1, 0};
  int n = 0;
  GLXFBConfig* configs = glXChooseFBConfig(w->dpy, DefaultScreen(w->dpy), attrs, &n);
  if (!configs || n < 1) return *why = "no RGBA8 double-buffered GLX configuration", false;
  // The config is copied out before the array is freed, because it is needed again for the visual
  // and the context.
  GLXFBConfig cfg = configs[0];
  XFree(configs);
  XVisualInfo* vi = glXGetVisualFromFBConfig(w->dpy, cfg);
  if (!vi) return *why = "no visual for the GLX configuration", false;
  Window root = RootWindow(w->dpy, vi->screen);
  w->cmap = XCreateColormap(w->dpy, root, vi->visual, AllocNone);
  XSetWindowAttributes swa{};
  swa.colormap = w->cmap;
  w->win = XCreateWindow(w->dpy, root, 0, 0, kW, kH, 0, vi->depth, InputOutput, vi->visual,
                         CWColormap, &swa);
  XFree(vi);
  XMapWindow(w->dpy, w->win);
  using createFn = GLXContext (*)(Display*, GLXFBConfig, GLXContext, int, const int*);
  // Creating a context with a chosen version and profile goes through the ARB extension, whose
  // entry point is looked up at run time.
  auto create = reinterpret_cast<createFn>(
      glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
  const int ctxAttrs[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                          GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, 0};
  w->ctx = create(w->dpy, cfg, nullptr, 1, ctxAttrs);
  if (!w->ctx) return *why = "cannot create a GL 3.3 core context", false;
  if (!glXMakeCurrent(w->dpy, w->win, w->ctx)) return *why = "cannot make the context current", false;
  return true;
}

using GLXSmoke = lumelui::testing::XvfbTest;
TEST_F(GLXSmoke, DrawsUnderXvfb) {
  StartXvfb(false);
  // The fixture may mark the test skipped, and then nothing below runs.
  if (IsSkipped()) return;
  std::string why;
  GLXWindow w;
  ASSERT_TRUE(openGLX(DisplayName(), &w, &why)) << why;

  backend::Backdrop grey;
  grey.Rect = {0, 0, 256, 128};
  grey.Format = "bgra";
  grey.Fidelity = "root-pixmap";
  // A uniform 256 x 128 backdrop with every byte set to 128, the value the backdrop sample is
  // checked against at the end.
  grey.Pixels.assign(256 * 128 * 4, 128);
  auto r = New(text::NewBitmapFace(1), {});
  ASSERT_FALSE(r->Init(grey));
  EXPECT_NE(std::string(reinterpret_cast<const char*>(gl.GetString(GL_VERSION))).find("Core"), std::string::npos);

  lumel::Frame f;
  f.Params = lumel::DefaultParams();
  // The surface lies at 10,10 on a 256 x 128 screen, and Origin carries the same offset.
  f.Surface = {10, 10, kW, kH};
  f.Screen = {0, 0, 256, 128};
  f.Origin = {10, 10, 0, 0};
  f.Live = true;
  paint::List list;
  list.Lumel({0, 0, kW, kH}, lumel::DefaultParams());
  // The two clips nest, so the green rect lands only in their intersection, x and y from 20 to 49.
  // Thus (20,20) and (49,49) are green, while (50,49) and (19,30) fall outside it and keep the
  // plate.
  list.PushClip({0, 0, 50, 50});
  list.PushClip({20, 20, 100, 100});
  list.Rect({0, 0, kW, kH}, paint::RGBA{0, 1, 0, 1});
  list.PopClip();
  list.PopClip();
  list.TextFace({60, 5, 0, 0}, text::NewBitmapFace(1), paint::RGBA{1, 1, 1, 1}, "H");
  ASSERT_FALSE(r->Execute(list, f));
  EXPECT_EQ(r->Stats().Draws, 2);
  EXPECT_EQ(r->Stats().Frame, 1u);

  auto px = testing::ReadPixels(0, 0, kW, kH, kH);
  auto at = [&](int x, int y) { return &px[(static_cast<size_t>(y) * kW + x) * 4]; };
  EXPECT_EQ(at(20, 20)[1], 255);
  EXPECT_EQ(at(20, 20)[0], 0);
  EXPECT_EQ(at(49, 49)[1], 255);
  EXPECT_NE(at(50, 49)[0], 0);   // the plate, not green
  EXPECT_NE(at(19, 30)[0], 0);
  // The H is drawn at x 60, and only that column is expected to be fully white.
  EXPECT_EQ(at(60, 5)[0], 255);  // the H's left stem
  EXPECT_EQ(at(61, 5)[0] == 255, false);
  glXSwapBuffers(w.dpy, w.win);

  // The first sample after the frame yields nothing. The second yields an 8 x 4 sample whose first
  // byte is the backdrop's grey 128.
  auto s1 = r->SampleBackdrop();
  EXPECT_FALSE(s1);
  auto s2 = r->SampleBackdrop();
  ASSERT_TRUE(s2);
  EXPECT_EQ(s2->Rect, (backend::Rect{0, 0, 8, 4}));
  EXPECT_EQ(s2->Pixels[0], 128);
  EXPECT_FALSE(r->Release());
}

}  // namespace
}  // namespace lumelui::glrender
