// Xlib and Composite work of the backdrop capture: the root pixmap, images of drawables, the
// stacking order of the root's children and their off-screen contents.
#include "framework/adapters/x11/glue_internal.h"

#include <sys/ipc.h>
#include <sys/shm.h>

// clang-format off
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
// clang-format on

namespace lumelui::x11 {
namespace {

using detail::A;
using detail::QuietErrors;

int ignoreAll(Display*, XErrorEvent*) { return 0; }

// Reverses the byte order of a 32-bit value, e.g. 0x00FF0000 becomes 0x0000FF00.
uint32_t byteSwap(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Fills out from an XImage; masks given in the server's terms are folded into a little-endian read.
void describe(XImage* img, uint32_t red, uint32_t blue, CapturedImage* out) {
  // Masks the image carries itself win over the caller's; the caller's stay only when the image's
  // red and blue masks are both zero.
  if (img->red_mask != 0 || img->blue_mask != 0) {
    red = static_cast<uint32_t>(img->red_mask);
    blue = static_cast<uint32_t>(img->blue_mask);
  }
  // A 32-bit pixel stored most significant byte first, read as a little-endian word, has its bytes
  // reversed, so the masks are reversed to match: red 0x00FF0000 becomes 0x0000FF00. Other pixel
  // sizes keep their masks.
  if (img->byte_order == MSBFirst && img->bits_per_pixel == 32) {
    red = byteSwap(red);
    blue = byteSwap(blue);
  }
  // The XImage becomes the capture's handle, which lumel_free_image destroys.
  out->handle = img;
  out->data = reinterpret_cast<const uint8_t*>(img->data);
  out->width = img->width;
  out->height = img->height;
  out->bytes_per_line = img->bytes_per_line;
  out->bits_per_pixel = img->bits_per_pixel;
  out->depth = img->depth;
  out->red_mask = red;
  out->blue_mask = blue;
}

}  // namespace

// Returns the root's background pixmap id, trying _XROOTPMAP_ID before ESETROOT_PMAP_ID, or 0 when
// neither property holds a usable one.
uint64_t lumel_root_pixmap(XDisplay* dpy, int screen) {
  const detail::Call call(dpy);
  if (!call) return {};
  const Window root = RootWindow(dpy, screen);
  for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
    // With only_if_exists set, a missing atom is not created and comes back as None, so that name
    // is skipped.
    Atom prop = XInternAtom(dpy, name, True);
    if (prop == None) continue;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, root, prop, 0, 1, False, XA_PIXMAP, &type, &format, &n, &after, &data) != Success) {
      continue;
    }
    Pixmap pm = None;
    // Xlib hands back format-32 property items as C longs, so the first item reads directly as a
    // Pixmap.
    if (type == XA_PIXMAP && format == 32 && n >= 1 && data != nullptr) pm = *reinterpret_cast<const Pixmap*>(data);
    if (data != nullptr) XFree(data);
    if (pm != None) return pm;
  }
  return 0;
}

XWindow lumel_root_window(XDisplay* dpy, int screen) { return RootWindow(dpy, screen); }

// QuietErrors keeps a vanished drawable from reaching the error handler; on failure false is
// returned and w, h and depth are left untouched.
bool lumel_drawable_size(XDisplay* dpy, uint64_t drawable, int64_t* w, int64_t* h, int* depth) {
  const detail::Call call(dpy);
  if (!call) return {};
  QuietErrors quiet;
  Window root = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, d = 0;
  if (XGetGeometry(dpy, static_cast<Drawable>(drawable), &root, &x, &y, &width, &height, &border, &d) == 0) {
    return false;
  }
  *w = width;
  *h = height;
  *depth = static_cast<int>(d);
  return true;
}

