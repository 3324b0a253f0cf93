/*
 * Tests Label's declared properties, its refusal of input, each style combination, shortening and
 * preferred width. Each test compares the dumped paint ops with strings written by hand. The
 * numbers follow the default theme's built-in face at scale 2 and its Padding of 6, so text starts
 * 3 pixels into the box.
 */
#include "framework/widgets/label.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/paint/testing/dump.h"

namespace lumelui::widgets {
namespace {

using paint::testing::Dump;

TEST(Label, Declarations) {
  auto l = NewLabel("status");
  EXPECT_EQ(l->Type(), "Label");
  EXPECT_EQ(l->Category(), "Standard");
  EXPECT_EQ(l->Bounds(), (backend::Rect{0, 0, 120, 20}));
  std::vector<std::string> names;
  for (const auto& p : l->Properties()) names.push_back(p.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"X", "Y", "Width", "Height", "Visible", "Enabled",
                                             "Caption", "Scrim", "OnLumel", "Icon", "AlignLeft",
                                             "Heading", "Accent", "ElideMiddle"}));
  EXPECT_EQ(widget::StringOf(*l, "Caption", ""), "status");
  // No events are declared, which matches Handle returning false for every kind.
  EXPECT_TRUE(l->Events().empty());
}

TEST(Label, RefusesEveryEvent) {
  auto l = NewLabel("status");
  for (const char* kind : {"press", "release", "motion", "key", "drop"}) {
    widget::InputEvent ev;
    ev.Kind = kind;
    ev.X = 5;
    ev.Y = 5;
    ev.Button = 1;
    ev.Pressed = true;
    // Each kind is refused, whatever the position, button or pressed state.
    EXPECT_FALSE(l->Handle(ev)) << kind;
  }
}

// The built-in face at scale 2: characters advance 12 pixels; in a 20-pixel box text sits 3 pixels
// below the top. Padding 6: the text starts 3 pixels in and leaves 6 at the right.
TEST(Label, Styles) {
  const form::Value on = form::BoolValue(true);
  const form::Value off = form::BoolValue(false);
  // The scrim covers exactly the bounds set in the loop below: (10, 20, 120, 20).
  const std::string scrim = "rect 10 20 120 20 (1 1 1 0.471)\n";
  const std::string bitmap = "face=\"LumelUI built-in 5x7\" ";
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, form::Value>> props;
    std::string want;
    // Luminance 0 is the dark-backdrop case; 0.6 switches the plate cases to a light halo and dark
    // ink.
    float luminance = 0;
  };
  // Text starts at 10 + 3 = 13, and an icon moves it to 13 + 12 + 6 = 31 with the icon at Y 20 +
  // (20 - 12) / 2 = 24. On the plate the halo comes first, one pixel right and down, or 3 pixels
  // down for a heading. An empty caption leaves only the scrim, and an invisible label paints
  // nothing.
  const Case cases[] = {
      {"defaults", {}, scrim + "text 13 23 0 0 (0.11 0.125 0.18 1) \"title\"\n"},
      {"align left changes nothing", {{"AlignLeft", on}},
       scrim + "text 13 23 0 0 (0.11 0.125 0.18 1) \"title\"\n"},
      {"accent", {{"Accent", on}, {"Scrim", off}}, "text 13 23 0 0 (0.494 0.424 0.769 1) \"title\"\n"},
      {"on the plate, dark backdrop", {{"OnLumel", on}, {"Scrim", off}},
       "text 14 24 0 0 (0 0 0 0.4) \"title\"\n"
       "text 13 23 0 0 (0.949 0.957 0.98 1) \"title\"\n"},
      {"on the plate, light backdrop", {{"OnLumel", on}, {"Scrim", off}},
       "text 14 24 0 0 (1 1 1 0.588) \"title\"\n"
       "text 13 23 0 0 (0.11 0.125 0.18 1) \"title\"\n",
       0.6f},
      // The light ink mixed 42 % toward the accent colour.
      {"accent on the plate", {{"OnLumel", on}, {"Accent", on}, {"Scrim", off}},
       "text 14 24 0 0 (0 0 0 0.4) \"title\"\n"
       "text 13 23 0 0 (0.758 0.733 0.891 1) \"title\"\n"},
      {"heading", {{"Heading", on}},
       scrim + "text 13 23 0 0 (0.353 0.173 0.627 1) " + bitmap + "\"title\"\n"},
      {"heading ignores accent", {{"Heading", on}, {"Accent", on}},
       scrim + "text 13 23 0 0 (0.353 0.173 0.627 1) " + bitmap + "\"title\"\n"},
      {"heading on the plate: halo 3 pixels below", {{"Heading", on}, {"OnLumel", on}, {"Scrim", off}},
       "text 13 26 0 0 (0 0 0 0.4) " + bitmap + "\"title\"\n"
       "text 13 23 0 0 (0.758 0.733 0.891 1) " + bitmap + "\"title\"\n"},
      // Height 20 and padding 6 make the icon 12 pixels (the smallest), 6 pixels before the text.
      {"icon", {{"Icon", form::StringValue("search")}},
       scrim +
           "image 13 24 12 12 (1 1 1 1) img=search\n"
           "text 31 23 0 0 (0.11 0.125 0.18 1) \"title\"\n"},
      {"empty caption", {{"Caption", form::StringValue("")}}, scrim},
      {"invisible", {{"Visible", off}}, ""},
  };
  for (const auto& c : cases) {
    auto l = NewLabel("title");
    // Placing the box at (10, 20) offsets every expected X and Y.
    l->SetBounds({10, 20, 120, 20});
    for (const auto& [name, v] : c.props) ASSERT_TRUE(l->SetProperty(name, v)) << name;
    widget::Theme theme = widget::DefaultTheme();
    theme.Luminance = c.luminance;
    paint::List list;
    l->Paint(&list, theme);
    EXPECT_EQ(Dump(list), c.want) << c.name;
  }
}

