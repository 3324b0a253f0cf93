// Xlib work of the clipboard (the CLIPBOARD selection) and of file drops (the XDND target side).
#include <poll.h>

#include <algorithm>
#include <chrono>

#include "framework/adapters/x11/glue_internal.h"

namespace lumelui::x11 {
namespace {

using detail::A;
using detail::X;

constexpr const char* kPasteProperty = "LUMEL_PASTE";
// A read of 1048576 32-bit units: 4 MiB of text.
constexpr long kPasteUnits = static_cast<long>(kPasteLimit / 4);
// A read of 65536 32-bit units: 256 KiB of URIs.
constexpr long kDropUnits = 65536;

Time timeOr(unsigned long t) { return t != 0 ? static_cast<Time>(t) : CurrentTime; }

// One property read: what XGetWindowProperty returned, with the data owned.
struct PropertyRead {
  bool ok = false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0;  // items delivered
  unsigned long after = 0;  // bytes left unread
  std::string bytes;        // format-8 data only
};

PropertyRead readProperty(Display* dpy, Window win, Atom prop, long units, bool remove) {
  PropertyRead r;
  unsigned long n = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, win, prop, 0, units, remove ? True : False, AnyPropertyType, &r.type, &r.format, &n,
                         &r.after, &data) != Success) {
    return r;
  }
  r.ok = r.type != None;
  r.items = n;
  if (data != nullptr) {
    if (r.format == 8) r.bytes.assign(reinterpret_cast<const char*>(data), n);
    XFree(data);
  }
  // Xlib deletes the property only when it was read whole: a longer one must not stay behind.
  if (remove && r.after > 0) XDeleteProperty(dpy, win, prop);
  return r;
}

void sendClient(Display* dpy, Window to, Atom type, const long (&data)[5]) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.display = dpy;
  ev.xclient.window = to;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  for (int i = 0; i < 5; ++i) ev.xclient.data.l[i] = data[i];
  XSendEvent(dpy, to, False, NoEventMask, &ev);
  XFlush(dpy);
}

// The SelectionNotify that answers one CLIPBOARD request of ours.
struct PasteAnswer {
  Window win;
  Atom selection, target, property;
  Time time;
};

Bool isPasteAnswer(Display*, XEvent* ev, XPointer arg) {
  const auto* want = reinterpret_cast<const PasteAnswer*>(arg);
  const XSelectionEvent& s = ev->xselection;
  return ev->type == SelectionNotify && s.requestor == want->win && s.selection == want->selection &&
         s.target == want->target && (s.property == want->property || s.property == None) && s.time == want->time;
}

// A notification of a change of LUMEL_PASTE on our window, new value or deletion.
struct PasteChange {
  Window win;
  Atom property;
};

Bool isPasteChange(Display*, XEvent* ev, XPointer arg) {
  const auto* want = reinterpret_cast<const PasteChange*>(arg);
  return ev->type == PropertyNotify && ev->xproperty.window == want->win && ev->xproperty.atom == want->property;
}

using Clock = std::chrono::steady_clock;

// Takes the first queued event that pred accepts, waiting until `end` for one to arrive; every
// other event stays queued. Between looks it waits on the connection, at most 5 ms at a time:
// an answer is seen as soon as it comes rather than at the next tick of a sleep.
bool takeEvent(Display* dpy, XEvent* ev, Bool (*pred)(Display*, XEvent*, XPointer), XPointer arg,
               Clock::time_point end) {
  for (;;) {
    // XCheckIfEvent flushes our requests and reads what the server has sent before it looks.
    if (XCheckIfEvent(dpy, ev, pred, arg) == True) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<long>(left, 5)));
  }
}

}  // namespace

// --- Clipboard ---

XAtom lumel_clipboard_atom(XDisplay* dpy) {
  const detail::Call call(dpy);
  if (!call) return {};
  return A(dpy, "CLIPBOARD");
}

bool lumel_own_clipboard(XDisplay* dpy, XWindow win, unsigned long time) {
  const detail::Call call(dpy);
  if (!call) return {};
  const Atom clipboard = A(dpy, "CLIPBOARD");
  XSetSelectionOwner(dpy, clipboard, win, timeOr(time));
  return XGetSelectionOwner(dpy, clipboard) == win;
}

bool lumel_clipboard_lost(XDisplay* dpy, XWindow win) {
  const detail::Call call(dpy);
  if (!call) return {};
  XEvent ev;
  bool lost = false;
  while (XCheckTypedWindowEvent(dpy, win, SelectionClear, &ev)) lost = true;
  return lost;
}

SelectionTarget lumel_selection_target(const NativeEvent& request) {
  const XSelectionRequestEvent& r = X(request).xselectionrequest;
  if (r.target == A(r.display, "TARGETS")) return SelectionTarget::Targets;
  if (r.target == A(r.display, "UTF8_STRING")) return SelectionTarget::UTF8;
  if (r.target == XA_STRING) return SelectionTarget::Latin1;
  return SelectionTarget::Other;
}

