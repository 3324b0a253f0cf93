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
  // The plate reads 30 px beyond the window: the root's change shows there.
  backend_.SetBackdropReach(30);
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
      // The plate now reads background it has not read before.
      {"our window moves", [&] { (void)backend_.Move(220, 170); }, true, false},
      {"a window below draws", [&] { Fill(below, 0xff0000); }, false, true},
      {"it draws again", [&] { Fill(below, 0x00ff00); }, false, true},
      // Nothing of a window above ours shows in the plate.
      {"a window is mapped above ours", [&] { above = MakeWindow(300, 200, 100, 100, 0x000000); }, false, false},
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

// Only what the plate can show is news: changes of windows below ours that lie within its reach
// of our box. Our raise is news, and the windows it puts below are composed at once, in both the
// layer and the read-back mode.
TEST_F(X11Watch, NewsIsWhatThePlateCanShow) {
  for (const bool readback : {false, true}) {
    SCOPED_TRACE(readback ? "read-back" : "layers");
    const Window root = DefaultRootWindow(client_);
    XSetWindowBackground(client_, root, 0x204080);
    XClearWindow(client_, root);
    // Below ours: one far away (580 px right of our box), one just beyond the reach, one that
    // overlaps ours.
    const Window far = MakeWindow(1180, 200, 80, 80, 0xffffff);
    const Window edge = MakeWindow(200, 500, 80, 60, 0xffffff);  // 40 px below our box
    const Window over = MakeWindow(150, 120, 200, 150, 0xffff00);
    backend::SurfaceSpec spec = TerminalSpec();  // at (200, 160), 400 x 300
    spec.ReadbackBackdrop = readback;
    ASSERT_FALSE(backend_.Open(base::Context::Background(), spec));
    backend_.SetBackdropReach(30);
    EXPECT_EQ(backend_.LayersAvailable(), !readback);
    Drain(backend_, 300ms);
    (void)backend_.TakeBackdropChanges();

    // A window mapped above ours, overlapping it, stays out of the plate until ours is raised.
    const Window yellow = MakeWindow(300, 250, 200, 150, 0xffff00);
    EXPECT_FALSE(Next().Any());
    struct Step {
      const char* name;
      std::function<void()> act;
      bool windows;
    };
    const Step steps[] = {
        {"a far window below draws", [&] { Fill(far, 0xff0000); }, false},
        {"it draws again", [&] { Fill(far, 0x00ff00); }, false},
        {"a window below beyond the reach draws", [&] { Fill(edge, 0xff0000); }, false},
        {"the root is repainted far away",
         [&] {
           XClearArea(client_, root, 900, 600, 200, 100, False);
           XSync(client_, False);
         },
         false},
        {"a window below within reach draws", [&] { Fill(over, 0x00ff00); }, true},
        {"the far window moves far",
         [&] {
           XMoveWindow(client_, far, 1100, 300);
           XSync(client_, False);
         },
         false},
        {"the far window is raised far away",
         [&] {
           XRaiseWindow(client_, far);
           XSync(client_, False);
         },
         false},
        {"the window beyond the reach comes near",
         [&] {
           XMoveWindow(client_, edge, 200, 470);
           XSync(client_, False);
         },
         true},
        {"our window is raised",
         [&] {
           XRaiseWindow(client_, backend_.NativeWindow());
           XSync(client_, False);
         },
         true},
        {"nothing more", [] {}, false},
    };
    for (const Step& st : steps) {
      SCOPED_TRACE(st.name);
      st.act();
      const backend::BackdropChanges got = Next();
      EXPECT_FALSE(got.Background) << Describe(got);
      EXPECT_EQ(got.Windows, st.windows) << Describe(got);
      EXPECT_FALSE(backend_.BackdropChangePending());
    }
    // The yellow window, now below ours, is in the picture.
    if (readback) {
      EXPECT_EQ(FlatPixel(400, 300), 0xffff00u);
    } else {
      auto layers = backend_.Layers();
      ASSERT_TRUE(layers);
      EXPECT_TRUE(std::any_of(layers->begin(), layers->end(), [](const backend::Layer& l) {
        return l.Rect.X == 300 && l.Rect.Y == 250 && l.Rect.W == 200 && l.Rect.H == 150;
      })) << "the raised-over window is not among the layers";
    }
    backend_.Close();
    for (Window w : {far, edge, over, yellow}) XDestroyWindow(client_, w);
    XSync(client_, False);
  }
}

// The root's background is read through a window no larger than ours, off the screen: never a
// window the size of the screen, whatever the screen's size.
TEST_F(X11Watch, BackgroundWindowIsNoLargerThanOurs) {
  const Window root = DefaultRootWindow(client_);
  XSetWindowBackground(client_, root, 0x204080);
  XClearWindow(client_, root);
  XSync(client_, False);
  ASSERT_FALSE(backend_.Open(base::Context::Background(), TerminalSpec()));
  backend_.SetBackdropReach(60);
  Drain(backend_, 200ms);
  (void)backend_.TakeBackdropChanges();
  Window r = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  ASSERT_NE(XQueryTree(client_, root, &r, &parent, &children, &n), 0);
  int64_t largest = 0;
  Window largestWin = 0;
  for (unsigned i = 0; i < n; i++) {
    XWindowAttributes wa{};
    if (XGetWindowAttributes(client_, children[i], &wa) == 0 || wa.map_state != IsViewable) continue;
    if (int64_t{wa.width} * wa.height > largest) {
      largest = int64_t{wa.width} * wa.height;
      largestWin = children[i];
    }
  }
  if (children != nullptr) XFree(children);
  EXPECT_EQ(largestWin, backend_.NativeWindow()) << "a window larger than ours: " << largest << " pixels";
  // The picture under the window is the root's colour all the same, within the reach.
  EXPECT_EQ(FlatPixel(400, 300), 0x204080u);
  EXPECT_EQ(FlatPixel(145, 105), 0x204080u);
  EXPECT_EQ(FlatPixel(655, 515), 0x204080u);
}

// A backend that is not open has no news and nothing to take.
TEST_F(X11Watch, ClosedBackendReportsNothing) {
  EXPECT_FALSE(backend_.BackdropChangePending());
  EXPECT_FALSE(backend_.TakeBackdropChanges().Any());
}

}  // namespace
}  // namespace lumelui::x11
