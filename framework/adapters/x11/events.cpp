// The event pump of the X11 backend: drains the connection's queue without blocking, lets the
// input method see key events first, follows the window's mapping, and turns the events of our
// own window into backend events through a table of translators keyed by X event type.
#include <algorithm>
#include <map>
#include <mutex>

#include "framework/adapters/x11/x11_backend.h"
#include "framework/base/utf8.h"

namespace lumelui::x11 {

// What the translators may read of the backend.
struct EventAccess {
  static XICHandle ic(X11Backend& b) { return b.xic_; }
  static XAtom wmDelete(X11Backend& b) { return b.wmDelete_; }
  static XDisplay* dpy(X11Backend& b) { return b.dpy_; }
  static XWindow win(X11Backend& b) { return b.win_; }
  static void setSurface(X11Backend& b, backend::Rect r) { b.placeSurface(r); }
  static void followSize(X11Backend& b, int64_t w, int64_t h) { b.followSize(w, h); }
  static void answerSelection(X11Backend& b, const NativeEvent& ev) { b.answerSelection(ev); }
  static bool translateDrag(X11Backend& b, const NativeEvent& ev) { return b.translateDrag(ev); }
  static bool translateDrop(X11Backend& b, const NativeEvent& ev, backend::Event* out) {
    return b.translateDrop(ev, out);
  }
};

namespace {

backend::Mods modsOf(unsigned state) {
  uint8_t m = 0;
  if (state & lumel_mod_shift()) m |= backend::ModShift.Bits;
  if (state & lumel_mod_control()) m |= backend::ModControl.Bits;
  if (state & lumel_mod_alt()) m |= backend::ModAlt.Bits;
  if (state & lumel_mod_super()) m |= backend::ModSuper.Bits;
  return backend::Mods(m);
}

backend::Event kind(std::string_view k) {
  backend::Event e;
  e.Kind = std::string(k);
  return e;
}

class eventTranslator {
 public:
  virtual ~eventTranslator() = default;
  // The backend event for ev, or false when there is none.
  virtual bool Translate(NativeEvent& ev, X11Backend& b, backend::Event* out) const = 0;
};

class keyTranslator : public eventTranslator {
 public:
  explicit keyTranslator(bool pressed) : pressed_(pressed) {}
  bool Translate(NativeEvent& ev, X11Backend& b, backend::Event* out) const override {
    backend::Event e = kind(backend::EventKey);
    e.Keysym = lumel_evt_key(&ev);
    char buf[32];
    uint32_t shifted = 0;
    unsigned state = 0;
    if (XICHandle ic = EventAccess::ic(b)) {
      int n = lumel_evt_utf8(ic, &ev, buf, sizeof buf, &shifted, &state);
      if (n > 0) e.Text.assign(buf, static_cast<size_t>(std::min<int>(n, sizeof buf)));
    } else {
      int n = lumel_evt_text(&ev, buf, sizeof buf, &shifted, &state);
      // The plain lookup yields Latin-1.
      if (n > 0) e.Text = Latin1ToUTF8(std::string_view(buf, static_cast<size_t>(std::min<int>(n, sizeof buf))));
    }
    e.ShiftedKeysym = shifted;
    e.Mods = modsOf(state);
    e.Pressed = pressed_;
    *out = std::move(e);
    return true;
  }

 private:
  bool pressed_;
};

class buttonTranslator : public eventTranslator {
 public:
  explicit buttonTranslator(bool pressed) : pressed_(pressed) {}
  bool Translate(NativeEvent& ev, X11Backend&, backend::Event* out) const override {
    backend::Event e = kind(backend::EventButton);
    e.Button = lumel_evt_button(ev);
    e.X = lumel_evt_bx(ev);
    e.Y = lumel_evt_by(ev);
    e.RootX = lumel_evt_brx(ev);
    e.RootY = lumel_evt_bry(ev);
    e.Millis = static_cast<uint32_t>(lumel_evt_btime(ev));
    e.Mods = modsOf(lumel_evt_bmods(ev));
    e.Pressed = pressed_;
    *out = std::move(e);
    return true;
  }