void lumel_answer_selection(XDisplay* dpy, const NativeEvent& request, SelectionTarget target,
                            std::string_view data) {
  const detail::Call call(dpy);
  if (!call) return;
  const XSelectionRequestEvent& r = X(request).xselectionrequest;
  XEvent reply{};
  XSelectionEvent& n = reply.xselection;
  n.type = SelectionNotify;
  n.display = dpy;
  n.requestor = r.requestor;
  n.selection = r.selection;
  n.target = r.target;
  n.time = r.time;
  // Clients older than the current conventions name no property: the target stands for it.
  n.property = r.property != None ? r.property : r.target;
  // One request carries at most the server's maximum request length, less the request's header.
  const size_t maxRequest = static_cast<size_t>(XExtendedMaxRequestSize(dpy) != 0 ? XExtendedMaxRequestSize(dpy)
                                                                                  : XMaxRequestSize(dpy));
  const size_t limit = maxRequest * 4 - 64;
  if (target == SelectionTarget::Targets) {
    const long atoms[2] = {static_cast<long>(A(dpy, "TARGETS")), static_cast<long>(A(dpy, "UTF8_STRING"))};
    XChangeProperty(dpy, r.requestor, n.property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms), 2);
  } else if ((target == SelectionTarget::UTF8 || target == SelectionTarget::Latin1) && data.size() <= limit) {
    XChangeProperty(dpy, r.requestor, n.property, r.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  } else {
    n.property = None;  // refused
  }
  XSendEvent(dpy, r.requestor, False, NoEventMask, &reply);
  XFlush(dpy);
}

void lumel_request_clipboard(XDisplay* dpy, XWindow win, unsigned long time) {
  const detail::Call call(dpy);
  if (!call) return;
  XConvertSelection(dpy, A(dpy, "CLIPBOARD"), A(dpy, "UTF8_STRING"), A(dpy, kPasteProperty), win, timeOr(time));
  XFlush(dpy);
}

PasteStatus lumel_take_clipboard(XDisplay* dpy, XWindow win, unsigned long time, int timeout_ms, std::string* text,
                                 bool* cut) {
  const detail::Call call(dpy);
  if (!call) return {};
  PasteAnswer want{win, A(dpy, "CLIPBOARD"), A(dpy, "UTF8_STRING"), A(dpy, kPasteProperty), timeOr(time)};
  XEvent ev{};
  // The limit is wall time, not a count of polls: on a loaded machine each wait takes longer.
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  if (!takeEvent(dpy, &ev, isPasteAnswer, reinterpret_cast<XPointer>(&want), end)) return PasteStatus::Silent;
  if (ev.xselection.property == None) return PasteStatus::Nothing;
  PropertyRead r = readProperty(dpy, win, want.property, 0, false);
  if (r.ok && r.type == A(dpy, "INCR")) return PasteStatus::Incremental;
  r = readProperty(dpy, win, want.property, kPasteUnits, true);
  if (!r.ok || r.format != 8) return PasteStatus::Nothing;
  if (r.type != A(dpy, "UTF8_STRING") && r.type != XA_STRING) return PasteStatus::Nothing;
  *cut = r.after > 0;
  *text = std::move(r.bytes);
  return r.type == XA_STRING ? PasteStatus::Latin1 : PasteStatus::Text;
}

IncrementalPaste lumel_take_incremental(XDisplay* dpy, XWindow win, int piece_timeout_ms, int total_timeout_ms,
                                        std::string* text) {
  const detail::Call call(dpy);
  if (!call) return {};
  IncrementalPaste out;
  text->clear();
  const Atom property = A(dpy, kPasteProperty);
  PasteChange want{win, property};
  const Atom utf8 = A(dpy, "UTF8_STRING");
  bool isText = true;
  const auto start = Clock::now();
  const auto last = start + std::chrono::milliseconds(total_timeout_ms);
  // Deleting the announcement asks the owner for the first piece.
  XDeleteProperty(dpy, win, property);
  XFlush(dpy);
  auto end = std::min(last, start + std::chrono::milliseconds(piece_timeout_ms));
  XEvent ev{};
  while (takeEvent(dpy, &ev, isPasteChange, reinterpret_cast<XPointer>(&want), end)) {
    // Our own deletions are reported too; only a new value is a piece.
    if (ev.xproperty.state != PropertyNewValue) continue;
    const size_t room = kPasteLimit - std::min(kPasteLimit, text->size());
    // Within the limit a piece is read whole (the units round up; the excess is not kept); past
    // it only its size is asked for, to see whether it is the empty piece. Either read deletes it.
    PropertyRead r = readProperty(dpy, win, property, static_cast<long>((room + 3) / 4), true);
    XFlush(dpy);  // the deletion asks for the next piece
    if (!r.ok) continue;  // already gone: a notice of a piece read before
    ++out.pieces;
    if (r.items == 0 && r.after == 0) {
      out.complete = true;
      break;
    }
    if (out.pieces == 1) isText = r.type == utf8 || r.type == XA_STRING;
    if (r.format != 8) isText = false;
    if (out.pieces == 1 && isText) out.status = r.type == XA_STRING ? PasteStatus::Latin1 : PasteStatus::Text;
    if (r.bytes.size() > room || r.after > 0) out.cut = true;
    if (isText) text->append(r.bytes, 0, std::min(room, r.bytes.size()));
    end = std::min(last, Clock::now() + std::chrono::milliseconds(piece_timeout_ms));
  }
  if (!isText) {
    out.status = PasteStatus::Nothing;
    out.cut = false;
    text->clear();
  }
  return out;
}

