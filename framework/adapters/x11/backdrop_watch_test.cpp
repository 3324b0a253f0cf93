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
  // A window made while ours is not open yet lies below ours once ours is mapped; left unmapped
  // it keeps that place in the stacking order.
  Window MakeUnmapped(int x, int y, int w, int h, unsigned long rgb) {
    XSetWindowAttributes a{};
    a.background_pixel = rgb;
    a.override_redirect = True;
    return XCreateWindow(client_, DefaultRootWindow(client_), x, y, w, h, 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
  }
  void Fill(Window win, unsigned long rgb, int x = 0, int y = 0, int w = 50, int h = 50) {
    GC gc = XCreateGC(client_, win, 0, nullptr);
    XSetForeground(client_, gc, rgb);
    XFillRectangle(client_, win, gc, x, y, w, h);
    XFreeGC(client_, gc);
    XSync(client_, False);
  }
  void Sync() { XSync(client_, False); }
  // Whether a layer has exactly this box.
  bool HasLayer(const backend::Rect& box) {
    auto layers = backend_.Layers();
    if (!layers) return false;
    return std::any_of(layers->begin(), layers->end(), [&](const backend::Layer& l) { return l.Rect == box; });
  }
  // The mapped children of the root that lie wholly left of the screen: the background window.
  int OffScreenWindows() {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(client_, DefaultRootWindow(client_), &r, &parent, &children, &n) == 0) return -1;
    int count = 0;
    for (unsigned i = 0; i < n; i++) {
      XWindowAttributes wa{};
      if (XGetWindowAttributes(client_, children[i], &wa) != 0 && wa.map_state == IsViewable &&
          wa.x + wa.width <= 0) {
        count++;
      }
    }
    if (children != nullptr) XFree(children);
    return count;
  }
  // What changes while our window is far from it is no news then, and is caught up by the first
  // take after our window comes back: a window below closed, unmapped, moved away, mapped, raised
  // above ours or lowered below it, on a root with and without a picture, with our window moved
  // back at once or dragged back in steps (one catch-up for the whole drag).
  void FarChangesAreCaughtUp(bool readback);
  // Opens ours (at (200, 160), 400 x 300, unless spec says otherwise) with a reach of 30 px, and
  // takes whatever the start brought.
  void OpenWatched(backend::SurfaceSpec spec = TerminalSpec()) {
    ASSERT_FALSE(backend_.Open(base::Context::Background(), spec));
    backend_.SetBackdropReach(30);
    Settle(300ms);
  }
  // Lets the backend hear of what happened, and takes it.
  void Settle(std::chrono::milliseconds d) {
    Drain(backend_, d);
    (void)backend_.TakeBackdropChanges();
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

void X11Watch::FarChangesAreCaughtUp(bool readback) {
  const Window root = DefaultRootWindow(client_);
  // Ours opens at (200, 160), 400 x 300; far is (800, 480), 580 px away across.
  constexpr int kFarX = 800, kFarY = 480;
  const backend::Rect box{250, 200, 200, 100};  // the other window, within our box
  struct Case {
    const char* name;
    bool startsBelow;  // else it is made above ours (mapped after ours)
    bool startsMapped;
    std::function<void(Window)> change;
    bool shownAfter;  // the plate shows it once ours is back
  };
  const Case cases[] = {
      {"closed", true, true, [&](Window w) { XDestroyWindow(client_, w); }, false},
      {"unmapped", true, true, [&](Window w) { XUnmapWindow(client_, w); }, false},
      {"moved away", true, true, [&](Window w) { XMoveWindow(client_, w, 250, 600); }, false},
      {"mapped below ours", true, false, [&](Window w) { XMapWindow(client_, w); }, true},
      {"raised above ours", true, true, [&](Window w) { XRaiseWindow(client_, w); }, false},
      {"lowered below ours", false, true, [&](Window w) { XLowerWindow(client_, w); }, true},
  };
  for (const bool picture : {true, false}) {
    for (const bool drag : {false, true}) {
      if (drag && !picture) continue;  // dragged on the usual desktop only
      for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}, {}, {}", c.name, picture ? "root picture" : "no root picture",
                                 drag ? "dragged back" : "moved back"));
        int status = 0;
        if (picture) {
          Shell("hsetroot -solid '#402060' >/dev/null 2>&1", &status);
          ASSERT_EQ(status, 0);
        } else {
          XDeleteProperty(client_, root, XInternAtom(client_, "_XROOTPMAP_ID", False));
          XDeleteProperty(client_, root, XInternAtom(client_, "ESETROOT_PMAP_ID", False));
          XSetWindowBackground(client_, root, 0x204080);
          XClearWindow(client_, root);
        }
        Window other = 0;
        if (c.startsBelow) {
          other = MakeUnmapped(box.X, box.Y, box.W, box.H, 0xffff00);
          if (c.startsMapped) XMapWindow(client_, other);
          Sync();
        }
        backend::SurfaceSpec spec = TerminalSpec();
        spec.ReadbackBackdrop = readback;
        ASSERT_FALSE(backend_.Open(base::Context::Background(), spec));
        backend_.SetBackdropReach(30);
        if (!c.startsBelow) other = MakeWindow(box.X, box.Y, box.W, box.H, 0xffff00);
        Drain(backend_, 300ms);
        (void)backend_.TakeBackdropChanges();

        ASSERT_FALSE(backend_.Move(kFarX, kFarY));
        (void)Next();
        c.change(other);
        Sync();
        EXPECT_FALSE(Next().Any()) << "a change far from the plate is news";
        const uint64_t catchUps = backend_.CatchUps();

        // Back where it was, at once or in ten steps, each taken as the frame loop would.
        bool caughtUp = false;
        backend::BackdropChanges got;
        for (int i = drag ? 1 : 10; i <= 10; i++) {
          ASSERT_FALSE(backend_.Move(kFarX + (200 - kFarX) * i / 10, kFarY + (160 - kFarY) * i / 10));
          Sync();
          PumpUntilState(backend_, [&] { return backend_.BackdropChangePending(); }, 300ms);
          caughtUp = caughtUp || backend_.BackdropCatchUp();
          got = Next();
        }
        EXPECT_TRUE(caughtUp) << "the frame loop was not told to catch up";
        EXPECT_EQ(backend_.CatchUps() - catchUps, 1u);
        if (!drag) {
          EXPECT_TRUE(got.Any()) << "the change is not caught up";
        }
        if (!readback) {
          EXPECT_EQ(HasLayer(box), c.shownAfter);
        }
        backend_.Close();
        if (std::string_view(c.name) != "closed") XDestroyWindow(client_, other);
        Sync();
      }
    }
  }
}

