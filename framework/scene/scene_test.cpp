#include "framework/scene/scene.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(root->painted.Luminance, 1);
  EXPECT_EQ(s->Theme().TimeSeconds, 0);  // the stored theme is never changed by a frame
  EXPECT_EQ(s->Theme().Luminance, 0);
  l.Reset();
  lumel::Frame dark = frame(10, 10);
  dark.Luminance = 0;
  s->Build(&l, dark);
  EXPECT_NEAR(root->painted.Luminance, 26.0 / 255, 1e-6);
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
