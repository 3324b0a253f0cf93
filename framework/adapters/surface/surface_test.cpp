/*
 * Checks the surface adapters first against recording fakes and then against the real X11 backend
 * under Xvfb. FakeBackend appends one log line per forwarded call and answers every fallible call
 * with its single err field, so a test can change err to see errors passed through or swallowed.
 * CompositorBackend and MonitorBackend add the optional interfaces that NewMover and WorkArea look
 * for with dynamic_cast. The WorkArea table traces which branch the mover takes for each mix of
 * work area, monitor list and struts.
 */
#include "framework/adapters/surface/surface.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "framework/adapters/x11/testing/helpers.h"

namespace lumelui::surface {
namespace {

// A backend that records the calls the adapters forward.
class FakeBackend : public backend::Backend {
 public:
  // Forwarded calls in arrival order; tests compare the whole vector, so both order and exact
  // wording matter.
  std::vector<std::string> log;
  backend::Rect geometry{100, 50, 400, 300};
  // Twice 1920 wide, so it can hold the two side-by-side monitors of the WorkArea cases.
  backend::Rect screen{0, 0, 3840, 1080};
  // 30 pixels shorter than the screen, so a result shows whether the mover took the work area or
  // fell back to the screen.
  backend::Rect workArea{0, 0, 3840, 1050};
  // Empty by default, so every call succeeds until a test sets it.
  Error err;  // returned by every operation that can fail
  std::string clip = "clip";

  Result<std::shared_ptr<const backend::Backdrop>> Backdrop(backend::Rect) override { return Fail(err); }
  // Logs before it checks err, so a failing read is still seen to have been forwarded.
  Result<std::string> Clipboard() override {
    log.push_back("clipboard");
    if (err) return Fail(err);
    return clip;
  }
  Error Close() override { return err; }
  backend::Rect Geometry() override { return geometry; }
  Error MakeCurrent() override { return err; }
  Error Minimise() override { return note("minimise"); }
  Error Move(int64_t x, int64_t y) override { return note(fmt::format("move {} {}", x, y)); }
  Error Open(const base::Context&, const backend::SurfaceSpec&) override { return err; }
  Result<std::vector<backend::Event>> PumpEvents() override { return std::vector<backend::Event>{}; }
  Error Resize(int64_t w, int64_t h) override { return note(fmt::format("resize {} {}", w, h)); }
  backend::Rect Screen() override { return screen; }
  Error SetClipboard(std::string_view t) override { return note(fmt::format("set-clipboard {}", t)); }
  Error SetCornerRadius(int64_t) override { return err; }
  Error SetCursor(std::string_view c) override { return note(fmt::format("cursor {}", c)); }
  Error SetIcon(const backend::Icon&) override { return err; }
  Error SetTitle(std::string_view t) override { return note(fmt::format("title {}", t)); }
  Error SetVisible(bool shown) override { return note(fmt::format("visible {}", shown)); }
  Error SwapBuffers() override { return err; }
  backend::Rect WorkArea() override { return workArea; }

