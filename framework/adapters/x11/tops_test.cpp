// The top-level windows the backend keeps from the root's structure notifications, against what
// the server itself lists after another client's random mix of changes; and the window layers'
// textures, read again only where a window below may have drawn.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include <fmt/format.h>

// Xlib last (with the fixture).
#include "framework/adapters/x11/testing/backend_beside.h"
#include <X11/Xatom.h>

namespace lumelui::x11 {
namespace {

using namespace testutil;
using namespace std::chrono_literals;

std::string Describe(const std::vector<TopWindow>& list) {
  std::string out;
  for (const TopWindow& t : list) {
    out += fmt::format("{:x} {},{} {}x{}{}\n", t.window, t.box.x, t.box.y, t.box.w, t.box.h, t.mapped ? "" : " unmapped");
  }
  return out;
}

bool SameList(const std::vector<TopWindow>& a, const std::vector<TopWindow>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i].window != b[i].window || a[i].mapped != b[i].mapped || a[i].box.x != b[i].box.x ||
        a[i].box.y != b[i].box.y || a[i].box.w != b[i].box.w || a[i].box.h != b[i].box.h) {
      return false;
    }
  }
  return true;
}

class X11Tops : public BackendBeside {
 protected:
  // Pumps the backend until its kept list is the server's (a window manager acts on its own time),
  // for at most 10 s; whether it got there.
  bool Converges() {
    XSync(client_, False);
    bool same = false;
    PumpUntilState(backend_, [&] { return same = SameList(backend_.KeptTopWindows(), ServerList()); }, 10s);
    return same;
  }
  // The children of the root as the server lists them, bottom first, asked independently of the
  // backend's glue: border included, an input-only window with an empty box.
  std::vector<TopWindow> ServerList() {
    std::vector<TopWindow> out;
    Window r = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(client_, DefaultRootWindow(client_), &r, &parent, &children, &n) == 0) return out;
    for (unsigned i = 0; i < n; i++) {
      XWindowAttributes wa{};
      if (XGetWindowAttributes(client_, children[i], &wa) == 0) continue;
      const bool shows = wa.c_class != InputOnly;
      const int64_t bw = wa.border_width;
      out.push_back({children[i],
                     {wa.x, wa.y, shows ? wa.width + 2 * bw : 0, shows ? wa.height + 2 * bw : 0},
                     wa.map_state != IsUnmapped});
    }
    if (children != nullptr) XFree(children);
    return out;
  }
  // Everything the client did has reached the backend's queue and was pumped.
  void Follow() {
    XSync(client_, False);
    XSync(backend_.NativeDisplay(), False);
    (void)backend_.PumpEvents();
  }
};


