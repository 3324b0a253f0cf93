// The window's input: controls, the title-bar double click, moving and resizing through a recording
// mover, the compositor hand-over, maximising and the pointer cursor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/widget/testing/events.h"
#include "framework/widgets/window.h"
#include "framework/widgets/testing/window_fakes.h"

namespace lumelui::widgets {
namespace {

using testfakes::Popup;
using testfakes::Probe;
using testfakes::RecordingCompositorMover;
using testfakes::RecordingMover;
using Strings = std::vector<std::string>;

widget::InputEvent pointer(std::string_view kind, std::int64_t x, std::int64_t y,
                           const backend::Rect& at, int button = 1, std::uint32_t millis = 0) {
  widget::InputEvent ev = widget::testing::Pointer(kind, x, y, button);
  ev.RootX = at.X + x;
  ev.RootY = at.Y + y;
  ev.Millis = millis;
  return ev;
}

// A window the size of the mover's surface, with a handler that records its signals.
struct Rig {
  explicit Rig(SurfaceMover* m, backend::Rect pos) : at(pos) {
    w = NewWindow("lumelterm");
    w->SetBounds({0, 0, pos.W, pos.H});
    w->SyncPropertiesFromBounds();
    w->SetMover(m);
    for (std::string_view e : {"OnClose", "OnMinimise", "OnMaximise", "OnPlate"})
      w->Bind(e, &handler);
  }
  bool Press(std::int64_t x, std::int64_t y, std::uint32_t millis = 0, int button = 1) {
    return w->Handle(pointer(widget::InputPress, x, y, at, button, millis));
  }
  bool Release(std::int64_t x, std::int64_t y, int button = 1) {
    return w->Handle(pointer(widget::InputRelease, x, y, at, button));
  }
  bool Motion(std::int64_t x, std::int64_t y) {
    return w->Handle(pointer(widget::InputMotion, x, y, at));
  }
  // Press at (x, y), move the pointer by (dx, dy) on the screen in two steps, release.
  void Drag(std::int64_t x, std::int64_t y, std::int64_t dx, std::int64_t dy) {
    EXPECT_TRUE(Press(x, y));
    widget::InputEvent half = pointer(widget::InputMotion, x, y, at);
    half.RootX += dx / 2;
    half.RootY += dy / 2;
    EXPECT_TRUE(w->Handle(half));
    widget::InputEvent full = pointer(widget::InputMotion, x, y, at);
    full.RootX += dx;
    full.RootY += dy;
    EXPECT_TRUE(w->Handle(full));
    widget::InputEvent up = pointer(widget::InputRelease, x + 500, y + 500, at);  // anywhere
    EXPECT_TRUE(w->Handle(up));
  }

