// The work area, the docks' struts and the monitors: the pure rules, then root properties and
// client windows set by hand on a plain Xvfb, RandR monitors, and openbox with a real dock.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "framework/adapters/x11/testing/helpers.h"

// Xlib last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace lumelui::x11 {
namespace {

using namespace testutil;
using namespace std::chrono_literals;
using backend::Rect;
using backend::Strut;

Strut Bottom(int64_t h) { return Strut{.Bottom = h}; }
Strut Top(int64_t h, int64_t x0 = 0, int64_t x1 = 0) { return Strut{.Top = h, .TopStartX = x0, .TopEndX = x1}; }

TEST(WorkAreaRules, NetAreaAndStruts) {
  const Rect screen{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    Rect net;
    std::vector<Strut> struts;
    Rect want;
  };
  const Case cases[] = {
      {"nothing", {}, {}, screen},
      {"net area and a dock", {0, 30, 1920, 1050}, {Bottom(40)}, {0, 30, 1920, 1010}},
      {"net area already without the dock: no double cut", {0, 0, 1920, 1040}, {Bottom(40)}, {0, 0, 1920, 1040}},
      {"a strut on another monitor still cuts the whole edge", {}, {Top(25, 1920, 3839)}, {0, 25, 1920, 1055}},
      {"left and right", {}, {Strut{.Left = 10}, Strut{.Right = 20}}, {10, 0, 1890, 1080}},
      {"nothing left", {}, {Top(600), Bottom(600)}, screen},
      {"net area beyond the screen", {-100, -100, 5000, 5000}, {}, screen},
  };
  for (const Case& c : cases) EXPECT_EQ(WorkAreaOf(screen, c.net, c.struts), c.want) << c.name;
}

TEST(WorkAreaRules, DockStrut) {
  const Rect screen{0, 0, 1920, 1080};
  backend::SurfaceSpec top;
  top.Anchor = "top";
  top.Reserve = 24;
  EXPECT_EQ(DockBand({0, 0, 1920, 30}, top), (Rect{0, 0, 1920, 24}));
  EXPECT_EQ(StrutPartial("top", {0, 0, 1920, 24}, screen),
            (std::array<int64_t, 12>{0, 0, 24, 0, 0, 0, 0, 0, 0, 1919, 0, 0}));
  backend::SurfaceSpec bottom;
  bottom.Anchor = "bottom";
  bottom.Reserve = 24;
  EXPECT_EQ(DockBand({0, 1050, 1920, 30}, bottom), (Rect{0, 1056, 1920, 24}));
  EXPECT_EQ(StrutPartial("bottom", {0, 1056, 1920, 24}, screen),
            (std::array<int64_t, 12>{0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 1919}));
  bottom.Reserve = 30;  // not less than the height: the whole surface
  EXPECT_EQ(DockBand({0, 1050, 1920, 30}, bottom), (Rect{0, 1050, 1920, 30}));
  EXPECT_EQ(StrutPartial("top", {}, screen), (std::array<int64_t, 12>{}));
}

class X11Screen : public XvfbTest {
 protected:
  void Start(bool openbox) {
    StartXvfb(openbox);
    if (IsSkipped()) return;
    client_ = OpenClient();
    ASSERT_NE(client_, nullptr);
    root_ = DefaultRootWindow(client_);
  }
  void TearDown() override { backend_.Close(); }
  void Set(Window w, const char* name, Atom type, const std::vector<long>& v) {
    XChangeProperty(client_, w, XInternAtom(client_, name, False), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(v.data()), static_cast<int>(v.size()));
  }
  void Unset(Window w, const char* name) { XDeleteProperty(client_, w, XInternAtom(client_, name, False)); }
  Window Client(const std::vector<long>& strut, const char* name = "_NET_WM_STRUT_PARTIAL") {
    Window w = XCreateSimpleWindow(client_, root_, 0, 0, 10, 10, 0, 0, 0);
    if (!strut.empty()) Set(w, name, XA_CARDINAL, strut);
    return w;
  }

