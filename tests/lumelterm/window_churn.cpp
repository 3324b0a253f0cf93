// A client that keeps the windows below a terminal busy: it maps, resizes, unmaps and destroys
// windows of random sizes and depths (24 and 32 bits), managed and override-redirect, each lowered
// to the bottom of the stack right after it is mapped, as fast as the server takes it.
//
//   lumelterm_window_churn DISPLAY SECONDS [SEED]
//
// Prints "churned N" (operations done) at the end and exits 0; 1 when the display cannot be opened.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

struct Win {
  Window id;
  bool mapped;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DISPLAY SECONDS [SEED]\n", argv[0]);
    return 2;
  }
  Display* dpy = XOpenDisplay(argv[1]);
  if (dpy == nullptr) {
    std::fprintf(stderr, "window_churn: cannot open display %s\n", argv[1]);
    return 1;
  }
  XSetErrorHandler(ignoreErrors);
  const int screen = DefaultScreen(dpy);
  const Window root = RootWindow(dpy, screen);
  XVisualInfo argb{};
  const bool haveArgb = XMatchVisualInfo(dpy, screen, 32, TrueColor, &argb) != 0;
  const Colormap argbMap = haveArgb ? XCreateColormap(dpy, root, argb.visual, AllocNone) : 0;

  std::mt19937 rng(argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1u);
  auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<Win> wins;
  long ops = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::atof(argv[2]));
  while (std::chrono::steady_clock::now() < end) {
    const int what = wins.size() < 3 ? 0 : between(0, 5);
    if (what == 0 && wins.size() < 12) {
      XSetWindowAttributes a{};
      a.override_redirect = between(0, 1);
      a.background_pixel = static_cast<unsigned long>(between(0, 0xFFFFFF));
      a.border_pixel = 0;
      unsigned long mask = CWOverrideRedirect | CWBackPixel | CWBorderPixel;
      const bool deep = haveArgb && between(0, 2) == 0;
      if (deep) {
        a.colormap = argbMap;
        mask |= CWColormap;
      }
      const Window w =
          XCreateWindow(dpy, root, between(0, 1000), between(0, 600), static_cast<unsigned>(between(1, 900)),
                        static_cast<unsigned>(between(1, 700)), 0, deep ? 32 : CopyFromParent, InputOutput,
                        deep ? argb.visual : CopyFromParent, mask, &a);
      XMapWindow(dpy, w);
      XLowerWindow(dpy, w);
      wins.push_back({w, true});
    } else if (!wins.empty()) {
      const std::size_t i = static_cast<std::size_t>(between(0, static_cast<int>(wins.size()) - 1));
      Win& w = wins[i];
      switch (what) {
        case 1:
        case 2:
          XResizeWindow(dpy, w.id, static_cast<unsigned>(between(1, 1200)), static_cast<unsigned>(between(1, 800)));
          break;
        case 3:
          if (w.mapped) {
            XUnmapWindow(dpy, w.id);
          } else {
            XMapWindow(dpy, w.id);
            XLowerWindow(dpy, w.id);
          }
          w.mapped = !w.mapped;
          break;
        default:
          XDestroyWindow(dpy, w.id);
          wins.erase(wins.begin() + static_cast<std::ptrdiff_t>(i));
          break;
      }
    }
    ++ops;
    // Now and then the requests are let through in a burst, now and then one at a time.
    if (between(0, 7) == 0) {
      XSync(dpy, False);
    } else {
      XFlush(dpy);
    }
  }
  for (const Win& w : wins) XDestroyWindow(dpy, w.id);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  std::printf("churned %ld\n", ops);
  return 0;
}
