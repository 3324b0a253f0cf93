// The screen's layout as the window manager and the docks leave it: the work area, the struts
// that docks reserve, the monitors, and the strut our own window reserves when it is a dock.
#include <algorithm>

#include "framework/adapters/x11/x11_backend.h"

namespace lumelui::x11 {

namespace {

// The most struts and monitors asked of the display in one read.
constexpr size_t kMaxStruts = 64;
constexpr size_t kMaxMonitors = 8;

// The intersection as {x0, y0, x1 - x0, y1 - y0}; its size may be negative.
backend::Rect intersect(const backend::Rect& a, const backend::Rect& b) {
  // Disjoint rectangles give a negative width or height, e.g. {0,0,10,10} and {20,0,5,5} give
  // width -10.
  const int64_t x0 = std::max(a.X, b.X), y0 = std::max(a.Y, b.Y);
  const int64_t x1 = std::min(a.X + a.W, b.X + b.W), y1 = std::min(a.Y + a.H, b.Y + b.H);
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

backend::Rect WorkAreaOf(const backend::Rect& screen, const backend::Rect& net,
                         const std::vector<backend::Strut>& struts) {
  // An unset or empty net area leaves the screen as the starting area.
  backend::Rect area = backend::IsEmpty(net) ? screen : intersect(screen, net);
  for (const backend::Strut& s : struts) {
    // Each strut cuts its whole edge of the screen, whatever its start and end range. Cuts are
    // intersected, so a net area that already leaves the dock out is not cut twice: Bottom 40 on
    // 1920x1080 gives {0,0,1920,1040}, and {0,0,1920,1040} stays as it is.
    const backend::Rect left{screen.X + s.Left, screen.Y + s.Top, screen.W - s.Left - s.Right,
                             screen.H - s.Top - s.Bottom};
    area = intersect(area, left);
  }
  // If the cuts leave nothing, the whole screen is returned instead of an empty area.
  return backend::IsEmpty(area) ? screen : area;
}

backend::Rect DockBand(const backend::Rect& surface, const backend::SurfaceSpec& spec) {
  // A reserve that is not positive, or not below the surface height, reserves the whole surface.
  if (spec.Reserve <= 0 || spec.Reserve >= surface.H) return surface;
  if (spec.Anchor == backend::AnchorTop) return {surface.X, surface.Y, surface.W, spec.Reserve};
  // Any anchor other than top is taken as the bottom, e.g. surface {0,1050,1920,30} with reserve
  // 24 gives {0,1056,1920,24}.
  return {surface.X, surface.Y + surface.H - spec.Reserve, surface.W, spec.Reserve};
}

std::array<int64_t, 12> StrutPartial(std::string_view anchor, const backend::Rect& band, const backend::Rect& screen) {
  std::array<int64_t, 12> v{};
  if (backend::IsEmpty(band) || backend::IsEmpty(screen)) return v;
  if (anchor == backend::AnchorTop) {
    v[2] = band.Y + band.H;  // Top
    v[8] = band.X;           // TopStartX
    // End X is inclusive: 0 + 1920 - 1 = 1919.
    v[9] = band.X + band.W - 1;
  } else {
    // Measured up from the screen's bottom edge: 1080 - 1056 = 24.
    v[3] = screen.Y + screen.H - band.Y;  // Bottom
    v[10] = band.X;                       // BottomStartX
    v[11] = band.X + band.W - 1;
  }
  return v;
}

backend::Rect X11Backend::WorkArea() {
  if (!connected()) return {};
  int64_t sw = 0, sh = 0;
  lumel_screen_size(dpy_, screenNo_, &sw, &sh);
  backend::Rect net;
  // A failed read is zeroed so WorkAreaOf falls back to the screen.
  if (!lumel_net_workarea(dpy_, screenNo_, &net.X, &net.Y, &net.W, &net.H)) net = {};
  return WorkAreaOf({0, 0, sw, sh}, net, Struts());
}

std::vector<backend::Strut> X11Backend::Struts() {
  std::vector<backend::Strut> out;
  if (!connected()) return out;
  for (const std::array<int64_t, 12>& v : lumel_struts(dpy_, screenNo_, kMaxStruts)) {
    out.push_back({v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]});
  }
  return out;
}

Result<std::vector<backend::Monitor>> X11Backend::Monitors() {
  if (!opened_ || !connected()) return Fail(backend::ErrNotOpen);
  std::vector<MonitorRecord> recs = lumel_monitors(dpy_, kMaxMonitors);
  // With no monitor records, one primary monitor named "screen" covers the screen.
  if (recs.empty()) return std::vector<backend::Monitor>{backend::Monitor{"screen", screen_, true}};
  std::vector<backend::Monitor> out;
  out.reserve(recs.size());
  for (MonitorRecord& m : recs) out.push_back({std::move(m.name), {m.x, m.y, m.w, m.h}, m.primary});
  return out;
}

}  // namespace lumelui::x11
