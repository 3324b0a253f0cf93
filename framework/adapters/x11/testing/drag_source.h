// The source side of an XDND drag of a text/uri-list, on its own connection to the display, for
// tests that drop files on a window (Debian has no scriptable drag source). Driven step by step
// (Enter, Position, Drop, Process) or whole (DropOn).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

// Xlib last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "framework/adapters/x11/testing/selection_owner.h"

namespace lumelui::x11::testutil {

class DragSource {
 public:
  explicit DragSource(const std::string& display, std::string uriList = {}) : data(std::move(uriList)) {
    dpy_ = XOpenDisplay(display.c_str());
    if (dpy_ == nullptr) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 10, 10, 0, 0, 0);
    XSetSelectionOwner(dpy_, Atom("XdndSelection"), win_, CurrentTime);
    XSync(dpy_, False);
  }
  ~DragSource() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  DragSource(const DragSource&) = delete;
  DragSource& operator=(const DragSource&) = delete;
  bool ok() const { return dpy_ != nullptr; }

  void Enter(Window target) {
    Send(target, "XdndEnter", {static_cast<long>(win_), 5L << 24, static_cast<long>(Atom("text/uri-list")), 0, 0});
  }
  // (x, y) on the root window.
  void Position(Window target, int x, int y, long time) {
    Send(target, "XdndPosition",
         {static_cast<long>(win_), 0, (static_cast<long>(x) << 16) | y, time, static_cast<long>(Atom("XdndActionCopy"))});
  }
  void Leave(Window target) { Send(target, "XdndLeave", {static_cast<long>(win_), 0, 0, 0, 0}); }
  void Drop(Window target, long time) { Send(target, "XdndDrop", {static_cast<long>(win_), 0, time, 0, 0}); }

  // Handles what has arrived: answers requests for the data, records status and finish messages.
  void Process() {
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type == SelectionRequest) {
        const XSelectionRequestEvent& r = ev.xselectionrequest;
        requests.push_back(r.time);
        XChangeProperty(dpy_, r.requestor, r.property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
        XEvent reply = SelectionReply(r, r.property);
        XSendEvent(dpy_, r.requestor, False, NoEventMask, &reply);
        XFlush(dpy_);
      } else if (ev.type == ClientMessage && ev.xclient.message_type == Atom("XdndStatus")) {
        statuses.push_back(ev.xclient);
      } else if (ev.type == ClientMessage && ev.xclient.message_type == Atom("XdndFinished")) {
        finished.push_back(ev.xclient);
      }
    }
  }

  // Enters target, moves to the root position (x, y), drops, and serves the data until the
  // target reports the drop finished or the time runs out; whether it finished.
  bool DropOn(Window target, int x, int y, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    Enter(target);
    Position(target, x, y, CurrentTime);
    Drop(target, CurrentTime);
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      Process();
      if (!finished.empty()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  ::Atom Atom(const char* name) { return XInternAtom(dpy_, name, False); }

  std::string data;  // the text/uri-list to hand over
  std::vector<Time> requests;
  std::vector<XClientMessageEvent> statuses, finished;

 private:
  void Send(Window target, const char* type, std::array<long, 5> l) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = Atom(type);
    ev.xclient.format = 32;
    for (int i = 0; i < 5; ++i) ev.xclient.data.l[i] = l[static_cast<std::size_t>(i)];
    XSendEvent(dpy_, target, False, NoEventMask, &ev);
    XFlush(dpy_);
  }

  Display* dpy_ = nullptr;
  Window win_ = 0;
};

}  // namespace lumelui::x11::testutil