// Windows made, moved, resized, raised, lowered, put above or below a sibling, mapped, unmapped,
// put into another window and back, destroyed and circulated, in random order: the list kept
// from the notifications is the server's after every few changes, and it was read whole from the
// server only once, at the start.
TEST_F(X11Tops, KeptListFollowsTheServerWithoutReadingItAgain) {
  ASSERT_FALSE(backend_.Open(base::Context::Background(), TerminalSpec()));
  Follow();
  ASSERT_EQ(backend_.TopListReads(), 1u);
  ASSERT_TRUE(SameList(backend_.KeptTopWindows(), ServerList()));
  const Window root = DefaultRootWindow(client_);
  std::mt19937 random(64);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  std::vector<Window> mine;  // children of the root made by the client
  std::vector<Window> inside;  // the client's windows now inside another of its windows
  enum Op { kCreate, kMoveResize, kRaise, kLower, kAboveSibling, kBelowSibling, kMap, kUnmap, kReparentIn,
            kReparentOut, kDestroy, kCirculateUp, kCirculateDown, kOps };
  for (int step = 1; step <= 400; step++) {
    const Op op = mine.size() < 4 ? kCreate : static_cast<Op>(pick(kOps));
    const Window w = mine.empty() ? 0 : mine[static_cast<size_t>(pick(static_cast<int>(mine.size())))];
    const Window other = mine.empty() ? 0 : mine[static_cast<size_t>(pick(static_cast<int>(mine.size())))];
    std::string did;
    switch (op) {
      case kCreate: {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        const bool inputOnly = pick(8) == 0;
        const Window made = XCreateWindow(client_, root, pick(600), pick(440), 10 + pick(120), 10 + pick(120),
                                          inputOnly ? 0 : pick(3), inputOnly ? 0 : CopyFromParent,
                                          inputOnly ? InputOnly : InputOutput, CopyFromParent, CWOverrideRedirect, &a);
        if (pick(3) != 0) XMapWindow(client_, made);
        mine.push_back(made);
        did = "create";
        break;
      }
      case kMoveResize:
        XMoveResizeWindow(client_, w, pick(600) - 20, pick(440) - 20, 5 + pick(200), 5 + pick(200));
        did = "move/resize";
        break;
      case kRaise: XRaiseWindow(client_, w); did = "raise"; break;
      case kLower: XLowerWindow(client_, w); did = "lower"; break;
      case kAboveSibling:
      case kBelowSibling: {
        if (w == other) continue;
        XWindowChanges c{};
        c.sibling = other;
        c.stack_mode = op == kAboveSibling ? Above : Below;
        XConfigureWindow(client_, w, CWSibling | CWStackMode, &c);
        did = "restack by a sibling";
        break;
      }
      case kMap: XMapWindow(client_, w); did = "map"; break;
      case kUnmap: XUnmapWindow(client_, w); did = "unmap"; break;
      case kReparentIn: {
        XWindowAttributes wa{};
        if (w == other || XGetWindowAttributes(client_, other, &wa) == 0 || wa.c_class == InputOnly) continue;
        XReparentWindow(client_, w, other, 3, 4);
        std::erase(mine, w);
        inside.push_back(w);
        did = "into another";
        break;
      }
      case kReparentOut: {
        if (inside.empty()) continue;
        const Window back = inside.back();
        inside.pop_back();
        XReparentWindow(client_, back, root, pick(600), pick(440));
        mine.push_back(back);
        did = "back to the root";
        break;
      }
      case kDestroy:
        XDestroyWindow(client_, w);
        std::erase(mine, w);
        // Its children went with it.
        std::erase_if(inside, [&](Window c) {
          Window r = 0, parent = 0, *children = nullptr;
          unsigned n = 0;
          XSync(client_, False);
          const bool gone = XQueryTree(client_, c, &r, &parent, &children, &n) == 0;
          if (children != nullptr) XFree(children);
          return gone;
        });
        did = "destroy";
        break;
      case kCirculateUp: XCirculateSubwindowsUp(client_, root); did = "circulate up"; break;
      case kCirculateDown: XCirculateSubwindowsDown(client_, root); did = "circulate down"; break;
      case kOps: break;
    }
    if (step % 20 != 0) continue;
    Follow();
    const std::vector<TopWindow> server = ServerList();
    ASSERT_TRUE(SameList(backend_.KeptTopWindows(), server))
        << "after step " << step << " (" << did << ")\nkept:\n"
        << Describe(backend_.KeptTopWindows()) << "server:\n"
        << Describe(server);
  }
  EXPECT_EQ(backend_.TopListReads(), 1u) << "the list was read whole from the server again";
}

