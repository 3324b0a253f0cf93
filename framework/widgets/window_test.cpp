// The window's structure, painting and layout, read back as display-list listings.
#include "framework/widgets/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/paint/testing/dump.h"
#include "framework/text/face.h"
#include "framework/widget/testing/events.h"
#include "framework/widgets/edge.h"
#include "framework/widgets/ghost.h"
#include "framework/widgets/testing/window_fakes.h"

namespace lumelui::widgets {
namespace {

using paint::testing::Dump;
using paint::testing::DumpKind;
using paint::testing::DumpLines;
using testfakes::Popup;
using testfakes::Probe;
using widget::testing::Pointer;

// Builds the window every test starts from: a "lumelterm" window whose bounds are set and then
// pushed through SyncPropertiesFromBounds before anything is painted or laid out.
std::shared_ptr<Window> windowOf(backend::Rect r) {
  auto w = NewWindow("lumelterm");
  w->SetBounds(r);
  w->SyncPropertiesFromBounds();
  return w;
}

// Paints into a fresh list on each call, so listings never carry ops over from an earlier paint.
// It also checks that the list is balanced, then returns the whole dump as one newline-separated
// string.
std::string painted(Window& w, const widget::Theme& theme) {
  paint::List list;
  w.Paint(&list, theme);
  EXPECT_TRUE(list.Balanced());
  return Dump(list);
}

// Pins the freshly created window's defaults. These are the property order, a "LumelUI" title,
// OnLumel on, the four event names in order, empty bounds, a plate controller at darkness 0, an
// all-zero plate colour, and neither a drag in flight nor an active floating overlay.
TEST(WindowTest, NewWindowDeclaresItsPropertiesAndEvents) {
  auto w = NewWindow("lumelterm");
  EXPECT_EQ(w->ID(), "lumelterm");
  EXPECT_EQ(w->Type(), "Window");
  EXPECT_EQ(w->Category(), "Containers");
  std::vector<std::string> names;
  for (const widget::Property& p : w->Properties()) names.push_back(p.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"X", "Y", "Width", "Height", "Visible", "Enabled",
                                             "Title", "OnLumel"}));
  EXPECT_EQ(widget::StringOf(*w, "Title", ""), "LumelUI");
  EXPECT_TRUE(widget::BoolOf(*w, "OnLumel", false));
  EXPECT_EQ(w->Events(),
            (std::vector<std::string>{"OnClose", "OnMinimise", "OnMaximise", "OnPlate"}));
  EXPECT_EQ(w->Bounds(), backend::Rect{});
  ASSERT_NE(w->PlateController(), nullptr);
  EXPECT_EQ(w->PlateController()->Darkness(), 0);
  EXPECT_EQ(w->Plate(), paint::RGBA{});
  EXPECT_FALSE(w->DragInFlight().has_value());
  EXPECT_FALSE(w->FloatingActive());
}

// The default 820 x 520 window with the default theme: the title "LumelUI" (82 pixels in the
// built-in face at scale 2) centred on the whole bar, the three controls as 27-pixel squares at a
// 28-pixel pitch with 17-pixel icons, the content clipped below the 28-pixel title bar, the lit rim
// over the whole window.
TEST(WindowTest, DefaultWindowListing) {
  // The title text and each icon come as a pair: a halo one pixel right of and below the ink. The
  // title ink sits at (820 - 82) / 2 = 369. Each icon is inset (27 - 17) / 2 = 5 from its control,
  // so the close control at 792 puts its icon at 797. The clip height is 520 - 28 = 492.
  auto w = windowOf({0, 0, 820, 520});
  EXPECT_EQ(painted(*w, widget::DefaultTheme()),
            "text 370 8 0 0 (0 0 0 0.4) \"LumelUI\"\n"
            "text 369 7 0 0 (0.918 0.925 0.949 1) \"LumelUI\"\n"
            "image 742 6 17 17 (0 0 0 0.4) img=minimise\n"
            "image 741 5 17 17 (1 1 1 0.72) img=minimise\n"
            "image 770 6 17 17 (0 0 0 0.4) img=maximise\n"
            "image 769 5 17 17 (1 1 1 0.72) img=maximise\n"
            "image 798 6 17 17 (0 0 0 0.4) img=close\n"
            "image 797 5 17 17 (1 1 1 0.72) img=close\n"
            "clip-push 0 28 820 492 (0 0 0 0)\n"
            "clip-pop 0 0 0 0 (0 0 0 0)\n"
            "edge-glow 0 0 820 520 (0.808 0.781 0.912 1)\n");
}

