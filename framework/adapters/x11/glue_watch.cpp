// Xlib, Damage and XFixes work of the backdrop's change watch: damage objects on the root and on
// the windows below ours, the root's notifications, and an off-screen window that shows the root's
// background.
#include <string>

#include "framework/adapters/x11/glue_internal.h"

// clang-format off
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
// clang-format on

namespace lumelui::x11 {

using detail::A;
using detail::X;

namespace {
// The screen's compositing manager selection.
Atom compositorSelection(XDisplay* dpy, int screen) { return A(dpy, ("_NET_WM_CM_S" + std::to_string(screen)).c_str()); }
}  // namespace

// Finds the Damage and XFixes event bases that later code adds to, as in event + XDamageNotify and
// fixesEvent + XFixesSelectionNotify. It succeeds only if both extensions are present and the
// server reports Damage major version 1 or more and XFixes major version 2 or more.
bool lumel_damage_init(XDisplay* dpy, int* event, int* fixesEvent) {
  const detail::Call call(dpy);
  if (!call) return {};
  // The version variables start as the version this client asks for, and the query overwrites them
  // with the server's version.
  int error = 0, major = 1, minor = 1;
  if (!XDamageQueryExtension(dpy, event, &error) || !XDamageQueryVersion(dpy, &major, &minor)) return false;
  int fixesError = 0, fixesMajor = 2, fixesMinor = 0;
  if (!XFixesQueryExtension(dpy, fixesEvent, &fixesError)) return false;
  // The result of this call is not checked; only the fixesMajor it writes is tested below.
  XFixesQueryVersion(dpy, &fixesMajor, &fixesMinor);
  return major >= 1 && fixesMajor >= 2;
}

// With ReportNonEmpty, a damage object sends one notification when its region goes from empty to
// non-empty. It stays silent until the region is emptied again. It returns 0 when the call guard
// fails, and the destroy, clear and take functions skip a 0.
uint64_t lumel_damage_create(XDisplay* dpy, XWindow win) {
  const detail::Call call(dpy);
  if (!call) return {};
  return XDamageCreate(dpy, win, XDamageReportNonEmpty);
}

void lumel_damage_destroy(XDisplay* dpy, uint64_t damage) {
  const detail::Call call(dpy);
  if (!call) return;
  if (damage != 0) XDamageDestroy(dpy, static_cast<Damage>(damage));
}

// Subtracting everything empties the region, so the next change raises a new notification.
void lumel_damage_clear(XDisplay* dpy, uint64_t damage) {
  const detail::Call call(dpy);
  if (!call) return;
  if (damage != 0) XDamageSubtract(dpy, static_cast<Damage>(damage), None, None);
}

namespace {
// Carries the Damage event base and the damages whose notifications are to be dropped.
struct Fresh {
  int event;
  const std::vector<uint64_t>* damages;
};
// Accepts a damage notification only if its damage is in the list, found by a linear scan.
Bool isFreshDamage(Display*, XEvent* ev, XPointer arg) {
  const auto* f = reinterpret_cast<const Fresh*>(arg);
  if (ev->type != f->event + XDamageNotify) return False;
  const Damage d = reinterpret_cast<const XDamageNotifyEvent*>(ev)->damage;
  for (uint64_t x : *f->damages) {
    if (x == d) return True;
  }
  return False;
}
}  // namespace

// Empties each damage, then uses XSync so that every notification the server raised before the
// subtraction is already queued. It then drains just those notifications and leaves other events
// queued. An empty list returns before the round trip.
void lumel_damage_settle(XDisplay* dpy, int event, const std::vector<uint64_t>& damages) {
  const detail::Call call(dpy);
  if (!call) return;
  if (damages.empty()) return;
  for (uint64_t d : damages) XDamageSubtract(dpy, static_cast<Damage>(d), None, None);
  XSync(dpy, False);
  Fresh f{event, &damages};
  XEvent ev;
  while (XCheckIfEvent(dpy, &ev, isFreshDamage, reinterpret_cast<XPointer>(&f))) {
  }
}

// Moves the accumulated damaged area into a new region, which also empties the damage, and returns
// that area as rectangles. It returns an empty vector for a 0 damage.
std::vector<ShapeRect> lumel_damage_take(XDisplay* dpy, uint64_t damage) {
  const detail::Call call(dpy);
  if (!call) return {};
  std::vector<ShapeRect> out;
  if (damage == 0) return out;
  XserverRegion parts = XFixesCreateRegion(dpy, nullptr, 0);
  XDamageSubtract(dpy, static_cast<Damage>(damage), None, parts);
  int n = 0;
  XRectangle* rects = XFixesFetchRegion(dpy, parts, &n);
  // The short coordinates and unsigned short sizes of XRectangle are widened into ShapeRect.
  for (int i = 0; i < n; ++i) out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  if (rects != nullptr) XFree(rects);
  XFixesDestroyRegion(dpy, parts);
  return out;
}

// Gives the damage of a damage notification, or 0 for any other event; event is the base from
// lumel_damage_init.
uint64_t lumel_evt_damage(const NativeEvent& ev, int event) {
  if (X(ev).type != event + XDamageNotify) return 0;
  return reinterpret_cast<const XDamageNotifyEvent*>(ev.bytes)->damage;
}

// The window that a structure notification is about, or 0 for event types not listed.
XWindow lumel_evt_subject(const NativeEvent& ev) {
  const XEvent& e = X(ev);
  switch (e.type) {
    case CreateNotify: return e.xcreatewindow.window;
    case DestroyNotify: return e.xdestroywindow.window;
    case UnmapNotify: return e.xunmap.window;
    case MapNotify: return e.xmap.window;
    case ReparentNotify: return e.xreparent.window;
    case ConfigureNotify: return e.xconfigure.window;
    case GravityNotify: return e.xgravity.window;
    case CirculateNotify: return e.xcirculate.window;
    default: return 0;
  }
}

// The box includes the border on both sides, so a 100-wide window with a 2-pixel border is 104
// wide. Any map state other than IsUnmapped, including IsUnviewable, counts as mapped. It returns
// false when the attributes cannot be read.
bool lumel_top_window(XDisplay* dpy, XWindow win, TopWindow* out) {
  const detail::Call call(dpy);
  if (!call) return {};
  XWindowAttributes wa{};
  if (XGetWindowAttributes(dpy, win, &wa) == 0) return false;
  const int64_t bw = wa.border_width;
  // An input-only window shows nothing: it is kept with an empty box.
  const bool shows = wa.c_class != InputOnly;
  *out = {win, {wa.x, wa.y, shows ? wa.width + 2 * bw : 0, shows ? wa.height + 2 * bw : 0}, wa.map_state != IsUnmapped};
  return true;
}

namespace {
struct Configures {
  XWindow root;
  std::vector<TopWindow>* out;
};
// Notes each configure notification of a child of the root and takes none from the queue.
Bool noteConfigure(Display*, XEvent* ev, XPointer arg) {
  const auto* c = reinterpret_cast<const Configures*>(arg);
  // Only configure notifications reported on the root, that is, for the root's children, are
  // recorded.
  if (ev->type == ConfigureNotify && ev->xconfigure.event == c->root) {
    const XConfigureEvent& e = ev->xconfigure;
    const int64_t bw = e.border_width;
    c->out->push_back({e.window, {e.x, e.y, e.width + 2 * bw, e.height + 2 * bw}, true});
  }
  // Returning False means XCheckIfEvent removes nothing, so it offers every queued event to this
  // predicate.
  return False;
}
}  // namespace

// Gives the queued configures of the root's children in queue order, so a later entry for the same
// window is the newer one. The queue is left as it was.
std::vector<TopWindow> lumel_queued_configures(XDisplay* dpy, XWindow root) {
  std::vector<TopWindow> out;
  const detail::Call call(dpy);
  if (!call) return out;
  Configures c{root, &out};
  XEvent ev;
  (void)XCheckIfEvent(dpy, &ev, noteConfigure, reinterpret_cast<XPointer>(&c));
  return out;
}

// Clears out first, so it is empty if the call guard fails. The windows come in the order
// lumel_stack gives them.
void lumel_top_windows(XDisplay* dpy, int screen, std::vector<TopWindow>* out) {
  out->clear();
  const detail::Call call(dpy);
  if (!call) return;
  std::vector<XWindow> wins;
  lumel_stack(dpy, screen, &wins);
  for (XWindow w : wins) {
    TopWindow t;
    // A window that is gone by now is left out: its destroy notification follows.
    if (lumel_top_window(dpy, w, &t)) out->push_back(t);
  }
}

// True only for a circulate notification that placed the window on top.
bool lumel_evt_circulated_up(const NativeEvent& ev) {
  const XEvent& e = X(ev);
  return e.type == CirculateNotify && e.xcirculate.place == PlaceOnTop;
}

// The new parent of a reparented window, or 0 for any other event.
XWindow lumel_evt_new_parent(const NativeEvent& ev) {
  const XEvent& e = X(ev);
  return e.type == ReparentNotify ? e.xreparent.parent : 0;
}

// Both boxes include the border on both sides. Only ConfigureNotify sets above, to the sibling the
// window now sits on. For any other event type it returns false and writes nothing.
bool lumel_evt_box(const NativeEvent& ev, ShapeRect* box, XWindow* above) {
  const XEvent& e = X(ev);
  if (e.type == CreateNotify) {
    const XCreateWindowEvent& c = e.xcreatewindow;
    *box = {c.x, c.y, c.width + 2 * int64_t{c.border_width}, c.height + 2 * int64_t{c.border_width}};
    return true;
  }
  if (e.type == ConfigureNotify) {
    const XConfigureEvent& c = e.xconfigure;
    *box = {c.x, c.y, c.width + 2 * int64_t{c.border_width}, c.height + 2 * int64_t{c.border_width}};
    *above = c.above;
    return true;
  }
  return false;
}

// True only for a property change on this screen's root window whose atom is _XROOTPMAP_ID or
// ESETROOT_PMAP_ID.
bool lumel_evt_root_background(XDisplay* dpy, const NativeEvent& ev, int screen) {
  const detail::Call call(dpy);
  if (!call) return {};
  const XEvent& e = X(ev);
  if (e.type != PropertyNotify || e.xproperty.window != RootWindow(dpy, screen)) return false;
  return e.xproperty.atom == A(dpy, "_XROOTPMAP_ID") || e.xproperty.atom == A(dpy, "ESETROOT_PMAP_ID");
}

// Asks for XFixes notices when the compositing selection for this screen, such as _NET_WM_CM_S0 on
// screen 0, gets a new owner, or its owner window or client goes away. It returns whether the
// selection has an owner right now.
bool lumel_watch_compositor(XDisplay* dpy, int screen) {
  const detail::Call call(dpy);
  if (!call) return {};
  const Atom selection = compositorSelection(dpy, screen);
  XFixesSelectSelectionInput(dpy, RootWindow(dpy, screen), selection,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  return XGetSelectionOwner(dpy, selection) != None;
}

// True when ev is a notice for this screen's compositing selection. present is set only for a new
// owner that is not None; a destroyed window or closed client sets it false.
bool lumel_evt_compositor(XDisplay* dpy, const NativeEvent& ev, int fixesEvent, int screen, bool* present) {
  const detail::Call call(dpy);
  if (!call) return {};
  if (X(ev).type != fixesEvent + XFixesSelectionNotify) return false;
  const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(X(ev));
  if (n.selection != compositorSelection(dpy, screen)) return false;
  *present = n.subtype == XFixesSetSelectionOwnerNotify && n.owner != None;
  return true;
}

// Override-redirect places the window without a window manager. ParentRelative makes its
// background the root's background beneath it. A size that is not positive gives 0.
XWindow lumel_background_window(XDisplay* dpy, int screen, int64_t x, int64_t y, int64_t w, int64_t h) {
  const detail::Call call(dpy);
  if (!call) return {};
  if (w <= 0 || h <= 0) return 0;
  XSetWindowAttributes a{};
  a.background_pixmap = ParentRelative;
  a.override_redirect = True;
  const Window win = XCreateWindow(dpy, RootWindow(dpy, screen), static_cast<int>(x), static_cast<int>(y),
                                   static_cast<unsigned>(w), static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWBackPixmap | CWOverrideRedirect, &a);
  if (win == None) return 0;
  // No input: wherever it might show, the pointer goes through it.
  XShapeCombineRectangles(dpy, win, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  // The window is mapped right away, so it can be painted and its pixmap named later.
  XMapWindow(dpy, win);
  return win;
}

// Does nothing for window 0 or for a size that is not positive.
void lumel_background_window_place(XDisplay* dpy, XWindow win, int64_t x, int64_t y, int64_t w, int64_t h) {
  const detail::Call call(dpy);
  if (!call) return;
  if (win == 0 || w <= 0 || h <= 0) return;
  XMoveResizeWindow(dpy, win, static_cast<int>(x), static_cast<int>(y), static_cast<unsigned>(w),
                    static_cast<unsigned>(h));
}

void lumel_background_window_destroy(XDisplay* dpy, XWindow win) {
  const detail::Call call(dpy);
  if (!call) return;
  if (win != 0) XDestroyWindow(dpy, win);
}

// Names the window's composite pixmap after clearing it, captures w by h from its origin through
// lumel_capture, and frees the pixmap whether or not the capture succeeded.
bool lumel_background_image(XDisplay* dpy, int screen, XWindow win, int64_t w, int64_t h, CapturedImage* out) {
  const detail::Call call(dpy);
  if (!call) return {};
  if (win == 0 || w <= 0 || h <= 0) return false;
  // Painted afresh from the root's background as it is now.
  XClearWindow(dpy, win);
  const Pixmap pm = XCompositeNameWindowPixmap(dpy, win);
  if (pm == None) return false;
  const bool ok = lumel_capture(dpy, screen, pm, true, 0, 0, w, h, out);
  XFreePixmap(dpy, pm);
  return ok;
}

}  // namespace lumelui::x11