// Our window moved beside still windows below: their textures are not read again (each read is a
// round trip and a copy of the window); a window that draws far from the plate is read again once
// the plate reaches it, and it alone.
TEST_F(X11Tops, StillWindowsBelowAreNotReadAgainWhileOursMoves) {
  ASSERT_FALSE(backend_.Open(base::Context::Background(), TerminalSpec()));
  if (!backend_.LayersAvailable()) GTEST_SKIP() << "no window layers here";
  backend_.SetBackdropReach(30);
  std::vector<Window> below;
  for (int i = 0; i < 6; i++) {
    // Above the path of ours, beyond the plate's reach (a window our window uncovers reports the
    // strip uncovered as drawn, and is read again).
    const Window w = MakeWindow(60 + i * 70, 20 + (i % 2) * 30, 60, 60, 0x203040UL * static_cast<unsigned long>(i + 1));
    XLowerWindow(client_, w);
    below.push_back(w);
  }
  Follow();
  Drain(backend_, 200ms);
  (void)backend_.TakeBackdropChanges();
  ASSERT_EQ(backend_.Layers().value_or(std::vector<backend::Layer>{}).size(), below.size());
  const uint64_t refreshes = backend_.LayerRefreshes();
  for (int step = 1; step <= 8; step++) {
    ASSERT_FALSE(backend_.Move(200 + step * 12, 160));
    PumpUntil(backend_, [](const backend::Event& e) { return e.Kind == "resize"; });
    (void)backend_.TakeBackdropChanges();
    ASSERT_TRUE(backend_.Layers().has_value());
  }
  ASSERT_TRUE(backend_.Layers().has_value());
  EXPECT_EQ(backend_.LayerRefreshes(), refreshes) << "still windows were read again";

  Fill(below[3], 0xff0000, 0, 0, 20, 20);
  Follow();
  Drain(backend_, 100ms);
  ASSERT_TRUE(backend_.Layers().has_value());
  EXPECT_EQ(backend_.LayerRefreshes(), refreshes) << "a window that drew far from the plate, read already";
  // Ours comes up until the plate reaches the window that drew (its bottom edge at y 110): that
  // window is read again, and it alone.
  ASSERT_FALSE(backend_.Move(200 + 8 * 12, 130));
  PumpUntil(backend_, [](const backend::Event& e) { return e.Kind == "resize"; });
  (void)backend_.TakeBackdropChanges();
  ASSERT_TRUE(backend_.Layers().has_value());
  EXPECT_EQ(backend_.LayerRefreshes(), refreshes + 1) << "the window that drew, and it alone";
}

// Under window layers a window that drew within the plate's reach is composed again round where it
// drew, and one that drew far away is left stale: news once our window gets there.
TEST_F(X11Tops, WindowsAreComposedAgainWhereTheyChangedNearThePlate) {
  ASSERT_FALSE(backend_.Open(base::Context::Background(), TerminalSpec()));
  if (!backend_.LayersAvailable()) GTEST_SKIP() << "no window layers here";
  backend_.SetBackdropReach(30);
  const backend::Rect nearBox{150, 200, 60, 60}, farBox{10, 10, 40, 40};
  std::vector<Window> below;
  for (const backend::Rect& r : {nearBox, farBox}) {
    const Window w = MakeWindow(static_cast<int>(r.X), static_cast<int>(r.Y), static_cast<int>(r.W),
                                static_cast<int>(r.H), 0x203040);
    XLowerWindow(client_, w);
    below.push_back(w);
  }
  Follow();
  Drain(backend_, 200ms);
  (void)backend_.TakeBackdropChanges();
  for (const Window w : below) Fill(w, 0xff0000, 0, 0, 30, 30);
  Follow();
  Drain(backend_, 200ms);
  const backend::BackdropChanges nearby = backend_.TakeBackdropChanges();
  ASSERT_TRUE(nearby.Windows);
  EXPECT_TRUE(Overlaps(nearby.WindowsWithin, {150, 200, 30, 30}));
  EXPECT_FALSE(Overlaps(nearby.WindowsWithin, farBox)) << "the far window's drawing was composed with it";

  ASSERT_FALSE(backend_.Move(30, 30));
  PumpUntil(backend_, [](const backend::Event& e) { return e.Kind == "resize"; });
  Drain(backend_, 100ms);
  const backend::BackdropChanges there = backend_.TakeBackdropChanges();
  ASSERT_TRUE(there.Windows) << "the far window's drawing was forgotten";
  EXPECT_TRUE(Overlaps(there.WindowsWithin, {10, 10, 30, 30}));
}

