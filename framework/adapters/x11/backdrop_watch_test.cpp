// The backdrop's change watch under a real Xvfb: what a second client does below, above and
// behind our window within the plate's reach, and what our own window does, as the backend reports
// it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "framework/adapters/x11/testing/watch_fixture.h"

namespace lumelui::x11 {
namespace {

using namespace testutil;
using namespace std::chrono_literals;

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

// A window beside ours moved on once more after the backend heard of its last move and before the
// root's damage is taken (a loaded machine's backend reads its events late): the damage then holds
// the window's drawing where it went, where no move heard so far puts it. None of that is new
// background; the backend hears of the move afterwards.
TEST_F(X11Watch, DrawingWhereAWindowWentUnheardIsNoNewBackground) {
  SetRootColour(0x204080);
  OpenWatched();  // ours at x 200 to 600; the plate reads x 170 to 630
  const Window beside = MakeWindow(650, 200, 100, 100, 0xffffff);
  // The move heard, and the move after it that is not: each puts the window's left edge (at 650
  // before) further within the plate's reach, never over ours.
  const int moves[][2] = {{640, 620}, {635, 610}, {645, 605}};
  for (const auto& [heard, unheard] : moves) {
    SCOPED_TRACE(fmt::format("moved to {}, then to {}", heard, unheard));
    XMoveWindow(client_, beside, 650, 200);
    XSync(client_, False);
    Settle(100ms);
    XMoveWindow(client_, beside, heard, 200);
    XSync(client_, False);
    PumpUntilState(backend_, [&] { return backend_.BackdropChangePending(); }, 500ms);
    XMoveWindow(client_, beside, unheard, 200);
    XSync(client_, False);
    const backend::BackdropChanges got = backend_.TakeBackdropChanges();
    XSync(backend_.NativeDisplay(), False);
    EXPECT_FALSE(got.Background) << Describe(got);
  }
  backend_.Close();
  XDestroyWindow(client_, beside);
  Sync();
}

// A backend that is not open has no news and nothing to take.
TEST_F(X11Watch, ClosedBackendReportsNothing) {
  EXPECT_FALSE(backend_.BackdropChangePending());
  EXPECT_FALSE(backend_.TakeBackdropChanges().Any());
}

}  // namespace
}  // namespace lumelui::x11