// Reads the rectangle x, y, w, h of the drawable into a new client-side image; the caller frees it
// with lumel_free_image.
bool lumel_capture(XDisplay* dpy, int screen, uint64_t drawable, bool pixmap, int64_t x, int64_t y, int64_t w,
                   int64_t h, CapturedImage* out) {
  const detail::Call call(dpy);
  if (!call) return {};
  XImage* img = nullptr;
  {
    QuietErrors quiet;
    img = XGetImage(dpy, static_cast<Drawable>(drawable), static_cast<int>(x), static_cast<int>(y),
                    static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  }
  if (img == nullptr) return false;
  uint32_t red = 0, blue = 0;
  // Only pixmaps of the screen's default depth take the default visual's masks; any other capture
  // keeps zero masks unless the image carries its own.
  if (pixmap && img->depth == DefaultDepth(dpy, screen)) {
    Visual* v = DefaultVisual(dpy, screen);
    red = static_cast<uint32_t>(v->red_mask);
    blue = static_cast<uint32_t>(v->blue_mask);
  }
  describe(img, red, blue, out);
  return true;
}

// Resetting to an empty value makes a second call do nothing; captures from lumel_shm_capture have
// a null handle, so nothing is destroyed for them.
void lumel_free_image(CapturedImage* image) {
  if (image->handle != nullptr) XDestroyImage(static_cast<XImage*>(image->handle));
  *image = CapturedImage{};
}

// Pairs an image with its shared segment: created by lumel_shm_open, refilled by
// lumel_shm_capture, released by lumel_shm_close.
struct ShmImage {
  XImage* image = nullptr;
  XShmSegmentInfo info{};
};

ShmImage* lumel_shm_open(XDisplay* dpy, int screen, int64_t w, int64_t h) {
  const detail::Call call(dpy);
  if (!call) return {};
  // A width or height outside 1..32767, or a server without the shared-memory extension, yields
  // null.
  if (w <= 0 || h <= 0 || w > 32767 || h > 32767 || !XShmQueryExtension(dpy)) return nullptr;
  auto* s = new ShmImage;
  s->image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)),
                             ZPixmap, nullptr, &s->info, static_cast<unsigned>(w), static_cast<unsigned>(h));
  if (s->image == nullptr) {
    delete s;
    return nullptr;
  }
  // The segment is sized from the image's own line length, e.g. 1920 pixels at 32 bits per pixel
  // gives 7680 bytes per line, times 1080 lines is 8294400 bytes.
  const size_t bytes = static_cast<size_t>(s->image->bytes_per_line) * static_cast<size_t>(s->image->height);
  s->info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (s->info.shmid >= 0) {
    s->info.shmaddr = static_cast<char*>(shmat(s->info.shmid, nullptr, 0));
    // shmat signals failure with (void*)-1; turning that into null lets the later steps test only
    // for null.
    if (s->info.shmaddr == reinterpret_cast<char*>(-1)) s->info.shmaddr = nullptr;
  }
  bool attached = false;
  if (s->info.shmaddr != nullptr) {
    s->image->data = s->info.shmaddr;
    s->info.readOnly = False;
    QuietErrors quiet;
    // XShmAttach only queues the request, so XSync makes the server handle it and a refusal shows
    // in QuietErrors::Failed before the attach counts as done.
    attached = XShmAttach(dpy, &s->info) && (XSync(dpy, False), !QuietErrors::Failed());
  }
  // Marked for removal at once: the segment goes when both sides have detached, even if this
  // process dies.
  if (s->info.shmid >= 0) shmctl(s->info.shmid, IPC_RMID, nullptr);
  // The image's data pointer is cleared before XDestroyImage so that it does not try to free the
  // shared mapping.
  if (!attached) {
    if (s->info.shmaddr != nullptr) shmdt(s->info.shmaddr);
    s->image->data = nullptr;
    XDestroyImage(s->image);
    delete s;
    return nullptr;
  }
  return s;
}

// Refills the shared image with the region of its own size starting at x, y, and describes it with
// the default visual's masks.
bool lumel_shm_capture(XDisplay* dpy, int screen, ShmImage* image, uint64_t drawable, int64_t x, int64_t y,
                       CapturedImage* out) {
  const detail::Call call(dpy);
  if (!call) return {};
  bool ok = false;
  {
    QuietErrors quiet;
    ok = XShmGetImage(dpy, static_cast<Drawable>(drawable), image->image, static_cast<int>(x), static_cast<int>(y),
                      AllPlanes) &&
         !QuietErrors::Failed();
  }
  if (!ok) return false;
  Visual* v = DefaultVisual(dpy, screen);
  describe(image->image, static_cast<uint32_t>(v->red_mask), static_cast<uint32_t>(v->blue_mask), out);
  out->handle = nullptr;  // the shared image outlives the capture
  return true;
}

