// The picture behind the window: the pure copy helpers, then captures under a real Xvfb with the
// root pixmap set by hsetroot or by hand and coloured windows of a second client below and above
// ours, their pixels read back from the backdrop.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include <fmt/format.h>

#include "framework/adapters/x11/testing/helpers.h"
#include "framework/backend/geometry.h"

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
using RGB = std::array<int, 3>;

TEST(BackdropHelpers, RegionsRowsAndFormats) {
  struct Fit {
    backend::Rect r;
    int64_t w, h;
    bool fits;
  };
  for (const Fit& c : std::initializer_list<Fit>{{{0, 0, 10, 10}, 10, 10, true},
                                                  {{5, 5, 5, 5}, 10, 10, true},
                                                  {{5, 5, 6, 5}, 10, 10, false},
                                                  {{-1, 0, 5, 5}, 10, 10, false},
                                                  {{0, 0, 0, 5}, 10, 10, false},
                                                  {{0, 0, 5, 5}, 0, 10, false},
                                                  {{INT64_MAX, 0, 5, 5}, 10, 10, false}}) {
    EXPECT_EQ(RegionFits(c.r, c.w, c.h), c.fits) << c.r.X << "," << c.r.Y << " " << c.r.W << "x" << c.r.H;
  }
  EXPECT_TRUE(RowsFit(40, 5, 10, 5));
  EXPECT_FALSE(RowsFit(39, 5, 10, 5));  // fewer than 4 bytes per pixel
  EXPECT_FALSE(RowsFit(40, 4, 10, 5));
  EXPECT_FALSE(RowsFit(0, 5, 10, 5));
  EXPECT_EQ(PixelFormatFor(0xff0000, 0xff), "bgra");
  EXPECT_EQ(PixelFormatFor(0xff, 0xff0000), "rgba");
  EXPECT_EQ(PixelFormatFor(0, 0), "");
  EXPECT_EQ(PixelFormatFor(0xff00, 0xff000000), "");  // big-endian xRGB read as little-endian
}

TEST(BackdropHelpers, BlitCopiesTheOverlapSwappingAndMakingOpaque) {
  backend::Backdrop dst;
  dst.Rect = {10, 10, 4, 3};
  dst.Format = "bgra";
  dst.Pixels.assign(4 * 4 * 3, 7);
  // A 3x2 window at (12, 11) whose right column lies outside dst: pixels (1, 2, 3, 0).
  std::vector<uint8_t> src;
  for (int i = 0; i < 6; ++i) src.insert(src.end(), {1, 2, 3, 0});
  struct Case {
    const char* name;
    std::string format;
    bool opaque;
    std::array<uint8_t, 4> want;
  };
  for (const Case& c : {Case{"same format", "bgra", false, {1, 2, 3, 0}}, Case{"swapped", "rgba", false, {3, 2, 1, 0}},
                        Case{"opaque", "bgra", true, {1, 2, 3, 255}}}) {
    backend::Backdrop d = dst;
    BlitWindow(&d, src, 12, {12, 11, 3, 2}, c.format, c.opaque);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) {
        const uint8_t* p = &d.Pixels[static_cast<size_t>((y * 4 + x) * 4)];
        const bool inside = x >= 2 && y >= 1;
        std::array<uint8_t, 4> got{p[0], p[1], p[2], p[3]};
        const std::array<uint8_t, 4> want = inside ? c.want : std::array<uint8_t, 4>{7, 7, 7, 7};
        EXPECT_EQ(got, want) << c.name << " at " << x << "," << y;
      }
    }
  }
  // Nothing for a window that does not meet dst, an empty source or a bad stride.
  backend::Backdrop d = dst;
  BlitWindow(&d, src, 12, {100, 100, 3, 2}, "bgra", true);
  BlitWindow(&d, {}, 12, {10, 10, 3, 2}, "bgra", true);
  BlitWindow(&d, src, 0, {10, 10, 3, 2}, "bgra", true);
  BlitWindow(nullptr, src, 12, {10, 10, 3, 2}, "bgra", true);
  EXPECT_EQ(d.Pixels, dst.Pixels);
}