TEST_F(X11Watch, FarChangesAreCaughtUpWhenOurWindowComesBackWithLayers) { FarChangesAreCaughtUp(false); }

TEST_F(X11Watch, FarChangesAreCaughtUpWhenOurWindowComesBackReadBack) { FarChangesAreCaughtUp(true); }

// A window below ours that comes to lie above it is no longer watched at once: raised far away
// and then moved over ours, or left where it is while ours is lowered under it, it can draw as
// it likes without news.
TEST_F(X11Watch, AWindowAboveOursIsNotWatched) {
  for (const bool readback : {false, true}) {
    SCOPED_TRACE(readback ? "read-back" : "layers");
    const Window far = MakeWindow(900, 500, 200, 150, 0xffffff);
    const Window near = MakeWindow(250, 200, 200, 100, 0xffff00);
    backend::SurfaceSpec spec = TerminalSpec();  // at (200, 160), 400 x 300
    spec.ReadbackBackdrop = readback;
    ASSERT_FALSE(backend_.Open(base::Context::Background(), spec));
    backend_.SetBackdropReach(30);
    Drain(backend_, 300ms);
    (void)backend_.TakeBackdropChanges();

    struct Step {
      const char* name;
      std::function<void()> act;
      bool windows;
    };
    const Step steps[] = {
        {"the far window is raised", [&] { XRaiseWindow(client_, far); }, false},
        {"it moves over ours", [&] { XMoveWindow(client_, far, 300, 250); }, false},
        {"it draws", [&] { Fill(far, 0xff0000); }, false},
        {"it draws again", [&] { Fill(far, 0x00ff00, 100, 50); }, false},
        {"the near window below draws", [&] { Fill(near, 0x0000ff); }, true},
        // Lowered under it, ours no longer shows it.
        {"ours is lowered", [&] { XLowerWindow(client_, backend_.NativeWindow()); }, true},
        {"the near window draws, above ours", [&] { Fill(near, 0xff00ff); }, false},
        {"it draws again", [&] { Fill(near, 0x00ffff, 100, 50); }, false},
    };
    for (const Step& st : steps) {
      SCOPED_TRACE(st.name);
      st.act();
      Sync();
      const backend::BackdropChanges got = Next();
      EXPECT_EQ(got.Windows, st.windows) << Describe(got);
      EXPECT_FALSE(backend_.BackdropChangePending());
    }
    if (!readback) {
      EXPECT_FALSE(HasLayer({250, 200, 200, 100}));
    }
    backend_.Close();
    for (Window w : {far, near}) XDestroyWindow(client_, w);
    Sync();
  }
}