// Controls are laid out from the right edge: x = 820 - 3 * 28 + 28 * i, each 27 wide, so the
// pixels at 763, 791 and 819 belong to no control. The check at y 27 shows the 27-pixel height
// excludes its bottom row.
TEST(WindowTest, ControlRectanglesLeaveAOnePixelGap) {
  const backend::Rect b{0, 0, 820, 520};
  EXPECT_EQ(ControlRect(b, 28, 0), (backend::Rect{736, 0, 27, 27}));  // x 736 to 762
  EXPECT_EQ(ControlRect(b, 28, 1), (backend::Rect{764, 0, 27, 27}));  // x 764 to 790
  EXPECT_EQ(ControlRect(b, 28, 2), (backend::Rect{792, 0, 27, 27}));  // x 792 to 818
  for (int i = 0; i < 3; ++i) {
    for (std::int64_t x : {763, 791, 819})
      EXPECT_FALSE(paint::Contains(ControlRect(b, 28, i), x, 10)) << i << " " << x;
    EXPECT_FALSE(paint::Contains(ControlRect(b, 28, i), ControlRect(b, 28, i).X, 27)) << i;
  }
  EXPECT_EQ(TitleBarRect(b, 28), (backend::Rect{0, 0, 820, 28}));
  EXPECT_EQ(ClientRect(b, 28), (backend::Rect{0, 28, 820, 492}));
}

// Icon side is the title bar height minus 11. It is raised to at least 10 and cut to at most the
// control side (height minus 1). The icon is centred in its control, rounding down.
TEST(WindowTest, IconSideFollowsTheTitleBarHeightWithinBounds) {
  struct Case {
    int tbh;
    std::string closeIcon;  // the close control's icon (the tinted copy)
  };
  // Tracing 20: control side 19 and the close control at 820 - 60 + 40 = 800, so a 10-pixel icon
  // sits at 800 + 4. Tracing 8: the 7-pixel control at 812 clamps the icon to 7 with no inset.
  const Case cases[] = {
      {20, "image 804 4 10 10 (1 1 1 0.72) img=close"},  // 20 - 11 = 9, raised to 10
      {28, "image 797 5 17 17 (1 1 1 0.72) img=close"},
      {40, "image 785 5 29 29 (1 1 1 0.72) img=close"},  // 40 - 11
      {8, "image 812 0 7 7 (1 1 1 0.72) img=close"},     // at most the control's side
  };
  for (const Case& c : cases) {
    auto w = windowOf({0, 0, 820, 520});
    widget::Theme theme = widget::DefaultTheme();
    theme.TitleBarH = c.tbh;
    paint::List list;
    w->Paint(&list, theme);
    std::vector<std::string> images = DumpKind(list, paint::OpImage);
    ASSERT_EQ(images.size(), 6u);
    // Index 5 is the last of six images: halo and ink for each of three controls, so it is the
    // close control's ink.
    EXPECT_EQ(images[5], c.closeIcon) << "TitleBarH " << c.tbh;
  }
}

// The title may run from the 6-pixel left margin up to width - 84 - 6. It is centred on the full
// width when that fits, shifted to the left margin when it does not, and truncated when even that
// overflows.
TEST(WindowTest, TitlePlacement) {
  struct Case {
    std::string name;
    std::int64_t width;
    std::string title;
    std::int64_t wantX;  // -1: no text at all
  };
  const Case cases[] = {
      // Centred on the whole bar ((820 - 82) / 2), not on the 6 .. 730 left of the controls.
      {"short title centred on the bar", 820, "LumelUI", 369},
      // (300 - 82) / 2 = 109, ending at 191, before the controls' margin at 300 - 84 - 6 = 210.
      {"fits left of the controls", 300, "LumelUI", 109},
      // Right end at 250 - 84 - 6 = 160: a centred "LumelUI" at 84 would end at 166 > 160.
      {"pushed to the left end", 250, "LumelUI", 6},
      {"too long: truncated from the left end", 300, std::string(60, 'x'), 6},
      {"empty title", 820, "", -1},
      {"no room before the controls", 96, "LumelUI", -1},  // right 6 <= left 6
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = windowOf({0, 0, c.width, 200});
    w->SetProperty("Title", form::StringValue(c.title));
    const widget::Theme theme = widget::DefaultTheme();
    paint::List list;
    w->Paint(&list, theme);
    std::vector<paint::Op> texts;
    for (const paint::Op& op : list.Ops())
      if (op.Kind == paint::OpText) texts.push_back(op);
    if (c.wantX < 0) {
      EXPECT_TRUE(texts.empty());
      continue;
    }
    ASSERT_EQ(texts.size(), 2u);  // halo, then ink
    EXPECT_EQ(texts[1].Rect.X, c.wantX);
    // The halo is the same text one pixel to the right of the ink.
    EXPECT_EQ(texts[0].Rect.X, c.wantX + 1);
    const std::int64_t right = c.width - 3 * 28 - 6;
    EXPECT_LE(texts[1].Rect.X + text::Width(theme.Font, texts[1].Text), right);
    if (c.title.size() > 20) {
      EXPECT_TRUE(texts[1].Text.ends_with("...")) << texts[1].Text;
      // A truncated title must end in "..." and still use nearly all the room. Its width must come
      // within 6 + 36 pixels of the right limit.
      EXPECT_GT(text::Width(theme.Font, texts[1].Text), right - 6 - 12 * 3);  // as long as fits
    } else {
      EXPECT_EQ(texts[1].Text, c.title);
    }
  }
}