// The same under a real window manager, which puts every managed window into a frame of its own
// (openbox on the test's Xvfb), with another client making, mapping, restacking and destroying
// windows all the while ours opens, so that changes fall between the root's event selection and
// the first read of the list; then each step apart, the list checked against the server's after
// each.
class X11TopsUnderOpenbox : public X11Tops {
 protected:
  void SetUp() override {
    StartXvfb(true);
    if (IsSkipped()) return;
    client_ = OpenClient();
    ASSERT_NE(client_, nullptr);
  }
  // A managed window: mapped, and once openbox took it into a frame, its frame (a child of the
  // root); 0 when that does not happen within 20 s. A root property is touched meanwhile: a map
  // request that reaches openbox 3.6 during its start-up can wait until something more reaches it
  // (workarea_test.cpp).
  Window Managed(Window w) {
    XMapWindow(client_, w);
    const Atom poke = XInternAtom(client_, "LUMELUI_TEST_POKE", False);
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      XChangeProperty(client_, DefaultRootWindow(client_), poke, XA_CARDINAL, 32, PropModeReplace, nullptr, 0);
      Window r = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      XSync(client_, False);
      const bool ok = XQueryTree(client_, w, &r, &parent, &children, &n) != 0;
      if (children != nullptr) XFree(children);
      if (ok && parent != DefaultRootWindow(client_)) return parent;
      std::this_thread::sleep_for(20ms);
    }
    return 0;
  }
  Window Plain(int x, int y, int w, int h) {
    return XCreateSimpleWindow(client_, DefaultRootWindow(client_), x, y, static_cast<unsigned>(w),
                               static_cast<unsigned>(h), 1, 0, 0x406080);
  }
};

TEST_F(X11TopsUnderOpenbox, KeptListFollowsFramesAndChangesDuringTheFirstRead) {
  ASSERT_NE(Managed(Plain(20, 20, 80, 60)), 0u) << "openbox manages no window";
  // Another client changes the desktop without pause while ours opens.
  std::atomic<bool> stop{false};
  std::thread churn([&, display = DisplayName()] {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return;
    std::mt19937 random(7);
    std::vector<Window> made;
    while (!stop) {
      const int op = std::uniform_int_distribution<int>(0, 4)(random);
      if (made.size() < 3 || op == 0) {
        made.push_back(XCreateSimpleWindow(d, DefaultRootWindow(d), 30 * static_cast<int>(made.size() % 20), 40,
                                           50, 40, 1, 0, 0x808080));
        XMapWindow(d, made.back());
      } else if (op == 1) {
        XRaiseWindow(d, made[made.size() / 2]);
      } else if (op == 2) {
        XLowerWindow(d, made.front());
      } else if (op == 3) {
        XUnmapWindow(d, made.back());
      } else {
        XDestroyWindow(d, made.front());
        made.erase(made.begin());
      }
      XSync(d, False);
      std::this_thread::sleep_for(2ms);
    }
    XCloseDisplay(d);  // its windows go with it
  });
  const Error opened = backend_.Open(base::Context::Background(), TerminalSpec());
  std::this_thread::sleep_for(100ms);
  stop = true;
  churn.join();
  ASSERT_FALSE(opened);
  EXPECT_TRUE(Converges()) << "after changes during the first read (" << backend_.TopListReads()
                           << " reads)\nkept:\n" << Describe(backend_.KeptTopWindows()) << "server:\n"
                           << Describe(ServerList());

  // Each step apart: a window taken into a frame, restacked, resized, unmapped (openbox gives it
  // back to the root), mapped again and destroyed.
  const Window w = Plain(300, 200, 120, 90);
  const Window frame = Managed(w);
  ASSERT_NE(frame, 0u);
  EXPECT_TRUE(Converges()) << "a window put into a frame\n" << Describe(backend_.KeptTopWindows());
  struct Step {
    const char* name;
    std::function<void()> act;
  };
  const Step steps[] = {
      {"lowered", [&] { XLowerWindow(client_, w); }},
      {"raised", [&] { XRaiseWindow(client_, w); }},
      {"resized", [&] { XResizeWindow(client_, w, 200, 150); }},
      {"moved", [&] { XMoveWindow(client_, w, 50, 60); }},
      {"unmapped", [&] { XUnmapWindow(client_, w); }},
      {"mapped again", [&] { (void)Managed(w); }},
      {"destroyed", [&] { XDestroyWindow(client_, w); }},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_TRUE(Converges()) << step.name << "\nkept:\n" << Describe(backend_.KeptTopWindows()) << "server:\n"
                             << Describe(ServerList());
  }
}

}  // namespace
}  // namespace lumelui::x11
