// The X11 window under a real Xvfb: its properties read back with Xlib, its shape, the GL
// context, the failures of Open and the pixels of a drawn frame.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "framework/adapters/x11/testing/helpers.h"
#include "tests/support/temp_dir.h"

// Xlib and GL last: their macros clash with the code above.
#include <GL/gl.h>
#include <GL/glext.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

namespace lumelui::x11 {
namespace {

using namespace testutil;

// A format-32 or format-8 property read back raw.
struct Prop {
  Atom type = 0;
  int format = 0;
  std::vector<long> longs;  // format 32: Xlib hands these out as longs
  std::string bytes;        // format 8
  bool present = false;
};

Prop ReadProp(Display* dpy, Window win, const char* name) {
  Prop p;
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, win, XInternAtom(dpy, name, False), 0, 1 << 20, False, AnyPropertyType, &type,
                         &format, &n, &after, &data) != Success ||
      type == 0) {
    if (data) XFree(data);
    return p;
  }
  p.present = true;
  p.type = type;
  p.format = format;
  if (format == 32) {
    const long* l = reinterpret_cast<const long*>(data);
    p.longs.assign(l, l + n);
  } else if (format == 8) {
    p.bytes.assign(reinterpret_cast<const char*>(data), n);
  }
  XFree(data);
  return p;
}

std::string AtomName(Display* dpy, long a) {
  char* s = XGetAtomName(dpy, static_cast<Atom>(a));
  std::string out = s ? s : "";
  if (s) XFree(s);
  return out;
}

std::vector<std::string> AtomNames(Display* dpy, const Prop& p) {
  std::vector<std::string> out;
  for (long a : p.longs) out.push_back(AtomName(dpy, a));
  return out;
}

class X11Window : public XvfbTest {
 protected:
  void StartServer(bool openbox) {
    StartXvfb(openbox);
    if (IsSkipped()) return;
    probe_ = OpenClient();
    ASSERT_NE(probe_, nullptr);
  }
  void TearDown() override { backend_.Close(); }

  // The backend only flushes; a round trip on its connection makes sure the server has handled
  // its requests before another connection reads the results.
  void Sync() { XSync(backend_.NativeDisplay(), False); }

  Display* probe_ = nullptr;  // our own connection, to read back what the backend wrote
  X11Backend backend_;
};