// A large window below ours (a maximised browser) is news only where it draws within the
// plate's reach: a video in its far corner is not.
TEST_F(X11Watch, DamageOfAWindowBelowCountsWithinTheReachOnly) {
  const Window big = MakeWindow(0, 0, 1280, 800, 0xffffff);
  ASSERT_FALSE(backend_.Open(base::Context::Background(), TerminalSpec()));  // at (200, 160), 400 x 300
  backend_.SetBackdropReach(30);
  Drain(backend_, 300ms);
  (void)backend_.TakeBackdropChanges();
  struct Step {
    const char* name;
    int x, y;  // where a 40 x 40 square is drawn in the big window
    bool windows;
  };
  const Step steps[] = {
      {"far corner", 1200, 720, false},
      {"far corner again", 1200, 720, false},
      {"beside ours, beyond the reach", 640, 300, false},
      {"beside ours, within the reach", 605, 300, true},
      {"under ours", 380, 300, true},
      {"far corner once more", 1200, 720, false},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    Fill(big, 0xff0000 ^ static_cast<unsigned long>(st.x), st.x, st.y, 40, 40);
    const backend::BackdropChanges got = Next();
    EXPECT_EQ(got.Windows, st.windows) << Describe(got);
    EXPECT_FALSE(backend_.BackdropChangePending());
  }
  backend_.Close();
  XDestroyWindow(client_, big);
  Sync();
}

// A large window below ours (a maximised editor) drawn in, and erased again, far from the plate is
// no news then; once ours moves there, grows to reach it or is maximised, the first take there
// finds it, and the frame loop is told to take it before it draws there.
TEST_F(X11Watch, DrawingFarBelowIsFoundWhereOurWindowGoes) {
  struct Way {
    const char* name;
    std::function<void()> go;
  };
  const Way ways[] = {
      {"moved there", [&] { ASSERT_FALSE(backend_.Move(900, 480)); }},
      {"resized to reach it", [&] { ASSERT_FALSE(backend_.Resize(900, 500)); }},  // from (200, 160)
      {"maximised",
       [&] {
         ASSERT_FALSE(backend_.Move(0, 0));
         ASSERT_FALSE(backend_.Resize(1280, 800));
       }},
  };
  for (const bool readback : {false, true}) {
    for (const Way& way : ways) {
      SCOPED_TRACE(fmt::format("{}, {}", readback ? "read-back" : "layers", way.name));
      const Window big = MakeWindow(0, 0, 1280, 800, 0x000000);
      backend::SurfaceSpec spec = TerminalSpec();
      spec.ReadbackBackdrop = readback;
      OpenWatched(spec);
      // Painted and erased in the far corner: 400 px and more from the plate.
      Fill(big, 0xffff00, 1000, 600, 100, 80);
      EXPECT_FALSE(Next().Any()) << "drawing far away is news";
      Fill(big, 0x000000, 1000, 600, 100, 80);
      EXPECT_FALSE(Next().Any()) << "erasing far away is news";
      way.go();
      Sync();
      PumpUntilState(backend_, [&] { return backend_.BackdropChangePending(); }, 300ms);
      EXPECT_TRUE(backend_.BackdropCatchUp()) << "the frame loop is not told to take the picture there";
      EXPECT_TRUE(Next().Windows) << "the plate keeps the picture from before";
      EXPECT_FALSE(Next().Any()) << "taken twice";
      backend_.Close();
      XDestroyWindow(client_, big);
      Sync();
    }
  }
}

// A window above ours that overlaps it draws, and ours draws: the root's damage then holds
// rectangles spanning both windows, which neither contains alone. Nothing of it is news (two
// terminals, one above the other, kept each other drawing).
TEST_F(X11Watch, DrawingAboveOursIsNoNewsWhereItOverlapsOurs) {
  for (const bool readback : {false, true}) {
    SCOPED_TRACE(readback ? "read-back" : "layers");
    backend::SurfaceSpec spec = TerminalSpec();
    spec.ReadbackBackdrop = readback;
    OpenWatched(spec);
    const Window above = MakeWindow(400, 300, 400, 300, 0x808080);
    Settle(300ms);
    for (int i = 0; i < 5; i++) {
      SCOPED_TRACE(fmt::format("round {}", i));
      Fill(above, 0x101010 * static_cast<unsigned long>(i + 1), 0, 0, 400, 300);
      ASSERT_FALSE(backend_.SwapBuffers());
      const backend::BackdropChanges got = Next();
      EXPECT_FALSE(got.Any()) << Describe(got);
    }
    backend_.Close();
    XDestroyWindow(client_, above);
    Sync();
  }
}