 private:
  bool pressed_;
};

class motionTranslator : public eventTranslator {
 public:
  bool Translate(NativeEvent& ev, X11Backend&, backend::Event* out) const override {
    backend::Event e = kind(backend::EventMotion);
    e.X = lumel_evt_mx(ev);
    e.Y = lumel_evt_my(ev);
    e.RootX = lumel_evt_mrx(ev);
    e.RootY = lumel_evt_mry(ev);
    e.Mods = modsOf(lumel_evt_mmods(ev));
    *out = std::move(e);
    return true;
  }
};

class leaveTranslator : public eventTranslator {
 public:
  bool Translate(NativeEvent&, X11Backend&, backend::Event* out) const override {
    backend::Event e = kind(backend::EventMotion);
    e.X = backend::PointerLeft;
    e.Y = backend::PointerLeft;
    *out = std::move(e);
    return true;
  }
};

class configureTranslator : public eventTranslator {
 public:
  bool Translate(NativeEvent& ev, X11Backend& b, backend::Event* out) const override {
    int64_t x = lumel_evt_cx(ev), y = lumel_evt_cy(ev);
    int64_t w = lumel_evt_cw(ev), h = lumel_evt_ch(ev);
    // Under a reparenting window manager the notified position is relative to its frame.
    int64_t ox = 0, oy = 0;
    if (lumel_window_origin(EventAccess::dpy(b), EventAccess::win(b), &ox, &oy)) {
      x = ox;
      y = oy;
    }
    EventAccess::setSurface(b, backend::Rect{x, y, w, h});
    EventAccess::followSize(b, w, h);
    backend::Event e = kind(backend::EventResize);
    e.Width = w;
    e.Height = h;
    *out = std::move(e);
    return true;
  }
};

class exposeTranslator : public eventTranslator {
 public:
  bool Translate(NativeEvent&, X11Backend&, backend::Event* out) const override {
    *out = kind(backend::EventExpose);
    return true;
  }
};

class focusTranslator : public eventTranslator {
 public:
  explicit focusTranslator(bool gained) : gained_(gained) {}
  bool Translate(NativeEvent&, X11Backend&, backend::Event* out) const override {
    backend::Event e = kind(backend::EventFocus);
    e.Pressed = gained_;
    *out = std::move(e);
    return true;
  }

 private:
  bool gained_;
};

class deleteTranslator : public eventTranslator {
 public:
  bool Translate(NativeEvent& ev, X11Backend& b, backend::Event* out) const override {
    XAtom del = EventAccess::wmDelete(b);
    if (del == 0 || !lumel_evt_delete(ev, del)) return false;
    *out = kind(backend::EventQuit);
    return true;
  }
};

// Drag-and-drop messages: they never yield an event themselves.
class dragTranslator : public eventTranslator {
 public:
  bool Translate(NativeEvent& ev, X11Backend& b, backend::Event*) const override {
    EventAccess::translateDrag(b, ev);
    return false;
  }
};

// Client messages: drag-and-drop messages first, then the window manager's close request; any
// other message yields nothing.
class clientMessageTranslator : public eventTranslator {
 public:
  bool Translate(NativeEvent& ev, X11Backend& b, backend::Event* out) const override {
    if (lumel_xdnd_message(ev) != 0) return drag_.Translate(ev, b, out);
    return del_.Translate(ev, b, out);
  }

