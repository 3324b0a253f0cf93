// What test clients that own a selection share: the reply to a request, and a CLIPBOARD owner's
// own connection, window and serving thread. Plain Xlib, so that tests of the backend and of the
// built program can both use it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <X11/Xlib.h>

namespace lumelui::x11::testutil {

// The SelectionNotify that answers request r, naming property (None refuses the request).
inline XEvent SelectionReply(const XSelectionRequestEvent& r, Atom property) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = r.requestor;
  reply.xselection.selection = r.selection;
  reply.xselection.target = r.target;
  reply.xselection.time = r.time;
  reply.xselection.property = property;
  return reply;
}

// Owns CLIPBOARD from a window on a connection of its own, and hands every event that connection
// receives to handle, on a thread of its own, until destroyed. Declare it as the last member of
// the owner that uses it, so that the thread has stopped before the state handle touches goes.
class OwnerThread {
 public:
  OwnerThread(const std::string& display, std::function<void(Display*, XEvent&)> handle)
      : handle_(std::move(handle)) {
    dpy_ = XOpenDisplay(display.c_str());
    if (dpy_ == nullptr) return;
    const Window win = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy_, XInternAtom(dpy_, "CLIPBOARD", False), win, CurrentTime);
    XSync(dpy_, False);
    thread_ = std::thread([this] { serve(); });
  }
  ~OwnerThread() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  OwnerThread(const OwnerThread&) = delete;
  OwnerThread& operator=(const OwnerThread&) = delete;

  bool ok() const { return dpy_ != nullptr; }

 private:
  void serve() {
    while (!stop_) {
      if (XPending(dpy_) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      XEvent ev;
      XNextEvent(dpy_, &ev);
      handle_(dpy_, ev);
    }
  }

  std::function<void(Display*, XEvent&)> handle_;
  Display* dpy_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace lumelui::x11::testutil
