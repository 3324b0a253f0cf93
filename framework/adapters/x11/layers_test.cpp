// Window layers under a real Xvfb with Mesa: windows of a second client below ours bound as GL
// textures, their pixels read back from the textures and through the renderer's layer composer.
#include <gtest/gtest.h>

#include <array>

#include <fmt/format.h>

#include "framework/adapters/glrender/renderer.h"
#include "framework/adapters/x11/testing/helpers.h"
#include "framework/text/face.h"

// Xlib and GL last.
#include <GL/gl.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "framework/adapters/x11/testing/backend_beside.h"

namespace lumelui::x11 {
namespace {

using namespace testutil;
using namespace std::chrono_literals;
using RGBA = std::array<uint8_t, 4>;

// A texture's level 0 as RGBA rows, the first row in memory first.
std::vector<uint8_t> TextureBytes(uint32_t tex, int* w, int* h) {
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, h);
  std::vector<uint8_t> out(static_cast<size_t>(*w) * static_cast<size_t>(*h) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  return out;
}

RGBA PixelOf(const std::vector<uint8_t>& px, int w, int x, int y) {
  const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
  return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

class X11Layers : public BackendBeside {
 protected:
  void Open() {
    ASSERT_FALSE(backend_.Open(base::Context::Background(), TerminalSpec()));  // at (200, 160), 400 x 300
    ASSERT_TRUE(backend_.LayersAvailable()) << "Mesa under Xvfb offers texture from pixmap";
  }
  // An override-redirect window below ours: red in its top half and blue in its bottom half
  // (depth 24), or a translucent ARGB colour (depth 32).
  Window WindowBelow(backend::Rect r, bool argb = false) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.border_pixel = 0;
    int depth = CopyFromParent;
    Visual* visual = CopyFromParent;
    unsigned long mask = CWOverrideRedirect | CWBorderPixel;
    if (argb) {
      XVisualInfo vi{};
      if (!XMatchVisualInfo(client_, DefaultScreen(client_), 32, TrueColor, &vi)) return 0;
      depth = 32;
      visual = vi.visual;
      a.colormap = XCreateColormap(client_, DefaultRootWindow(client_), vi.visual, AllocNone);
      a.background_pixel = 0x80402010;  // premultiplied half-transparent
      mask |= CWColormap | CWBackPixel;
    }
    Window w = XCreateWindow(client_, DefaultRootWindow(client_), static_cast<int>(r.X), static_cast<int>(r.Y),
                             static_cast<unsigned>(r.W), static_cast<unsigned>(r.H), 0, depth, InputOutput, visual,
                             mask, &a);
    XMapWindow(client_, w);
    XLowerWindow(client_, w);
    XSync(client_, False);
    if (!argb) Paint(w, r.W, r.H, 0xff0000, 0x0000ff);
    return w;
  }
  void Paint(Window w, int64_t width, int64_t height, unsigned long top, unsigned long bottom) {
    GC gc = XCreateGC(client_, w, 0, nullptr);
    XSetForeground(client_, gc, top);
    XFillRectangle(client_, w, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height / 2));
    XSetForeground(client_, gc, bottom);
    XFillRectangle(client_, w, gc, 0, static_cast<int>(height / 2), static_cast<unsigned>(width),
                   static_cast<unsigned>(height - height / 2));
    XFreeGC(client_, gc);
    XSync(client_, False);
  }
  std::vector<backend::Layer> Layers() {
    Drain(backend_, 50ms);  // the stacking changes reach the pump
    auto ls = backend_.Layers();
    EXPECT_TRUE(ls.has_value()) << (ls ? "" : ls.error().Message());
    return ls.value_or(std::vector<backend::Layer>{});
  }
};

TEST_F(X11Layers, WindowsBelowAreTexturesWithTheirPixels) {
  Open();
  Window rgb = WindowBelow({100, 100, 200, 100});
  Window argb = WindowBelow({500, 400, 60, 40}, true);
  ASSERT_NE(argb, 0u) << "no 32-bit visual";
  auto ls = Layers();
  ASSERT_EQ(ls.size(), 2u);
  // Bottom first: the ARGB window was lowered last.
  EXPECT_EQ(ls[0].Rect, (backend::Rect{500, 400, 60, 40}));
  EXPECT_FALSE(ls[0].Opaque);
  EXPECT_EQ(ls[1].Rect, (backend::Rect{100, 100, 200, 100}));
  EXPECT_TRUE(ls[1].Opaque);
  EXPECT_NE(ls[0].Texture, ls[1].Texture);

  // Row 0 of the texture is the window's top row, which the layer's flag says.
  EXPECT_TRUE(ls[1].Inverted) << "Mesa's \"don't care\" counts as y-inverted";
  int w = 0, h = 0;
  auto px = TextureBytes(ls[1].Texture, &w, &h);
  ASSERT_EQ(w, 200);
  ASSERT_EQ(h, 100);
  EXPECT_EQ(PixelOf(px, w, 10, 0), (RGBA{255, 0, 0, 255}));
  EXPECT_EQ(PixelOf(px, w, 10, 49), (RGBA{255, 0, 0, 255}));
  EXPECT_EQ(PixelOf(px, w, 10, 50), (RGBA{0, 0, 255, 255}));
  EXPECT_EQ(PixelOf(px, w, 199, 99), (RGBA{0, 0, 255, 255}));
  auto apx = TextureBytes(ls[0].Texture, &w, &h);
  EXPECT_EQ(PixelOf(apx, w, 5, 5), (RGBA{0x40, 0x20, 0x10, 0x80}));

  // Repainting the window shows in the next call, with no rebuild.
  const uint64_t rebuilds = backend_.LayerRebuilds();
  Paint(rgb, 200, 100, 0x00ff00, 0x00ff00);
  ls = Layers();
  ASSERT_EQ(ls.size(), 2u);
  px = TextureBytes(ls[1].Texture, &w, &h);
  EXPECT_EQ(PixelOf(px, w, 10, 0), (RGBA{0, 255, 0, 255}));
  EXPECT_EQ(backend_.LayerRebuilds(), rebuilds);
}

TEST_F(X11Layers, ResizeRebindsAndOurOwnMoveDoesNot) {
  Open();
  Window below = WindowBelow({100, 100, 200, 100});
  ASSERT_EQ(Layers().size(), 1u);
  uint64_t rebuilds = backend_.LayerRebuilds();

  ASSERT_FALSE(backend_.Move(260, 200));
  PumpUntil(backend_, [](const backend::Event& e) { return e.Kind == "resize"; });
  ASSERT_EQ(Layers().size(), 1u);
  EXPECT_EQ(backend_.LayerRebuilds(), rebuilds) << "our own move changes nothing below us";

  XResizeWindow(client_, below, 300, 150);
  XSync(client_, False);
  Paint(below, 300, 150, 0xff0000, 0x0000ff);
  auto ls = Layers();
  EXPECT_GT(backend_.LayerRebuilds(), rebuilds);
  ASSERT_EQ(ls.size(), 1u);
  EXPECT_EQ(ls[0].Rect, (backend::Rect{100, 100, 300, 150}));
  int w = 0, h = 0;
  auto px = TextureBytes(ls[0].Texture, &w, &h);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 150);
  EXPECT_EQ(PixelOf(px, w, 299, 149), (RGBA{0, 0, 255, 255}));

