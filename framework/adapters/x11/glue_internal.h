// What the glue files share inside the package: Xlib's view of a NativeEvent, atom look-up, and
// why a display could not be opened. Included only by the glue's .cpp files, after Xlib's headers.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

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

// One call into Xlib, xcb or the GL driver on dpy, for the object's life (glue.h): the calling
// thread is marked as inside it, and the object tells whether dpy may be asked anything (false
// once it was lost: the call then does nothing and returns its failure value). Calls nest.
class Call {
 public:
  explicit Call(Display* dpy);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  explicit operator bool() const { return live_; }

 private:
  Display* previous_dpy_;
  int previous_fd_;
  const std::atomic<bool>* previous_lost_;
  bool live_ = false;
};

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

// A display name as xcb reads it: [protocol/]host:number[.screen].
struct DisplayAddress {
  std::optional<std::string> protocol;  // what comes before the last '/', when one is there
  std::string host;
  int number = 0;
  int screen = 0;
};
// The address of a display name; none when xcb would not read it either.
std::optional<DisplayAddress> ParseDisplay(const std::string& name);

// Why a display could not be opened (glue_refusal.cpp), once XOpenDisplay failed on it.
struct Refusal {
  // One line: the server's own reason (its first line, cut to 200 bytes) when it refuses a
  // connection setup; "the server has no screen N" when the open failed on a screen the server
  // lacks; the system's reason when the endpoint does not connect; that the server did not answer,
  // closed the connection or answered with something that is not X11.
  std::string why;
  // The server's reason as it sent it (what xcb writes on descriptor 2 itself); empty when it
  // refused nothing.
  std::string said;
  // Whether the server answered the setup as an X server does (accepted or refused it).
  bool answered = false;
};
// Asks the server at the endpoint xcb's open of name reached, waiting at most until deadline.
// refused: xcb reported a refusal (it wrote a reason on descriptor 2), so the setup carries the
// authorization xcb sent, as far as it is an MIT cookie; otherwise it carries none.
Refusal WhyNoDisplay(const std::string& name, bool refused, std::chrono::steady_clock::time_point deadline);

// Why an open that ran out of time did: that reading the authority file did not end, when that is
// not a regular file (libXau reads a device or a FIFO until it ends, before xcb sends its setup);
// else that the X server did not answer.
std::string WhyNoAnswer();

// text (what was written on descriptor 2 while XOpenDisplay ran) without xcb's report of the
// server's reason said: each copy of said and the newline xcb writes after it.
std::string WithoutRefusal(std::string text, const std::string& said);

}  // namespace lumelui::x11::detail