  backend::Rect at;
  std::shared_ptr<Window> w;
  Strings signals;
  widget::HandlerFunc handler{[this](const widget::Signal& s) {
    signals.push_back(s.Name);
    EXPECT_EQ(s.Source, w.get());
  }};
};

TEST(WindowInputTest, ResizeFromEachEdgeAndCorner) {
  struct Case {
    std::string name;
    std::int64_t x, y, dx, dy;
    backend::Rect want;
  };
  // An 820 x 520 window at (100, 100); every press lies within the 8-pixel border (both bounds
  // included: 8 and W - 8 count), outside the controls.
  const Case cases[] = {
      {"left", 8, 260, 30, 20, {130, 100, 790, 520}},
      {"right", 812, 260, 30, 20, {100, 100, 850, 520}},
      {"top", 400, 8, 30, 20, {100, 120, 820, 500}},
      {"bottom", 400, 512, 30, 20, {100, 100, 820, 540}},
      {"top-left", 5, 5, 30, 20, {130, 120, 790, 500}},
      {"top-right", 819, 3, 30, 20, {100, 120, 850, 500}},
      {"bottom-left", 2, 518, 30, 20, {130, 100, 790, 540}},
      {"bottom-right", 815, 515, 30, 20, {100, 100, 850, 540}},
      {"bottom-right outwards", 819, 519, 100, 50, {100, 100, 920, 570}},
      {"left past the minimum", 3, 260, 1000, 0, {700, 100, 220, 520}},
      {"top past the minimum", 400, 0, 0, 1000, {100, 500, 820, 120}},
      {"bottom-right to a tiny size", 815, 515, -1000, -1000, {100, 100, 220, 120}},
      {"top-left to a tiny size", 4, 4, 5000, 5000, {700, 500, 220, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingMover m;
    Rig rig(&m, m.position);
    rig.Drag(c.x, c.y, c.dx, c.dy);
    EXPECT_EQ(m.position, c.want);
    EXPECT_EQ(rig.w->Bounds(), (backend::Rect{0, 0, c.want.W, c.want.H}));  // X and Y stay
    EXPECT_EQ(widget::IntOf(*rig.w, "Width", 0), c.want.W);
    EXPECT_EQ(widget::IntOf(*rig.w, "Height", 0), c.want.H);
    EXPECT_TRUE(rig.signals.empty());
  }
}

TEST(WindowInputTest, ResizeMovesOnlyWhenThePositionChangesAndLaysOut) {
  RecordingMover m;
  Rig rig(&m, m.position);
  struct Arr : Arranger {
    Window* w = nullptr;
    Strings calls;
    void Arrange(const widget::Theme&) override {
      calls.push_back(fmt::format("{}x{} top {}", w->Bounds().W, w->Bounds().H, w->ContentTop()));
    }
  } arranger;
  arranger.w = rig.w.get();
  rig.w->SetArranger(&arranger);

  rig.Drag(815, 515, 30, 20);  // bottom-right: the top-left corner stays
  EXPECT_EQ(m.Moves(), (Strings{"resize 835 530", "resize 850 540"}));
  EXPECT_EQ(arranger.calls, (Strings{"835x530 top 28", "850x540 top 28"}));

  m.log.clear();
  rig.Drag(3, 260, -10, 0);  // left: moves and resizes
  EXPECT_EQ(m.Moves(), (Strings{"move 95 100", "resize 855 540", "move 90 100", "resize 860 540"}));
}

// Under X11 a fast drag can leave the surface before the window catches up: the report of that
// (X = Y = PointerLeft, no screen position) is not a gesture step, or the window would jump toward
// the screen's origin (a move) or shrink to its minimum (a resize) until the next motion.
TEST(WindowInputTest, LeavingTheSurfaceIsNoGestureStep) {
  struct Case {
    std::string name;
    std::int64_t x, y;  // the press
    Strings beforeLeave;
  };
  const Case cases[] = {
      {"move by the title bar", 400, 14, {"move 130 120"}},
      {"resize from the bottom-right corner", 815, 515, {"resize 850 540"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingMover m;
    Rig rig(&m, m.position);
    EXPECT_TRUE(rig.Press(c.x, c.y));
    widget::InputEvent step = pointer(widget::InputMotion, c.x, c.y, rig.at);
    step.RootX += 30;
    step.RootY += 20;
    EXPECT_TRUE(rig.w->Handle(step));
    EXPECT_EQ(m.Moves(), c.beforeLeave);
    widget::InputEvent left;
    left.Kind = std::string(widget::InputMotion);
    left.X = left.Y = backend::PointerLeft;
    EXPECT_TRUE(rig.w->Handle(left));  // still the gesture's, so no child sees it
    EXPECT_EQ(m.Moves(), c.beforeLeave);
    EXPECT_TRUE(rig.Release(0, 0));
  }
}

TEST(WindowInputTest, MoveByTheTitleBarKeepsTheWindowOnScreen) {
  struct Case {
    std::string name;
    backend::Rect screen;
    std::int64_t dx, dy;
    backend::Rect want;
  };
  const backend::Rect screen{0, 0, 1280, 800};
  const Case cases[] = {
      {"plain move", screen, 50, -30, {150, 70, 820, 520}},
      // 3 pixels would remain: at least 8 stay, the right edge at screen.X + 8.
      {"off the left side", screen, -917, 0, {-812, 100, 820, 520}},
      {"off the right side", screen, 5000, 0, {1272, 100, 820, 520}},
      {"above the top", screen, 0, -500, {100, 0, 820, 520}},
      {"below the bottom", screen, 0, 5000, {100, 772, 820, 520}},  // top at 800 - 28
      {"screen not at the origin",
       {1280, 100, 1920, 1080},
       -5000,
       -5000,
       {1288 - 820, 100, 820, 520}},
      {"empty screen: no limits", {}, -5000, -5000, {-4900, -4900, 820, 520}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingMover m;
    m.screen = c.screen;
    Rig rig(&m, m.position);
    rig.Drag(400, 14, c.dx, c.dy);
    EXPECT_EQ(m.position, c.want);
    for (const std::string& call : m.Moves()) EXPECT_TRUE(call.starts_with("move ")) << call;
    EXPECT_EQ(rig.w->Bounds(), (backend::Rect{0, 0, 820, 520}));
  }
}

TEST(WindowInputTest, KeepOnScreenRulesInOrder) {
  const backend::Rect screen{0, 0, 1280, 800};
  // A window at the far right keeps its left 8 pixels on the screen.
  EXPECT_EQ(detail::KeepOnScreen({1275, 10, 100, 100}, screen, 28),
            (backend::Rect{1272, 10, 100, 100}));
  // The lower rule wins on a screen shorter than the title bar.
  EXPECT_EQ(detail::KeepOnScreen({0, -40, 100, 100}, {0, 0, 1280, 20}, 28),
            (backend::Rect{0, -8, 100, 100}));
}

TEST(WindowInputTest, EdgeTestIncludesBothBounds) {
  struct Case {
    std::int64_t x, y;
    unsigned want;
  };
  const Case cases[] = {
      {8, 100, 1},   {9, 100, 0},   {812, 100, 2}, {811, 100, 0}, {100, 8, 4}, {100, 9, 0},
      {100, 512, 8}, {100, 511, 0}, {0, 0, 5},     {819, 0, 6},   {0, 519, 9}, {819, 519, 10},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detail::EdgeAt(c.x, c.y, 820, 520), c.want) << c.x << "," << c.y;
  // A window 16 pixels wide or less is left and right at once: no cursor for that.
  EXPECT_EQ(detail::EdgeAt(8, 50, 16, 100), 3u);
  EXPECT_FALSE(detail::EdgeCursor(3).has_value());
  for (unsigned e = 1; e < 16; ++e) EXPECT_EQ(detail::ToPortEdges(e), e);
}

TEST(WindowInputTest, DoubleClickOnTheTitleBarMaximisesAndRestores) {
  RecordingMover m;
  Rig rig(&m, m.position);
  EXPECT_TRUE(rig.Press(400, 14, 1000));
  EXPECT_TRUE(rig.Release(400, 14));
  EXPECT_TRUE(rig.Press(403, 11, 1300));  // 300 ms and 3 pixels later
  EXPECT_EQ(rig.signals, (Strings{"OnMaximise"}));
  EXPECT_EQ(m.position, (backend::Rect{0, 24, 1280, 776}));  // the work area
  EXPECT_EQ(rig.w->Bounds(), (backend::Rect{0, 0, 1280, 776}));
  EXPECT_FALSE(rig.Release(403, 11));  // no gesture was started by the double click

  // A third press 100 ms later is a single click again (it starts a move, which does not move).
  rig.at = m.position;
  EXPECT_TRUE(rig.Press(400, 14, 1400));
  EXPECT_TRUE(rig.Release(400, 14));
  EXPECT_EQ(rig.signals.size(), 1u);

  EXPECT_TRUE(rig.Press(400, 14, 1600));
  EXPECT_EQ(rig.signals, (Strings{"OnMaximise", "OnMaximise"}));
  EXPECT_EQ(m.position, (backend::Rect{100, 100, 820, 520}));  // restored
  EXPECT_EQ(m.Moves(), (Strings{"move 0 24", "resize 1280 776", "move 100 100", "resize 820 520"}));
}

TEST(WindowInputTest, DoubleClickNeedsTimePlaceAndNothingBetween) {
  struct Case {
    std::string name;
    std::int64_t x2, y2;
    std::uint32_t millis2;
    bool between;  // a press on the minimise control between the two
    bool maximises;
  };
  const Case cases[] = {
      {"400 ms, 4 pixels", 404, 18, 1400, false, true},
      {"401 ms", 400, 14, 1401, false, false},
      {"5 pixels across", 405, 14, 1100, false, false},
      {"5 pixels down", 400, 19, 1100, false, false},
      {"clock went back", 400, 14, 900, false, false},
      {"a control pressed between", 400, 14, 1100, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingMover m;
    Rig rig(&m, m.position);
    rig.Press(400, 14, 1000);
    rig.Release(400, 14);
    if (c.between) {
      rig.Press(745, 10, 1050);
      rig.Release(0, 300);  // released outside: fires nothing
    }
    rig.Press(c.x2, c.y2, c.millis2);
    rig.Release(c.x2, c.y2);
    EXPECT_EQ(rig.signals, c.maximises ? Strings{"OnMaximise"} : Strings{});
  }
}

TEST(WindowInputTest, MaximiseControlTogglesAndRestores) {
  RecordingMover m;
  Rig rig(&m, m.position);
  EXPECT_TRUE(rig.Press(770, 10));
  EXPECT_TRUE(rig.Release(775, 20));
  EXPECT_EQ(rig.signals, (Strings{"OnMaximise"}));
  EXPECT_EQ(m.position, m.workArea);

  // The control now sits at the maximised window's right end.
  rig.at = m.position;
  EXPECT_TRUE(rig.Press(1280 - 56 + 5, 10));
  EXPECT_TRUE(rig.Release(1280 - 56 + 5, 10));
  EXPECT_EQ(m.position, (backend::Rect{100, 100, 820, 520}));

  // An empty work area leaves the window as it is.
  m.workArea = {};
  m.log.clear();
  rig.at = m.position;
  rig.Press(770, 10);
  rig.Release(770, 10);
  EXPECT_TRUE(m.Moves().empty());
  EXPECT_EQ(rig.w->Bounds(), (backend::Rect{0, 0, 820, 520}));
}

TEST(WindowInputTest, ControlsFireOnlyWhenPressedAndReleasedOnThem) {
  struct Case {
    std::string name;
    std::int64_t pressX, releaseX;
    Strings signals;
    Strings moves;
  };
  const Case cases[] = {
      {"close", 800, 805, {"OnClose"}, {}},
      {"minimise", 740, 740, {"OnMinimise"}, {"minimise"}},
      {"close released outside", 800, 700, {}, {}},
      {"close released on maximise", 800, 770, {}, {}},
      {"pressed on maximise, released on close", 770, 800, {}, {}},
      {"the gap between two controls", 791, 791, {}, {}},  // starts a move instead
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingMover m;
    Rig rig(&m, m.position);
    rig.Press(c.pressX, 10);
    rig.Release(c.releaseX, 10);
    EXPECT_EQ(rig.signals, c.signals);
    EXPECT_EQ(m.Moves(), c.moves);
  }
}

TEST(WindowInputTest, OnlyThePrimaryButtonWorksTheFrame) {
  RecordingMover m;
  Rig rig(&m, m.position);
  // Wheel steps (press and release at one spot) over the close control and the title bar.
  for (int button : {4, 5, 4, 5}) {
    EXPECT_FALSE(rig.Press(800, 10, 1000, button));
    EXPECT_FALSE(rig.Release(800, 10, button));
    EXPECT_FALSE(rig.Press(400, 14, 1010, button));
    EXPECT_FALSE(rig.Release(400, 14, button));
  }
  // Right and middle buttons on the border and the title bar start nothing.
  for (int button : {2, 3}) {
    EXPECT_FALSE(rig.Press(815, 515, 2000, button));
    EXPECT_FALSE(rig.w->Handle(pointer(widget::InputMotion, 700, 400, rig.at)));
    EXPECT_FALSE(rig.Release(700, 400, button));
  }
  EXPECT_TRUE(rig.signals.empty());
  EXPECT_TRUE(m.Moves().empty());

  // A wheel step while the close control is held neither fires nor releases it.
  EXPECT_TRUE(rig.Press(800, 10));
  EXPECT_FALSE(rig.Press(800, 10, 0, 4));
  EXPECT_FALSE(rig.Release(800, 10, 4));
  EXPECT_TRUE(rig.signals.empty());
  EXPECT_TRUE(rig.Release(800, 10));
  EXPECT_EQ(rig.signals, (Strings{"OnClose"}));
}

TEST(WindowInputTest, ASelectionDragEndingOnCloseDoesNotQuit) {
  RecordingMover m;
  Rig rig(&m, m.position);
  auto view = std::make_shared<Probe>("terminal", backend::Rect{0, 28, 820, 492}, true);
  rig.w->Add(view);
  EXPECT_TRUE(rig.Press(400, 300));  // the view takes it
  rig.Motion(805, 10);
  rig.Release(805, 10);
  EXPECT_TRUE(rig.signals.empty());
  EXPECT_EQ(view->seen, (Strings{"press", "motion", "release"}));
}

TEST(WindowInputTest, AGestureKeepsTheChildrenOutUntilTheRelease) {
  RecordingMover m;
  Rig rig(&m, m.position);
  auto view = std::make_shared<Probe>("terminal", backend::Rect{0, 28, 820, 492}, true);
  rig.w->Add(view);
  EXPECT_TRUE(rig.Press(400, 14));    // offered to the view first, which leaves it
  EXPECT_TRUE(rig.Motion(400, 300));  // over the view: still the gesture
  EXPECT_TRUE(rig.Release(400, 300));
  EXPECT_EQ(view->seen, (Strings{"press"}));
  EXPECT_TRUE(rig.Motion(400, 300));  // after the release the view has the pointer again
  EXPECT_EQ(view->seen, (Strings{"press", "motion"}));
}

TEST(WindowInputTest, CompositorMoverGetsTheGesturesHandedOver) {
  struct Case {
    std::string name;
    std::int64_t x, y;
    Strings calls;
  };
  const Case cases[] = {
      {"title bar", 400, 14, {"begin-move"}},
      {"bottom-right corner", 815, 515, {"begin-resize 10"}},
      {"left edge", 2, 300, {"begin-resize 1"}},
      {"top-right corner", 819, 2, {"begin-resize 6"}},
      {"content", 400, 300, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingCompositorMover m;
    Rig rig(&m, m.position);
    rig.Press(c.x, c.y);
    widget::InputEvent moved = pointer(widget::InputMotion, c.x, c.y, rig.at);
    moved.RootX += 50;
    moved.RootY += 50;
    rig.w->Handle(moved);  // no gesture was recorded: this is only a motion
    rig.Release(c.x, c.y);
    EXPECT_EQ(m.Moves(), c.calls);
  }
}

TEST(WindowInputTest, CompositorMoverMaximisesThroughTheCompositor) {
  RecordingCompositorMover m;
  Rig rig(&m, m.position);
  rig.Press(770, 10);
  rig.Release(770, 10);
  rig.Press(400, 14, 5000);
  rig.Release(400, 14);
  rig.Press(400, 14, 5200);  // double click
  EXPECT_EQ(m.Moves(), (Strings{"maximised true", "begin-move", "maximised false"}));
  EXPECT_EQ(rig.signals, (Strings{"OnMaximise", "OnMaximise"}));
}

TEST(WindowInputTest, WithoutAMoverTheFrameIsNotHandled) {
  auto w = NewWindow("lumelterm");
  w->SetBounds({0, 0, 820, 520});
  const backend::Rect at{0, 0, 820, 520};
  EXPECT_FALSE(w->Handle(pointer(widget::InputPress, 400, 14, at)));   // title bar
  EXPECT_FALSE(w->Handle(pointer(widget::InputPress, 815, 515, at)));  // corner
  EXPECT_FALSE(w->Handle(pointer(widget::InputRelease, 815, 515, at)));
  // The controls still work; maximise and minimise do nothing but emit.
  Strings signals;
  widget::HandlerFunc h([&](const widget::Signal& s) { signals.push_back(s.Name); });
  w->Bind("OnMaximise", &h);
  w->Bind("OnMinimise", &h);
  EXPECT_TRUE(w->Handle(pointer(widget::InputPress, 770, 10, at)));
  EXPECT_TRUE(w->Handle(pointer(widget::InputRelease, 770, 10, at)));
  EXPECT_TRUE(w->Handle(pointer(widget::InputPress, 740, 10, at)));
  EXPECT_TRUE(w->Handle(pointer(widget::InputRelease, 740, 10, at)));
  EXPECT_EQ(signals, (Strings{"OnMaximise", "OnMinimise"}));
  EXPECT_EQ(w->Bounds(), (backend::Rect{0, 0, 820, 520}));
}

TEST(WindowInputTest, CursorNames) {
  RecordingMover m;
  Rig rig(&m, m.position);
  auto view = std::make_shared<Probe>("terminal", backend::Rect{0, 28, 820, 492});
  auto bar = std::make_shared<Probe>("bar", backend::Rect{800, 28, 20, 492});
  bar->cursor = std::string(backend::CursorVerticalScroll);
  view->Add(bar);
  rig.w->Add(view);
  auto hidden = std::make_shared<Probe>("hidden", backend::Rect{0, 300, 400, 100});
  hidden->cursor = "move";
  hidden->SetProperty("Visible", form::BoolValue(false));
  rig.w->Add(hidden);

  struct Case {
    std::int64_t x, y;
    std::string want;
  };
  const Case cases[] = {
      {4, 200, "resize-left"},
      {816, 200, "resize-right"},  // over the scrollbar too
      {400, 3, "resize-top"},
      {400, 516, "resize-bottom"},
      {3, 3, "resize-nwse"},
      {816, 516, "resize-nwse"},
      {818, 8, "resize-nesw"},
      {4, 515, "resize-nesw"},
      {805, 200, "vertical-scroll"},  // the scrollbar inside the view is asked first
      {400, 200, "default"},          // the view itself has no opinion
      {100, 350, "default"},          // the hidden child is skipped
      {400, 14, "default"},           // the title bar
  };
  for (const Case& c : cases) {
    m.log.clear();
    rig.Motion(c.x, c.y);
    EXPECT_EQ(m.LastCursor(), c.want) << c.x << "," << c.y;
    EXPECT_FALSE(m.log.empty());
    for (const std::string& call : m.log) EXPECT_EQ(call, "cursor " + c.want);
  }

  // The cursor source answers where no child does.
  testfakes::Probe source("source", {});
  source.cursor = "move";
  rig.w->SetCursorSource(&source);
  rig.Motion(400, 200);
  EXPECT_EQ(m.LastCursor(), "move");
  rig.Motion(805, 200);
  EXPECT_EQ(m.LastCursor(), "vertical-scroll");

  // No cursor changes while a gesture runs.
  rig.Press(400, 14);
  m.log.clear();
  rig.Motion(4, 200);
  rig.Release(4, 200);
  for (const std::string& call : m.log) EXPECT_FALSE(call.starts_with("cursor")) << call;
}

TEST(WindowInputTest, PlateKeysChangeThePlateAndEmitOnPlate) {
  RecordingMover m;
  Rig rig(&m, m.position);
  auto c = plate::New(nullptr, 0.5);
  c->SetTint(paint::RGBA{0.2f, 0.2f, 0.2f, 1});
  rig.w->SetPlateController(c);
  widget::InputEvent key;
  key.Kind = std::string(widget::InputKey);
  key.Keysym = '-';
  key.Pressed = true;
  key.Mods = widget::ModControl | widget::ModShift;
  EXPECT_TRUE(rig.w->Handle(key));
  EXPECT_EQ(rig.signals, (Strings{"OnPlate"}));
  EXPECT_FLOAT_EQ(rig.w->Plate().A, 0.56f);
  key.Mods = widget::ModControl;
  EXPECT_FALSE(rig.w->Handle(key));
  EXPECT_EQ(rig.signals.size(), 1u);
}

TEST(WindowInputTest, OverlaysComeFirstAndAHiddenOrDisabledWindowTakesNothing) {
  RecordingMover m;
  Rig rig(&m, m.position);
  auto popup = std::make_shared<Popup>(backend::Rect{700, 0, 100, 100});
  rig.w->Add(popup);
  EXPECT_TRUE(rig.Press(800, 10));
  EXPECT_TRUE(rig.Release(800, 10));
  EXPECT_EQ(popup->handled, 2);
  EXPECT_TRUE(rig.signals.empty());

  popup->active = false;
  for (std::string_view prop : {"Visible", "Enabled"}) {
    rig.w->SetProperty(prop, form::BoolValue(false));
    EXPECT_FALSE(rig.Press(800, 10));
    EXPECT_FALSE(rig.Release(800, 10));
    rig.w->SetProperty(prop, form::BoolValue(true));
  }
  EXPECT_TRUE(rig.signals.empty());
}

}  // namespace
}  // namespace lumelui::widgets
