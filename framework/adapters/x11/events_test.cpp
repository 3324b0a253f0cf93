// Events of the X11 window under a real Xvfb with openbox, driven by xdotool and wmctrl the way a
// user's keyboard, mouse and window manager would.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "framework/adapters/x11/testing/helpers.h"

// Xlib last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace lumelui::x11 {
namespace {

using namespace testutil;
using backend::Event;

bool IsKind(const Event& e, std::string_view k) { return e.Kind == k; }

class X11Events : public XvfbTest {
 protected:
  void SetUp() override {
    StartXvfb(true);
    if (IsSkipped()) return;
    ASSERT_FALSE(backend_.Open(base::Context::Background(), TerminalSpec()));
    win_ = fmt::format("{}", backend_.NativeWindow());
    // Wait until the window manager has mapped and focused the window.
    bool focused = false;
    first_ = PumpUntil(backend_, [](const Event& e) { return IsKind(e, backend::EventFocus) && e.Pressed; },
              std::chrono::milliseconds(1500), &focused);
    if (!focused) {
      Tool("xdotool windowactivate --sync " + win_);
      auto more = PumpUntil(backend_, [](const Event& e) { return IsKind(e, backend::EventFocus) && e.Pressed; });
      first_.insert(first_.end(), more.begin(), more.end());
    }
    Drain(backend_, std::chrono::milliseconds(100));
  }
  void TearDown() override {
    backend_.Close();
  }
  void Tool(const std::string& cmd) {
    int status = 0;
    std::string out = Shell(cmd + " 2>&1", &status);
    EXPECT_EQ(status, 0) << cmd << ": " << out;
  }

