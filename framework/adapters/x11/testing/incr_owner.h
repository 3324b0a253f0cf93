// A CLIPBOARD owner for paste tests that sends its text in pieces (the INCR protocol), and can
// stop halfway or act between pieces. Plain Xlib on a connection and thread of its own, so that
// tests of the backend and of the built program can both use it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <X11/Xlib.h>

namespace lumelui::x11::testutil {

// A CLIPBOARD owner on its own connection and thread that sends its text by the INCR protocol:
// it announces the size, then writes one piece each time the requestor has deleted the one before,
// and ends with an empty piece. It can stop after some pieces (an owner that hangs halfway) and
// run a step of the test's own after each piece.
class IncrOwner {
 public:
  struct Plan {
    std::string text;
    size_t piece = 65536;    // bytes per piece
    int stopAfter = -1;      // pieces sent before the owner goes silent; -1 sends them all
    std::chrono::milliseconds gap{0};  // wait before each piece after the first
    std::function<void(Display*, int)> afterPiece;  // called with the number of pieces sent
  };
  IncrOwner(const std::string& display, Plan plan) : plan_(std::move(plan)) {
    dpy_ = XOpenDisplay(display.c_str());
    if (dpy_ == nullptr) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy_, XInternAtom(dpy_, "CLIPBOARD", False), win_, CurrentTime);
    XSync(dpy_, False);
    thread_ = std::thread([this] { serve(); });
  }
  ~IncrOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  // Pieces written so far, the empty one included; whether the empty piece was deleted (the
  // requestor saw the transfer to its end).
  int sent() const { return sent_; }
  bool finished() const { return finished_; }

 private:
  void serve() {
    const Atom incr = XInternAtom(dpy_, "INCR", False);
    Window requestor = None;
    Atom property = None, type = None;
    size_t offset = 0;
    bool ending = false;  // the empty piece is written
    while (!stop_) {
      if (XPending(dpy_) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == SelectionRequest && requestor == None) {
        const XSelectionRequestEvent& r = ev.xselectionrequest;
        requestor = r.requestor;
        property = r.property;
        type = r.target;
        XSelectInput(dpy_, requestor, PropertyChangeMask);
        const long size = static_cast<long>(plan_.text.size());
        XChangeProperty(dpy_, requestor, property, incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        reply.xselection.property = r.property;
        XSendEvent(dpy_, r.requestor, False, NoEventMask, &reply);
        XFlush(dpy_);
        continue;
      }
      if (ev.type != PropertyNotify || ev.xproperty.window != requestor || ev.xproperty.atom != property ||
          ev.xproperty.state != PropertyDelete) {
        continue;
      }
      if (ending) {
        finished_ = true;
        continue;
      }
      if (plan_.stopAfter >= 0 && sent_ >= plan_.stopAfter) continue;  // silent from here on
      if (sent_ > 0) std::this_thread::sleep_for(plan_.gap);
      const size_t n = std::min(plan_.piece, plan_.text.size() - offset);
      XChangeProperty(dpy_, requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(plan_.text.data() + offset), static_cast<int>(n));
      XFlush(dpy_);
      offset += n;
      ending = n == 0;
      sent_++;
      if (plan_.afterPiece) plan_.afterPiece(dpy_, sent_);
    }
  }

  Plan plan_;
  Display* dpy_ = nullptr;
  Window win_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace lumelui::x11::testutil
