#include "framework/scene/scene.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "framework/paint/testing/dump.h"

namespace lumelui::scene {
namespace {

using paint::testing::Dump;

// A root that records the themes it is given and lays itself out.
class Root : public widget::Base, public Layouter {
 public:
  Root() : Base("root", "Root", widget::CategoryContainers) { DeclareGeometry(); }
  void Paint(paint::List* list, const widget::Theme& theme) override {
    painted = theme;
    ++paints;
    list->Rect({1, 2, 3, 4}, theme.Text);
  }
  bool Handle(const widget::InputEvent& ev) override { return ev.Kind == widget::InputKey; }
  void Layout(const widget::Theme& theme) override {
    laidOut = theme;
    laidBounds = Bounds();
    ++layouts;
  }
  widget::Theme painted, laidOut;
  backend::Rect laidBounds;
  int paints = 0, layouts = 0;
};

lumel::Frame frame(std::int64_t w, std::int64_t h) {
  lumel::Frame f;
  f.Surface = {30, 40, w, h};
  f.TimeSeconds = 2.5f;
  f.Luminance = 1;
  return f;
}

TEST(Scene, WithoutARootOnlyTheBackground) {
  auto s = New(nullptr, widget::DefaultTheme());
  paint::List l;
  s->Build(&l, frame(800, 600));
  ASSERT_EQ(l.Len(), 1u);
  EXPECT_EQ(l.Ops()[0].Kind, "lumel");
  EXPECT_EQ(l.Ops()[0].Rect, (backend::Rect{0, 0, 800, 600}));
  widget::InputEvent key;
  key.Kind = widget::InputKey;
  EXPECT_FALSE(s->Handle(key));
  s->Resize({0, 0, 10, 10});
  EXPECT_EQ(s->Surface(), (backend::Rect{0, 0, 10, 10}));
}

TEST(Scene, APlainBackgroundWithoutThePlate) {
  const widget::Theme t = widget::DefaultTheme();
  auto s = New(nullptr, t);
  s->SetLumelBG(false);
  paint::List l;
  s->Build(&l, frame(8, 6));
  EXPECT_EQ(Dump(l), "rect 0 0 8 6 (0.925 0.933 0.973 0.588)\n");
}

TEST(Scene, TheRootPaintsWithThisFramesTheme) {
  auto root = std::make_shared<Root>();
  const widget::Theme t = widget::DefaultTheme();
  auto s = New(root, t);
  paint::List l;
  s->Build(&l, frame(0, 600));  // a zero-size surface: no background, but the root paints
  EXPECT_EQ(Dump(l), "rect 1 2 3 4 (0.11 0.125 0.18 1)\n");
  EXPECT_EQ(root->painted.TimeSeconds, 2.5f);
  EXPECT_EQ(root->painted.Luminance, FrameLuminance(frame(0, 600), t, root.get(), true));
  EXPECT_EQ(s->Theme().TimeSeconds, 0);  // the stored theme is never changed by a frame
  EXPECT_EQ(s->Theme().Luminance, 0);
  l.Reset();
  s->SetLumelBG(false);  // a Surface rectangle: the theme's Lumel is blended over the backdrop
  lumel::Frame dark = frame(10, 10);
  dark.Luminance = 0;
  s->Build(&l, dark);
  EXPECT_NEAR(root->painted.Luminance, 26.0 / 255, 1e-6);
}

// The frosted plate's luma over a uniform backdrop, against what its material parameters mean:
// without field, highlight and dimming a live plate shows the backdrop as it is; fully dimmed it
// is black whatever lies behind; a substituted backdrop keeps a quarter less of the field.
TEST(Scene, MaterialLuminanceFollowsTheMaterial) {
  struct Case {
    const char* name;
    float ambient, dim, reflection;
    bool live;
    float backdrop;
    float lo, hi;
  };
  const Case cases[] = {
      {"bare live plate, white", 0, 0, 0, true, 1, 0.999f, 1.001f},
      {"bare live plate, grey", 0, 0, 0, true, 0.5f, 0.499f, 0.501f},
      {"fully dimmed", 0, 1, 0, true, 1, 0, 0.001f},
      // Dim 0.22 of the backdrop, Ambient 0.3 toward a field whose luma is 0.425 to 0.68.
      {"defaults live, white", 0.3f, 0.22f, 0.35f, true, 1, 0.546f + 0.3f * 0.425f, 0.546f + 0.3f * 0.68f},
      {"defaults live, black", 0.3f, 0.22f, 0.35f, true, 0, 0.3f * 0.425f, 0.3f * 0.68f},
      {"defaults substituted, white", 0.3f, 0.22f, 0.35f, false, 1, 0.605f + 0.225f * 0.425f, 0.605f + 0.225f * 0.68f},
  };
  for (const Case& c : cases) {
    lumel::Frame f = frame(800, 600);
    f.Screen = {0, 0, 1600, 1200};
    f.Params = lumel::DefaultParams();
    f.Params.Ambient = c.ambient;
    f.Params.Dim = c.dim;
    f.Params.Reflection = c.reflection;
    f.Live = c.live;
    f.Luminance = c.backdrop;
    const float got = MaterialLuminance(f, 300);  // the middle: the slab at its thickest
    EXPECT_GE(got, c.lo) << c.name;
    EXPECT_LE(got, c.hi) << c.name;
  }
}

// A root that lays its own plate over the frosted one.
class PlatedRoot : public Root, public Plated {
 public:
  paint::RGBA plate;
  paint::RGBA Plate() const override { return plate; }
};

TEST(Scene, TheInkFollowsTheRootsPlate) {
  auto root = std::make_shared<PlatedRoot>();
  auto s = New(root, widget::DefaultTheme());
  paint::List l;
  lumel::Frame white = frame(800, 600);
  white.Params = lumel::DefaultParams();
  white.Screen = {0, 0, 1600, 1200};
  // An opaque plate is all that is seen: its own luma (0.2126 x 0.4 + 0.7152 x 0.2 + 0.0722 x 0.8).
  root->plate = {0.4f, 0.2f, 0.8f, 1};
  s->Build(&l, white);
  EXPECT_NEAR(root->painted.Luminance, 0.2858f, 1e-4);
  // No plate: the frosted one alone, where it is lightest: toward its top and bottom edges, not
  // the middle (the title bar is 28 pixels high).
  root->plate = {0.4f, 0.2f, 0.8f, 0};
  s->Build(&l, white);
  const float lightest = std::max({MaterialLuminance(white, 28), MaterialLuminance(white, 300),
                                   MaterialLuminance(white, 572)});
  EXPECT_GT(lightest, MaterialLuminance(white, 300) + 0.05f);
  EXPECT_EQ(root->painted.Luminance, lightest);
  // The terminal's violet at darkness 0.72 over a white backdrop: dark, so light ink.
  root->plate = {26.0f / 255, 20.0f / 255, 40.0f / 255, 0.72f};
  s->Build(&l, white);
  EXPECT_NEAR(root->painted.Luminance, 0.72f * 0.0891f + 0.28f * lightest, 1e-3);
  EXPECT_EQ(widget::Contrast(root->painted).first, root->painted.TextOnDark);
}

TEST(Scene, ResizeGivesTheRootTheWholeSurface) {
  auto root = std::make_shared<Root>();
  widget::Theme t = widget::DefaultTheme().AtTime(7);
  auto s = New(root, t);
  paint::List l;
  s->Build(&l, frame(100, 100));  // a frame does not reach the theme given to Layout
  s->Resize({5, 7, 800, 600});
  EXPECT_EQ(root->Bounds(), (backend::Rect{0, 0, 800, 600}));
  EXPECT_EQ(widget::IntOf(*root, "Width", 0), 800);
  EXPECT_EQ(widget::IntOf(*root, "X", -1), 0);
  EXPECT_EQ(root->layouts, 1);
  EXPECT_EQ(root->laidBounds, (backend::Rect{0, 0, 800, 600}));  // bounds set before Layout
  EXPECT_EQ(root->laidOut.TimeSeconds, 7);
  EXPECT_EQ(root->laidOut.Luminance, 0);
  EXPECT_EQ(s->Surface(), (backend::Rect{5, 7, 800, 600}));
}

TEST(Scene, InputGoesToTheRoot) {
  auto root = std::make_shared<Root>();
  auto s = New(root, widget::DefaultTheme());
  widget::InputEvent ev;
  ev.Kind = widget::InputKey;
  EXPECT_TRUE(s->Handle(ev));
  ev.Kind = widget::InputMotion;
  EXPECT_FALSE(s->Handle(ev));
}

TEST(Scene, ARootWithoutTheCapabilitiesIsOnlyResized) {
  auto root = std::make_shared<widget::Base>("r", "Base", widget::CategoryContainers);
  auto s = New(root, widget::DefaultTheme());
  s->Resize({0, 0, 3, 4});
  EXPECT_EQ(root->Bounds(), (backend::Rect{0, 0, 3, 4}));
}

}  // namespace
}  // namespace lumelui::scene