// Our window in a frame, and that frame put into another window (a window manager's virtual
// root): the windows below are those below the window that now holds ours among the root's
// children, and their drawing is news.
TEST_F(X11Watch, OurFrameReparentedIsFollowed) {
  const Window near = MakeWindow(250, 200, 200, 100, 0xffff00);
  OpenWatched();
  const Window frame = MakeWindow(200, 160, 400, 300, 0x000000);
  XReparentWindow(client_, backend_.NativeWindow(), frame, 0, 0);
  Sync();
  Settle(200ms);
  for (const unsigned long rgb : {0x00ff00UL, 0xff00ffUL}) {
    Fill(near, rgb);
    EXPECT_TRUE(Next().Windows) << "in a frame";
  }
  // Some other window comes and goes far away: the backend has learnt by now which window holds ours.
  XDestroyWindow(client_, MakeWindow(1200, 20, 10, 10, 0x000000));
  Sync();
  Drain(backend_, 200ms);
  const Window virtualRoot = MakeWindow(0, 0, 1280, 800, 0x000000);
  XReparentWindow(client_, frame, virtualRoot, 200, 160);
  Sync();
  Settle(200ms);
  for (const unsigned long rgb : {0x0000ffUL, 0xff0000UL, 0x00ffffUL}) {
    Fill(near, rgb);
    EXPECT_TRUE(Next().Windows) << "in a frame within another window";
  }
  backend_.Close();
  for (Window w : {near, virtualRoot}) XDestroyWindow(client_, w);
  Sync();
}

