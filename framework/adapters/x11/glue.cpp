// Xlib, Shape and GLX work of the X11 backend. Xlib's headers come last: their macros (None,
// Bool, Status, ...) must not reach anything else.
#include "framework/adapters/x11/glue.h"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include "framework/adapters/x11/glue_internal.h"
#include <X11/extensions/Xext.h>
#include <X11/extensions/shape.h>
#include <GL/glx.h>
#include <GL/glxext.h>
// clang-format on

static_assert(sizeof(lumelui::x11::NativeEvent) >= sizeof(XEvent), "NativeEvent too small for XEvent");
// These two checks make a NativeEvent big enough and aligned enough to hold an XEvent, which the
// event accessors below rely on.
static_assert(alignof(lumelui::x11::NativeEvent) >= alignof(XEvent), "NativeEvent misaligned for XEvent");

namespace lumelui::x11 {
namespace {

// Set by onXError, and read or cleared through lumel_error_flag and lumel_clear_error_flag; it is
// atomic so threads can touch it without a lock.
std::atomic<bool> g_x_error{false};

// Returning after recording the error keeps Xlib's default handler, which ends the process, out of
// the way; only the flag shows that some request failed.
int onXError(Display*, XErrorEvent*) {
  g_x_error.store(true);
  return 0;
}

using detail::A;
using detail::X;

// Replaces prop with one 32-bit atom per name, in order; Xlib takes 32-bit property data as an
// array of long, hence the long vector.
void setAtoms(Display* dpy, Window win, const char* prop, std::initializer_list<const char*> names) {
  std::vector<long> vals;
  for (const char* n : names) vals.push_back(static_cast<long>(A(dpy, n)));
  XChangeProperty(dpy, win, A(dpy, prop), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(vals.data()), static_cast<int>(vals.size()));
}

// Stores the bytes of text as UTF8_STRING with format 8; the length is passed, so text needs no
// terminating null, and an empty view gives an empty property.
void setUTF8(Display* dpy, Window win, const char* prop, std::string_view text) {
  XChangeProperty(dpy, win, A(dpy, prop), A(dpy, "UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

}  // namespace

// --- Connection ---

void lumel_init_threads() { XInitThreads(); }

int lumel_default_screen(XDisplay* dpy) { return DefaultScreen(dpy); }

void lumel_screen_size(XDisplay* dpy, int screen, int64_t* w, int64_t* h) {
  const detail::Call call(dpy);
  // When the guard fails, *w and *h keep whatever the caller put in them.
  if (!call) return;
  *w = DisplayWidth(dpy, screen);
  *h = DisplayHeight(dpy, screen);
}

// Flush only sends buffered requests; lumel_sync also waits until the server has handled them, so
// any errors they cause have reached the handler by the time it returns.
void lumel_flush(XDisplay* dpy) {
  const detail::Call call(dpy);
  if (!call) return;
  XFlush(dpy);
}
void lumel_sync(XDisplay* dpy) {
  const detail::Call call(dpy);
  if (!call) return;
  XSync(dpy, False);
}

// Installs onXError for the whole process; the flag reports only errors raised after this call and
// since the last lumel_clear_error_flag.
void lumel_install_error_handler() { XSetErrorHandler(onXError); }
bool lumel_error_flag() { return g_x_error.load(); }
void lumel_clear_error_flag() { g_x_error.store(false); }

// --- GLX ---

bool lumel_choose_fbconfig(XDisplay* dpy, int screen, GLXConfigHandle* out) {
  // As in every guarded wrapper here, a false guard returns before any Xlib or GLX call, and {}
  // makes the bool and pointer results false or null.
  const detail::Call call(dpy);
  if (!call) return {};
  // Asks for a window-capable true-colour config with at least 8 bits each for red, green and
  // blue, and double buffering; None ends the list.
  static const int attrs[] = {GLX_X_RENDERABLE, True,          GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
                              GLX_RENDER_TYPE,  GLX_RGBA_BIT,  GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR,
                              GLX_RED_SIZE,     8,             GLX_GREEN_SIZE,    8,
                              GLX_BLUE_SIZE,    8,             GLX_DOUBLEBUFFER,  True,
                              None};
  int n = 0;
  GLXFBConfig* list = glXChooseFBConfig(dpy, screen, attrs, &n);
  if (list == nullptr) return false;
  bool ok = n > 0;
  // Only the first match is kept, since GLX sorts the list by its own preference; a zero count
  // yields false and leaves *out untouched.
  if (ok) *out = list[0];
  XFree(list);
  return ok;
}

bool lumel_fbconfig_visual(XDisplay* dpy, GLXConfigHandle config, void** visual, int* depth) {
  const detail::Call call(dpy);
  if (!call) return {};
  // The Visual pointer and depth are copied out before the XVisualInfo is freed; the Visual
  // belongs to the display, not to vi.
  XVisualInfo* vi = glXGetVisualFromFBConfig(dpy, config);
  if (vi == nullptr) return false;
  *visual = vi->visual;
  *depth = vi->depth;
  XFree(vi);
  return true;
}

GLXContextHandle lumel_create_context(XDisplay* dpy, GLXConfigHandle config) {
  const detail::Call call(dpy);
  if (!call) return {};
  // The attribute-based creator is looked up by name; a null pointer means a versioned context
  // cannot be requested, and the caller gets null.
  auto create = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
      glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
  if (create == nullptr) return nullptr;
  // Without the extension the pointer may still be non-null: ask the server's list too.
  const char* exts = glXQueryExtensionsString(dpy, DefaultScreen(dpy));
  if (exts == nullptr || std::strstr(exts, "GLX_ARB_create_context") == nullptr) return nullptr;
  // Requests an OpenGL 3.3 core-profile context.
  static const int attrs[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                              GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
  // Cleared just before creation, so that only an error from this request, which the sync below
  // brings in, counts.
  lumel_clear_error_flag();
  // No context to share objects with, and True asks for direct rendering.
  GLXContext ctx = create(dpy, config, nullptr, True, attrs);
  // Lost meanwhile: the sync would be refused by Xlib with a line of its own.
  if (lumel_display_lost(dpy)) return nullptr;
  // A failed creation shows up as an asynchronous X error; XSync waits for the server, so onXError
  // has run before the flag is read.
  XSync(dpy, False);
  if (lumel_error_flag()) {
    // A pointer may come back even though the server refused; it is destroyed so the caller never
    // holds a half-made context.
    if (ctx != nullptr) glXDestroyContext(dpy, ctx);
    return nullptr;
  }
  return ctx;
}

bool lumel_make_current(XDisplay* dpy, XWindow win, GLXContextHandle ctx) {
  const detail::Call call(dpy);
  if (!call) return {};
  return glXMakeCurrent(dpy, win, ctx) == True;
}

// Asked of a lost display too: the driver lets go of the context on this side, so that no later GL
// call draws into a window that went with the server.
void lumel_release_current(XDisplay* dpy) {
  // The guard is built but its result is never tested, so the release with no drawable and no
  // context runs even on a lost display.
  const detail::Call call(dpy);
  glXMakeCurrent(dpy, None, nullptr);
}

void lumel_destroy_context(XDisplay* dpy, GLXContextHandle ctx) {
  const detail::Call call(dpy);
  if (!call) return;
  if (ctx != nullptr) glXDestroyContext(dpy, ctx);
}

void lumel_swap_buffers(XDisplay* dpy, XWindow win) {
  const detail::Call call(dpy);
  if (!call) return;
  glXSwapBuffers(dpy, win);
}

// Matches name only as a whole space-separated word of list, so a prefix of a longer extension
// name does not count; an empty name never matches.
bool lumel_list_has(std::string_view list, std::string_view name) {
  if (name.empty()) return false;
  for (size_t at = list.find(name); at != std::string_view::npos; at = list.find(name, at + 1)) {
    const size_t end = at + name.size();
    // Example: in "GLX_EXT_swap_control_tear GLX_EXT_swap_control" the hit at 0 is followed by '_'
    // and is skipped; the search resumes one past it, and the hit after the space ends the list,
    // so the answer is true.
    if ((at == 0 || list[at - 1] == ' ') && (end == list.size() || list[end] == ' ')) return true;
  }
  return false;
}

SwapSyncRecord lumel_swap_sync(XDisplay* dpy, XWindow win) {
  const detail::Call call(dpy);
  if (!call) return {};
  SwapSyncRecord out;
  // Both strings stay empty when GLX or GL answers null; glGetString answers for whichever context
  // is current on this thread.
  if (const char* exts = glXQueryExtensionsString(dpy, DefaultScreen(dpy))) out.extensions = exts;
  if (const GLubyte* r = glGetString(GL_RENDERER)) out.renderer = reinterpret_cast<const char*>(r);
  // The EXT query is tried first and wins when both extensions are listed; with neither, interval
  // keeps the value SwapSyncRecord was built with.
  if (lumel_list_has(out.extensions, "GLX_EXT_swap_control")) {
    unsigned v = 0;
    glXQueryDrawable(dpy, win, GLX_SWAP_INTERVAL_EXT, &v);
    out.interval = static_cast<int>(v);
  } else if (lumel_list_has(out.extensions, "GLX_MESA_swap_control")) {
    // The MESA getter is found by name at run time; a null pointer leaves interval as it was.
    auto get = reinterpret_cast<int (*)()>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXGetSwapIntervalMESA")));
    if (get != nullptr) out.interval = get();
  }
  return out;
}

// --- Window ---

XWindow lumel_create_window(XDisplay* dpy, int screen, void* visual, int depth, int64_t x, int64_t y, int64_t w,
                            int64_t h, bool override_redirect) {
  const detail::Call call(dpy);
  if (!call) return {};
  // Sizes outside 1..65535 give 0 before anything is created, since X window sizes are 16-bit
  // unsigned values.
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535) return 0;
  Window root = RootWindow(dpy, screen);
  // Each window gets its own colormap for the chosen visual; lumel_destroy_window frees it, and
  // line below frees it when creation yields no window.
  Colormap cmap = XCreateColormap(dpy, root, static_cast<Visual*>(visual), AllocNone);
  XSetWindowAttributes swa{};
  swa.border_pixel = 0;
  swa.override_redirect = override_redirect ? True : False;
  static_assert(kWindowEventMask == (KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                                     LeaveWindowMask | PointerMotionMask | ExposureMask | StructureNotifyMask |
                                     FocusChangeMask));
  swa.event_mask = kWindowEventMask;
  swa.colormap = cmap;
  Window win = XCreateWindow(dpy, root, static_cast<int>(x), static_cast<int>(y), static_cast<unsigned>(w),
                             static_cast<unsigned>(h), 0, depth, InputOutput, static_cast<Visual*>(visual),
                             CWBorderPixel | CWOverrideRedirect | CWEventMask | CWColormap, &swa);
  if (win == 0) XFreeColormap(dpy, cmap);
  return win;
}

void lumel_destroy_window(XDisplay* dpy, XWindow win) {
  const detail::Call call(dpy);
  if (!call) return;
  // The attributes are read before XDestroyWindow because the colormap id can no longer be asked
  // for afterwards; a failed query skips the free.
  XWindowAttributes wa{};
  bool haveMap = XGetWindowAttributes(dpy, win, &wa) != 0;
  XDestroyWindow(dpy, win);
  if (haveMap && wa.colormap != None) XFreeColormap(dpy, wa.colormap);
}

void lumel_set_identity(XDisplay* dpy, XWindow win, std::string_view cls, std::string_view title) {
  const detail::Call call(dpy);
  if (!call) return;
  // XClassHint wants mutable, null-terminated strings, which a string_view cannot promise; the one
  // copy c serves as both res_name and res_class.
  std::string c(cls);
  XClassHint hint{};
  hint.res_name = c.data();
  hint.res_class = c.data();
  XSetClassHint(dpy, win, &hint);
  // The title goes only to _NET_WM_NAME here; WM_NAME is written separately by lumel_set_wm_name.
  lumel_set_net_name(dpy, win, title);
}

void lumel_set_net_name(XDisplay* dpy, XWindow win, std::string_view title) {
  const detail::Call call(dpy);
  if (!call) return;
  setUTF8(dpy, win, "_NET_WM_NAME", title);
}

void lumel_set_wm_name(XDisplay* dpy, XWindow win, std::string_view title) {
  const detail::Call call(dpy);
  if (!call) return;
  setUTF8(dpy, win, "WM_NAME", title);
}

void lumel_set_pid(XDisplay* dpy, XWindow win, int64_t pid) {
  const detail::Call call(dpy);
  if (!call) return;
  // A 32-bit CARDINAL is handed to Xlib as one long, whatever the size of long on this platform.
  long v = static_cast<long>(pid);
  XChangeProperty(dpy, win, A(dpy, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&v), 1);
}

void lumel_mark_normal(XDisplay* dpy, XWindow win) {
  const detail::Call call(dpy);
  if (!call) return;
  setAtoms(dpy, win, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_NORMAL"});
}

void lumel_mark_dock(XDisplay* dpy, XWindow win) {
  const detail::Call call(dpy);
  if (!call) return;
  setAtoms(dpy, win, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
}

void lumel_mark_desktop(XDisplay* dpy, XWindow win) {
  const detail::Call call(dpy);
  if (!call) return;
  setAtoms(dpy, win, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DESKTOP"});
  // Replaces the whole _NET_WM_STATE list with these four states, dropping any that were set
  // before.
  setAtoms(dpy, win, "_NET_WM_STATE",
           {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_STICKY"});
}

void lumel_mark_dialog(XDisplay* dpy, XWindow win, uint64_t parent) {
  const detail::Call call(dpy);
  if (!call) return;
  setAtoms(dpy, win, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DIALOG"});
  // A zero parent sets no transient-for hint; the window is still typed as a dialog and marked
  // modal.
  if (parent != 0) XSetTransientForHint(dpy, win, static_cast<Window>(parent));
  setAtoms(dpy, win, "_NET_WM_STATE", {"_NET_WM_STATE_MODAL", "_NET_WM_STATE_SKIP_TASKBAR"});
}

void lumel_undecorate(XDisplay* dpy, XWindow win) {
  const detail::Call call(dpy);
  if (!call) return;
  // With flags 2 only the decorations field is read, and its 0 asks the window manager for no
  // frame; the property's type is the same atom as its name.
  long hints[5] = {2, 0, 0, 0, 0};  // flags: decorations given; functions; decorations; input mode; status
  Atom motif = A(dpy, "_MOTIF_WM_HINTS");
  XChangeProperty(dpy, win, motif, motif, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(hints), 5);
}

XAtom lumel_register_delete(XDisplay* dpy, XWindow win) {
  const detail::Call call(dpy);
  if (!call) return {};
  // WM_PROTOCOLS is replaced with this one atom, so no other protocol, pinging for instance, is
  // offered; the returned atom is what lumel_evt_delete compares against.
  Atom del = A(dpy, "WM_DELETE_WINDOW");
  XSetWMProtocols(dpy, win, &del, 1);
  return del;
}

void lumel_set_xdnd_aware(XDisplay* dpy, XWindow win) {
  const detail::Call call(dpy);
  if (!call) return;
  // The XDND version is written as one 32-bit value in a property typed ATOM.
  long version = 5;
  XChangeProperty(dpy, win, A(dpy, "XdndAware"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&version), 1);
}

void lumel_set_hints(XDisplay* dpy, XWindow win, int64_t x, int64_t y, int64_t w, int64_t h, int64_t minw,
                     int64_t minh) {
  const detail::Call call(dpy);
  if (!call) return;
  XSizeHints hints{};
  // USPosition 1 + USSize 2 + PMinSize 16 gives 19: a user-chosen position and size, plus a
  // minimum size the window manager should keep.
  hints.flags = USPosition | USSize | PMinSize;  // 19
  hints.x = static_cast<int>(x);
  hints.y = static_cast<int>(y);
  hints.width = static_cast<int>(w);
  hints.height = static_cast<int>(h);
  hints.min_width = static_cast<int>(minw);
  hints.min_height = static_cast<int>(minh);
  XSetWMNormalHints(dpy, win, &hints);
}

void lumel_set_icon(XDisplay* dpy, XWindow win, const long* values, size_t n) {
  const detail::Call call(dpy);
  if (!call) return;
  Atom icon = A(dpy, "_NET_WM_ICON");
  // An empty or null icon, or one too long to count in the int that XChangeProperty takes, removes
  // _NET_WM_ICON instead of writing it.
  if (n == 0 || values == nullptr || n > static_cast<size_t>(INT32_MAX)) {
    XDeleteProperty(dpy, win, icon);
    return;
  }
  XChangeProperty(dpy, win, icon, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(values),
                  static_cast<int>(n));
}

void lumel_iconify(XDisplay* dpy, XWindow win, int screen) {
  const detail::Call call(dpy);
  if (!call) return;
  // XIconifyWindow asks the window manager through the root window of screen; the window is hidden
  // only once the manager acts on the request.
  XIconifyWindow(dpy, win, screen);
}

void lumel_present(XDisplay* dpy, XWindow win) {
  const detail::Call call(dpy);
  if (!call) return;
  // Maps and raises, then flushes so the request goes out at once even if no event read follows.
  XMapRaised(dpy, win);
  XFlush(dpy);
}

void lumel_unmap(XDisplay* dpy, XWindow win) {
  const detail::Call call(dpy);
  if (!call) return;
  XUnmapWindow(dpy, win);
}

void lumel_move_window(XDisplay* dpy, XWindow win, int64_t x, int64_t y) {
  const detail::Call call(dpy);
  if (!call) return;
  XMoveWindow(dpy, win, static_cast<int>(x), static_cast<int>(y));
}

void lumel_resize_window(XDisplay* dpy, XWindow win, int64_t w, int64_t h) {
  const detail::Call call(dpy);
  if (!call) return;
  XResizeWindow(dpy, win, static_cast<unsigned>(w), static_cast<unsigned>(h));
}

void lumel_set_cursor(XDisplay* dpy, XWindow win, unsigned shape) {
  const detail::Call call(dpy);
  if (!call) return;
  // The font cursor is freed right after XDefineCursor; the window keeps using it, so repeated
  // calls leave no cursors behind.
  Cursor c = XCreateFontCursor(dpy, shape);
  XDefineCursor(dpy, win, c);
  XFreeCursor(dpy, c);
}

// Builds a rounded-rectangle shape from one-pixel rows: for each of the top r rows and its mirror
// at the bottom, inset is how far inside the edge the circle of radius r lies at that row's
// centre, and one band covers the rows between. Example w=10, h=8, r=3: rows 0 and 7 get inset 1
// (width 8), rows 1, 2, 5 and 6 inset 0, plus the band {0, 3, 10, 2}, making 7 rectangles.
std::vector<ShapeRect> RoundCornerRects(int64_t w, int64_t h, int64_t r) {
  std::vector<ShapeRect> out;
  if (r <= 0 || w <= 0 || h <= 0) return out;
  // r is capped at half of each side so the top and bottom rows never cross; w=10, h=4, r=5
  // becomes r=2.
  r = std::min({r, w / 2, h / 2});
  out.reserve(static_cast<size_t>(2 * r + 1));
  for (int64_t j = 0; j < r; ++j) {
    // d is the vertical distance from the circle's centre to the middle of row j; adding 0.5
    // before the cast rounds the inset to the nearest pixel.
    double d = static_cast<double>(r) - static_cast<double>(j) - 0.5;
    auto inset = static_cast<int64_t>(0.5 + static_cast<double>(r) - std::sqrt(static_cast<double>(r * r) - d * d));
    out.push_back({inset, j, w - 2 * inset, 1});
    out.push_back({inset, h - j - 1, w - 2 * inset, 1});
  }
  out.push_back({0, r, w, h - 2 * r});
  return out;
}

void lumel_round_corners(XDisplay* dpy, XWindow win, int64_t w, int64_t h, int64_t r) {
  const detail::Call call(dpy);
  if (!call) return;
  std::vector<ShapeRect> rects = RoundCornerRects(w, h, r);
  if (rects.empty()) {
    // With no rectangles the bounding shape is reset with a None mask, which gives the window back
    // its plain rectangular outline.
    XShapeCombineMask(dpy, win, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  std::vector<XRectangle> xr;
  // If the vector cannot grow, the shape is left as it was rather than half set.
  try {
    xr.reserve(rects.size());
  } catch (const std::bad_alloc&) {
    return;  // nothing changes when the list cannot be made
  }
  for (const ShapeRect& s : rects) {
    // XRectangle has 16-bit fields, so the values are narrowed here; Unsorted below claims no
    // order, and the rows come in alternating top and bottom order.
    xr.push_back(XRectangle{static_cast<short>(s.x), static_cast<short>(s.y), static_cast<unsigned short>(s.w),
                            static_cast<unsigned short>(s.h)});
  }
  XShapeCombineRectangles(dpy, win, ShapeBounding, 0, 0, xr.data(), static_cast<int>(xr.size()), ShapeSet,
                          Unsorted);
}

bool lumel_window_origin(XDisplay* dpy, XWindow win, int64_t* x, int64_t* y) {
  const detail::Call call(dpy);
  if (!call) return {};
  int rx = 0, ry = 0;
  Window child = 0;
  // Translating the window's (0, 0) into root coordinates gives its place on the screen even when
  // a frame is its parent; a false return leaves *x and *y as they were.
  if (!XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child)) return false;
  *x = rx;
  *y = ry;
  return true;
}

// --- Events ---

int lumel_pending(XDisplay* dpy) {
  const detail::Call call(dpy);
  if (!call) return {};
  // XPending flushes output and reads what the socket holds, so it finds events that the
  // descriptor will no longer signal once they are read.
  return XPending(dpy);
}
int lumel_queued(XDisplay* dpy) {
  const detail::Call call(dpy);
  if (!call) return {};
  // QueuedAlready counts only events already read into Xlib's queue and does no I/O.
  return XEventsQueued(dpy, QueuedAlready);
}
// Not guarded: it only reads the descriptor number stored in the Display.
int lumel_connection_fd(XDisplay* dpy) { return ConnectionNumber(dpy); }
void lumel_next_event(XDisplay* dpy, NativeEvent* ev) {
  const detail::Call call(dpy);
  if (!call) {
    *ev = NativeEvent{};  // of no type the backend dispatches on
    return;
  }
  // XNextEvent blocks until an event arrives when the queue is empty.
  XNextEvent(dpy, X(ev));
}

// The backend dispatches on these numbers, copied into glue.h so that it needs no Xlib header.
static_assert(kKeyPress == KeyPress && kKeyRelease == KeyRelease && kButtonPress == ButtonPress &&
              kButtonRelease == ButtonRelease && kMotionNotify == MotionNotify && kLeaveNotify == LeaveNotify &&
              kFocusIn == FocusIn && kFocusOut == FocusOut && kExpose == Expose && kUnmapNotify == UnmapNotify &&
              kMapNotify == MapNotify && kReparentNotify == ReparentNotify && kConfigureNotify == ConfigureNotify &&
              kPropertyNotify == PropertyNotify && kSelectionClear == SelectionClear &&
              kSelectionRequest == SelectionRequest && kSelectionNotify == SelectionNotify &&
              kClientMessage == ClientMessage);
// Type and target window come from the common header that every XEvent begins with.
int lumel_evt_type(const NativeEvent& ev) { return X(ev).type; }
XWindow lumel_evt_target(const NativeEvent& ev) { return X(ev).xany.window; }

// True for the seven structure notifications listed (create, destroy, unmap, map, reparent,
// configure, circulate), false for any other type.
bool lumel_evt_restacks(const NativeEvent& ev) {
  switch (X(ev).type) {
    case CreateNotify:
    case DestroyNotify:
    case UnmapNotify:
    case MapNotify:
    case ReparentNotify:
    case ConfigureNotify:
    case CirculateNotify:
      return true;
    default:
      return false;
  }
}

// These accessors read the union member for one event type without checking the type, so
// lumel_evt_type has to be tested first.
unsigned lumel_evt_button(const NativeEvent& ev) { return X(ev).xbutton.button; }
unsigned long lumel_evt_btime(const NativeEvent& ev) { return X(ev).xbutton.time; }
int64_t lumel_evt_bx(const NativeEvent& ev) { return X(ev).xbutton.x; }
int64_t lumel_evt_by(const NativeEvent& ev) { return X(ev).xbutton.y; }
int64_t lumel_evt_brx(const NativeEvent& ev) { return X(ev).xbutton.x_root; }
int64_t lumel_evt_bry(const NativeEvent& ev) { return X(ev).xbutton.y_root; }
unsigned lumel_evt_bmods(const NativeEvent& ev) { return X(ev).xbutton.state; }
int64_t lumel_evt_mx(const NativeEvent& ev) { return X(ev).xmotion.x; }
int64_t lumel_evt_my(const NativeEvent& ev) { return X(ev).xmotion.y; }
int64_t lumel_evt_mrx(const NativeEvent& ev) { return X(ev).xmotion.x_root; }
int64_t lumel_evt_mry(const NativeEvent& ev) { return X(ev).xmotion.y_root; }
unsigned lumel_evt_mmods(const NativeEvent& ev) { return X(ev).xmotion.state; }
int64_t lumel_evt_cx(const NativeEvent& ev) { return X(ev).xconfigure.x; }
int64_t lumel_evt_cy(const NativeEvent& ev) { return X(ev).xconfigure.y; }
int64_t lumel_evt_cw(const NativeEvent& ev) { return X(ev).xconfigure.width; }
int64_t lumel_evt_ch(const NativeEvent& ev) { return X(ev).xconfigure.height; }

bool lumel_evt_delete(const NativeEvent& ev, XAtom atom) {
  const XClientMessageEvent& c = X(ev).xclient;
  // && stops early, so the WM_PROTOCOLS atom is looked up only for 32-bit client messages;
  // WM_DELETE_WINDOW under any other message type is not a close request.
  return c.type == ClientMessage && c.format == 32 && c.message_type == A(c.display, "WM_PROTOCOLS") &&
         static_cast<XAtom>(c.data.l[0]) == atom;
}

// send_event is set for events delivered through XSendEvent by some client, which tells them apart
// from input made by the user's devices.
bool lumel_evt_synthetic(const NativeEvent& ev) { return X(ev).xany.send_event != False; }

// Only key and button events give their server time here; any other type gives 0.
unsigned long lumel_evt_time(const NativeEvent& ev) {
  switch (X(ev).type) {
    case KeyPress:
    case KeyRelease:
      return X(ev).xkey.time;
    case ButtonPress:
    case ButtonRelease:
      return X(ev).xbutton.time;
    default:
      return 0;
  }
}

// Alt is read as Mod1 and Super as Mod4, the usual X modifier layout.
unsigned lumel_mod_shift() { return ShiftMask; }
unsigned lumel_mod_control() { return ControlMask; }
unsigned lumel_mod_alt() { return Mod1Mask; }
unsigned lumel_mod_super() { return Mod4Mask; }

// --- Keyboard ---

XIMHandle lumel_open_im(XDisplay* dpy) {
  // Sets LC_CTYPE from the environment for the whole process before opening;
  // lumel_open_im_in_locale opens with the locale as it already is.
  std::setlocale(LC_CTYPE, "");
  return lumel_open_im_in_locale(dpy);
}

XIMHandle lumel_open_im_in_locale(XDisplay* dpy) {
  const detail::Call call(dpy);
  if (!call) return {};
  // An input method needs Xlib to support the current locale; without that the result is null, as
  // when XOpenIM fails.
  if (!XSupportsLocale()) return nullptr;
  // The empty string makes Xlib take its locale modifiers, such as the input method name, from
  // XMODIFIERS.
  XSetLocaleModifiers("");
  return XOpenIM(dpy, nullptr, nullptr, nullptr);
}

XICHandle lumel_open_ic(XIMHandle im, XWindow win) {
  // The guard is built from the method's display, or from null when im is null, so XDisplayOfIM is
  // never called with null.
  const detail::Call call(im != nullptr ? XDisplayOfIM(im) : nullptr);
  if (!call) return {};
  if (im == nullptr) return nullptr;
  // The method draws no pre-edit or status area; win is both the client window and the one that
  // takes focus.
  return XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, win, XNFocusWindow, win,
                   nullptr);
}

void lumel_focus_ic(XICHandle ic) {
  const detail::Call call(ic != nullptr ? XDisplayOfIM(XIMOfIC(ic)) : nullptr);
  if (!call) return;
  if (ic != nullptr) XSetICFocus(ic);
}

void lumel_close_ic(XICHandle ic) {
  const detail::Call call(ic != nullptr ? XDisplayOfIM(XIMOfIC(ic)) : nullptr);
  if (!call) return;
  if (ic != nullptr) XDestroyIC(ic);
}

void lumel_close_im(XIMHandle im) {
  const detail::Call call(im != nullptr ? XDisplayOfIM(im) : nullptr);
  if (!call) return;
  if (im != nullptr) XCloseIM(im);
}

bool lumel_filter_event(NativeEvent* ev, XWindow win) {
  const detail::Call call(X(ev)->xany.display);
  if (!call) return {};
  // True means the input method took the event, for composing for instance, and the caller should
  // handle it no further.
  return XFilterEvent(X(ev), win) == True;
}

int lumel_evt_utf8(XICHandle ic, NativeEvent* ev, char* buf, int size, uint32_t* keysym, unsigned* state) {
  KeySym ks = 0;
  Status status = 0;
  // Not guarded by a display check; *keysym is set only when the status says a keysym was found,
  // while *state is copied in every case.
  int n = Xutf8LookupString(ic, &X(ev)->xkey, buf, size, &ks, &status);
  *keysym = (status == XLookupKeySym || status == XLookupBoth) ? static_cast<uint32_t>(ks) : 0;
  *state = X(ev)->xkey.state;
  // Overflow gives -1 rather than n, which then holds the size needed; Shift+a into 32 bytes gives
  // 1 with 'A' in buf, and a size of 0 gives -1.
  if (status == XBufferOverflow) return -1;
  if (status == XLookupChars || status == XLookupBoth) return n;
  // XLookupNone, or XLookupKeySym alone, means no text, so 0.
  return 0;
}

int lumel_evt_text(NativeEvent* ev, char* buf, int size, uint32_t* keysym, unsigned* state) {
  KeySym ks = 0;
  // Without an input method XLookupString fills buf and always writes the keysym it found; no
  // compose state is kept between calls.
  int n = XLookupString(&X(ev)->xkey, buf, size, &ks, nullptr);
  *keysym = static_cast<uint32_t>(ks);
  *state = X(ev)->xkey.state;
  return n;
}

// Index 0 gives the keysym of the key with no modifier applied, so Shift+a still yields the
// lowercase a keysym.
uint32_t lumel_evt_key(NativeEvent* ev) { return static_cast<uint32_t>(XLookupKeysym(&X(ev)->xkey, 0)); }

}  // namespace lumelui::x11
