// The fixture of display tests of our backend beside a client of the test's own, under a private
// Xvfb without a window manager, and the client's ways of making and drawing in windows.
#pragma once

#include <gtest/gtest.h>

#include "framework/adapters/x11/testing/helpers.h"

// Xlib last.
#include <X11/Xlib.h>

namespace lumelui::x11::testutil {

// The client is open when the test starts, and the backend closed when it ends.
class BackendBeside : public XvfbTest {
 protected:
  void SetUp() override {
    StartXvfb(false);
    if (IsSkipped()) return;
    client_ = OpenClient();
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override { backend_.Close(); }

  // A mapped override-redirect window of one colour, on top of its siblings.
  Window MakeWindow(int x, int y, int w, int h, unsigned long rgb) {
    const Window win = MakeUnmapped(x, y, w, h, rgb);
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
  // Fills a box of a drawable (a window or a pixmap) in one colour; on a window, over its children
  // as well when inferiors (as a compositing manager paints the root).
  void Fill(Drawable d, unsigned long rgb, int x = 0, int y = 0, int w = 50, int h = 50, bool inferiors = false) {
    XGCValues v{};
    v.foreground = rgb;
    v.subwindow_mode = inferiors ? IncludeInferiors : ClipByChildren;
    GC gc = XCreateGC(client_, d, GCForeground | GCSubwindowMode, &v);
    XFillRectangle(client_, d, gc, x, y, w, h);
    XFreeGC(client_, gc);
    XSync(client_, False);
  }
  void Sync() { XSync(client_, False); }

  Display* client_ = nullptr;  // the test's own connection
  X11Backend backend_;
};

}  // namespace lumelui::x11::testutil