// A terminal started before the desktop sets its root picture reads the picture from then on: the
// background window goes, and our moves no longer read the background; without the picture again
// the background window comes back.
TEST_F(X11Watch, RootPictureSetAfterTheStartIsReadDirectly) {
  const Window root = DefaultRootWindow(client_);
  XSetWindowBackground(client_, root, 0x204080);
  XClearWindow(client_, root);
  Sync();
  ASSERT_FALSE(backend_.Open(base::Context::Background(), TerminalSpec()));
  backend_.SetBackdropReach(30);
  Drain(backend_, 300ms);
  (void)backend_.TakeBackdropChanges();
  ASSERT_EQ(OffScreenWindows(), 1) << "no background window without a root picture";

  int status = 0;
  Shell("hsetroot -solid '#102030' >/dev/null 2>&1", &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(Next().Background);
  EXPECT_EQ(OffScreenWindows(), 0) << "the background window stayed";
  EXPECT_EQ(FlatPixel(400, 300), 0x102030u);
  for (int i = 1; i <= 5; i++) {
    SCOPED_TRACE(fmt::format("move {}", i));
    ASSERT_FALSE(backend_.Move(200 + 60 * i, 160 + 20 * i));
    EXPECT_FALSE(Next().Background) << "a move read the background again";
  }

  XDeleteProperty(client_, root, XInternAtom(client_, "_XROOTPMAP_ID", False));
  XDeleteProperty(client_, root, XInternAtom(client_, "ESETROOT_PMAP_ID", False));
  XSetWindowBackground(client_, root, 0x306020);
  XClearWindow(client_, root);
  Sync();
  EXPECT_TRUE(Next().Background);
  EXPECT_EQ(OffScreenWindows(), 1) << "no background window once the picture went";
  EXPECT_EQ(FlatPixel(600, 400), 0x306020u);
}

// Small windows below ours all round it, none within 150 px of what the plate reads, drawing again
// and again (clocks, tray icons, spinners): no news, however their changes are merged, once our
// window has been made small and moved among them; moved over one of them, news. The two closest
// lie on either side of the plate, and two more above and below it, so that merging the pair that
// adds the least area would join across the plate.
TEST_F(X11Watch, SmallWindowsDrawingAllRoundAreNoNews) {
  // Ours ends at (490, 300), 300 x 200: the plate reads (460, 270) to (820, 530).
  const std::vector<std::pair<int, int>> places{
      {270, 380}, {970, 380},                          // left and right of the plate
      {620, 100}, {620, 660},                          // above and below it
      {20, 20},   {1220, 20}, {20, 740}, {1220, 740},  // the screen's corners
      {1100, 200},
  };
  std::vector<Window> small;
  for (const auto& [x, y] : places) small.push_back(MakeWindow(x, y, 40, 40, 0x808080));
  // Opened large over all of them, then made small where it ends.
  backend::SurfaceSpec spec = TerminalSpec();
  spec.Rect = {40, 50, 1200, 700};
  OpenWatched(spec);
  ASSERT_FALSE(backend_.Resize(300, 200));
  ASSERT_FALSE(backend_.Move(490, 300));
  Sync();
  Settle(300ms);
  for (int round = 0; round < 4; round++) {
    SCOPED_TRACE(fmt::format("round {}", round));
    for (size_t i = 0; i < small.size(); i++) {
      Fill(small[(i + static_cast<size_t>(round) * 5) % small.size()], 0x101010UL * static_cast<unsigned long>(round + 1),
           0, 0, 40, 40);
    }
    const backend::BackdropChanges got = Next();
    EXPECT_FALSE(got.Any()) << Describe(got);
  }
  // Over the top left one: what it drew is news there.
  ASSERT_FALSE(backend_.Move(0, 0));
  Sync();
  EXPECT_TRUE(Next().Windows) << "a far window's drawing was forgotten";
  backend_.Close();
  for (Window w : small) XDestroyWindow(client_, w);
  Sync();
}

// On a root without a picture the background is read through the background window where the
// plate reads it, and what was read stays known: a drag reads only ground it has not read before
// (none on the way back), the picture under the plate is the root's colour all the way, and a new
// root colour is read again wherever the plate goes.
TEST_F(X11Watch, ADragReadsTheBackgroundOnlyWhereItIsNew) {
  const Window root = DefaultRootWindow(client_);
  XSetWindowBackground(client_, root, 0x204080);
  XClearWindow(client_, root);
  Sync();
  OpenWatched();  // at (200, 160), 400 x 300
  struct Drag {
    const char* name;
    int dx, dy;  // per step, six steps out and six back
  };
  const Drag drags[] = {{"right", 8, 0}, {"down and right", 6, 4}};
  for (const Drag& d : drags) {
    SCOPED_TRACE(d.name);
    int out = 0, back = 0;
    for (int i = 1; i <= 12; i++) {
      const int k = i <= 6 ? i : 12 - i;
      ASSERT_FALSE(backend_.Move(200 + d.dx * k, 160 + d.dy * k));
      Sync();
      const backend::BackdropChanges got = Next();
      EXPECT_FALSE(got.Windows) << Describe(got);
      (i <= 6 ? out : back) += got.Background ? 1 : 0;
      // What the plate reads of the background, at its far corners.
      EXPECT_EQ(FlatPixel(200 + d.dx * k - 30, 160 + d.dy * k - 30), 0x204080u) << "step " << i;
      EXPECT_EQ(FlatPixel(200 + d.dx * k + 429, 160 + d.dy * k + 329), 0x204080u) << "step " << i;
    }
    EXPECT_GE(out, 1) << "new ground was not read";
    EXPECT_LE(out, 6);
    EXPECT_EQ(back, 0) << "ground read on the way out was read again on the way back";
    // What was read at the far end is kept, though the plate no longer reads it.
    EXPECT_EQ(FlatPixel(200 + d.dx * 6 + 429, 160 + d.dy * 6 + 329), 0x204080u);
  }
  // A new root colour: read where the plate reads, and again where it goes next.
  XSetWindowBackground(client_, root, 0x408020);
  XClearWindow(client_, root);
  Sync();
  EXPECT_TRUE(Next().Background);
  EXPECT_EQ(FlatPixel(400, 300), 0x408020u) << "the new colour under our window";
  ASSERT_FALSE(backend_.Move(248, 160));
  Sync();
  EXPECT_TRUE(Next().Background) << "ground read before the new colour is not read again";
  EXPECT_EQ(FlatPixel(248 + 429, 160 + 329), 0x408020u);
}

// A backend that is not open has no news and nothing to take.
TEST_F(X11Watch, ClosedBackendReportsNothing) {
  EXPECT_FALSE(backend_.BackdropChangePending());
  EXPECT_FALSE(backend_.TakeBackdropChanges().Any());
}

}  // namespace
}  // namespace lumelui::x11