TEST(WindowTest, TitleInkFollowsThePlate) {
  struct Case {
    std::string name;
    float luminance;
    paint::RGBA titleBar;
    bool darkInk;  // TextOnLight with a Glow halo; else TitleText with a Shadow halo
  };
  // The switch to dark ink happens at a luminance of 0.55: 0.549 keeps the light ink. Any title
  // bar colour with alpha above zero forces the light ink, even at 0.9.
  const Case cases[] = {
      {"dark plate", 0.3f, {}, false},
      {"light plate", 0.55f, {}, true},
      {"just below the threshold", 0.549f, {}, false},
      {"light plate under a painted title bar", 0.9f, {0.1f, 0.1f, 0.1f, 0.5f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = windowOf({0, 0, 820, 520});
    widget::Theme theme = widget::DefaultTheme();
    theme.Luminance = c.luminance;
    theme.TitleBar = c.titleBar;
    paint::List list;
    w->Paint(&list, theme);
    std::vector<paint::Op> texts;
    for (const paint::Op& op : list.Ops())
      if (op.Kind == paint::OpText) texts.push_back(op);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].Colour, c.darkInk ? theme.Glow : theme.Shadow);
    EXPECT_EQ(texts[1].Colour, c.darkInk ? theme.TextOnLight : theme.TitleText);
    // A visible title bar colour is painted as a rect over the 28-pixel bar before everything
    // else. With a transparent one, no rect op appears at all.
    if (c.titleBar.A > 0) {
      EXPECT_EQ(paint::testing::DumpOp(list.Ops()[0]), "rect 0 0 820 28 (0.1 0.1 0.1 0.5)");
    } else {
      EXPECT_TRUE(DumpKind(list, paint::OpRect).empty());
    }
  }
}

// With OnLumel off, a rounded surface rect is painted first and the plate rect right after it.
// Both cover the whole window with radius 5.
TEST(WindowTest, SurfaceAndPlateUnderEverything) {
  auto w = windowOf({0, 0, 400, 300});
  w->SetProperty("OnLumel", form::BoolValue(false));
  w->SetPlate(paint::RGBA{0.5f, 0.25f, 0, 0.75f});
  std::vector<std::string> lines;
  {
    paint::List list;
    w->Paint(&list, widget::DefaultTheme());
    lines = DumpLines(list);
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "rect 0 0 400 300 (0.925 0.933 0.973 0.588) r=5");
  EXPECT_EQ(lines[1], "rect 0 0 400 300 (0.5 0.25 0 0.75) r=5");

  w->SetProperty("Visible", form::BoolValue(false));
  // Hiding the window suppresses every op, not just the children.
  EXPECT_EQ(painted(*w, widget::DefaultTheme()), "");
}