  X11Backend backend_;
  std::string win_;
  std::vector<Event> first_;  // what arrived while the window came up
};

// The frame loop sleeps on EventFd: a key must make it readable, and events that a round trip
// already took off the socket must show as pending (the descriptor says nothing of them).
TEST_F(X11Events, EventDescriptorAndPendingEvents) {
  const int fd = backend_.EventFd();
  ASSERT_GE(fd, 0);
  Tool("xdotool key a");
  pollfd p{fd, POLLIN, 0};
  EXPECT_TRUE(backend_.EventsPending() || ::poll(&p, 1, 3000) == 1);
  auto evs = PumpUntil(backend_, [](const Event& e) { return IsKind(e, "key") && !e.Pressed; });
  EXPECT_FALSE(evs.empty());
  Drain(backend_, std::chrono::milliseconds(100));
  EXPECT_FALSE(backend_.EventsPending());

  Tool("xdotool key b");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  XSync(backend_.NativeDisplay(), False);  // a round trip reads the key events into the queue
  EXPECT_TRUE(backend_.EventsPending());
  EXPECT_FALSE(backend_.PumpEvents()->empty());
}

TEST_F(X11Events, MappingGivesExposeAndFocus) {
  bool expose = false, focus = false;
  for (const auto& e : first_) {
    if (IsKind(e, "expose")) {
      expose = true;
      Event want;
      want.Kind = "expose";
      EXPECT_EQ(e, want);  // no fields
    }
    if (IsKind(e, "focus") && e.Pressed) focus = true;
  }
  EXPECT_TRUE(expose);
  EXPECT_TRUE(focus);
}

TEST_F(X11Events, ShiftAGivesKeysymsTextAndModifiers) {
  Tool("xdotool keydown shift keydown a keyup a keyup shift");
  auto evs = PumpUntil(backend_, [](const Event& e) { return IsKind(e, "key") && e.Keysym == 0xFFE1 && !e.Pressed; });
  std::vector<Event> keys;
  for (const auto& e : evs) {
    if (IsKind(e, "key")) keys.push_back(e);
  }
  ASSERT_EQ(keys.size(), 4u);
  // Shift goes down: no text.
  EXPECT_EQ(keys[0].Keysym, 0xFFE1u);
  EXPECT_TRUE(keys[0].Pressed);
  EXPECT_EQ(keys[0].Text, "");
  // A with Shift held: unshifted a, shifted A, the text "A", Shift in the modifiers.
  EXPECT_EQ(keys[1].Keysym, 0x61u);
  EXPECT_EQ(keys[1].ShiftedKeysym, 0x41u);
  EXPECT_EQ(keys[1].Text, "A");
  EXPECT_EQ(keys[1].Mods, backend::ModShift);
  EXPECT_TRUE(keys[1].Pressed);
  // Its release: same key and modifiers, not pressed (the terminal ignores releases, so their
  // text is not relied on).
  EXPECT_EQ(keys[2].Keysym, 0x61u);
  EXPECT_FALSE(keys[2].Pressed);
  EXPECT_EQ(keys[2].Mods, backend::ModShift);
  EXPECT_FALSE(keys[3].Pressed);

  // Control and Alt map to their own bits.
  Tool("xdotool keydown ctrl keydown alt keydown x keyup x keyup alt keyup ctrl");
  evs = PumpUntil(backend_, [](const Event& e) { return IsKind(e, "key") && e.Keysym == 0x78 && !e.Pressed; });
  bool saw = false;
  for (const auto& e : evs) {
    if (IsKind(e, "key") && e.Keysym == 0x78 && e.Pressed) {
      saw = true;
      EXPECT_EQ(e.Mods, backend::ModControl | backend::ModAlt);
    }
  }
  EXPECT_TRUE(saw);
}

TEST_F(X11Events, ButtonsWheelMotionAndLeave) {
  // The window sits at (200, 160) with no frame (undecorated).
  Tool("xdotool mousemove 300 210");
  auto evs = PumpUntil(backend_, [](const Event& e) { return IsKind(e, "motion") && e.X == 100 && e.Y == 50; });
  ASSERT_FALSE(evs.empty());
  EXPECT_EQ(evs.back().RootX, 300);
  EXPECT_EQ(evs.back().RootY, 210);

  Tool("xdotool click 4");
  evs = PumpUntil(backend_, [](const Event& e) { return IsKind(e, "button") && !e.Pressed; });
  std::vector<Event> buttons;
  for (const auto& e : evs) {
    if (IsKind(e, "button")) buttons.push_back(e);
  }
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0].Button, 4);
  EXPECT_TRUE(buttons[0].Pressed);
  EXPECT_EQ(buttons[1].Button, 4);
  EXPECT_FALSE(buttons[1].Pressed);
  EXPECT_EQ(buttons[0].X, 100);
  EXPECT_EQ(buttons[0].Y, 50);
  EXPECT_EQ(buttons[0].RootX, 300);
  EXPECT_EQ(buttons[0].RootY, 210);
  EXPECT_NE(buttons[0].Millis, 0u);
  EXPECT_GE(buttons[1].Millis - buttons[0].Millis, 0u);

  // A left press with Control held carries the modifier.
  Tool("xdotool keydown ctrl mousedown 1 mouseup 1 keyup ctrl");
  evs = PumpUntil(backend_, [](const Event& e) { return IsKind(e, "button") && e.Button == 1 && !e.Pressed; });
  bool pressed = false;
  for (const auto& e : evs) {
    if (IsKind(e, "button") && e.Button == 1 && e.Pressed) {
      pressed = true;
      EXPECT_EQ(e.Mods, backend::ModControl);
    }
  }
  EXPECT_TRUE(pressed);

  // Leaving the window: a motion at (-1048576, -1048576) with nothing else set.
  Tool("xdotool mousemove 5 5");
  bool left = false;
  evs = PumpUntil(backend_, [](const Event& e) { return IsKind(e, "motion") && e.X == backend::PointerLeft; },
                  std::chrono::milliseconds(3000), &left);
  ASSERT_TRUE(left);
  Event want;
  want.Kind = "motion";
  want.X = want.Y = backend::PointerLeft;
  EXPECT_EQ(evs.back(), want);
}

