// The desktop around the built program under a private Xvfb with openbox, for
// its end-to-end tests: plain windows of one colour that another client would
// own, a maximised window that paints parts of itself, the screen's colours
// read back, where windows lie and in what order, and the frame counts of
// -render-stats. Include it after the other headers: Xlib's macros clash with
// them.
#pragma once

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace lumelterm::testing {

struct Area {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Area&) const = default;
};

inline bool Overlaps(const Area& a, const Area& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Sets the window manager states a window asks for when it maps (_NET_WM_STATE_BELOW,
// _NET_WM_STATE_MAXIMIZED_VERT, ...); call it before the window is mapped.
inline void AskStates(Display* dpy, Window w, const std::vector<std::string>& states) {
  if (states.empty()) return;
  std::vector<Atom> atoms;
  for (const std::string& s : states) atoms.push_back(XInternAtom(dpy, s.c_str(), False));
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
}

// A plain window of one colour, managed by openbox, asked to sit at (x, y) in
// the states given (see AskStates); closed with the object.
class ColourWindow {
 public:
  ColourWindow(Display* dpy, int x, int y, int w, int h, unsigned long rgb,
               const std::vector<std::string>& states = {})
      : dpy_(dpy) {
    win_ = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, 0, 0, rgb);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = w;
    hints.height = h;
    XSetWMNormalHints(dpy, win_, &hints);
    AskStates(dpy, win_, states);
    XMapWindow(dpy, win_);
    XSync(dpy, False);
  }
  ColourWindow(const ColourWindow&) = delete;
  ColourWindow& operator=(const ColourWindow&) = delete;
  ~ColourWindow() { Close(); }

  Window Id() const { return win_; }
  void Repaint(unsigned long rgb) {
    XSetWindowBackground(dpy_, win_, rgb);
    XClearWindow(dpy_, win_);
    XSync(dpy_, False);
  }
  // To the top or the bottom of the stack, asked of the window manager as a
  // client asks.
  void Raise() {
    XRaiseWindow(dpy_, win_);
    XSync(dpy_, False);
  }
  void Lower() {
    XLowerWindow(dpy_, win_);
    XSync(dpy_, False);
  }
  void Close() {
    if (win_ == 0) return;
    XDestroyWindow(dpy_, win_);
    XSync(dpy_, False);
    win_ = 0;
  }

 private:
  Display* dpy_;
  Window win_ = 0;
};

// A window maximised over the screen, as an editor or a browser often is, that
// paints rectangles on itself as such a program draws: a fill of its background
// picture and a clear of that part only, so the server reports damage there and
// nowhere else, and refills what another window uncovers without help from the
// test. Closed with the object.
class Canvas {
 public:
  Canvas(Display* dpy, unsigned long rgb) : dpy_(dpy) {
    const Window root = DefaultRootWindow(dpy);
    const int w = DisplayWidth(dpy, DefaultScreen(dpy)), h = DisplayHeight(dpy, DefaultScreen(dpy));
    picture_ = XCreatePixmap(dpy, root, w, h, DefaultDepth(dpy, DefaultScreen(dpy)));
    gc_ = XCreateGC(dpy, picture_, 0, nullptr);
    XSetForeground(dpy, gc_, rgb);
    XFillRectangle(dpy, picture_, gc_, 0, 0, w, h);
    win_ = XCreateSimpleWindow(dpy, root, 0, 0, w, h, 0, 0, rgb);
    XSetWindowBackgroundPixmap(dpy, win_, picture_);
    AskStates(dpy, win_, {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"});
    XMapWindow(dpy, win_);
    XSync(dpy, False);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  ~Canvas() {
    XDestroyWindow(dpy_, win_);
    XFreeGC(dpy_, gc_);
    XFreePixmap(dpy_, picture_);
    XSync(dpy_, False);
  }

  Window Id() const { return win_; }
  // Paints the part of the screen at a (root coordinates) that the window
  // covers in one colour.
  void Paint(const Area& a, unsigned long rgb) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy_, DefaultRootWindow(dpy_), win_, a.x, a.y, &x, &y, &child);
    XSetForeground(dpy_, gc_, rgb);
    XFillRectangle(dpy_, picture_, gc_, x, y, a.w, a.h);
    XClearArea(dpy_, win_, x, y, a.w, a.h, False);
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
  Window win_ = 0;
  Pixmap picture_ = 0;
  GC gc_ = nullptr;
};

// The mean of red, green and blue over the area of the screen as shown, from 0
// to 1 each.
inline std::array<double, 3> MeanColour(Display* dpy, const Area& a) {
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), a.x, a.y, a.w, a.h, AllPlanes, ZPixmap);
  if (img == nullptr) return {-1, -1, -1};
  double sum[3] = {0, 0, 0};
  for (int y = 0; y < a.h; y++) {
    for (int x = 0; x < a.w; x++) {
      const unsigned long p = XGetPixel(img, x, y);
      sum[0] += (p >> 16) & 0xff;
      sum[1] += (p >> 8) & 0xff;
      sum[2] += p & 0xff;
    }
  }
  XDestroyImage(img);
  const double n = 255.0 * a.w * a.h;
  return {sum[0] / n, sum[1] / n, sum[2] / n};
}

inline double MeanGrey(Display* dpy, const Area& a) {
  const auto c = MeanColour(dpy, a);
  return (c[0] + c[1] + c[2]) / 3;
}

// The window's area in root coordinates.
inline Area AreaOf(Display* dpy, Window w) {
  XWindowAttributes wa{};
  if (XGetWindowAttributes(dpy, w, &wa) == 0) return {};
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
  return {x, y, wa.width, wa.height};
}

// The child of the root that holds the window: the window manager's frame
// around it, or the window itself when it has none; 0 when the window is gone.
inline Window TopOf(Display* dpy, Window w) {
  const Window root = DefaultRootWindow(dpy);
  while (w != 0) {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy, w, &r, &parent, &children, &n) == 0) return 0;
    if (children != nullptr) XFree(children);
    if (parent == root) return w;
    w = parent;
  }
  return 0;
}

// The areas of the windows shown above the window (frames included), bottom
// first.
inline std::vector<Area> ShownAbove(Display* dpy, Window w) {
  const Window top = TopOf(dpy, w);
  Window r = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  std::vector<Area> out;
  if (top == 0 || XQueryTree(dpy, DefaultRootWindow(dpy), &r, &parent, &children, &n) == 0) return out;
  bool above = false;
  for (unsigned i = 0; i < n; i++) {
    if (children[i] == top) {
      above = true;
      continue;
    }
    XWindowAttributes wa{};
    if (!above || XGetWindowAttributes(dpy, children[i], &wa) == 0) continue;
    if (wa.map_state == IsViewable && wa.c_class == InputOutput) {
      out.push_back({wa.x, wa.y, wa.width + 2 * wa.border_width, wa.height + 2 * wa.border_width});
    }
  }
  if (children != nullptr) XFree(children);
  return out;
}

}  // namespace lumelterm::testing
