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

#include "framework/adapters/x11/testing/selection_owner.h"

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
    std::chrono::milliseconds answerDelay{0};       // wait before answering the request
  };
  IncrOwner(const std::string& display, Plan plan)
      : plan_(std::move(plan)), owner_(display, [this](Display* dpy, XEvent& ev) { handle(dpy, ev); }) {}
  bool ok() const { return owner_.ok(); }
  // Pieces written so far, the empty one included; whether the empty piece was deleted (the
  // requestor saw the transfer to its end).
  int sent() const { return sent_; }
  bool finished() const { return finished_; }

 private:
  void handle(Display* dpy, XEvent& ev) {
    if (ev.type == SelectionRequest && requestor_ == None) {
      const XSelectionRequestEvent& r = ev.xselectionrequest;
      std::this_thread::sleep_for(plan_.answerDelay);
      requestor_ = r.requestor;
      property_ = r.property;
      type_ = r.target;
      XSelectInput(dpy, requestor_, PropertyChangeMask);
      const long size = static_cast<long>(plan_.text.size());
      XChangeProperty(dpy, requestor_, property_, XInternAtom(dpy, "INCR", False), 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&size), 1);
      XEvent reply = SelectionReply(r, r.property);
      XSendEvent(dpy, r.requestor, False, NoEventMask, &reply);
      XFlush(dpy);
      return;
    }
    if (ev.type != PropertyNotify || ev.xproperty.window != requestor_ || ev.xproperty.atom != property_ ||
        ev.xproperty.state != PropertyDelete) {
      return;
    }
    if (ending_) {
      finished_ = true;
      return;
    }
    if (plan_.stopAfter >= 0 && sent_ >= plan_.stopAfter) return;  // silent from here on
    if (sent_ > 0) std::this_thread::sleep_for(plan_.gap);
    const size_t n = std::min(plan_.piece, plan_.text.size() - offset_);
    XChangeProperty(dpy, requestor_, property_, type_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(plan_.text.data() + offset_), static_cast<int>(n));
    XFlush(dpy);
    offset_ += n;
    ending_ = n == 0;
    sent_++;
    if (plan_.afterPiece) plan_.afterPiece(dpy, sent_);
  }

  Plan plan_;
  // The transfer, on the owner's thread.
  Window requestor_ = None;
  Atom property_ = None, type_ = None;
  size_t offset_ = 0;
  bool ending_ = false;  // the empty piece is written
  std::atomic<int> sent_{0};
  std::atomic<bool> finished_{false};
  OwnerThread owner_;  // last: its thread stops before the state above goes
};

}  // namespace lumelui::x11::testutil
