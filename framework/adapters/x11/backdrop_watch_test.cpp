// The backdrop's change watch under a real Xvfb: what a second client does below, above and
// behind our window, and what our own window does, as the backend reports it; and the picture
// under the windows on a root without a background picture.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "framework/adapters/x11/testing/helpers.h"

// Xlib last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumelui::x11 {
namespace {

using namespace testutil;
using namespace std::chrono_literals;

std::string Describe(const backend::BackdropChanges& c) {
  return fmt::format("background={} windows={}", c.Background, c.Windows);
}

class X11Watch : public XvfbTest {
 protected:
  void SetUp() override {
    StartXvfb(false);
    if (IsSkipped()) return;
    client_ = OpenClient();
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override { backend_.Close(); }

  Window MakeWindow(int x, int y, int w, int h, unsigned long rgb) {
    XSetWindowAttributes a{};
    a.background_pixel = rgb;
    a.override_redirect = True;
    Window win = XCreateWindow(client_, DefaultRootWindow(client_), x, y, w, h, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
    XMapWindow(client_, win);
    XSync(client_, False);
    return win;
  }
  void Fill(Window win, unsigned long rgb) {
    GC gc = XCreateGC(client_, win, 0, nullptr);
    XSetForeground(client_, gc, rgb);
    XFillRectangle(client_, win, gc, 0, 0, 50, 50);
    XFreeGC(client_, gc);
    XSync(client_, False);
  }
  // What the backend reports once news has come (or half a second passed without any).
  backend::BackdropChanges Next() {
    PumpUntilState(backend_, [&] { return backend_.BackdropChangePending(); }, 500ms);
    const backend::BackdropChanges c = backend_.TakeBackdropChanges();
    // The damage is forgotten before the client draws again (the loop's capture, which would
    // otherwise follow in the same stream, shows whatever came before).
    XSync(backend_.NativeDisplay(), False);
    return c;
  }
  // The flat picture's pixel (as 0xRRGGBB) at a point of the screen.
  uint32_t FlatPixel(int64_t x, int64_t y) {
    auto bd = backend_.Backdrop(backend_.Screen());
    if (!bd) return 0xdeadbeef;
    const auto& b = **bd;
    const uint8_t* p = &b.Pixels[static_cast<size_t>((y * b.Rect.W + x) * 4)];
    return b.Format == "bgra" ? (p[2] << 16 | p[1] << 8 | p[0]) : (p[0] << 16 | p[1] << 8 | p[2]);
  }

  Display* client_ = nullptr;  // the test's own connection
  X11Backend backend_;
};

TEST_F(X11Watch, ReportsChangesBehindTheWindowOnly) {
  // On a root without a background picture, a window that will be below ours.
  const Window root = DefaultRootWindow(client_);
  XSetWindowBackground(client_, root, 0x204080);
  XClearWindow(client_, root);
  const Window below = MakeWindow(250, 200, 200, 100, 0xffffff);
  ASSERT_FALSE(backend_.Open(base::Context::Background(), TerminalSpec()));  // at (200, 160), 400 x 300
  ASSERT_TRUE(backend_.LayersAvailable());
  Drain(backend_, 300ms);
  (void)backend_.TakeBackdropChanges();  // whatever the start brought
  // The picture under the windows is the root's colour, even where a window was when we opened.
  EXPECT_EQ(FlatPixel(300, 250), 0x204080u) << "a window below is in the background";
  EXPECT_EQ(FlatPixel(400, 300), 0x204080u) << "our own window is in the background";

  struct Step {
    const char* name;
    std::function<void()> act;
    bool background, windows;
  };
  Window above = 0;
  const Step steps[] = {
      {"nothing happens", [] {}, false, false},
      {"our window draws", [&] { (void)backend_.SwapBuffers(); }, false, false},
      {"our window moves", [&] { (void)backend_.Move(220, 170); }, false, false},
      {"a window below draws", [&] { Fill(below, 0xff0000); }, false, true},
      {"it draws again", [&] { Fill(below, 0x00ff00); }, false, true},
      {"a window is mapped above ours", [&] { above = MakeWindow(300, 200, 100, 100, 0x000000); }, false, true},
      {"the window above draws", [&] { Fill(above, 0xff00ff); }, false, false},
      {"the root's colour changes",
       [&] {
         XSetWindowBackground(client_, root, 0x408020);
         XClearWindow(client_, root);
         XSync(client_, False);
       },
       true, false},
      {"the window below moves",
       [&] {
         XMoveWindow(client_, below, 230, 190);
         XSync(client_, False);
       },
       false, true},
      {"the window below closes",
       [&] {
         XDestroyWindow(client_, below);
         XSync(client_, False);
       },
       false, true},
      {"a root picture is set",
       [&] {
         int status = 0;
         Shell("hsetroot -solid '#102030' >/dev/null 2>&1", &status);
         ASSERT_EQ(status, 0);
       },
       true, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act();
    const backend::BackdropChanges got = Next();
    EXPECT_EQ(got.Background, s.background) << Describe(got);
    EXPECT_EQ(got.Windows, s.windows) << Describe(got);
    EXPECT_FALSE(backend_.BackdropChangePending());
    if (std::string_view(s.name) == "the root's colour changes") {
      EXPECT_EQ(FlatPixel(400, 300), 0x408020u) << "the new colour under our window";
    }
  }
}

// A backend that is not open has no news and nothing to take.
TEST_F(X11Watch, ClosedBackendReportsNothing) {
  EXPECT_FALSE(backend_.BackdropChangePending());
  EXPECT_FALSE(backend_.TakeBackdropChanges().Any());
}

}  // namespace
}  // namespace lumelui::x11