TEST_F(X11Events, MoveAndResizeReportResizeAndGeometryFollows) {
  ASSERT_FALSE(backend_.Move(100, 120));
  auto evs = PumpUntil(backend_, [&](const Event&) { return backend_.Geometry().X == 100 && backend_.Geometry().Y == 120; });
  ASSERT_FALSE(evs.empty());
  bool resize = false;
  for (const auto& e : evs) {
    if (IsKind(e, "resize")) {
      resize = true;
      EXPECT_EQ(e.Width, 400);  // a move keeps the size
      EXPECT_EQ(e.Height, 300);
    }
  }
  EXPECT_TRUE(resize);
  EXPECT_EQ(backend_.Geometry(), (backend::Rect{100, 120, 400, 300}));

  // A position beyond the 16-bit range of X is clamped, not wrapped to the other side.
  ASSERT_FALSE(backend_.Move(-100000, 70000));
  EXPECT_EQ(backend_.Geometry(), (backend::Rect{-32768, 32767, 400, 300}));
  PumpUntil(backend_, [&](const Event& e) { return IsKind(e, "resize") && backend_.Geometry().X != -32768; },
            std::chrono::milliseconds(500));
  EXPECT_LT(backend_.Geometry().X, 0);
  EXPECT_GT(backend_.Geometry().Y, 0);

  // Someone else moves the window: the event reports it and Geometry follows.
  Tool("xdotool windowmove " + win_ + " 333 222");
  PumpUntil(backend_, [&](const Event& e) { return IsKind(e, "resize") && backend_.Geometry().X == 333; });
  EXPECT_EQ(backend_.Geometry(), (backend::Rect{333, 222, 400, 300}));

  Tool("xdotool windowsize " + win_ + " 500 350");
  bool found = false;
  evs = PumpUntil(backend_, [](const Event& e) { return IsKind(e, "resize") && e.Width == 500 && e.Height == 350; },
                  std::chrono::milliseconds(3000), &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(backend_.Geometry(), (backend::Rect{333, 222, 500, 350}));
  for (const auto& e : evs) {
    if (IsKind(e, "resize")) {
      EXPECT_EQ(e.X, 0);  // the event carries the size only
      EXPECT_EQ(e.Y, 0);
    }
  }
}

TEST_F(X11Events, WindowManagerCloseIsQuitOtherMessagesNothing) {
  // A client message that is not the close request yields nothing.
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = backend_.NativeWindow();
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "_NET_WM_PING", False));
  XSendEvent(dpy, backend_.NativeWindow(), False, NoEventMask, &ev);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  for (const auto& e : Drain(backend_, std::chrono::milliseconds(200))) EXPECT_NE(e.Kind, "quit");

  Tool("wmctrl -i -c " + win_);
  bool quit = false;
  auto evs = PumpUntil(backend_, [](const Event& e) { return IsKind(e, "quit"); }, std::chrono::milliseconds(3000), &quit);
  ASSERT_TRUE(quit);
  Event want;
  want.Kind = "quit";
  EXPECT_EQ(evs.back(), want);
}

TEST_F(X11Events, CloseRequestNeedsTheProtocolsType) {
  // WM_DELETE_WINDOW in a message of another type is not the window manager's close request.
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  auto send = [&](const char* type) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = backend_.NativeWindow();
    ev.xclient.message_type = XInternAtom(dpy, type, False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    XSendEvent(dpy, backend_.NativeWindow(), False, NoEventMask, &ev);
    XSync(dpy, False);
  };
  send("_NET_WM_PING");
  send("SOMETHING_ELSE");
  for (const auto& e : Drain(backend_, std::chrono::milliseconds(200))) EXPECT_NE(e.Kind, "quit");
  send("WM_PROTOCOLS");
  bool quit = false;
  PumpUntil(backend_, [](const Event& e) { return IsKind(e, "quit"); }, std::chrono::milliseconds(2000), &quit);
  EXPECT_TRUE(quit);
  XCloseDisplay(dpy);
}

TEST_F(X11Events, KeysAndButtonsSentByAnotherClientAreDropped) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  const Window w = backend_.NativeWindow();
  for (int type : {KeyPress, KeyRelease}) {
    XEvent ev{};
    ev.xkey.type = type;
    ev.xkey.window = w;
    ev.xkey.root = DefaultRootWindow(dpy);
    ev.xkey.keycode = XKeysymToKeycode(dpy, XK_a);
    ev.xkey.same_screen = True;
    XSendEvent(dpy, w, True, KeyPressMask | KeyReleaseMask, &ev);
  }
  for (int type : {ButtonPress, ButtonRelease}) {
    XEvent ev{};
    ev.xbutton.type = type;
    ev.xbutton.window = w;
    ev.xbutton.root = DefaultRootWindow(dpy);
    ev.xbutton.button = 1;
    ev.xbutton.x = 10;
    ev.xbutton.y = 10;
    ev.xbutton.same_screen = True;
    XSendEvent(dpy, w, True, ButtonPressMask | ButtonReleaseMask, &ev);
  }
  XSync(dpy, False);
  XCloseDisplay(dpy);
  for (const auto& e : Drain(backend_, std::chrono::milliseconds(300))) {
    EXPECT_FALSE(IsKind(e, "key") || IsKind(e, "button")) << e.Kind;
  }
  // The user's own keys still arrive.
  Tool("xdotool key b");
  bool key = false;
  PumpUntil(backend_, [](const Event& e) { return IsKind(e, "key") && e.Keysym == 0x62; },
            std::chrono::milliseconds(3000), &key);
  EXPECT_TRUE(key);
}