TEST(WindowTest, HoveredAndPressedControlsAreTintedByTheirRimColour) {
  auto w = windowOf({0, 0, 820, 520});
  const widget::Theme theme = widget::DefaultTheme();
  auto controlRects = [&] {
    paint::List list;
    w->Paint(&list, theme);
    return DumpKind(list, paint::OpRect);
  };
  EXPECT_TRUE(controlRects().empty());

  const widget::InputEvent hover = Pointer(widget::InputMotion, 800, 10);
  // Handle returns true only when the hovered control actually changes. Repeating the same motion
  // returns false.
  EXPECT_TRUE(w->Handle(hover));   // the hover changed
  EXPECT_FALSE(w->Handle(hover));  // no change
  // The hovered control gets a radius-3 rect at alpha 0.7. Pressing raises it to 0.95. The hue is
  // per control: the close control uses the same colour as the legacy top rim, maximise the left,
  // and minimise the bottom.
  EXPECT_EQ(controlRects(), (std::vector<std::string>{"rect 792 0 27 27 (1 0.518 0.133 0.7) r=3"}));
  const widget::InputEvent press = Pointer(widget::InputPress, 800, 10, 1);
  EXPECT_TRUE(w->Handle(press));
  EXPECT_EQ(controlRects(),
            (std::vector<std::string>{"rect 792 0 27 27 (1 0.518 0.133 0.95) r=3"}));

  // The lit control's icon is opaque white.
  paint::List list;
  w->Paint(&list, theme);
  EXPECT_EQ(DumpKind(list, paint::OpImage).back(), "image 797 5 17 17 (1 1 1 1) img=close");

  // A release away from the controls ends the press without firing an event. The next motions
  // therefore show hover alpha 0.7 again on the other two controls.
  w->Handle(Pointer(widget::InputRelease, 0, 200, 1));  // outside: fires nothing
  w->Handle(Pointer(widget::InputMotion, 770, 10));
  EXPECT_EQ(controlRects(), (std::vector<std::string>{"rect 764 0 27 27 (1 0.867 0.333 0.7) r=3"}));
  w->Handle(Pointer(widget::InputMotion, 740, 10));
  EXPECT_EQ(controlRects(), (std::vector<std::string>{"rect 736 0 27 27 (0.588 0.627 1 0.7) r=3"}));
}

// Child "a" starts at y 10, inside the title bar, and is still listed between the clip ops.
// Clipping is left to the clip-push rather than moving the child.
TEST(WindowTest, ChildrenAreClippedBelowTheTitleBarOverlaysAndRimAreNot) {
  auto w = windowOf({0, 0, 820, 520});
  w->Add(std::make_shared<Probe>("a", backend::Rect{0, 10, 100, 100}));
  w->Add(std::make_shared<Probe>("b", backend::Rect{50, 60, 100, 100}));
  auto popup = std::make_shared<Popup>(backend::Rect{300, 5, 50, 50});
  w->Add(popup);
  std::vector<std::string> lines;
  {
    paint::List list;
    w->Paint(&list, widget::DefaultTheme());
    EXPECT_TRUE(list.Balanced());
    lines = DumpLines(list);
  }
  // Fourteen lines: eight title-bar ops, clip-push, two probes, clip-pop, the popup drawn outside
  // the clip, and the rim last.
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines.back(), "edge-glow 0 0 820 520 (0.808 0.781 0.912 1)");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 8, lines.end() - 1),
            (std::vector<std::string>{
                "clip-push 0 28 820 492 (0 0 0 0)",
                "rect 0 10 100 100 (0 0 1 1)",
                "rect 50 60 100 100 (0 0 1 1)",
                "clip-pop 0 0 0 0 (0 0 0 0)",
                "rect 300 5 50 50 (0 1 0 1)",
            }));
  popup->active = false;
  paint::List list;
  w->Paint(&list, widget::DefaultTheme());
  // An inactive popup is skipped entirely, dropping the listing to 13 lines with the rim still
  // last.
  EXPECT_EQ(DumpLines(list).size(), 13u);
  EXPECT_EQ(DumpLines(list).back(), "edge-glow 0 0 820 520 (0.808 0.781 0.912 1)");
}

// The legacy look replaces the edge glow with four one-pixel rects, painted last in the order
// left, top, right, bottom. Each has its own colour at alpha 0.922.
TEST(WindowTest, LegacyLookDrawsTheFourRims) {
  auto w = windowOf({0, 0, 820, 520});
  const widget::Theme theme = widget::DefaultTheme().WithLook("legacy");
  paint::List list;
  w->Paint(&list, theme);
  std::vector<std::string> lines = DumpLines(list);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            (std::vector<std::string>{
                "rect 0 0 1 520 (1 0.867 0.333 0.922)",
                "rect 0 0 820 1 (1 0.518 0.133 0.922)",
                "rect 819 0 1 520 (1 0.333 0.6 0.922)",
                "rect 0 519 820 1 (0.588 0.627 1 0.922)",
            }));
}

