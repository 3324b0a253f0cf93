// The find strip laid out and painted: where its controls land with the built-in face, the sheet,
// the panel background and the close cross, as display-list listings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "framework/paint/testing/dump.h"
#include "framework/widgets/find_strip.h"
#include "framework/widgets/testing/find_strip_host.h"
#include "framework/widgets/painters.h"

namespace lumelui::widgets {
namespace {

using paint::testing::Dump;
using paint::testing::DumpLines;
using testhost::Host;

std::string show(const backend::Rect& r) {
  return "{" + std::to_string(r.X) + ", " + std::to_string(r.Y) + ", " + std::to_string(r.W) +
         ", " + std::to_string(r.H) + "}";
}

// id and bounds of every child, in child order; also checks that the geometry properties follow.
std::vector<std::string> placed(const FindStrip& strip) {
  std::vector<std::string> out;
  for (const auto& c : strip.Children()) {
    const backend::Rect r = c->Bounds();
    out.push_back(c->ID() + " " + show(r));
    EXPECT_EQ(widget::IntOf(*c, "X", -1), r.X) << c->ID();
    EXPECT_EQ(widget::IntOf(*c, "Width", -1), r.W) << c->ID();
  }
  return out;
}

// With the default theme (the built-in face at scale 2, padding 6) a caption of n characters
// measures 12n - 2: status 127 wide (118 and the label's insets of 3 and 6), Next and Prev 58,
// W 22, Aa 34. The whole row then needs 487 pixels with the cross; narrower, Prev goes first.
TEST(FindStripPaintTest, LayoutPlacesTheControls) {
  struct Case {
    const char* name;
    backend::Rect bounds;
    bool closable;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"400 wide under a title bar, closable", {0, 28, 400, 34}, true,
       {"find-prompt {5, 33, 40, 24}", "find-field {51, 33, 121, 24}", "find-case {178, 33, 34, 24}",
        "find-word {218, 33, 22, 24}", "find-prev {0, 0, 0, 0}", "find-next {0, 0, 0, 0}",
        "find-status {246, 33, 127, 24}"}},
      {"820 wide, closable", {0, 28, 820, 34}, true,
       {"find-prompt {5, 33, 40, 24}", "find-field {51, 33, 413, 24}",
        "find-case {470, 33, 34, 24}", "find-word {510, 33, 22, 24}",
        "find-prev {538, 33, 58, 24}", "find-next {602, 33, 58, 24}",
        "find-status {666, 33, 127, 24}"}},
      {"820 wide, no cross", {0, 28, 820, 34}, false,
       {"find-prompt {5, 33, 40, 24}", "find-field {51, 33, 435, 24}",
        "find-case {492, 33, 34, 24}", "find-word {532, 33, 22, 24}",
        "find-prev {560, 33, 58, 24}", "find-next {624, 33, 58, 24}",
        "find-status {688, 33, 127, 24}"}},
  };
  for (const auto& c : cases) {
    Host host;
    auto strip = host.Make();
    strip->SetProperty("Closable", form::BoolValue(c.closable));
    strip->SetBounds(c.bounds);
    strip->Layout(widget::DefaultTheme());
    EXPECT_EQ(placed(*strip), c.want) << c.name;
  }
}

TEST(FindStripPaintTest, StatusWidthAndEmphasisFollowAtTheNextLayout) {
  Host host;
  host.lines = {std::string(20, 'x')};
  auto strip = host.Make();
  strip->SetBounds({0, 0, 820, 34});
  strip->Layout(widget::DefaultTheme());
  strip->Show();
  Host::Type(*strip, "x");
  ASSERT_EQ(Host::Status(*strip), "20/20");  // 5 characters: narrower than "No matches"
  const auto next = Host::Child(*strip, "find-next");

  strip->SetProperty("PrimaryStep", form::BoolValue(true));
  EXPECT_FALSE(widget::BoolOf(*next, "Primary", true));  // not before the next Layout
  strip->Layout(widget::DefaultTheme());
  EXPECT_TRUE(widget::BoolOf(*next, "Primary", false));
  EXPECT_EQ(show(next->Bounds()), "{624, 5, 58, 24}");

  // A caption wider than "No matches" pushes the row left, once laid out again.
  Host::Child(*strip, "find-status")->SetProperty("Caption", form::StringValue("12345/12345"));
  EXPECT_EQ(show(next->Bounds()), "{624, 5, 58, 24}");
  strip->Layout(widget::DefaultTheme());
  EXPECT_EQ(show(Host::Child(*strip, "find-status")->Bounds()), "{676, 5, 139, 24}");
  EXPECT_EQ(show(next->Bounds()), "{612, 5, 58, 24}");

  strip->SetProperty("PrimaryStep", form::BoolValue(false));
  strip->SyncStepEmphasis();
  EXPECT_FALSE(widget::BoolOf(*next, "Primary", true));
}

TEST(FindStripPaintTest, FontlessThemeMeasuresCaptionsAsZero) {
  Host host;
  auto strip = host.Make();
  widget::Theme theme = widget::DefaultTheme();
  theme.Font = nullptr;
  strip->Layout(theme);
  EXPECT_EQ(placed(*strip),
            (std::vector<std::string>{"find-prompt {5, 5, 40, 24}", "find-field {51, 5, 257, 24}",
                                      "find-case {314, 5, 12, 24}", "find-word {332, 5, 12, 24}",
                                      "find-prev {350, 5, 12, 24}", "find-next {368, 5, 12, 24}",
                                      "find-status {386, 5, 9, 24}"}));
}

// The listing of a 400 x 34 strip at the origin, shown and laid out with the default theme.
std::vector<std::string> paintStrip(bool sheet, bool closable, bool visible = true) {
  Host host;
  auto strip = host.Make();
  strip->SetProperty("Sheet", form::BoolValue(sheet));
  strip->SetProperty("Closable", form::BoolValue(closable));
  strip->Layout(widget::DefaultTheme());
  if (visible) strip->Show();
  paint::List list;
  strip->Paint(&list, widget::DefaultTheme());
  return DumpLines(list);
}

// The two lines of the 6 x 6 cross centred in {379, 9, 16, 16}, one pixel wide, in colour.
std::vector<std::string> crossLines(const std::string& colour) {
  return {"polygon 383 13 8 8 " + colour +
              " pts=(383.646,14.354)(389.646,20.354)(390.354,19.646)(384.354,13.646)",
          "polygon 383 13 8 8 " + colour +
              " pts=(389.646,13.646)(383.646,19.646)(384.354,20.354)(390.354,14.354)"};
}

TEST(FindStripPaintTest, SheetPanelAndCross) {
  const backend::Rect bounds{0, 0, 400, 34};
  paint::List pane;
  PaintTabPane(&pane, bounds, widget::DefaultTheme());
  auto sheetStart = DumpLines(pane);
  sheetStart.push_back("clip-push 0 0 400 34 (0 0 0 0)");
  const std::vector<std::string> panelStart = {"rect 0 0 400 34 (1 1 1 1)",
                                               "clip-push 0 0 400 34 (0 0 0 0)"};
  const std::string pop = "clip-pop 0 0 0 0 (0 0 0 0)";
  const std::string cold = "(0.11 0.125 0.18 0.55)";

  struct Case {
    const char* name;
    bool sheet, closable;
    std::vector<std::string> start;  // before the controls
    std::vector<std::string> end;    // after them
  };
  const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"sheet with a cross", true, true, sheetStart, with({pop}, crossLines(cold))},
      {"sheet without a cross", true, false, sheetStart, {pop}},
      {"panel with a cross", false, true, panelStart, with({pop}, crossLines(cold))},
      {"panel without a cross", false, false, panelStart, {pop}},
  };
  for (const auto& c : cases) {
    const auto lines = paintStrip(c.sheet, c.closable);
    ASSERT_GT(lines.size(), c.start.size() + c.end.size()) << c.name;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + c.start.size()), c.start)
        << c.name;
    EXPECT_EQ(std::vector<std::string>(lines.end() - c.end.size(), lines.end()), c.end) << c.name;
    // The controls lie between: the toggles' captions among them (at 400 pixels the built-in face
    // leaves no room for the step buttons, which are not drawn).
    const std::string all = [&] {
      std::string s;
      for (const auto& l : lines) s += l + "\n";
      return s;
    }();
    for (const char* caption : {"\"Aa\"", "\"W\""}) {
      EXPECT_NE(all.find(caption), std::string::npos) << c.name << ": " << caption;
    }
    for (const char* caption : {"\"Prev\"", "\"Next\""}) {
      EXPECT_EQ(all.find(caption), std::string::npos) << c.name << ": " << caption;
    }
  }
}