// The detach is synced before shmdt so the server has dropped the segment before this side unmaps
// it; image data is cleared for the same reason as in lumel_shm_open.
void lumel_shm_close(XDisplay* dpy, ShmImage* image) {
  const detail::Call call(dpy);
  if (!call) return;
  if (image == nullptr) return;
  XShmDetach(dpy, &image->info);
  XSync(dpy, False);
  shmdt(image->info.shmaddr);
  image->image->data = nullptr;
  XDestroyImage(image->image);
  delete image;
}

// Needs Composite 0.2 or later; with automatic redirection the server keeps each child of the
// root's contents off screen while still drawing them.
bool lumel_composite_init(XDisplay* dpy, int screen) {
  const detail::Call call(dpy);
  if (!call) return {};
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XCompositeQueryExtension(dpy, &event, &error)) return false;
  if (!XCompositeQueryVersion(dpy, &major, &minor)) return false;
  // e.g. version 0.1 is refused, 0.2 and any 1.x pass.
  if (major == 0 && minor < 2) return false;
  // Windows below ours may go away between listing and reading them.
  XSetErrorHandler(ignoreAll);
  XCompositeRedirectSubwindows(dpy, RootWindow(dpy, screen), CompositeRedirectAutomatic);
  XSync(dpy, False);
  return true;
}

// Undoes the redirection made by lumel_composite_init.
void lumel_composite_shutdown(XDisplay* dpy, int screen) {
  const detail::Call call(dpy);
  if (!call) return;
  XCompositeUnredirectSubwindows(dpy, RootWindow(dpy, screen), CompositeRedirectAutomatic);
  XSync(dpy, False);
}

// The list is cleared first, so a failed query leaves it empty; XQueryTree lists the children
// bottom to top.
void lumel_stack(XDisplay* dpy, int screen, std::vector<XWindow>* out) {
  out->clear();
  const detail::Call call(dpy);
  if (!call) return;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  if (XQueryTree(dpy, RootWindow(dpy, screen), &root, &parent, &children, &n) == 0) return;
  if (children != nullptr) {
    out->assign(children, children + n);
    XFree(children);
  }
}

// Climbs parent links for at most 32 steps to the ancestor whose parent is the root; 0 for 0 or
// the root itself, a failed query, or a deeper window.
XWindow lumel_toplevel_of(XDisplay* dpy, int screen, XWindow win) {
  const detail::Call call(dpy);
  if (!call) return {};
  const Window root = RootWindow(dpy, screen);
  Window w = win;
  for (int step = 0; step < 32; ++step) {
    if (w == 0 || w == root) return 0;
    Window r = 0, parent = 0;
    Window* children = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy, w, &r, &parent, &children, &n) == 0) return 0;
    if (children != nullptr) XFree(children);
    if (parent == root) return w;
    w = parent;
  }
  return 0;
}

// Leaves the box invalid for a window that is not viewable or is InputOnly; masks come from the
// window's visual when it has one.
WindowBox lumel_window_box(XDisplay* dpy, XWindow win) {
  const detail::Call call(dpy);
  if (!call) return {};
  WindowBox box;
  XWindowAttributes wa{};
  if (XGetWindowAttributes(dpy, win, &wa) == 0) return box;
  if (wa.map_state != IsViewable || wa.c_class == InputOnly) return box;
  box.valid = true;
  box.x = wa.x;
  box.y = wa.y;
  box.w = wa.width;
  box.h = wa.height;
  box.depth = wa.depth;
  if (wa.visual != nullptr) {
    box.red_mask = static_cast<uint32_t>(wa.visual->red_mask);
    box.blue_mask = static_cast<uint32_t>(wa.visual->blue_mask);
  }
  return box;
}

// The named pixmap holds the window's redirected contents; it is freed right after XGetImage,
// since the image is a client-side copy.
bool lumel_window_image(XDisplay* dpy, XWindow win, const WindowBox& box, CapturedImage* out) {
  const detail::Call call(dpy);
  if (!call) return {};
  if (box.w <= 0 || box.h <= 0) return false;
  Pixmap pm = XCompositeNameWindowPixmap(dpy, win);
  if (pm == None) return false;
  XImage* img = XGetImage(dpy, pm, 0, 0, static_cast<unsigned>(box.w), static_cast<unsigned>(box.h), AllPlanes,
                          ZPixmap);
  XFreePixmap(dpy, pm);
  if (img == nullptr) return false;
  describe(img, box.red_mask, box.blue_mask, out);
  return true;
}

}  // namespace lumelui::x11
