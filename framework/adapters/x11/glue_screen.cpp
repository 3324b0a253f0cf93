// Xlib and RandR work of the screen's layout: the window manager's work area, the docks' struts
// and the monitors, and the screens' refresh rate.
#include <algorithm>
#include <cmath>

#include "framework/adapters/x11/glue_internal.h"

// clang-format off
#include <X11/extensions/Xrandr.h>
// clang-format on

namespace lumelui::x11 {
namespace {

// Up to `count` CARDINAL or WINDOW values of a property from `offset` (in 32-bit units); none when
// the atom or the property is missing or of another type.
std::vector<long> readLongs(Display* dpy, Window win, const char* name, Atom type, long offset, long count) {
  std::vector<long> out;
  Atom prop = XInternAtom(dpy, name, True);
  if (prop == None) return out;
  Atom got = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, win, prop, offset, count, False, type, &got, &format, &n, &after, &data) != Success) {
    return out;
  }
  if (got == type && format == 32 && data != nullptr) {
    const long* v = reinterpret_cast<const long*>(data);
    out.assign(v, v + n);
  }
  if (data != nullptr) XFree(data);
  return out;
}

constexpr long kMaxClients = 1024;

}  // namespace

bool lumel_net_workarea(XDisplay* dpy, int screen, int64_t* x, int64_t* y, int64_t* w, int64_t* h) {
  const detail::Call call(dpy);
  if (!call) return {};
  const Window root = RootWindow(dpy, screen);
  long desktop = 0;
  std::vector<long> cur = readLongs(dpy, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, 0, 1);
  // Desktop numbers are 32-bit cardinals; anything that would not index the list is no desktop.
  if (!cur.empty()) desktop = static_cast<long>(static_cast<uint32_t>(cur[0]));
  if (desktop > (1L << 24)) return false;
  std::vector<long> v = readLongs(dpy, root, "_NET_WORKAREA", XA_CARDINAL, 4 * desktop, 4);
  if (v.size() < 4) return false;
  *x = static_cast<int32_t>(v[0]);
  *y = static_cast<int32_t>(v[1]);
  *w = static_cast<int32_t>(v[2]);
  *h = static_cast<int32_t>(v[3]);
  return *w > 0 && *h > 0;
}

std::vector<std::array<int64_t, 12>> lumel_struts(XDisplay* dpy, int screen, size_t max) {
  const detail::Call call(dpy);
  if (!call) return {};
  std::vector<std::array<int64_t, 12>> out;
  const std::vector<long> clients =
      readLongs(dpy, RootWindow(dpy, screen), "_NET_CLIENT_LIST", XA_WINDOW, 0, kMaxClients);
  detail::QuietErrors quiet;  // a listed window may be gone already
  for (long c : clients) {
    if (out.size() >= max) break;
    for (const char* name : {"_NET_WM_STRUT_PARTIAL", "_NET_WM_STRUT"}) {
      std::vector<long> v = readLongs(dpy, static_cast<Window>(c), name, XA_CARDINAL, 0, 12);
      if (v.size() < 4) continue;
      std::array<int64_t, 12> s{};
      for (size_t i = 0; i < v.size() && i < 12; ++i) s[i] = static_cast<uint32_t>(v[i]);
      out.push_back(s);
      break;
    }
  }
  return out;
}

std::vector<MonitorRecord> lumel_monitors(XDisplay* dpy, size_t max) {
  const detail::Call call(dpy);
  if (!call) return {};
  std::vector<MonitorRecord> out;
  if (dpy == nullptr || max == 0) return out;
  int event = 0, error = 0;
  int major = 0, minor = 0;
  if (!XRRQueryExtension(dpy, &event, &error) || !XRRQueryVersion(dpy, &major, &minor)) return out;
  if (major < 1 || (major == 1 && minor < 5)) return out;  // monitors came with RandR 1.5
  int n = 0;
  XRRMonitorInfo* mons = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &n);
  if (mons == nullptr) return out;
  for (int i = 0; i < n && out.size() < max; ++i) {
    MonitorRecord m{mons[i].x, mons[i].y, mons[i].width, mons[i].height, mons[i].primary != 0, {}};
    if (char* name = mons[i].name != None ? XGetAtomName(dpy, mons[i].name) : nullptr) {
      m.name = name;
      if (m.name.size() > 63) m.name.resize(63);
      XFree(name);
    }
    out.push_back(std::move(m));
  }
  XRRFreeMonitors(mons);
  return out;
}

int lumel_refresh_rate(XDisplay* dpy) {
  const detail::Call call(dpy);
  if (!call) return {};
  int event = 0, error = 0, major = 0, minor = 0;
  if (dpy == nullptr || !XRRQueryExtension(dpy, &event, &error) || !XRRQueryVersion(dpy, &major, &minor)) return 0;
  if (major < 1 || (major == 1 && minor < 3)) return 0;
  // The current resources only: asking for fresh ones makes the server probe its outputs, which
  // can take a long while on real hardware.
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
  if (res == nullptr) return 0;
  int fastest = 0;
  for (int i = 0; i < res->ncrtc; ++i) {
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, res, res->crtcs[i]);
    if (crtc == nullptr) continue;
    for (int m = 0; m < res->nmode && crtc->mode != None; ++m) {
      const XRRModeInfo& mode = res->modes[m];
      if (mode.id != crtc->mode || mode.hTotal == 0 || mode.vTotal == 0) continue;
      const double hz = static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * mode.vTotal);
      fastest = std::max(fastest, static_cast<int>(std::lround(hz)));
    }
    XRRFreeCrtcInfo(crtc);
  }
  XRRFreeScreenResources(res);
  return fastest;
}

void lumel_set_strut(XDisplay* dpy, XWindow win, const std::array<int64_t, 12>& values) {
  const detail::Call call(dpy);
  if (!call) return;
  long v[12];
  for (size_t i = 0; i < 12; ++i) v[i] = static_cast<long>(values[i]);
  XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(v), 12);
}

}  // namespace lumelui::x11