  // An unmapped window leaves the list; a window above ours never enters it.
  XUnmapWindow(client_, below);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  XMapRaised(client_, XCreateWindow(client_, DefaultRootWindow(client_), 0, 0, 50, 50, 0, CopyFromParent,
                                    InputOutput, CopyFromParent, CWOverrideRedirect, &a));
  XSync(client_, False);
  EXPECT_TRUE(Layers().empty());
}

int g_otherErrors = 0;
int countOtherErrors(Display*, XErrorEvent*) {
  ++g_otherErrors;
  return 0;
}

// A window that is gone or unmapped when it is bound: the server refuses to name its pixmap, the
// binding sees that at once (its own errors caught, not the process's), nothing is bound, and
// the connection goes on serving other windows. Errors of requests made before the binding
// still reach the process's handler.
TEST_F(X11Layers, RefusedBindingsAreSeenAndBindNothing) {
  Open();
  XDisplay* dpy = backend_.NativeDisplay();
  const Window root = DefaultRootWindow(client_);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  const Window unmapped = XCreateWindow(client_, root, 10, 10, 50, 50, 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect, &a);
  const Window gone = WindowBelow({20, 20, 60, 60});
  XDestroyWindow(client_, gone);
  const Window inputOnly =
      XCreateWindow(client_, root, 30, 30, 40, 40, 0, 0, InputOnly, CopyFromParent, CWOverrideRedirect, &a);
  XMapWindow(client_, inputOnly);
  XSync(client_, False);
  const XErrorHandler before = XSetErrorHandler(countOtherErrors);
  g_otherErrors = 0;
  struct Case {
    const char* name;
    Window win;
  };
  for (const Case& c : {Case{"unmapped", unmapped}, Case{"destroyed", gone}, Case{"input only", inputOnly},
                        Case{"never existed", 0x3fffff0}}) {
    bool refused = false;
    LayerRecord rec = lumel_layer_open(dpy, c.win, 24, 50, 50, &refused);
    EXPECT_TRUE(refused) << c.name;
    EXPECT_EQ(rec.texture, 0u) << c.name;
    EXPECT_EQ(rec.glx, 0u) << c.name;
    EXPECT_EQ(rec.pixmap, 0u) << c.name;
  }
  lumel_sync(dpy);
  EXPECT_EQ(g_otherErrors, 0) << "the bindings' errors went to the process's handler";

  // A request of someone else's that fails just before a binding: its error is not taken for the
  // binding's, and it reaches the process's handler.
  XMapWindow(dpy, 0x3fffff0);
  const Window good = WindowBelow({100, 100, 200, 100});
  bool refused = true;
  LayerRecord rec = lumel_layer_open(dpy, good, 24, 200, 100, &refused);
  lumel_sync(dpy);
  EXPECT_FALSE(refused);
  EXPECT_EQ(g_otherErrors, 1);
  XSetErrorHandler(before);
  ASSERT_NE(rec.texture, 0u);
  int w = 0, h = 0;
  auto px = TextureBytes(rec.texture, &w, &h);
  ASSERT_EQ(w, 200);
  EXPECT_EQ(PixelOf(px, w, 10, 0), (RGBA{255, 0, 0, 255}));
  lumel_layer_close(dpy, &rec);

  // The backend binds the window that is there and leaves out the rest.
  auto ls = Layers();
  ASSERT_EQ(ls.size(), 1u);
  EXPECT_EQ(ls[0].Rect, (backend::Rect{100, 100, 200, 100}));
}

