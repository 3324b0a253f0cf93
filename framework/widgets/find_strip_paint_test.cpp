// The find strip laid out and painted: where its controls land with the built-in face, the sheet,
// the panel background and the close cross, as display-list listings.
#include <gtest/gtest.h>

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
// measures 12n - 2: status 124 wide, Next and Prev 58, W 22, Aa 34.
TEST(FindStripPaintTest, LayoutPlacesTheControls) {
  struct Case {
    const char* name;
    backend::Rect bounds;
    bool closable;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"400 wide under a title bar, closable", {0, 28, 400, 34}, true,
       {"find-prompt {5, 33, 40, 24}", "find-field {51, 33, 0, 24}", "find-case {53, 33, 34, 24}",
        "find-word {93, 33, 22, 24}", "find-prev {121, 33, 58, 24}", "find-next {185, 33, 58, 24}",
        "find-status {249, 33, 124, 24}"}},
      {"820 wide, closable", {0, 28, 820, 34}, true,
       {"find-prompt {5, 33, 40, 24}", "find-field {51, 33, 416, 24}",
        "find-case {473, 33, 34, 24}", "find-word {513, 33, 22, 24}",
        "find-prev {541, 33, 58, 24}", "find-next {605, 33, 58, 24}",
        "find-status {669, 33, 124, 24}"}},
      {"820 wide, no cross", {0, 28, 820, 34}, false,
       {"find-prompt {5, 33, 40, 24}", "find-field {51, 33, 438, 24}",
        "find-case {495, 33, 34, 24}", "find-word {535, 33, 22, 24}",
        "find-prev {563, 33, 58, 24}", "find-next {627, 33, 58, 24}",
        "find-status {691, 33, 124, 24}"}},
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
  EXPECT_EQ(show(next->Bounds()), "{627, 5, 58, 24}");

  // A caption wider than "No matches" pushes the row left, once laid out again.
  Host::Child(*strip, "find-status")->SetProperty("Caption", form::StringValue("12345/12345"));
  EXPECT_EQ(show(next->Bounds()), "{627, 5, 58, 24}");
  strip->Layout(widget::DefaultTheme());
  EXPECT_EQ(show(Host::Child(*strip, "find-status")->Bounds()), "{679, 5, 136, 24}");
  EXPECT_EQ(show(next->Bounds()), "{615, 5, 58, 24}");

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
            (std::vector<std::string>{"find-prompt {5, 5, 40, 24}", "find-field {51, 5, 260, 24}",
                                      "find-case {317, 5, 12, 24}", "find-word {335, 5, 12, 24}",
                                      "find-prev {353, 5, 12, 24}", "find-next {371, 5, 12, 24}",
                                      "find-status {389, 5, 6, 24}"}));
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
    // The controls lie between: the buttons' captions among them.
    const std::string all = [&] {
      std::string s;
      for (const auto& l : lines) s += l + "\n";
      return s;
    }();
    for (const char* caption : {"\"Aa\"", "\"W\"", "\"Prev\"", "\"Next\""}) {
      EXPECT_NE(all.find(caption), std::string::npos) << c.name << ": " << caption;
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

}  // namespace
}  // namespace lumelui::widgets