  Display* client_ = nullptr;
  Window root_ = 0;
  X11Backend backend_;
};

TEST_F(X11Screen, WorkAreaFromRootPropertiesAndClients) {
  Start(false);
  if (IsSkipped()) return;
  ASSERT_FALSE(backend_.Open(base::Context::Background(), TerminalSpec()));
  const Rect screen{0, 0, 1280, 800};
  Window dock = Client({0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1279});
  Window old = Client({50, 0, 0, 0}, "_NET_WM_STRUT");
  Window plain = Client({});
  struct Case {
    const char* name;
    std::vector<long> workarea;  // empty: unset
    long desktop;                // -1: unset
    std::vector<long> clients;
    Rect want;
    size_t struts;
  };
  const Case cases[] = {
      {"nothing set", {}, -1, {}, screen, 0},
      {"one desktop", {0, 30, 1280, 770}, -1, {}, {0, 30, 1280, 770}, 0},
      {"the current desktop's entry", {0, 0, 1280, 800, 0, 30, 1280, 740}, 1, {}, {0, 30, 1280, 740}, 0},
      {"a current desktop beyond the list", {0, 30, 1280, 770}, 5, {}, screen, 0},
      {"a dock and an old-style strut",
       {},
       -1,
       {static_cast<long>(plain), static_cast<long>(dock), static_cast<long>(old)},
       {50, 0, 1230, 760},
       2},
      {"a client that is gone", {}, -1, {12345678, static_cast<long>(dock)}, {0, 0, 1280, 760}, 1},
  };
  for (const Case& c : cases) {
    if (c.workarea.empty()) {
      Unset(root_, "_NET_WORKAREA");
    } else {
      Set(root_, "_NET_WORKAREA", XA_CARDINAL, c.workarea);
    }
    if (c.desktop < 0) {
      Unset(root_, "_NET_CURRENT_DESKTOP");
    } else {
      Set(root_, "_NET_CURRENT_DESKTOP", XA_CARDINAL, {c.desktop});
    }
    Set(root_, "_NET_CLIENT_LIST", XA_WINDOW, c.clients);
    XSync(client_, False);
    EXPECT_EQ(backend_.WorkArea(), c.want) << c.name;
    EXPECT_EQ(backend_.Struts().size(), c.struts) << c.name;
  }
  // The struts in field order; the old four-value strut has zero ranges.
  Set(root_, "_NET_CLIENT_LIST", XA_WINDOW, {static_cast<long>(dock), static_cast<long>(old)});
  XSync(client_, False);
  EXPECT_EQ(backend_.Struts(), (std::vector<Strut>{Strut{.Bottom = 40, .BottomEndX = 1279}, Strut{.Left = 50}}));
}

TEST_F(X11Screen, ReadsAreBounded) {
  Start(false);
  if (IsSkipped()) return;
  ASSERT_FALSE(backend_.Open(base::Context::Background(), TerminalSpec()));
  // 70 docks, the i-th reserving i + 1 rows at the top: only the first 64 struts count.
  std::vector<long> docks;
  for (long i = 0; i < 70; ++i) docks.push_back(static_cast<long>(Client({0, 0, i + 1, 0})));
  Set(root_, "_NET_CLIENT_LIST", XA_WINDOW, docks);
  XSync(client_, False);
  EXPECT_EQ(backend_.Struts().size(), 64u);
  EXPECT_EQ(backend_.WorkArea(), (Rect{0, 64, 1280, 736}));
  // 1500 clients: the dock listed 1100th is never asked.
  std::vector<long> many(1500, static_cast<long>(Client({})));
  many[1100] = docks[0];
  Set(root_, "_NET_CLIENT_LIST", XA_WINDOW, many);
  XSync(client_, False);
  EXPECT_TRUE(backend_.Struts().empty());
  EXPECT_EQ(backend_.WorkArea(), (Rect{0, 0, 1280, 800}));
}

TEST_F(X11Screen, MonitorsFromRandR) {
  Start(false);
  if (IsSkipped()) return;
  ASSERT_FALSE(backend_.Open(base::Context::Background(), TerminalSpec()));
  auto mons = backend_.Monitors();
  ASSERT_TRUE(mons.has_value());
  ASSERT_EQ(mons->size(), 1u);
  EXPECT_EQ((*mons)[0].Name, "screen");
  EXPECT_EQ((*mons)[0].Rect, (Rect{0, 0, 1280, 800}));

  // Monitors of our own: nine of them, of which only eight are listed.
  for (int i = 0; i < 9; ++i) {
    XRRMonitorInfo* m = XRRAllocateMonitor(client_, 0);
    m->name = XInternAtom(client_, fmt::format("part-{}", i).c_str(), False);
    m->x = i * 100;
    m->y = 0;
    m->width = 100;
    m->height = 800;
    m->mwidth = 10;
    m->mheight = 80;
    m->primary = i == 2;
    XRRSetMonitor(client_, root_, m);
    XRRFreeMonitors(m);
  }
  XSync(client_, False);
  mons = backend_.Monitors();
  ASSERT_TRUE(mons.has_value());
  ASSERT_EQ(mons->size(), 8u);
  bool sawPart = false;
  for (const auto& m : *mons) {
    if (m.Name == "part-2") {
      sawPart = true;
      EXPECT_EQ(m.Rect, (Rect{200, 0, 100, 800}));
      EXPECT_TRUE(m.Primary);
    }
  }
  EXPECT_TRUE(sawPart);
}

TEST(X11ScreenWithoutRandR, OneMonitorCoveringTheScreen) {
  CustomXvfb plain({"-extension", "RANDR", "+extension", "GLX"});
  if (plain.Display().empty()) GTEST_SKIP() << "Xvfb cannot start";
  DisplayEnv env(plain.Display());
  X11Backend b;
  ASSERT_FALSE(b.Open(base::Context::Background(), TerminalSpec()));
  auto mons = b.Monitors();
  ASSERT_TRUE(mons.has_value());
  EXPECT_EQ(*mons, (std::vector<backend::Monitor>{{"screen", {0, 0, 640, 480}, true}}));
  b.Close();
}

TEST_F(X11Screen, OpenboxWithDocks) {
  Start(true);
  if (IsSkipped()) return;
  // Another client's dock along the bottom, 40 pixels high.
  XSetWindowAttributes a{};
  Window dock = XCreateWindow(client_, root_, 0, 760, 1280, 40, 0, CopyFromParent, InputOutput, CopyFromParent, 0, &a);
  Set(dock, "_NET_WM_WINDOW_TYPE", XA_ATOM, {static_cast<long>(XInternAtom(client_, "_NET_WM_WINDOW_TYPE_DOCK", False))});
  Set(dock, "_NET_WM_STRUT_PARTIAL", XA_CARDINAL, {0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1279});
  XMapWindow(client_, dock);
  XSync(client_, False);
  // openbox announces itself on the root before it has read its settings and theme and begins
  // managing windows, which takes seconds on a loaded machine. Map requests that reached openbox
  // 3.6 in that time were seen left unhandled until something more reached it: with both docks
  // mapped then (openbox held stopped for 4 s), neither was managed in the next 20 s (no client
  // listed, no struts, the work area the whole screen); a later map, or a root property changed,
  // got both managed. So the test starts, as a desktop does, once the window manager manages
  // windows: when it lists the other client's dock, a root property touched meanwhile.
  const Atom poke = XInternAtom(client_, "LUMELUI_TEST_POKE", False);
  const Atom clients = XInternAtom(client_, "_NET_CLIENT_LIST", False);
  bool managed = false;
  for (auto end = std::chrono::steady_clock::now() + 20s; !managed && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
    XChangeProperty(client_, root_, poke, XA_CARDINAL, 32, PropModeReplace, nullptr, 0);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* p = nullptr;
    XGetWindowProperty(client_, root_, clients, 0, 1024, False, XA_WINDOW, &type, &format, &n, &after, &p);
    const long* list = reinterpret_cast<const long*>(p);
    managed = list != nullptr && std::find(list, list + n, static_cast<long>(dock)) != list + n;
    if (p != nullptr) XFree(p);
  }
  ASSERT_TRUE(managed) << "openbox did not manage a dock within 20 s";

  // Our own dock along the top, 30 high, reserving 24.
  backend::SurfaceSpec spec = TerminalSpec();
  spec.Dock = true;
  spec.Anchor = "top";
  spec.Thickness = 30;
  spec.Reserve = 24;
  ASSERT_FALSE(backend_.Open(base::Context::Background(), spec));
  Drain(backend_, 100ms);
  const Rect want{0, 24, 1280, 736};
  // The wait ends as soon as both docks count; its limit is only for a window manager that never
  // gets there.
  PumpUntilState(backend_, [&] { return backend_.WorkArea() == want; }, 20s);
  EXPECT_EQ(backend_.WorkArea(), want);
  // openbox's own work area already leaves both docks out, and the struts cut nothing twice.
  int64_t x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(lumel_net_workarea(backend_.NativeDisplay(), 0, &x, &y, &w, &h));
  EXPECT_EQ((Rect{x, y, w, h}), want);
  auto struts = backend_.Struts();
  EXPECT_EQ(struts.size(), 2u);
  EXPECT_NE(std::find(struts.begin(), struts.end(), Strut{.Top = 24, .TopEndX = 1279}), struts.end());
}

}  // namespace
}  // namespace lumelui::x11