TEST_F(X11Events, IconifyHidesAndRestoreShows) {
  EXPECT_TRUE(backend_.Visible());
  ASSERT_FALSE(backend_.Minimise());
  auto evs = PumpUntilState(backend_, [&] { return !backend_.Visible(); });
  auto rest = Drain(backend_, std::chrono::milliseconds(200));  // the focus change may follow the unmap
  evs.insert(evs.end(), rest.begin(), rest.end());
  EXPECT_FALSE(backend_.Visible());
  bool lost = false;
  for (const auto& e : evs) lost = lost || (IsKind(e, "focus") && !e.Pressed);
  EXPECT_TRUE(lost) << "iconifying should take the focus away";
  Tool("wmctrl -i -a " + win_);
  PumpUntilState(backend_, [&] { return backend_.Visible(); });
  Drain(backend_, std::chrono::milliseconds(50));
  EXPECT_TRUE(backend_.Visible());
  // Hiding and showing it ourselves is followed the same way.
  ASSERT_FALSE(backend_.SetVisible(false));
  Drain(backend_, std::chrono::milliseconds(300));
  EXPECT_FALSE(backend_.Visible());
  ASSERT_FALSE(backend_.SetVisible(true));
  PumpUntilState(backend_, [&] { return backend_.Visible(); });
  EXPECT_TRUE(backend_.Visible());
}

// The UTF-8 lookup through the input method: text that does not fit the caller's buffer is an
// overflow (-1), never a count larger than the buffer, which the key translator would copy from.
using X11InputMethod = XvfbTest;
TEST_F(X11InputMethod, LookupFillsTheBufferOrReportsOverflow) {
  StartXvfb(false);
  if (IsSkipped()) return;
  Display* dpy = XOpenDisplay(DisplayName().c_str());
  ASSERT_NE(dpy, nullptr);
  Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 50, 50, 0, 0, 0);
  XIMHandle im = lumel_open_im(dpy);
  XICHandle ic = lumel_open_ic(im, win);
  if (ic == nullptr) {
    lumel_close_im(im);
    XCloseDisplay(dpy);
    GTEST_SKIP() << "no input method in this locale";
  }
  lumel_focus_ic(ic);

  NativeEvent native{};
  XEvent* ev = reinterpret_cast<XEvent*>(native.bytes);
  ev->xkey.type = KeyPress;
  ev->xkey.display = dpy;
  ev->xkey.window = win;
  ev->xkey.root = DefaultRootWindow(dpy);
  ev->xkey.keycode = XKeysymToKeycode(dpy, XK_a);
  ev->xkey.state = ShiftMask;
  ev->xkey.same_screen = True;

  char buf[32];
  uint32_t keysym = 0;
  unsigned state = 0;
  EXPECT_EQ(lumel_evt_utf8(ic, &native, buf, sizeof buf, &keysym, &state), 1);
  EXPECT_EQ(buf[0], 'A');
  EXPECT_EQ(keysym, 0x41u);
  EXPECT_EQ(state, static_cast<unsigned>(ShiftMask));
  EXPECT_EQ(lumel_evt_key(&native), 0x61u);

  char none[1];
  EXPECT_EQ(lumel_evt_utf8(ic, &native, none, 0, &keysym, &state), -1);

  lumel_close_ic(ic);
  lumel_close_im(im);
  XDestroyWindow(dpy, win);
  XCloseDisplay(dpy);
}

using X11Connection = XvfbTest;
TEST_F(X11Connection, LosingTheServerIsAnErrorNotExit) {
  StartXvfb(false);
  if (IsSkipped()) return;
  X11Backend b;
  ASSERT_FALSE(b.Open(base::Context::Background(), TerminalSpec()));
  Drain(b, std::chrono::milliseconds(100));
  StopXvfb();  // the X server goes away under us
  // The frame loop may still draw and move the window before it next pumps: no crash, no exit,
  // and no swap failure either, which would end the loop with a vaguer error than the loss.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(b.SwapBuffers()) << "swap " << i;
    b.Move(10, 10);
    b.SetTitle("after");
  }
  // One pump fails with the loss, never a "quit", which would read as the user closing the window.
  Error lost;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
  while (!lost && std::chrono::steady_clock::now() < end) {
    auto evs = b.PumpEvents();
    if (!evs) {
      lost = evs.error();
      break;
    }
    for (const auto& e : *evs) EXPECT_FALSE(IsKind(e, "quit"));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(lost, ErrConnectionLost);
  EXPECT_EQ(lost.Message(), "x11: connection to the X server lost");
  EXPECT_TRUE(b.ConnectionLost());
  // From now on the backend behaves as closed, and the process is still here to say so.
  EXPECT_EQ(b.PumpEvents().error(), backend::ErrNotOpen);
  EXPECT_EQ(b.SwapBuffers(), backend::ErrNotOpen);
  EXPECT_EQ(b.SetTitle("x"), backend::ErrNotOpen);
  EXPECT_FALSE(b.Close());
  EXPECT_FALSE(b.Close());
}

}  // namespace
}  // namespace lumelui::x11