TEST(Label, Shortening) {
  const form::Value on = form::BoolValue(true);
  struct Case {
    const char* name;
    std::int64_t width;
    std::vector<std::pair<const char*, form::Value>> props;
    std::string want;
  };
  // Room = width - 3 - 6; "abcdefghij" measures 118.
  const Case cases[] = {
      {"at the end", 60, {}, "text 3 3 0 0 (0.11 0.125 0.18 1) \"a...\"\n"},
      {"in the middle", 100, {{"ElideMiddle", on}}, "text 3 3 0 0 (0.11 0.125 0.18 1) \"ab...ij\"\n"},
      {"fits", 127, {}, "text 3 3 0 0 (0.11 0.125 0.18 1) \"abcdefghij\"\n"},
      {"no room at all", 20, {}, ""},
      // A heading is shortened by the width of the body face (scale 2), though it is drawn with
      // its own, larger heading face (scale 3), whose capitals sit at the box's top.
      {"heading", 100, {{"Heading", on}},
       "text 3 0 0 0 (0.353 0.173 0.627 1) face=\"LumelUI built-in 5x7\" \"abcd...\"\n"},
  };
  // The room is the width less 9. At width 60 the room is 51, which fits only "a..."; at 100 (room
  // 91) the middle cut keeps "ab...ij"; 127 leaves exactly 118 for the whole caption; 20 leaves 11
  // and no text is drawn.
  for (const auto& c : cases) {
    auto l = NewLabel("abcdefghij");
    l->SetBounds({0, 0, c.width, 20});
    l->SetProperty("Scrim", form::BoolValue(false));
    for (const auto& [name, v] : c.props) ASSERT_TRUE(l->SetProperty(name, v)) << name;
    // The heading face is scale 3, but the room is measured with the scale-2 body face, so the
    // heading case keeps "abcd..." as the body measure allows.
    const widget::Theme theme = widget::DefaultTheme().WithHeadingFont(text::NewBitmapFace(3));
    paint::List list;
    l->Paint(&list, theme);
    EXPECT_EQ(Dump(list), c.want) << c.name;
  }
}

TEST(Label, ZeroHeightKeepsTheTextButNoScrim) {
  auto l = NewLabel("x");
  // With height 0 the dump holds no scrim rect, although Scrim defaults to true, and the text
  // still sits at X 4 + 3 = 7, Y 8.
  l->SetBounds({4, 8, 120, 0});
  paint::List list;
  l->Paint(&list, widget::DefaultTheme());
  EXPECT_EQ(Dump(list), "text 7 8 0 0 (0.11 0.125 0.18 1) \"x\"\n");
}

TEST(Label, PreferredWidthShowsTheWholeCaption) {
  auto l = NewLabel("abcdefghij");
  // PreferredWidth is taken before any paint and with the default properties.
  l->SetBounds({0, 0, l->PreferredWidth(), 20});
  l->SetProperty("Scrim", form::BoolValue(false));
  paint::List list;
  l->Paint(&list, widget::DefaultTheme());
  EXPECT_EQ(Dump(list), "text 3 3 0 0 (0.11 0.125 0.18 1) \"abcdefghij\"\n");
  // That is 3 of half padding, 118 of caption and 6 of right padding.
  EXPECT_EQ(l->PreferredWidth(), 3 + 118 + 6);
}

}  // namespace
}  // namespace lumelui::widgets