 private:
  dragTranslator drag_;
  deleteTranslator del_;
};

// Another client asks for the clipboard we own: answered at once, no event.
class selectionTranslator : public eventTranslator {
 public:
  bool Translate(NativeEvent& ev, X11Backend& b, backend::Event*) const override {
    EventAccess::answerSelection(b, ev);
    return false;
  }
};

// The answer to a drop's request for its data.
class dropTranslator : public eventTranslator {
 public:
  bool Translate(NativeEvent& ev, X11Backend& b, backend::Event* out) const override {
    return EventAccess::translateDrop(b, ev, out);
  }
};

const std::map<int, const eventTranslator*>& translators() {
  static std::once_flag once;
  static std::map<int, const eventTranslator*>* table;
  std::call_once(once, [] {
    static const keyTranslator keyDown(true), keyUp(false);
    static const buttonTranslator buttonDown(true), buttonUp(false);
    static const motionTranslator motion;
    static const leaveTranslator leave;
    static const focusTranslator focusIn(true), focusOut(false);
    static const exposeTranslator expose;
    static const configureTranslator configure;
    static const clientMessageTranslator client;
    static const selectionTranslator selection;
    static const dropTranslator drop;
    table = new std::map<int, const eventTranslator*>{
        {kKeyPress, &keyDown},   {kKeyRelease, &keyUp},        {kButtonPress, &buttonDown},
        {kButtonRelease, &buttonUp}, {kMotionNotify, &motion}, {kLeaveNotify, &leave},
        {kFocusIn, &focusIn},    {kFocusOut, &focusOut},       {kExpose, &expose},
        {kConfigureNotify, &configure}, {kSelectionRequest, &selection}, {kSelectionNotify, &drop},
        {kClientMessage, &client},
    };
  });
  return *table;
}

}  // namespace

void X11Backend::ensureInputContext() {
  if (imTried_) return;
  imTried_ = true;
  if (xim_ == nullptr) xim_ = lumel_open_im(dpy_);  // unless Preload opened it
  xic_ = lumel_open_ic(xim_, win_);
  if (xic_ == nullptr) {
    lumel_close_im(xim_);
    xim_ = nullptr;
    return;
  }
  lumel_focus_ic(xic_);
}

int X11Backend::EventFd() {
  if (!opened_ || !connected()) return -1;
  lumel_flush(dpy_);
  return lumel_connection_fd(dpy_);
}

bool X11Backend::EventsPending() {
  if (lost_) return !lostReported_;
  return opened_ && connected() && lumel_queued(dpy_) > 0;
}

Result<std::vector<backend::Event>> X11Backend::PumpEvents() {
  std::vector<backend::Event> out;
  if (lost_ && dpy_ != nullptr) {
    // The server went away: report it once as an error and behave as closed from now on.
    releaseAfterLoss();
    if (!lostReported_) {
      lostReported_ = true;
      return Fail(ErrConnectionLost);
    }
  }
  if (!opened_ || !connected()) return Fail(backend::ErrNotOpen);
  const auto& table = translators();
  while (!lost_ && lumel_pending(dpy_) > 0) {
    NativeEvent ev;
    lumel_next_event(dpy_, &ev);
    int type = lumel_evt_type(ev);
    // Keys and buttons that another client sent with XSendEvent are not the user's: a program
    // on the display could otherwise type into the shell.
    if (type >= kKeyPress && type <= kButtonRelease && lumel_evt_synthetic(ev)) continue;
    ensureInputContext();
    if (xic_ != nullptr && lumel_filter_event(&ev, win_)) continue;
    if (unsigned long t = lumel_evt_time(ev)) inputTime_ = t;
    // The window a structure notification is about, not the one it was reported to.
    const XWindow subject = lumel_evt_subject(ev);
    // The top-level boxes and stacking order follow the root's structure notifications, what
    // changed behind the window goes into the stale area, and a reparent of our window or of the
    // frame that holds it is followed.
    const bool orderChanged = followDesktop(ev, type, subject);
    if (lumel_evt_restacks(ev) && subject != bgWindow_) {
      // Our own move or resize leaves the windows below as they are; a raise or lower of ours
      // (by us or the window manager) does not.
      const bool ownMove = type == kConfigureNotify && (subject == win_ || (selfTop_ != 0 && subject == selfTop_));
      if (!ownMove || orderChanged) stackDirty_ = true;
    }
    if (lumel_evt_target(ev) != win_) continue;
    if (type == kUnmapNotify) mapped_ = false;
    if (type == kMapNotify) mapped_ = true;
    if (type == kSelectionClear) ownsClipboard_ = false;
    if (type == kPropertyNotify && drainPaste(ev)) continue;
    auto it = table.find(type);
    if (it == table.end()) continue;
    backend::Event e;
    if (it->second->Translate(ev, *this, &e)) out.push_back(std::move(e));
  }
  if (lost_) {
    // Whatever was read before the loss is moot: the window went with the server.
    releaseAfterLoss();
    lostReported_ = true;
    return Fail(ErrConnectionLost);
  }
  return out;
}

}  // namespace lumelui::x11