TEST_F(X11Window, PropertiesReadBack) {
  StartServer(false);
  if (IsSkipped()) return;
  backend::SurfaceSpec spec = TerminalSpec();
  spec.AppID = "";  // the class falls back to "lumelui"
  spec.Title = "Caf\xC3\xA9 \xE2\x9C\x93";  // a title that is not Latin-1
  spec.Icon = backend::Icon{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
  ASSERT_FALSE(backend_.Open(base::Context::Background(), spec));
  Sync();
  Window w = backend_.NativeWindow();
  ASSERT_NE(w, 0u);
  EXPECT_EQ(backend_.Screen(), (backend::Rect{0, 0, 1280, 800}));
  EXPECT_EQ(backend_.Geometry(), (backend::Rect{200, 160, 400, 300}));
  EXPECT_TRUE(backend_.Visible());

  XClassHint cls{};
  ASSERT_NE(XGetClassHint(probe_, w, &cls), 0);
  EXPECT_STREQ(cls.res_name, "lumelui");
  EXPECT_STREQ(cls.res_class, "lumelui");
  XFree(cls.res_name);
  XFree(cls.res_class);

  Prop net = ReadProp(probe_, w, "_NET_WM_NAME");
  EXPECT_EQ(AtomName(probe_, static_cast<long>(net.type)), "UTF8_STRING");
  EXPECT_EQ(net.bytes, spec.Title);
  Prop legacy = ReadProp(probe_, w, "WM_NAME");
  EXPECT_EQ(AtomName(probe_, static_cast<long>(legacy.type)), "UTF8_STRING");  // no mojibake
  EXPECT_EQ(legacy.bytes, spec.Title);

  Prop motif = ReadProp(probe_, w, "_MOTIF_WM_HINTS");
  EXPECT_EQ(AtomName(probe_, static_cast<long>(motif.type)), "_MOTIF_WM_HINTS");
  EXPECT_EQ(motif.format, 32);
  EXPECT_EQ(motif.longs, (std::vector<long>{2, 0, 0, 0, 0}));

  XSizeHints hints{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(probe_, w, &hints, &supplied), 0);
  EXPECT_EQ(hints.flags & (USPosition | USSize | PMinSize), USPosition | USSize | PMinSize);
  EXPECT_EQ(hints.min_width, 220);
  EXPECT_EQ(hints.min_height, 120);
  EXPECT_EQ(hints.width, 400);
  EXPECT_EQ(hints.height, 300);

  Prop icon = ReadProp(probe_, w, "_NET_WM_ICON");
  EXPECT_EQ(icon.type, XA_CARDINAL);
  // Xlib sign-extends the 32-bit values it reads; their low 32 bits are what the server holds.
  std::vector<uint32_t> iconValues;
  for (long v : icon.longs) iconValues.push_back(static_cast<uint32_t>(v));
  EXPECT_EQ(iconValues, (std::vector<uint32_t>{2, 1, 0xFFFF0000u, 0x800000FFu}));

  Prop pid = ReadProp(probe_, w, "_NET_WM_PID");
  EXPECT_EQ(pid.type, XA_CARDINAL);
  EXPECT_EQ(pid.longs, (std::vector<long>{static_cast<long>(::getpid())}));

  Prop dnd = ReadProp(probe_, w, "XdndAware");
  EXPECT_EQ(dnd.type, XA_ATOM);
  EXPECT_EQ(dnd.longs, (std::vector<long>{5}));

  Atom* protos = nullptr;
  int nprotos = 0;
  ASSERT_NE(XGetWMProtocols(probe_, w, &protos, &nprotos), 0);
  ASSERT_EQ(nprotos, 1);
  EXPECT_EQ(AtomName(probe_, static_cast<long>(protos[0])), "WM_DELETE_WINDOW");
  XFree(protos);

  Prop type = ReadProp(probe_, w, "_NET_WM_WINDOW_TYPE");
  EXPECT_EQ(AtomNames(probe_, type), (std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NORMAL"}));

  // Changing the title and the icon later.
  ASSERT_FALSE(backend_.SetTitle("zsh \xE2\x80\x94 ~"));
  Sync();
  EXPECT_EQ(ReadProp(probe_, w, "WM_NAME").bytes, "zsh \xE2\x80\x94 ~");
  EXPECT_EQ(ReadProp(probe_, w, "_NET_WM_NAME").bytes, "zsh \xE2\x80\x94 ~");
  ASSERT_FALSE(backend_.SetIcon(backend::Icon{2, 2, std::vector<uint8_t>(15, 9)}));  // pixel count wrong
  Sync();
  EXPECT_FALSE(ReadProp(probe_, w, "_NET_WM_ICON").present);
}

TEST_F(X11Window, Roles) {
  StartServer(false);
  if (IsSkipped()) return;
  struct Case {
    const char* what;
    bool desktop, dock, dialog;
    uint64_t parent;
    std::vector<std::string> type, state;
    bool hints, transient;
  } cases[] = {
      {"desktop wins over dock", true, true, false, 0, {"_NET_WM_WINDOW_TYPE_DESKTOP"},
       {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_STICKY"},
       false, false},
      {"dock", false, true, false, 0, {"_NET_WM_WINDOW_TYPE_DOCK"}, {}, false, false},
      {"dialog with parent", false, false, true, 0x1234, {"_NET_WM_WINDOW_TYPE_DIALOG"},
       {"_NET_WM_STATE_MODAL", "_NET_WM_STATE_SKIP_TASKBAR"}, true, true},
  };
  for (const auto& c : cases) {
    X11Backend b;
    backend::SurfaceSpec spec = TerminalSpec();
    spec.Desktop = c.desktop;
    spec.Dock = c.dock;
    spec.Dialog = c.dialog;
    if (c.dialog) spec.Parent = DefaultRootWindow(probe_);  // any existing window will do
    ASSERT_FALSE(b.Open(base::Context::Background(), spec)) << c.what;
    XSync(b.NativeDisplay(), False);
    Window w = b.NativeWindow();
    EXPECT_EQ(AtomNames(probe_, ReadProp(probe_, w, "_NET_WM_WINDOW_TYPE")), c.type) << c.what;
    EXPECT_EQ(AtomNames(probe_, ReadProp(probe_, w, "_NET_WM_STATE")), c.state) << c.what;
    // Only a dock reserves its band (a desktop that also asks for the dock role does not).
    EXPECT_EQ(ReadProp(probe_, w, "_NET_WM_STRUT_PARTIAL").present, c.dock && !c.desktop) << c.what;
    EXPECT_EQ(ReadProp(probe_, w, "WM_NORMAL_HINTS").present, c.hints) << c.what;
    Window parent = 0;
    EXPECT_EQ(XGetTransientForHint(probe_, w, &parent) != 0, c.transient) << c.what;
    if (c.transient) {
      EXPECT_EQ(parent, DefaultRootWindow(probe_));
    }
    b.Close();
  }
}

// The pixels that a list of rectangles covers, as a w x h mask.
std::vector<bool> Cover(const XRectangle* rects, int n, int w, int h) {
  std::vector<bool> m(static_cast<size_t>(w * h));
  for (int i = 0; i < n; ++i) {
    for (int y = rects[i].y; y < rects[i].y + rects[i].height; ++y) {
      for (int x = rects[i].x; x < rects[i].x + rects[i].width; ++x) {
        if (x >= 0 && y >= 0 && x < w && y < h) m[static_cast<size_t>(y * w + x)] = true;
      }
    }
  }
  return m;
}

std::vector<bool> Expected(int64_t w, int64_t h, int64_t r) {
  std::vector<XRectangle> xr;
  for (const auto& s : RoundCornerRects(w, h, r)) {
    xr.push_back(XRectangle{static_cast<short>(s.x), static_cast<short>(s.y), static_cast<unsigned short>(s.w),
                            static_cast<unsigned short>(s.h)});
  }
  return Cover(xr.data(), static_cast<int>(xr.size()), static_cast<int>(w), static_cast<int>(h));
}

std::vector<bool> ServerShape(Display* dpy, Window w, int width, int height) {
  int n = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(dpy, w, ShapeBounding, &n, &ordering);
  auto m = Cover(rects, n, width, height);
  if (rects) XFree(rects);
  return m;
}

TEST_F(X11Window, ShapeFollowsRadiusAndResize) {
  StartServer(false);
  if (IsSkipped()) return;
  ASSERT_FALSE(backend_.Open(base::Context::Background(), TerminalSpec()));
  Sync();
  Window w = backend_.NativeWindow();
  EXPECT_EQ(ServerShape(probe_, w, 400, 300), Expected(400, 300, 8));
  EXPECT_FALSE(ServerShape(probe_, w, 400, 300)[0]);      // the corner pixel is cut
  EXPECT_TRUE(ServerShape(probe_, w, 400, 300)[5]);       // row 0 starts at inset 5

  // Resize re-shapes with the new size; Resize to nothing is refused and changes nothing.
  ASSERT_FALSE(backend_.Resize(120, 80));
  Sync();
  EXPECT_EQ(ServerShape(probe_, w, 120, 80), Expected(120, 80, 8));
  Error err = backend_.Resize(0, 100);
  EXPECT_EQ(err, backend::ErrEmptyRegion);
  EXPECT_EQ(err.Message(), "backend: capture region is empty");
  EXPECT_EQ(backend_.Geometry(), (backend::Rect{200, 160, 120, 80}));
  XSync(probe_, False);
  XWindowAttributes wa{};
  XGetWindowAttributes(probe_, w, &wa);
  EXPECT_EQ(wa.width, 120);
  EXPECT_EQ(wa.height, 80);

  // A size beyond what X coordinates reach is clamped to it, and the far corners stay rounded.
  ASSERT_FALSE(backend_.Resize(120, 40000));
  Sync();
  EXPECT_EQ(backend_.Geometry(), (backend::Rect{200, 160, 120, 32767}));
  {
    auto tall = ServerShape(probe_, w, 120, 32767);
    EXPECT_EQ(tall, Expected(120, 32767, 8));
    EXPECT_FALSE(tall[static_cast<size_t>(32766 * 120)]);  // bottom-left corner pixel cut
    EXPECT_TRUE(tall[static_cast<size_t>(32766 * 120 + 60)]);
  }
  ASSERT_FALSE(backend_.Resize(120, 80));
  Sync();

  // A size that another client sets (as a window manager's maximise or a tiling layout does) is
  // followed as soon as the pump sees it, before the frame loop draws at that size.
  XResizeWindow(probe_, w, 300, 200);
  XSync(probe_, False);
  PumpUntil(backend_, [](const backend::Event& e) { return e.Kind == backend::EventResize && e.Width == 300 && e.Height == 200; });
  Sync();
  EXPECT_EQ(ServerShape(probe_, w, 300, 200), Expected(300, 200, 8));
  XResizeWindow(probe_, w, 120, 80);
  XSync(probe_, False);
  PumpUntil(backend_, [](const backend::Event& e) { return e.Kind == backend::EventResize && e.Width == 120 && e.Height == 80; });
  Sync();
  EXPECT_EQ(ServerShape(probe_, w, 120, 80), Expected(120, 80, 8));

  // A radius larger than half the window is limited (to 40 on 120x80).
  ASSERT_FALSE(backend_.SetCornerRadius(100));
  Sync();
  EXPECT_EQ(ServerShape(probe_, w, 120, 80), Expected(120, 80, 40));
  // Radius 0 clears the shape: the whole window.
  ASSERT_FALSE(backend_.SetCornerRadius(0));
  Sync();
  EXPECT_EQ(ServerShape(probe_, w, 120, 80), std::vector<bool>(120 * 80, true));
}

// Opening again on the same backend starts from the new spec alone: a window without rounded
// corners stays square when it is resized, whatever the earlier window had.
TEST_F(X11Window, ReopenForgetsTheEarlierRadius) {
  StartServer(false);
  if (IsSkipped()) return;
  ASSERT_FALSE(backend_.Open(base::Context::Background(), TerminalSpec()));  // radius 8
  backend::SurfaceSpec square = TerminalSpec();
  square.CornerRadius = 0;
  ASSERT_FALSE(backend_.Open(base::Context::Background(), square));
  ASSERT_FALSE(backend_.Resize(160, 100));
  Sync();
  EXPECT_EQ(ServerShape(probe_, backend_.NativeWindow(), 160, 100), std::vector<bool>(160 * 100, true));
}

// Counts the server's notices that the pointer's displayed cursor changed, and reads the image.
class CursorWatch {
 public:
  explicit CursorWatch(Display* dpy) : dpy_(dpy) {
    int err = 0;
    ok_ = XFixesQueryExtension(dpy, &base_, &err) != 0;
    if (ok_) XFixesSelectCursorInput(dpy, DefaultRootWindow(dpy), XFixesDisplayCursorNotifyMask);
    XSync(dpy, False);
  }
  bool ok() const { return ok_; }
  // Notices that arrived since the last call.
  int Changes() {
    XSync(dpy_, False);
    int n = 0;
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == base_ + XFixesCursorNotify) ++n;
    }
    return n;
  }
  std::vector<unsigned long> Image() {
    std::vector<unsigned long> px;
    XFixesCursorImage* img = XFixesGetCursorImage(dpy_);
    if (img == nullptr) return px;
    px.push_back(img->width);
    px.push_back(img->height);
    px.insert(px.end(), img->pixels, img->pixels + img->width * img->height);
    XFree(img);
    return px;
  }

 private:
  Display* dpy_;
  int base_ = 0;
  bool ok_ = false;
};

TEST_F(X11Window, CursorRequestsAndShapes) {
  StartServer(false);
  if (IsSkipped()) return;
  ASSERT_FALSE(backend_.Open(base::Context::Background(), TerminalSpec()));
  XWarpPointer(probe_, None, DefaultRootWindow(probe_), 0, 0, 0, 0, 400, 300);  // over the window
  CursorWatch watch(probe_);
  if (!watch.ok()) GTEST_SKIP() << "no XFixes";
  auto set = [&](const char* name) {
    EXPECT_FALSE(backend_.SetCursor(name));
    Sync();
    return watch.Changes();
  };
  EXPECT_EQ(set("move"), 1);
  auto move = watch.Image();
  EXPECT_EQ(set("move"), 0);  // the same name again sends nothing
  EXPECT_EQ(set("resize-left"), 1);
  EXPECT_NE(watch.Image(), move);
  EXPECT_EQ(set("no-such-cursor"), 1);
  auto unknown = watch.Image();
  EXPECT_EQ(set("default"), 1);  // a different name, so a request, though it shows the same arrow
  EXPECT_EQ(watch.Image(), unknown);
  EXPECT_NE(unknown, move);
}

TEST_F(X11Window, GLContextIsCurrentAndCore) {
  StartServer(false);
  if (IsSkipped()) return;
  ASSERT_FALSE(backend_.Open(base::Context::Background(), TerminalSpec()));
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  ASSERT_NE(version, nullptr) << "no context current";
  GLint major = 0, minor = 0, profile = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
  EXPECT_GE(major * 10 + minor, 33) << version;
  EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT) << version;
  EXPECT_FALSE(backend_.MakeCurrent());
  EXPECT_FALSE(backend_.SwapBuffers());
  backend_.Close();
  EXPECT_EQ(glGetString(GL_VERSION), nullptr);  // Close released the context
  EXPECT_EQ(backend_.MakeCurrent(), backend::ErrNotOpen);
}

// The swap paces itself only where the driver does not: a swap-control extension with a
// positive interval on a hardware renderer. Mesa's software rasterisers never sync.
TEST(X11SwapPacing, DriverPacesSwapsOnlyWithSwapControlOnHardware) {
  struct Case {
    const char* extensions;
    const char* renderer;
    int interval;
    bool want;
  };
  const Case cases[] = {
      {"GLX_ARB_create_context GLX_EXT_swap_control GLX_MESA_swap_control", "AMD Radeon RX 6600 (radeonsi)", 1, true},
      {"GLX_EXT_swap_control", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", 2, true},
      {"GLX_EXT_swap_control", "AMD Radeon RX 6600 (radeonsi)", 0, false},  // vertical sync turned off
      {"GLX_MESA_swap_control", "NVE7", 1, true},
      {"GLX_SGI_swap_control", "NVIDIA GeForce GTX 1060/PCIe/SSE2", -1, true},
      {"GLX_ARB_create_context", "AMD Radeon RX 6600 (radeonsi)", -1, false},  // no swap control
      {"GLX_EXT_swap_control_tear", "AMD Radeon RX 6600 (radeonsi)", 1, false},  // a longer name only
      {"GLX_EXT_swap_control GLX_MESA_swap_control", "llvmpipe (LLVM 15.0.6, 256 bits)", 1, false},
      {"GLX_EXT_swap_control", "softpipe", 1, false},
      {"GLX_SGI_swap_control", "Software Rasterizer", -1, false},
      {"GLX_EXT_swap_control", "", 1, false},  // a renderer that does not say what it is
      {"", "AMD Radeon RX 6600 (radeonsi)", -1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DriverPacesSwaps(c.extensions, c.renderer, c.interval), c.want)
        << "[" << c.extensions << "] [" << c.renderer << "] " << c.interval;
  }
}

// Swaps keep one screen refresh apart, as vertical sync would (Xvfb reports no rate: 60 Hz), so a
// frame loop that leaves its pacing to the swap does not draw as fast as the processor allows.
// Under Xvfb the renderer is llvmpipe, which never waits for a refresh (measured: Mesa's GLX
// lists no swap-control extension there either).
TEST_F(X11Window, SwapsKeepOneRefreshApart) {
  StartServer(false);
  if (IsSkipped()) return;
  ASSERT_FALSE(backend_.Open(base::Context::Background(), TerminalSpec()));
  const SwapSyncRecord sync = lumel_swap_sync(backend_.NativeDisplay(), backend_.NativeWindow());
  EXPECT_NE(sync.renderer.find("llvmpipe"), std::string::npos) << sync.renderer;
  EXPECT_TRUE(lumel_list_has(sync.extensions, "GLX_ARB_create_context")) << sync.extensions;
  EXPECT_TRUE(backend_.PacesSwaps());
  ASSERT_FALSE(backend_.SwapBuffers());
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 6; i++) ASSERT_FALSE(backend_.SwapBuffers());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 6 * std::chrono::nanoseconds(1'000'000'000 / 60));
}

TEST(X11OpenFailures, NoGLX) {
  CustomXvfb noglx({"-extension", "GLX"});
  if (noglx.Display().empty()) GTEST_SKIP() << "Xvfb cannot start";
  DisplayEnv env(noglx.Display());
  for (bool preload : {false, true}) {
    SCOPED_TRACE(preload ? "preloaded" : "plain");
    X11Backend b;
    if (preload) b.Preload();
    Error err = b.Open(base::Context::Background(), TerminalSpec());
    EXPECT_EQ(err.Message(), "x11: no suitable GLX framebuffer config");
    EXPECT_EQ(err, ErrNoFBConfig);
    EXPECT_EQ(b.MakeCurrent(), backend::ErrNotOpen);
    EXPECT_FALSE(b.Close());
  }
}

// The start-up preloads on another thread; Open then carries on with that connection.
TEST(X11Preload, OpenTakesOverThePreloadedConnection) {
  CustomXvfb plain({});
  if (plain.Display().empty()) GTEST_SKIP() << "Xvfb cannot start";
  DisplayEnv env(plain.Display());
  X11Backend b;
  std::thread([&b] { b.Preload(); }).join();
  ASSERT_FALSE(b.Open(base::Context::Background(), TerminalSpec()));
  ASSERT_NE(b.NativeWindow(), 0u);
  ASSERT_FALSE(b.MakeCurrent());
  EXPECT_NE(glGetString(GL_VERSION), nullptr);
  EXPECT_FALSE(b.Close());
  // A backend that only preloaded closes its connection when it goes.
  X11Backend unused;
  unused.Preload();
}

// Mesa reads MESA_GL_VERSION_OVERRIDE once per process, so the "GL too old" case runs in a fresh
// process: the demo tool, whose Open goes through the same backend.
TEST(X11OpenFailures, OldGL) {
#ifndef LUMELUI_X11_DEMO
  GTEST_SKIP() << "the x11-demo tool is not part of this build";
#else
  CustomXvfb plain({});
  if (plain.Display().empty()) GTEST_SKIP() << "Xvfb cannot start";
  int status = 0;
  std::string out = Shell(fmt::format("DISPLAY={} MESA_GL_VERSION_OVERRIDE=3.1 {} 10 10 100 100 ff0000 0 2>&1",
                                      plain.Display(), LUMELUI_X11_DEMO),
                          &status);
  EXPECT_EQ(out, "x11-demo: open surface: x11: cannot create GL 3.3 core context\n");
  EXPECT_NE(status, 0);
  // Without the override the same server gives a context.
  out = Shell(fmt::format("DISPLAY={} {} 10 10 100 100 ff0000 0 2>&1", plain.Display(), LUMELUI_X11_DEMO), &status);
  EXPECT_EQ(out, "ready\n");
  EXPECT_EQ(status, 0);
#endif
}

TEST_F(X11Window, ClearedFrameShowsOnTheScreen) {
  StartServer(false);
  if (IsSkipped()) return;
  backend::SurfaceSpec spec = TerminalSpec();
  spec.Rect = backend::Rect{300, 200, 320, 200};
  ASSERT_FALSE(backend_.Open(base::Context::Background(), spec));
  Drain(backend_, std::chrono::milliseconds(100));
  glViewport(0, 0, 320, 200);
  glClearColor(0.2f, 0.6f, 0.4f, 1.0f);  // (51, 153, 102)
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_FALSE(backend_.SwapBuffers());
  glFinish();
  XSync(probe_, False);

  testing::TempDir dir("lumelui-x11-shot");
  std::string shot = dir.File("shot.png");
  int status = 0;
  Shell("import -window root " + shot + " 2>&1", &status);
  ASSERT_EQ(status, 0) << "import failed";
  auto pixel = [&](int x, int y) {
    return Shell(fmt::format("convert {} -crop 1x1+{}+{} -depth 8 txt:- | tail -n 1", shot, x, y));
  };
  // Inside the window the cleared colour; at its cut-off corner and outside it the black root.
  EXPECT_NE(pixel(460, 300).find("#339966"), std::string::npos) << pixel(460, 300);
  EXPECT_NE(pixel(301, 201).find("#000000"), std::string::npos) << pixel(301, 201);
  EXPECT_NE(pixel(310, 201).find("#339966"), std::string::npos) << pixel(310, 201);
  EXPECT_NE(pixel(299, 300).find("#000000"), std::string::npos) << pixel(299, 300);
  if (const char* keep = std::getenv("LUMELUI_KEEP_SHOT")) Shell(fmt::format("cp {} {}", shot, keep));
}

TEST_F(X11Window, DemoProgramWindowShowsItsColour) {
#ifndef LUMELUI_X11_DEMO
  GTEST_SKIP() << "the x11-demo tool is not part of this build";
#else
  StartServer(false);
  if (IsSkipped()) return;
  FILE* demo = ::popen(LUMELUI_X11_DEMO " 500 300 240 160 c03080 2", "r");
  ASSERT_NE(demo, nullptr);
  char line[64] = {0};
  bool ready = std::fgets(line, sizeof line, demo) != nullptr && std::string(line) == "ready\n";
  testing::TempDir dir("lumelui-x11-demo");
  std::string shot = dir.File("demo.png");
  int status = 0;
  if (ready) Shell("import -window root " + shot + " 2>&1", &status);
  int demoStatus = ::pclose(demo);
  ASSERT_TRUE(ready) << "the demo did not draw: " << line;
  ASSERT_EQ(status, 0);
  EXPECT_EQ(demoStatus, 0);
  auto pixel = [&](int x, int y) {
    return Shell(fmt::format("convert {} -crop 1x1+{}+{} -depth 8 txt:- | tail -n 1", shot, x, y));
  };
  for (auto [x, y] : {std::pair{620, 380}, std::pair{505, 305}, std::pair{735, 455}}) {
    EXPECT_NE(pixel(x, y).find("#C03080"), std::string::npos) << x << "," << y << ": " << pixel(x, y);
  }
  for (auto [x, y] : {std::pair{495, 380}, std::pair{745, 380}, std::pair{620, 295}, std::pair{500, 300}}) {
    EXPECT_EQ(pixel(x, y).find("#C03080"), std::string::npos) << x << "," << y << ": " << pixel(x, y);
  }
#endif
}

}  // namespace
}  // namespace lumelui::x11
