// The desktop around the built program under a private Xvfb with openbox, for
// its end-to-end tests: plain windows of one colour that another client would
// own, a maximised window that paints parts of itself, the screen's colours
// read back, where windows lie and in what order, and the program's reads of
// the root's background seen from outside. Include it after the other headers: Xlib's macros clash with them.
#pragma once

#include <poll.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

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

// The reads of the desktop's background through the terminal's helper window, seen by a client of
// its own; the program is not changed for it. The helper is an override-redirect window kept wholly
// left of the screen and moved over each tile it reads, so every tile is one ConfigureNotify on the
// root (SubstructureNotify). A read is a run of tiles with a frame drawn by the terminal (damage on
// its window) after it. The tiles of one read come back to back, 1 ms apart and at most 10 ms under
// a load of 4 to 7, while the damage of the frame before can still be coming in (its swap reaches
// the server in parts); reads are 35 ms and more apart. So a tile starts a read when a frame was
// drawn since the tile before and that tile is more than 15 ms old. The server sends nothing for a
// move to where the window already lies: a tile read again in the place of the tile before is not
// seen, and the counts are a lower bound when the program reads one place twice in a row.
class BackgroundReads {
 public:
  struct Count {
    int reads = 0;
    int tiles = 0;
    long long pixels = 0;
  };

  BackgroundReads(const std::string& display, unsigned long terminal) {
    dpy_ = XOpenDisplay(display.c_str());
    if (dpy_ == nullptr) return;
    int event = 0, error = 0;
    if (XDamageQueryExtension(dpy_, &event, &error) == 0) {
      XCloseDisplay(dpy_);
      dpy_ = nullptr;
      return;
    }
    damageEvent_ = event + XDamageNotify;
    const Window root = DefaultRootWindow(dpy_);
    XSelectInput(dpy_, root, SubstructureNotifyMask);
    damage_ = XDamageCreate(dpy_, terminal, XDamageReportNonEmpty);
    // A helper made before this client began to watch.
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy_, root, &r, &parent, &children, &n) != 0) {
      for (unsigned i = 0; i < n; i++) {
        XWindowAttributes wa{};
        if (XGetWindowAttributes(dpy_, children[i], &wa) != 0 && isHelper(wa.override_redirect, wa.x, wa.width)) {
          helpers_.insert(children[i]);
        }
      }
      if (children != nullptr) XFree(children);
    }
    XSync(dpy_, False);
    thread_ = std::thread([this] { run(); });
  }
  BackgroundReads(const BackgroundReads&) = delete;
  BackgroundReads& operator=(const BackgroundReads&) = delete;
  ~BackgroundReads() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }

  bool Watching() const { return dpy_ != nullptr; }

  // What was read since the last call, once no tile has come for half a second (at most 10 s): a
  // loaded machine can leave the program's last read of a drag a few frames behind the window.
  Count Take() {
    if (dpy_ == nullptr) return {};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::lock_guard<std::mutex> lock(mu_);
      const auto now = std::chrono::steady_clock::now();
      if (now >= until || !lastTile_ || now - *lastTile_ >= std::chrono::milliseconds(500)) {
        Count c = count_;
        count_ = {};
        return c;
      }
    }
  }

 private:
  static constexpr auto kTileGap = std::chrono::milliseconds(15);

  static bool isHelper(bool overrideRedirect, int x, int width) { return overrideRedirect && x + width <= 0; }

  void run() {
    pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
    while (!stop_) {
      if (XPending(dpy_) == 0) {
        ::poll(&p, 1, 50);
        continue;
      }
      XEvent ev;
      XNextEvent(dpy_, &ev);
      std::lock_guard<std::mutex> lock(mu_);
      if (ev.type == damageEvent_) {
        XDamageSubtract(dpy_, damage_, None, None);
        framed_ = true;
      } else if (ev.type == CreateNotify) {
        const XCreateWindowEvent& c = ev.xcreatewindow;
        if (isHelper(c.override_redirect, c.x, c.width)) helpers_.insert(c.window);
      } else if (ev.type == DestroyNotify) {
        helpers_.erase(ev.xdestroywindow.window);
      } else if (ev.type == ConfigureNotify && helpers_.contains(ev.xconfigure.window)) {
        const XConfigureEvent& c = ev.xconfigure;
        const auto now = std::chrono::steady_clock::now();
        count_.tiles++;
        count_.pixels += static_cast<long long>(c.width) * c.height;
        if (!lastTile_ || (framed_ && now - *lastTile_ > kTileGap)) count_.reads++;
        lastTile_ = now;
        framed_ = false;
      }
    }
  }

  Display* dpy_ = nullptr;
  int damageEvent_ = 0;
  Damage damage_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::set<Window> helpers_;  // the run thread's, after the start
  bool framed_ = false;       // a frame was drawn since the last tile
  std::optional<std::chrono::steady_clock::time_point> lastTile_;
  Count count_;
};

}  // namespace lumelterm::testing