// The colour of the backdrop at screen point (x, y).
RGB At(const backend::Backdrop& bd, int64_t x, int64_t y) {
  const size_t i = static_cast<size_t>(((y - bd.Rect.Y) * bd.Rect.W + (x - bd.Rect.X)) * 4);
  const uint8_t* p = &bd.Pixels.at(i);
  if (bd.Format == "bgra") return {p[2], p[1], p[0]};
  return {p[0], p[1], p[2]};
}

class X11Backdrop : public BackendBeside {
 protected:
  // preload: the connection, the driver and the screen snapshot are made first on another thread,
  // as the program's start does.
  void Open(backend::Rect r = {200, 160, 400, 300}, bool wallpaperOnly = false, bool preload = false) {
    if (preload) std::thread([this] { backend_.Preload(); }).join();
    backend::SurfaceSpec spec = TerminalSpec();
    spec.CornerRadius = 0;
    spec.Rect = r;
    spec.WallpaperOnly = wallpaperOnly;
    spec.ReadbackBackdrop = true;  // the windows below are read back, not bound as textures
    ASSERT_FALSE(backend_.Open(base::Context::Background(), spec));
    // Our window shows green, which must never appear in a backdrop.
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_FALSE(backend_.SwapBuffers());
    glFinish();
    Drain(backend_, 100ms);
  }
  void SetRoot(const std::string& colour) {
    int status = 0;
    std::string out = Shell("hsetroot -solid '" + colour + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
  }
  // A pixmap of the given size and colour named by a root property, as a wallpaper setter leaves it.
  void SetRootPixmap(const char* property, int w, int h, unsigned long pixel) {
    Window root = DefaultRootWindow(client_);
    Pixmap pm = XCreatePixmap(client_, root, w, h, DefaultDepth(client_, DefaultScreen(client_)));
    GC gc = XCreateGC(client_, pm, 0, nullptr);
    XSetForeground(client_, gc, pixel);
    XFillRectangle(client_, pm, gc, 0, 0, w, h);
    XFreeGC(client_, gc);
    XChangeProperty(client_, root, XInternAtom(client_, property, False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pm), 1);
    XSync(client_, False);
  }
  // An override-redirect window of one colour (pixel 0xRRGGBB), mapped unless told otherwise.
  Window ColourWindow(backend::Rect r, unsigned long pixel, bool map = true) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = pixel;
    Window w = XCreateWindow(client_, DefaultRootWindow(client_), static_cast<int>(r.X), static_cast<int>(r.Y),
                             static_cast<unsigned>(r.W), static_cast<unsigned>(r.H), 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    if (map) XMapWindow(client_, w);
    XSync(client_, False);
    return w;
  }
  std::shared_ptr<const backend::Backdrop> Capture(backend::Rect r) {
    auto got = backend_.Backdrop(r);
    EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().Message());
    return got.value_or(nullptr);
  }
};

TEST_F(X11Backdrop, RootPixmapDecodesToItsColour) {
  SetRoot("#ff0000");
  Open({200, 160, 400, 300}, true);
  auto bd = Capture({190, 150, 64, 32});  // reaches under our window
  ASSERT_TRUE(bd);
  EXPECT_EQ(bd->Fidelity, "root-pixmap");
  EXPECT_EQ(bd->Rect, (backend::Rect{190, 150, 64, 32}));
  ASSERT_EQ(bd->Pixels.size(), 64u * 32 * 4);
  EXPECT_EQ(At(*bd, 190, 150), (RGB{255, 0, 0}));
  EXPECT_EQ(At(*bd, 253, 181), (RGB{255, 0, 0}));
  EXPECT_EQ(bd->Pixels[3], 255) << "the fourth byte of a depth-24 picture is made opaque";
  auto lum = backend::MeanLuminance(bd.get(), bd->Rect);
  ASSERT_TRUE(lum);
  EXPECT_NEAR(*lum, 0.2126f, 0.001f);

  // A rectangle beyond the screen.
  auto out = backend_.Backdrop({1200, 700, 100, 200});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(), "x11: backdrop region lies outside the screen");
  EXPECT_EQ(backend_.Backdrop({0, 0, 0, 10}).error(), backend::ErrEmptyRegion);
}