TEST(FindStripPaintTest, HiddenPaintsNothing) {
  for (bool sheet : {false, true}) {
    for (bool closable : {false, true}) {
      EXPECT_TRUE(paintStrip(sheet, closable, false).empty()) << sheet << closable;
    }
  }
}

TEST(FindStripPaintTest, HotCrossWashesAndDarkens) {
  Host host;
  auto strip = host.Make();
  strip->SetProperty("Closable", form::BoolValue(true));
  strip->Layout(widget::DefaultTheme());
  strip->Show();
  strip->Handle(testhost::Pointer(widget::InputMotion, 386, 16));
  paint::List list;
  strip->Paint(&list, widget::DefaultTheme());
  const auto lines = DumpLines(list);
  auto want = crossLines("(0.11 0.125 0.18 1)");
  want.insert(want.begin(), "rect 379 9 16 16 (0.11 0.125 0.18 0.12) r=3");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), want);
}

TEST(FindStripPaintTest, CrossUsesTheThemeTextColourNotTheContrastInk) {
  Host host;
  auto strip = host.Make();
  strip->SetProperty("Closable", form::BoolValue(true));
  strip->Layout(widget::DefaultTheme());
  strip->Show();
  widget::Theme theme = widget::DefaultTheme();
  theme.Text = paint::RGBA{1, 0, 0, 0.5f};
  theme.Luminance = 1;  // the contrast ink would be TextOnLight
  paint::List list;
  strip->Paint(&list, theme);
  const auto lines = DumpLines(list);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), crossLines("(1 0 0 0.55)"));
}