void lumel_watch_properties(XDisplay* dpy, XWindow win, bool on) {
  const detail::Call call(dpy);
  if (!call) return;
  XSelectInput(dpy, win, kWindowEventMask | (on ? PropertyChangeMask : 0));
}

bool lumel_evt_paste_written(XDisplay* dpy, const NativeEvent& ev, XWindow win) {
  const detail::Call call(dpy);
  if (!call) return {};
  const XPropertyEvent& p = X(ev).xproperty;
  return p.type == PropertyNotify && p.window == win && p.state == PropertyNewValue &&
         p.atom == A(dpy, kPasteProperty);
}

bool lumel_discard_paste(XDisplay* dpy, XWindow win) {
  const detail::Call call(dpy);
  if (!call) return {};
  PropertyRead r = readProperty(dpy, win, A(dpy, kPasteProperty), 0, false);
  XDeleteProperty(dpy, win, A(dpy, kPasteProperty));
  XFlush(dpy);
  return r.ok && r.after == 0;
}

bool lumel_delete_paste(XDisplay* dpy, XWindow win) {
  const detail::Call call(dpy);
  if (!call) return {};
  PropertyRead r = readProperty(dpy, win, A(dpy, kPasteProperty), 0, false);
  if (r.ok) XDeleteProperty(dpy, win, A(dpy, kPasteProperty));
  return r.ok;
}

// --- File drops ---

int lumel_xdnd_message(const NativeEvent& ev) {
  const XClientMessageEvent& c = X(ev).xclient;
  if (c.type != ClientMessage) return 0;
  if (c.message_type == A(c.display, "XdndEnter")) return kXdndEnter;
  if (c.message_type == A(c.display, "XdndPosition")) return kXdndPosition;
  if (c.message_type == A(c.display, "XdndLeave")) return kXdndLeave;
  if (c.message_type == A(c.display, "XdndDrop")) return kXdndDrop;
  return 0;
}

XWindow lumel_xdnd_source(const NativeEvent& ev) { return static_cast<XWindow>(X(ev).xclient.data.l[0]); }

unsigned long lumel_xdnd_timestamp(const NativeEvent& ev, int kind) {
  return static_cast<unsigned long>(X(ev).xclient.data.l[kind == kXdndPosition ? 3 : 2]);
}

void lumel_xdnd_point(const NativeEvent& ev, int64_t* x, int64_t* y) {
  const unsigned long v = static_cast<unsigned long>(X(ev).xclient.data.l[2]);
  *x = static_cast<int64_t>((v >> 16) & 0xFFFF);
  *y = static_cast<int64_t>(v & 0xFFFF);
}

void lumel_xdnd_accept(XDisplay* dpy, XWindow win, XWindow source) {
  const detail::Call call(dpy);
  if (!call) return;
  const long data[5] = {static_cast<long>(win), 1, 0, 0, static_cast<long>(A(dpy, "XdndActionCopy"))};
  sendClient(dpy, source, A(dpy, "XdndStatus"), data);
}

void lumel_xdnd_request(XDisplay* dpy, XWindow win, unsigned long time) {
  const detail::Call call(dpy);
  if (!call) return;
  XConvertSelection(dpy, A(dpy, "XdndSelection"), A(dpy, "text/uri-list"), A(dpy, "XdndSelection"), win,
                    timeOr(time));
  XFlush(dpy);
}

void lumel_xdnd_finish(XDisplay* dpy, XWindow win, XWindow source, bool accepted) {
  const detail::Call call(dpy);
  if (!call) return;
  const long data[5] = {static_cast<long>(win), accepted ? 1 : 0, static_cast<long>(A(dpy, "XdndActionCopy")), 0,
                        0};
  sendClient(dpy, source, A(dpy, "XdndFinished"), data);
}

bool lumel_xdnd_take(XDisplay* dpy, XWindow win, std::string* data, bool* cut) {
  const detail::Call call(dpy);
  if (!call) return {};
  PropertyRead r = readProperty(dpy, win, A(dpy, "XdndSelection"), kDropUnits, true);
  if (!r.ok || r.format != 8) return false;
  *data = std::move(r.bytes);
  *cut = r.after > 0;
  return true;
}

bool lumel_xdnd_is_answer(const NativeEvent& ev) {
  const XSelectionEvent& s = X(ev).xselection;
  return s.type == SelectionNotify && s.selection == A(s.display, "XdndSelection");
}

unsigned long lumel_evt_selection_time(const NativeEvent& ev) { return X(ev).xselection.time; }

}  // namespace lumelui::x11