// The expected listing is a drag-free window's listing with the standalone ghost ops spliced in
// before its final line. The ghost is painted over the children but under the rim.
TEST(WindowTest, DragInFlightPaintsAGhostUnderTheRim) {
  auto w = windowOf({0, 0, 820, 520});
  widget::Drag drag;
  drag.Payload.Label = "notes.txt";
  drag.X = 200;
  drag.Y = 150;
  w->SetDrag(drag);
  ASSERT_TRUE(w->DragInFlight().has_value());
  EXPECT_EQ(w->DragInFlight()->Payload.Label, "notes.txt");

  const widget::Theme theme = widget::DefaultTheme();
  paint::List plain, ghost;
  auto bare = windowOf({0, 0, 820, 520});
  bare->Paint(&plain, theme);
  PaintDragGhost(&ghost, theme, drag);
  paint::List list;
  w->Paint(&list, theme);
  std::vector<std::string> want = DumpLines(plain);
  std::vector<std::string> g = DumpLines(ghost);
  ASSERT_FALSE(g.empty());
  want.insert(want.end() - 1, g.begin(), g.end());
  EXPECT_EQ(DumpLines(list), want);

  // ClearDrag removes the ghost, and the listing matches the bare window again.
  w->ClearDrag();
  EXPECT_FALSE(w->DragInFlight().has_value());
  paint::List after;
  w->Paint(&after, theme);
  EXPECT_EQ(DumpLines(after), DumpLines(plain));
}

// Records the window bounds and ContentTop as seen at the moment Arrange runs. This proves Layout
// sets the content top before handing over to the arranger. It reads the window through a
// non-owning pointer.
class RecordingArranger : public Arranger {
 public:
  explicit RecordingArranger(Window* w) : w_(w) {}
  std::vector<std::string> calls;
  void Arrange(const widget::Theme& theme) override {
    const backend::Rect b = w_->Bounds();
    calls.push_back(
        fmt::format("{} {} {} top {} tbh {}", b.X, b.W, b.H, w_->ContentTop(), theme.TitleBarH));
  }

 private:
  Window* w_;
};

TEST(WindowTest, LayoutSetsTheContentTopAndCallsTheArranger) {
  auto w = windowOf({0, 0, 820, 520});
  widget::Theme theme = widget::DefaultTheme();
  // Without an arranger, Layout only moves the content top to the title bar height.
  w->Layout(theme);  // no arranger: only the content top
  EXPECT_EQ(w->ContentTop(), 28);

  RecordingArranger arranger(w.get());
  w->SetArranger(&arranger);
  auto probe = std::make_shared<Probe>("terminal", backend::Rect{1, 2, 3, 4});
  w->Add(probe);
  theme.TitleBarH = 30;
  w->Layout(theme);
  // One call, already seeing the new 30-pixel title bar, and the window's other children are left
  // as they were.
  EXPECT_EQ(arranger.calls, (std::vector<std::string>{"0 820 520 top 30 tbh 30"}));
  EXPECT_EQ(probe->Bounds(), (backend::Rect{1, 2, 3, 4}));  // others are the arranger's
}

// Menu bars are stacked in the order they were added, ignoring other children between them. Each
// is 24 high and spans the window's X and width.
TEST(WindowTest, MenuBarsTakeBandsUnderTheTitleBar) {
  auto w = windowOf({10, 20, 600, 400});
  auto first = std::make_shared<MenuBar>("menu");
  auto second = std::make_shared<MenuBar>("more");
  auto probe = std::make_shared<Probe>("content", backend::Rect{});
  w->Add(first);
  w->Add(probe);
  w->Add(second);
  const widget::Theme theme = widget::DefaultTheme();
  w->Layout(theme);
  // Positions are absolute. With the window at y 20, the first bar is at 20 + 28 = 48 and the
  // second at 72, leaving the content top at 96.
  EXPECT_EQ(first->Bounds(), (backend::Rect{10, 48, 600, 24}));
  EXPECT_EQ(second->Bounds(), (backend::Rect{10, 72, 600, 24}));
  EXPECT_EQ(probe->Bounds(), backend::Rect{});
  EXPECT_EQ(w->ContentTop(), 96);
  // After layout no menu is open, reported as -1.
  EXPECT_EQ(first->Open(), -1);
}

TEST(WindowTest, PlateControllerGivesThePlateColour) {
  auto w = NewWindow("lumelterm");
  auto own = w->PlateController();
  // A null controller is rejected, and the window keeps the one it made itself.
  w->SetPlateController(nullptr);  // ignored
  EXPECT_EQ(w->PlateController(), own);

  auto c = plate::New(nullptr, 0.5);
  c->SetTint(paint::RGBA{0.1f, 0.2f, 0.3f, 1});
  w->SetPlateController(c);
  EXPECT_EQ(w->PlateController(), c);
  // Here the plate takes the tint's RGB, while its alpha becomes the 0.5 given to plate::New
  // instead of the tint's 1.
  EXPECT_EQ(w->Plate(), (paint::RGBA{0.1f, 0.2f, 0.3f, 0.5f}));
}

}  // namespace
}  // namespace lumelui::widgets