TEST_F(X11Layers, ComposerDrawsTheTopRowOnTop) {
  int status = 0;
  Shell("hsetroot -solid '#000000' 2>&1", &status);
  ASSERT_EQ(status, 0);
  Open();
  WindowBelow({100, 100, 200, 100});
  auto ls = Layers();
  ASSERT_EQ(ls.size(), 1u);

  // With layers on, Backdrop gives the plain wallpaper beneath them.
  auto wall = backend_.Backdrop(backend_.Screen());
  ASSERT_TRUE(wall.has_value());
  EXPECT_EQ((*wall)->Fidelity, "root-pixmap");

  auto r = glrender::New(text::NewBitmapFace(2), {});
  ASSERT_FALSE(r->Init(**wall));
  ASSERT_FALSE(r->SetWallpaper(**wall));
  ASSERT_FALSE(r->ComposeLayers(backend_.Screen(), ls));
  int w = 0, h = 0;
  auto px = TextureBytes(r->BackdropTexture(), &w, &h);
  ASSERT_EQ(w, 1280);
  ASSERT_EQ(h, 800);
  // The backdrop texture's row 0 is the top of the screen.
  EXPECT_EQ(PixelOf(px, w, 150, 110), (RGBA{255, 0, 0, 255})) << "top half red";
  EXPECT_EQ(PixelOf(px, w, 150, 190), (RGBA{0, 0, 255, 255})) << "bottom half blue";
  EXPECT_EQ(PixelOf(px, w, 50, 50), (RGBA{0, 0, 0, 255})) << "the wallpaper around it";
  ASSERT_FALSE(r->Release());
}

TEST(X11LayersUnavailable, WithoutComposite) {
  CustomXvfb plain({"-extension", "Composite", "+extension", "GLX"}, "1280x800x24");
  if (plain.Display().empty()) GTEST_SKIP() << "Xvfb cannot start";
  DisplayEnv env(plain.Display());
  X11Backend b;
  ASSERT_FALSE(b.Open(base::Context::Background(), TerminalSpec()));
  EXPECT_FALSE(b.LayersAvailable());
  auto ls = b.Layers();
  ASSERT_FALSE(ls);
  EXPECT_EQ(ls.error().Message(), "backend: window layers unavailable");
  b.Close();
}

}  // namespace
}  // namespace lumelui::x11