// WCAG relative luminance and contrast ratio of two opaque colours.
double relativeLuminance(paint::RGBA c) {
  const auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.R) + 0.7152 * lin(c.G) + 0.0722 * lin(c.B);
}
double contrast(paint::RGBA a, paint::RGBA b) {
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
paint::RGBA over(paint::RGBA top, paint::RGBA under) {
  return {top.R * top.A + under.R * (1 - top.A), top.G * top.A + under.G * (1 - top.A),
          top.B * top.A + under.B * (1 - top.A), 1};
}

// The buttons' captions are drawn in ink chosen for the sheet under them, dark backdrop or light.
TEST(FindStripPaintTest, ButtonCaptionsContrastWithTheSheet) {
  for (const float luminance : {0.1f, 0.9f}) {
    Host host;
    auto strip = host.Make();
    strip->SetProperty("Sheet", form::BoolValue(true));
    strip->SetBounds({0, 0, 820, 34});
    widget::Theme theme = widget::DefaultTheme();
    theme.Luminance = luminance;
    strip->Layout(theme);
    strip->Show();
    paint::List list;
    strip->Paint(&list, theme);
    // A haloed caption is two text operations, the halo then the ink: the ink is the last one.
    std::map<std::string, paint::RGBA> ink;
    for (const paint::Op& op : list.Ops()) {
      if (op.Kind != paint::OpText) continue;
      if (op.Text == "Aa" || op.Text == "W" || op.Text == "Prev" || op.Text == "Next") ink[op.Text] = op.Colour;
    }
    const int captions = static_cast<int>(ink.size());
    for (const auto& [caption, colour] : ink) {
      const paint::RGBA sheet = theme.Content;
      EXPECT_GE(contrast(over(colour, sheet), sheet), 4.5) << caption << " at backdrop luminance " << luminance;
    }
    EXPECT_EQ(captions, 4) << "at backdrop luminance " << luminance;
  }
}

// "No matches" and a long count are drawn whole in the status label.
TEST(FindStripPaintTest, StatusCaptionsAreDrawnWhole) {
  for (const char* query : {"nothing here", "x"}) {
    Host host;
    host.lines.assign(12345, "x");
    auto strip = host.Make();
    strip->SetBounds({0, 0, 820, 34});
    strip->Layout(widget::DefaultTheme());
    strip->Show();
    Host::Type(*strip, query);
    const std::string status = Host::Status(*strip);
    ASSERT_TRUE(status == "No matches" || status == "12345/12345") << status;
    paint::List list;
    strip->Paint(&list, widget::DefaultTheme());
    bool whole = false;
    for (const paint::Op& op : list.Ops()) whole |= op.Text == status;
    EXPECT_TRUE(whole) << status << " in\n" << Dump(list);
  }
}

// Narrow strips leave controls out in a fixed order: nothing overlaps, everything stays inside the
// bounds and clear of the cross, and the field keeps 80 pixels.
TEST(FindStripPaintTest, NarrowStripsDropControlsInOrder) {
  struct Case {
    std::int64_t width;
    std::vector<std::string> shown;  // children drawn, in child order
  };
  const Case cases[] = {
      {820, {"find-prompt", "find-field", "find-case", "find-word", "find-prev", "find-next", "find-status"}},
      {420, {"find-prompt", "find-field", "find-case", "find-word", "find-status"}},
      {320, {"find-prompt", "find-field", "find-status"}},
      {220, {"find-field"}},
  };
  for (const auto& c : cases) {
    Host host;
    auto strip = host.Make();
    strip->SetProperty("Closable", form::BoolValue(true));
    strip->SetBounds({0, 28, c.width, 34});
    strip->Layout(widget::DefaultTheme());
    strip->Show();
    std::vector<std::string> shown;
    std::vector<backend::Rect> rects{strip->CrossRect()};
    for (const auto& child : strip->Children()) {
      if (!widget::BoolOf(*child, "Visible", true)) continue;
      shown.push_back(child->ID());
      rects.push_back(child->Bounds());
      if (child->ID() == "find-field") {
        EXPECT_GE(child->Bounds().W, 80) << c.width;
      }
    }
    EXPECT_EQ(shown, c.shown) << c.width;
    const backend::Rect b = strip->Bounds();
    for (std::size_t i = 0; i < rects.size(); i++) {
      const backend::Rect& r = rects[i];
      EXPECT_TRUE(r.X >= b.X && r.Y >= b.Y && r.X + r.W <= b.X + b.W && r.Y + r.H <= b.Y + b.H)
          << c.width << ": " << show(r) << " outside";
      for (std::size_t j = i + 1; j < rects.size(); j++) {
        const backend::Rect& q = rects[j];
        const bool apart = r.X + r.W <= q.X || q.X + q.W <= r.X || r.Y + r.H <= q.Y || q.Y + q.H <= r.Y;
        EXPECT_TRUE(apart) << c.width << ": " << show(r) << " overlaps " << show(q);
      }
    }
    // A dropped control is neither drawn nor pressed.
    paint::List list;
    strip->Paint(&list, widget::DefaultTheme());
    const std::string all = Dump(list);
    if (c.width < 487) {
      EXPECT_EQ(all.find("\"Prev\""), std::string::npos) << c.width;
      const int steps = static_cast<int>(host.log.size());
      strip->Handle(testhost::Pointer(widget::InputPress, 1, 1));
      strip->Handle(testhost::Pointer(widget::InputRelease, 1, 1));
      EXPECT_EQ(static_cast<int>(host.log.size()), steps) << c.width << ": the empty rectangle took a click";
    }
  }
}

}  // namespace
}  // namespace lumelui::widgets
