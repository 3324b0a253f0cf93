// What the glue files share inside the package: Xlib's view of a NativeEvent and atom look-up.
// Included only by the glue's .cpp files, after Xlib's headers.
#pragma once

#include "framework/adapters/x11/glue.h"

// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
// clang-format on

namespace lumelui::x11::detail {

inline const XEvent& X(const NativeEvent& ev) { return *reinterpret_cast<const XEvent*>(ev.bytes); }
inline XEvent* X(NativeEvent* ev) { return reinterpret_cast<XEvent*>(ev->bytes); }

// The atom of a name, created when missing (Xlib caches names it has looked up once).
inline Atom A(Display* dpy, const char* name) { return XInternAtom(dpy, name, False); }

// Xlib's error handler of the process, swapped for one that ignores every error for the life of
// the object, and the error flag of that stretch.
class QuietErrors {
 public:
  QuietErrors() : old_(XSetErrorHandler(&QuietErrors::onError)) { failed_ = false; }
  ~QuietErrors() { XSetErrorHandler(old_); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;
  // Whether an error arrived since the object was made (call after XSync).
  static bool Failed() { return failed_; }

 private:
  static int onError(Display*, XErrorEvent*) {
    failed_ = true;
    return 0;
  }
  static inline thread_local bool failed_ = false;
  XErrorHandler old_;
};

}  // namespace lumelui::x11::detail
