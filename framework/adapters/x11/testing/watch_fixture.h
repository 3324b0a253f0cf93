// The fixture of the backdrop's change watch tests: our backend beside a second client under a
// private Xvfb, windows of one colour that client makes and fills, and what the backend reports.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <span>
#include <string>

#include <fmt/format.h>

#include "framework/adapters/x11/testing/backend_beside.h"

// Xlib last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumelui::x11::testutil {

inline std::string Describe(const backend::BackdropChanges& c) {
  return fmt::format("background={} windows={}", c.Background, c.Windows);
}

class X11Watch : public BackendBeside {
 protected:
  // The root's own background, set without a picture (as xsetroot -solid does).
  void SetRootColour(unsigned long rgb) {
    XSetWindowBackground(client_, DefaultRootWindow(client_), rgb);
    XClearWindow(client_, DefaultRootWindow(client_));
    Sync();
  }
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
    Settle(std::chrono::milliseconds(300));
  }
  // Lets the backend hear of what happened, and takes it.
  void Settle(std::chrono::milliseconds d) {
    Drain(backend_, d);
    (void)backend_.TakeBackdropChanges();
  }
  // What the backend reports once news has come (or half a second passed without any).
  backend::BackdropChanges Next() {
    PumpUntilState(backend_, [&] { return backend_.BackdropChangePending(); }, std::chrono::milliseconds(500));
    const backend::BackdropChanges c = backend_.TakeBackdropChanges();
    // The damage is forgotten before the client draws again (the loop's capture, which would
    // otherwise follow in the same stream, shows whatever came before).
    XSync(backend_.NativeDisplay(), False);
    return c;
  }
  // Something done to the desktop, and whether it is news of the background (never of the windows).
  struct BackgroundStep {
    const char* name;
    std::function<void()> act;
    bool background;
    // The background then read under our window (at (400, 300)) as 0xRRGGBB; 0: not looked at.
    uint32_t under = 0;
  };
  // Does each step in turn and checks the news it brings.
  void ExpectBackgroundNews(std::span<const BackgroundStep> steps) {
    for (const BackgroundStep& st : steps) {
      SCOPED_TRACE(st.name);
      st.act();
      const backend::BackdropChanges got = Next();
      EXPECT_EQ(got.Background, st.background) << Describe(got);
      EXPECT_FALSE(got.Windows) << Describe(got);
      if (st.under != 0) {
        EXPECT_EQ(FlatPixel(400, 300), st.under);
      }
    }
  }
  // The flat picture's pixel (as 0xRRGGBB) at a point of the screen.
  uint32_t FlatPixel(int64_t x, int64_t y) {
    auto bd = backend_.Backdrop(backend_.Screen());
    if (!bd) return 0xdeadbeef;
    const auto& b = **bd;
    const uint8_t* p = &b.Pixels[static_cast<size_t>((y * b.Rect.W + x) * 4)];
    return b.Format == "bgra" ? (p[2] << 16 | p[1] << 8 | p[0]) : (p[0] << 16 | p[1] << 8 | p[2]);
  }
};
}  // namespace lumelui::x11::testutil
