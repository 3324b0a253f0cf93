/*
 * Tests the panel's declared properties, its paint output and its input routing, using a child
 * that draws one fixed rectangle and counts the events it takes. Painting cases are compared as
 * dumped text, and each must leave clip pushes and pops balanced.
 */
#include "framework/widgets/panel.h"

#include <gtest/gtest.h>

#include "framework/paint/testing/dump.h"

namespace lumelui::widgets {
namespace {

using paint::testing::Dump;

// A child that draws one small rectangle and takes every input.
class Dot : public widget::Base {
 public:
  explicit Dot(std::string_view id) : Base(id, "Dot", widget::CategoryStandard) {}
  void Paint(paint::List* list, const widget::Theme&) override {
    list->Rect({1, 1, 1, 1}, paint::RGBA{1, 0, 0, 1});
  }
  bool Handle(const widget::InputEvent&) override {
    ++handled;
    return true;
  }
  // Counts calls to Handle, so a test can tell whether input reached the child.
  int handled = 0;
};

TEST(Panel, Declarations) {
  auto p = NewPanel("find");
  EXPECT_EQ(p->Type(), "Panel");
  EXPECT_EQ(p->Category(), "Containers");
  EXPECT_TRUE(p->Events().empty());
  std::vector<std::string> names;
  for (const auto& prop : p->Properties()) names.push_back(prop.Name);
  // The geometry properties come first, in this order, followed by the panel's own two.
  EXPECT_EQ(names, (std::vector<std::string>{"X", "Y", "Width", "Height", "Visible", "Enabled",
                                             "OnLumel", "Radius"}));
  EXPECT_EQ(widget::IntOf(*p, "Width", 0), 200);
  EXPECT_EQ(widget::IntOf(*p, "Height", 0), 150);
  EXPECT_EQ(p->Bounds(), (backend::Rect{0, 0, 200, 150}));
  p->SetRadius(7);
  EXPECT_EQ(widget::IntOf(*p, "Radius", 0), 7);
}

TEST(Panel, Painting) {
  const widget::Theme t = widget::DefaultTheme();
  struct Case {
    const char* name;
    bool visible, onLumel, child;
    int radius;
    const char* want;
  };
  // A radius of 0 dumps with no "r=" field; with no child the clip pair is still emitted, and an
  // invisible panel adds nothing.
  const Case cases[] = {
      {"background, clip, children", true, false, true, 4,
       "rect 0 0 200 150 (1 1 1 1) r=4\n"
       "clip-push 0 0 200 150 (0 0 0 0)\n"
       "rect 1 1 1 1 (1 0 0 1)\n"
       "clip-pop 0 0 0 0 (0 0 0 0)\n"},
      {"on the plate: no background", true, true, true, 0,
       "clip-push 0 0 200 150 (0 0 0 0)\n"
       "rect 1 1 1 1 (1 0 0 1)\n"
       "clip-pop 0 0 0 0 (0 0 0 0)\n"},
      {"no children: an empty clip pair", true, false, false, 0,
       "rect 0 0 200 150 (1 1 1 1)\n"
       "clip-push 0 0 200 150 (0 0 0 0)\n"
       "clip-pop 0 0 0 0 (0 0 0 0)\n"},
      {"invisible: nothing at all", false, false, true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = NewPanel("p");
    p->SetProperty("Visible", form::BoolValue(c.visible));
    p->SetProperty("OnLumel", form::BoolValue(c.onLumel));
    p->SetRadius(c.radius);
    if (c.child) p->Add(std::make_shared<Dot>("d"));
    paint::List l;
    // The theme is set at time 1, so the check below can tell that it was stored.
    p->Paint(&l, t.AtTime(1));
    EXPECT_EQ(Dump(l), c.want);
    EXPECT_TRUE(l.Balanced());
    EXPECT_EQ(p->Theme().TimeSeconds, 1);  // remembered even when invisible
  }
}

TEST(Panel, InputGoesToTheChildrenUnlessHiddenOrDisabled) {
  auto p = NewPanel("p");
  auto d = std::make_shared<Dot>("d");
  p->Add(d);
  EXPECT_TRUE(p->Handle(widget::InputEvent{}));
  p->SetProperty("Enabled", form::BoolValue(false));
  EXPECT_FALSE(p->Handle(widget::InputEvent{}));
  p->SetProperty("Enabled", form::BoolValue(true));
  p->SetProperty("Visible", form::BoolValue(false));
  EXPECT_FALSE(p->Handle(widget::InputEvent{}));
  // Only the first Handle, made while the panel was enabled and visible, reached the child.
  EXPECT_EQ(d->handled, 1);
}

}  // namespace
}  // namespace lumelui::widgets
