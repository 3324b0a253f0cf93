// The backdrop's change watch under a real Xvfb as our window travels: what changes far from the
// plate is no news and costs nothing, and is found once the plate gets there; the root's background
// read where the plate reads it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "framework/adapters/x11/testing/watch_fixture.h"

// Xlib last.
#include <X11/Xatom.h>

namespace lumelui::x11 {

using namespace std::chrono_literals;

void testutil::X11Watch::FarChangesAreCaughtUp(bool readback) {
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

namespace {

using namespace testutil;

TEST_F(X11Watch, FarChangesAreCaughtUpWhenOurWindowComesBackWithLayers) { FarChangesAreCaughtUp(false); }

TEST_F(X11Watch, FarChangesAreCaughtUpWhenOurWindowComesBackReadBack) { FarChangesAreCaughtUp(true); }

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

// Small windows below ours all round it, none within 150 px of what the plate reads, drawing again
// and again (clocks, tray icons, spinners): no news once our window has been made small and moved
// among them; moved over one of them, news. The two closest lie on either side of the plate, and
// two more above and below it: an account that joined far changes into larger boxes would join
// them across the plate.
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

// A window below ours that draws again and again far from the plate (a busy terminal, a video)
// goes stale once, as a whole, and is not asked for its damage again while it stays far: over a
// root picture (the usual desktop) nothing waits to be taken. Once ours comes near it, or it comes
// near ours, what it drew is news, and so is its drawing from then on; far again, it costs nothing
// again.
TEST_F(X11Watch, AFarWindowDrawingWithoutPauseCostsNothing) {
  int status = 0;
  Shell("hsetroot -solid '#203040' >/dev/null 2>&1", &status);
  ASSERT_EQ(status, 0);
  for (const bool readback : {false, true}) {
    SCOPED_TRACE(readback ? "read-back" : "layers");
    // Ours at (200, 160), 400 x 300: the plate reads (170, 130) to (630, 490).
    const Window busy = MakeWindow(1000, 600, 120, 60, 0x808080);
    backend::SurfaceSpec spec = TerminalSpec();
    spec.ReadbackBackdrop = readback;
    OpenWatched(spec);
    auto drawsFar = [&](const char* when) {
      for (int i = 0; i < 10; i++) {
        SCOPED_TRACE(fmt::format("{}, drawing {}", when, i));
        Fill(busy, 0x010101UL * static_cast<unsigned long>(i * 20), 0, 0, 120, 60);
        Drain(backend_, 30ms);
        EXPECT_FALSE(backend_.BackdropChangePending()) << "its damage waits to be taken";
      }
      EXPECT_FALSE(backend_.TakeBackdropChanges().Any());
    };
    drawsFar("at the start");
    // Ours moves next to it: the plate reads (670, 370) to (1130, 730).
    ASSERT_FALSE(backend_.Move(700, 400));
    Sync();
    PumpUntilState(backend_, [&] { return backend_.BackdropChangePending(); }, 300ms);
    EXPECT_TRUE(backend_.BackdropCatchUp()) << "the frame loop is not told to take the picture there";
    EXPECT_TRUE(Next().Windows) << "what it drew while far is not news";
    Fill(busy, 0xff0000, 0, 0, 120, 60);
    EXPECT_TRUE(Next().Windows) << "near, its drawing is not news";
    // Ours goes back; far again.
    ASSERT_FALSE(backend_.Move(200, 160));
    Sync();
    (void)Next();
    drawsFar("ours gone back");
    // It comes near ours, and draws there.
    XMoveWindow(client_, busy, 560, 200);
    Sync();
    EXPECT_TRUE(Next().Windows) << "moved near";
    for (const unsigned long rgb : {0x00ff00UL, 0x0000ffUL}) {
      Fill(busy, rgb, 0, 0, 120, 60);
      EXPECT_TRUE(Next().Windows) << "its drawing near ours is not news";
    }
    backend_.Close();
    XDestroyWindow(client_, busy);
    Sync();
  }
}

// With a picture on the root the captures read the picture: the root window's own drawing is no
// news, not even beside ours, as a compositing manager's repaint of a window on each side of ours
// reaches the server as one box across ours (only the root shows between them). Drawing into the
// picture is news where the plate reads; a new picture is news, and so is drawing into it.
TEST_F(X11Watch, OverARootPictureOnlyThePictureIsNews) {
  const Window root = DefaultRootWindow(client_);
  int status = 0;
  Shell("hsetroot -solid '#203040' >/dev/null 2>&1", &status);
  ASSERT_EQ(status, 0);
  // Below ours, far on either side of the plate ((170, 130) to (630, 490)).
  const Window left = MakeWindow(20, 300, 100, 60, 0x808080);
  const Window right = MakeWindow(900, 300, 100, 60, 0x808080);
  OpenWatched();
  auto picture = [&] {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    Pixmap pm = 0;
    if (XGetWindowProperty(client_, root, XInternAtom(client_, "_XROOTPMAP_ID", False), 0, 1, False, XA_PIXMAP,
                           &type, &format, &n, &after, &data) == Success &&
        data != nullptr && n == 1) {
      pm = *reinterpret_cast<Pixmap*>(data);
    }
    if (data != nullptr) XFree(data);
    return pm;
  };
  const BackgroundStep steps[] = {
      {"the root is drawn on across ours, from one window to the other",
       [&] { Fill(root, 0x406080, 20, 300, 980, 60, true); }, false},
      {"the root is drawn on beside ours", [&] { Fill(root, 0x406080, 605, 200, 20, 20); }, false},
      {"the picture is drawn in far away", [&] { Fill(picture(), 0x406080, 1100, 700, 40, 40); }, false},
      {"the picture is drawn in beside ours", [&] { Fill(picture(), 0x406080, 605, 200, 20, 20); }, true},
      {"a new picture",
       [&] {
         Shell("hsetroot -solid '#304050' >/dev/null 2>&1", &status);
         ASSERT_EQ(status, 0);
       },
       true},
      {"the new picture is drawn in under ours", [&] { Fill(picture(), 0x406080, 300, 300, 40, 40); }, true},
      {"the root is drawn on across ours once more", [&] { Fill(root, 0x406080, 20, 300, 980, 60, true); }, false},
  };
  ExpectBackgroundNews(steps);
  backend_.Close();
  for (Window w : {left, right}) XDestroyWindow(client_, w);
  Sync();
}

// Under a compositing manager the root window shows what the compositor paints; on a root without
// a picture nothing of it is news: not a repaint of a window on each side of ours, which reaches
// the server as one box across ours, nor a new root colour, which the compositor does not show.
// Once the compositor leaves, the root's own drawing is news again, and the colour it left is read.
TEST_F(X11Watch, UnderACompositingManagerTheRootWindowIsNoNews) {
  const Window root = DefaultRootWindow(client_);
  SetRootColour(0x204080);
  // Below ours, far on either side of the plate ((170, 130) to (630, 490)).
  const Window left = MakeWindow(20, 300, 100, 60, 0x808080);
  const Window right = MakeWindow(900, 300, 100, 60, 0x808080);
  // The test's client takes the screen's compositing manager selection, as a compositor does.
  const Atom selection = XInternAtom(client_, fmt::format("_NET_WM_CM_S{}", DefaultScreen(client_)).c_str(), False);
  const Window owner = MakeUnmapped(-10, -10, 1, 1, 0);
  auto compositor = [&](bool on) {
    XSetSelectionOwner(client_, selection, on ? owner : None, CurrentTime);
    Sync();
  };
  compositor(true);
  OpenWatched();
  const BackgroundStep steps[] = {
      {"the root is drawn on across ours, from one window to the other",
       [&] { Fill(root, 0x406080, 20, 300, 980, 60, true); }, false},
      {"the root is drawn on beside ours", [&] { Fill(root, 0x406080, 605, 200, 20, 20); }, false},
      {"a new root colour", [&] { SetRootColour(0x408020); }, false},
      {"the compositor leaves", [&] { compositor(false); }, true, 0x408020},
      {"the root is drawn on beside ours, no compositor", [&] { Fill(root, 0x406080, 605, 200, 20, 20); }, true},
      {"a compositor comes back", [&] { compositor(true); }, false},
      {"the root is drawn on across ours once more", [&] { Fill(root, 0x406080, 20, 300, 980, 60, true); }, false},
  };
  ExpectBackgroundNews(steps);
  backend_.Close();
  for (Window w : {left, right, owner}) XDestroyWindow(client_, w);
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

}  // namespace
}  // namespace lumelui::x11