 private:
  // Shared by every logging call: records the line, then answers with whatever err holds at that
  // moment.
  Error note(std::string s) {
    log.push_back(std::move(s));
    return err;
  }
};

// NewMover finds backend::InteractiveMover on this type and returns a compositor mover; the
// gestures go to the same log as the inherited calls.
class CompositorBackend : public FakeBackend, public backend::InteractiveMover {
 public:
  Error BeginMove() override {
    log.push_back("begin-move");
    return err;
  }
  Error BeginResize(backend::Edge e) override {
    log.push_back(fmt::format("begin-resize {}", e));
    return err;
  }
  Error SetMaximised(bool on) override {
    log.push_back(fmt::format("maximised {}", on));
    return err;
  }
};

class MonitorBackend : public FakeBackend, public backend::MonitorLister, public backend::StrutLister {
 public:
  // Starts as an empty list, which the mover treats like fewer than two monitors and so leaves the
  // work area alone.
  Result<std::vector<backend::Monitor>> monitors = std::vector<backend::Monitor>{};
  std::vector<backend::Strut> struts;
  Result<std::vector<backend::Monitor>> Monitors() override { return monitors; }
  std::vector<backend::Strut> Struts() override { return struts; }
};

TEST(SurfaceMover, ForwardsToTheBackend) {
  auto be = std::make_shared<FakeBackend>();
  auto m = NewMover(be);
  // A backend without InteractiveMover gets the plain mover, which is no CompositorMover.
  EXPECT_EQ(dynamic_cast<widgets::CompositorMover*>(m.get()), nullptr);
  ASSERT_FALSE(m->Move(3, 4));
  ASSERT_FALSE(m->Resize(500, 200));
  ASSERT_FALSE(m->Minimise());
  ASSERT_FALSE(m->SetCursor("move"));
  ASSERT_FALSE(m->SetVisible(false));
  EXPECT_EQ(be->log, (std::vector<std::string>{"move 3 4", "resize 500 200", "minimise", "cursor move", "visible false"}));
  EXPECT_EQ(m->Position(), be->geometry);
  EXPECT_EQ(m->Screen(), be->screen);
  // An error other than the not-implemented sentinel reaches the caller unchanged.
  be->err = Error::New("boom");
  EXPECT_EQ(m->Move(1, 1), be->err);
}

TEST(SurfaceMover, CompositorGetsTheGestures) {
  auto be = std::make_shared<CompositorBackend>();
  auto m = NewMover(be);
  auto* cm = dynamic_cast<widgets::CompositorMover*>(m.get());
  ASSERT_NE(cm, nullptr);
  ASSERT_FALSE(cm->BeginMove());
  ASSERT_FALSE(cm->BeginResize(backend::EdgeLeft | backend::EdgeTop));
  ASSERT_FALSE(cm->SetMaximised(true));
  // Plain moves still go through the mover base to the backend, so they land in the log after the
  // gestures.
  ASSERT_FALSE(m->Move(1, 2));
  EXPECT_EQ(be->log, (std::vector<std::string>{"begin-move", "begin-resize 5", "maximised true", "move 1 2"}));
  be->err = Error::New("refused");
  EXPECT_EQ(cm->BeginMove(), be->err);
}

TEST(SurfaceMover, WorkArea) {
  const backend::Monitor left{"L", {0, 0, 1920, 1080}, true};
  const backend::Monitor right{"R", {1920, 0, 1920, 1080}, false};
  const backend::Strut dockRightTop{.Top = 30, .TopStartX = 1920, .TopEndX = 3839};
  struct Case {
    const char* name;
    backend::Rect workArea;
    Result<std::vector<backend::Monitor>> monitors;
    std::vector<backend::Strut> struts;
    backend::Rect window;
    backend::Rect want;
  };
  // Window {1800,10,400,300} has 120 pixels on the left monitor and 280 on the right, so the right
  // one is chosen. Without struts it is cut to the 1050-high work area, giving {1920,0,1920,1050}.
  // With a 30-pixel top dock across x 1920–3839 it becomes {1920,30,1920,1050}. One monitor, or an
  // unreadable list, gives the backend's work area unchanged.
  const Case cases[] = {
      {"one monitor: the backend's work area", {0, 0, 3840, 1050}, std::vector{left}, {}, {2000, 10, 400, 300},
       {0, 0, 3840, 1050}},
      {"empty work area: the screen", {0, 0, 0, 0}, std::vector<backend::Monitor>{}, {}, {2000, 10, 400, 300},
       {0, 0, 3840, 1080}},
      {"monitors unreadable", {0, 0, 3840, 1050}, Fail(Error::New("no randr")), {}, {2000, 10, 400, 300},
       {0, 0, 3840, 1050}},
      {"two monitors, no struts: the right one within the work area", {0, 0, 3840, 1050}, std::vector{left, right},
       {}, {1800, 10, 400, 300}, {1920, 0, 1920, 1050}},
      {"two monitors with struts: the right one less the dock", {0, 0, 3840, 1050}, std::vector{left, right},
       {dockRightTop}, {1800, 10, 400, 300}, {1920, 30, 1920, 1050}},
      {"two monitors, window on the left", {0, 0, 3840, 1050}, std::vector{left, right}, {}, {100, 10, 400, 300},
       {0, 0, 1920, 1050}},
  };
  for (const Case& c : cases) {
    // A fresh backend per case, so no field set by an earlier case leaks into the next one.
    auto be = std::make_shared<MonitorBackend>();
    be->workArea = c.workArea;
    be->monitors = c.monitors;
    be->struts = c.struts;
    be->geometry = c.window;
    EXPECT_EQ(NewMover(be)->WorkArea(), c.want) << c.name;
  }
  // A backend that lists no monitors at all uses its work area unchanged.
  auto plain = std::make_shared<FakeBackend>();
  // FakeBackend is no MonitorLister, so the monitor step returns a zero monitor and the work area
  // stands as given.
  EXPECT_EQ(NewMover(plain)->WorkArea(), plain->workArea);
}

TEST(SurfaceTitleAndClipboard, ErrorsAndAbsentBackend) {
  auto be = std::make_shared<FakeBackend>();
  auto t = NewTitler(be);
  auto c = NewClipboard(be);
  ASSERT_FALSE(t->SetTitle("hi"));
  ASSERT_FALSE(c->Write("text"));
  EXPECT_EQ(*c->Read(), "clip");
  // Read is logged as "clipboard", after the two writes, which matches the call order.
  EXPECT_EQ(be->log, (std::vector<std::string>{"title hi", "set-clipboard text", "clipboard"}));

  // The sentinel itself turns into success, and Read into an empty text.
  be->err = backend::ErrNotImplemented;
  EXPECT_FALSE(t->SetTitle("x"));
  EXPECT_FALSE(c->Write("x"));
  EXPECT_EQ(*c->Read(), "");

  // Only the sentinel itself is swallowed, not an error that wraps it.
  be->err = Wrap(backend::ErrNotImplemented, "x11");
  EXPECT_EQ(t->SetTitle("x"), be->err);
  be->err = Error::New("x11: no connection");
  EXPECT_EQ(t->SetTitle("x"), be->err);
  EXPECT_EQ(c->Write("x"), be->err);
  EXPECT_EQ(c->Read().error(), be->err);

  // With no backend, every call returns at once without touching anything.
  auto none = NewClipboard(nullptr);
  EXPECT_FALSE(NewTitler(nullptr)->SetTitle("x"));
  EXPECT_FALSE(none->Write("x"));
  EXPECT_EQ(*none->Read(), "");
}

// The adapters over the real X11 backend.
using SurfaceX11 = lumelui::testing::XvfbTest;
TEST_F(SurfaceX11, MoveSizeTitleClipboard) {
  // The fixture may mark the test skipped, for example when it cannot start Xvfb; the test then
  // returns before touching X.
  StartXvfb(false);
  if (IsSkipped()) return;
  auto be = std::make_shared<x11::X11Backend>();
  ASSERT_FALSE(be->Open(base::Context::Background(), x11::testutil::TerminalSpec()));
  auto m = NewMover(be);
  // The X11 backend offers no InteractiveMover, so the window computes moves itself.
  EXPECT_EQ(dynamic_cast<widgets::CompositorMover*>(m.get()), nullptr);
  ASSERT_FALSE(m->Move(50, 60));
  ASSERT_FALSE(m->Resize(500, 320));
  // Move and resize take effect only after the server answers, so events are pumped until Position
  // reports the new geometry.
  x11::testutil::PumpUntilState(*be, [&] { return m->Position() == backend::Rect{50, 60, 500, 320}; });
  EXPECT_EQ(m->Position(), (backend::Rect{50, 60, 500, 320}));
  EXPECT_EQ(m->Screen(), (backend::Rect{0, 0, 1280, 800}));
  // Equal to the screen here: either the backend reports the full screen, or it reports an empty
  // area and the mover falls back to the screen.
  EXPECT_EQ(m->WorkArea(), (backend::Rect{0, 0, 1280, 800}));

  ASSERT_FALSE(NewTitler(be)->SetTitle("shell - LumelUI Term"));
  // xdotool prints the ids of windows whose name matches; empty output means no window carries the
  // title.
  const std::string name =
      x11::testutil::Shell(fmt::format("xdotool search --name 'shell - LumelUI Term' 2>/dev/null | head -n1"));
  EXPECT_FALSE(name.empty()) << "no window carries the new title";

  auto clip = NewClipboard(be);
  // The branch follows the backend itself: without a clipboard the adapter must still succeed with
  // an empty read; with one, a write must come back whole on read.
  if (be->Clipboard().error() == backend::ErrNotImplemented) {
    EXPECT_FALSE(clip->Write("x"));
    EXPECT_EQ(*clip->Read(), "");
  } else {
    ASSERT_FALSE(clip->Write("from the adapter"));
    auto got = clip->Read();
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, "from the adapter");
  }
  be->Close();
}

}  // namespace
}  // namespace lumelui::surface