TEST_F(X11Backdrop, OnlyTheOlderPropertySet) {
  SetRootPixmap("ESETROOT_PMAP_ID", 1280, 800, 0x0000ff);
  Open({200, 160, 400, 300}, true);
  auto bd = Capture({0, 0, 1280, 800});
  ASSERT_TRUE(bd);
  EXPECT_EQ(bd->Fidelity, "root-pixmap");
  EXPECT_EQ(At(*bd, 400, 300), (RGB{0, 0, 255}));
}

TEST_F(X11Backdrop, SmallPixmapGivesTheScreenWithoutOurWindow) {
  // A 64 x 64 tile cannot hold the region: the screen as it was before our window was mapped.
  SetRootPixmap("_XROOTPMAP_ID", 64, 64, 0xffff00);
  Window behind = ColourWindow({100, 100, 300, 200}, 0x804020);
  for (bool preload : {false, true}) {
    SCOPED_TRACE(preload ? "snapshot taken by the preload" : "snapshot taken by Open");
    Open({200, 160, 400, 300}, true, preload);
    auto bd = Capture({150, 150, 500, 400});
    ASSERT_TRUE(bd);
    EXPECT_EQ(bd->Fidelity, "root-snapshot");
    EXPECT_EQ(At(*bd, 300, 200), (RGB{0x80, 0x40, 0x20})) << "the window behind ours";
    EXPECT_NE(At(*bd, 500, 400), (RGB{0, 255, 0})) << "our own window";
    backend_.Close();
  }
  (void)behind;
}

TEST_F(X11Backdrop, WindowsBelowAreCompositedOverTheWallpaper) {
  SetRoot("#202020");
  Window below = ColourWindow({150, 150, 200, 200}, 0xff0000);  // half outside the region
  Window hidden = ColourWindow({300, 200, 50, 50}, 0x0000ff, false);
  Open();
  XLowerWindow(client_, below);
  XLowerWindow(client_, hidden);
  Window above = ColourWindow({450, 300, 100, 100}, 0x00ffff);
  XSync(client_, False);
  Drain(backend_, 100ms);

  const backend::Rect r{200, 160, 400, 300};
  auto bd = Capture(r);
  ASSERT_TRUE(bd);
  EXPECT_EQ(bd->Fidelity, "composited");
  EXPECT_EQ(At(*bd, 200, 160), (RGB{255, 0, 0})) << "the overlap of the window below";
  EXPECT_EQ(At(*bd, 349, 349), (RGB{255, 0, 0}));
  EXPECT_EQ(At(*bd, 350, 350), (RGB{0x20, 0x20, 0x20})) << "just outside it";
  EXPECT_EQ(At(*bd, 320, 220), (RGB{255, 0, 0})) << "the unmapped window adds nothing";
  EXPECT_EQ(At(*bd, 500, 350), (RGB{0x20, 0x20, 0x20})) << "a window above ours never appears";
  EXPECT_EQ(At(*bd, 400, 400), (RGB{0x20, 0x20, 0x20})) << "nor does ours";
  EXPECT_EQ(bd->Pixels[3], 255);

  // The window below changes: the next capture shows it.
  XSetWindowBackground(client_, below, 0x00ff00 / 2);
  XClearWindow(client_, below);
  XSync(client_, False);
  auto next = Capture(r);
  ASSERT_TRUE(next);
  EXPECT_EQ(At(*next, 200, 160), (RGB{0, 0x7f, 0x80}));
  (void)above;
}

TEST_F(X11Backdrop, CapturesAlternateBetweenTwoBuffers) {
  SetRoot("#102030");
  Open();
  const backend::Rect r{0, 0, 820, 520};
  auto a = Capture(r);
  auto b = Capture(r);  // a is still held: another buffer
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->Pixels.data(), b->Pixels.data());
  const uint8_t* first = a->Pixels.data();
  a.reset();
  auto c = Capture(r);  // b is held, a's buffer is free again
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Pixels.data(), first);
  // A caller that lets go of each picture before the next gets the same two buffers in turn.
  const uint8_t* second = b->Pixels.data();
  b.reset();
  c.reset();
  for (int i = 0; i < 4; ++i) {
    auto d = Capture(r);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->Pixels.data() == first || d->Pixels.data() == second);
  }
}

}  // namespace
}  // namespace lumelui::x11
