#include "framework/widgets/find_strip_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumelui::widgets::detail {
namespace {

using backend::Rect;

// The built-in face at scale 2 advances 12 pixels per character and leaves out the blank column
// after the last one, so a caption of n characters measures 12n - 2. With the default padding of
// 6: status max(118, caption) + 9 (the label's insets), Next and Prev 58, W 22, Aa 34, All 46,
// Replace 94, .* 34. The whole first row needs 487 pixels with the cross, 465 without.
const text::FacePtr& builtIn() {
  static const text::FacePtr face = text::NewBitmapFace(2);
  return face;
}

// Rectangles as "{X, Y, W, H}" so that a failure shows them readably.
std::vector<std::string> show(const std::vector<Rect>& rects) {
  std::vector<std::string> out;
  for (const auto& r : rects) {
    out.push_back("{" + std::to_string(r.X) + ", " + std::to_string(r.Y) + ", " +
                  std::to_string(r.W) + ", " + std::to_string(r.H) + "}");
  }
  return out;
}
std::vector<std::string> firstRow(const FindStripRects& r) {
  return show({r.Prompt, r.Field, r.Case, r.Word, r.Prev, r.Next, r.Status});
}
std::vector<std::string> secondRow(const FindStripRects& r) {
  return show({r.Regex, r.Replacement, r.ReplaceOne, r.ReplaceAll});
}

TEST(FindLayoutTest, FirstRow) {
  struct Case {
    const char* name;
    Rect bounds;
    bool font;
    bool closable;
    const char* status;
    // prompt, field, case, word, prev, next, status
    std::vector<Rect> want;
  };
  const Case cases[] = {
      {"400 wide, closable, under a title bar: the step buttons go", {0, 28, 400, 34}, true, true, "",
       {{5, 33, 40, 24}, {51, 33, 121, 24}, {178, 33, 34, 24}, {218, 33, 22, 24}, {},
        {}, {246, 33, 127, 24}}},
      {"820 wide", {0, 28, 820, 34}, true, false, "",
       {{5, 33, 40, 24}, {51, 33, 435, 24}, {492, 33, 34, 24}, {532, 33, 22, 24},
        {560, 33, 58, 24}, {624, 33, 58, 24}, {688, 33, 127, 24}}},
      {"820 wide, closable", {0, 28, 820, 34}, true, true, "3/17",
       {{5, 33, 40, 24}, {51, 33, 413, 24}, {470, 33, 34, 24}, {510, 33, 22, 24},
        {538, 33, 58, 24}, {602, 33, 58, 24}, {666, 33, 127, 24}}},
      {"a status wider than No matches pushes the row left", {10, 0, 820, 34}, true, false,
       "12345/12345",
       {{15, 5, 40, 24}, {61, 5, 423, 24}, {490, 5, 34, 24}, {530, 5, 22, 24}, {558, 5, 58, 24},
        {622, 5, 58, 24}, {686, 5, 139, 24}}},
      {"no font: captions measure 0", {0, 0, 400, 34}, false, false, "No matches",
       {{5, 5, 40, 24}, {51, 5, 257, 24}, {314, 5, 12, 24}, {332, 5, 12, 24}, {350, 5, 12, 24},
        {368, 5, 12, 24}, {386, 5, 9, 24}}},
      {"487 wide, closable: the whole row just fits", {0, 0, 487, 34}, true, true, "",
       {{5, 5, 40, 24}, {51, 5, 80, 24}, {137, 5, 34, 24}, {177, 5, 22, 24}, {205, 5, 58, 24},
        {269, 5, 58, 24}, {333, 5, 127, 24}}},
      {"486 wide, closable: Prev goes first", {0, 0, 486, 34}, true, true, "",
       {{5, 5, 40, 24}, {51, 5, 143, 24}, {200, 5, 34, 24}, {240, 5, 22, 24}, {},
        {268, 5, 58, 24}, {332, 5, 127, 24}}},
      {"too narrow for anything but the field: it takes all, never a negative width",
       {0, 0, 100, 34}, true, true, "",
       {{}, {5, 5, 68, 24}, {}, {}, {}, {}, {}}},
      {"narrower than the margins", {0, 0, 20, 34}, true, true, "",
       {{}, {5, 5, 0, 24}, {}, {}, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    FindStripCaptions captions;
    captions.Status = c.status;
    const auto r = LayoutFindStrip(c.bounds, c.font ? builtIn().get() : nullptr, 6, c.closable,
                                   false, captions);
    EXPECT_EQ(firstRow(r), show(c.want)) << c.name;
    EXPECT_EQ(secondRow(r), show(std::vector<Rect>(4))) << c.name << ": no second row";
  }
}

TEST(FindLayoutTest, SecondRow) {
  struct Case {
    const char* name;
    Rect bounds;
    bool closable;
    // regex, replacement, replace, all
    std::vector<Rect> want;
  };
  const Case cases[] = {
      {"400 wide, closable: All ends where the status does", {0, 0, 400, 57}, true,
       {{187, 34, 34, 23}, {51, 34, 130, 23}, {227, 34, 94, 23}, {327, 34, 46, 23}}},
      {"820 wide, moved", {20, 28, 820, 57}, false,
       {{649, 62, 34, 23}, {71, 62, 572, 23}, {689, 62, 94, 23}, {789, 62, 46, 23}}},
      {"too narrow", {0, 0, 150, 57}, false,
       {{-41, 34, 34, 23}, {51, 34, 0, 23}, {-1, 34, 94, 23}, {99, 34, 46, 23}}},
  };
  for (const auto& c : cases) {
    const auto r = LayoutFindStrip(c.bounds, builtIn().get(), 6, c.closable, true, {});
    EXPECT_EQ(secondRow(r), show(c.want)) << c.name;
    // The first row keeps its top and its height of H - 10 whatever the second row does.
    EXPECT_EQ(r.Field.Y, c.bounds.Y + 5) << c.name;
    EXPECT_EQ(r.Field.H, c.bounds.H - 10) << c.name;
    if (r.Status.W > 0) {
      EXPECT_EQ(r.Status.X + r.Status.W, r.ReplaceAll.X + r.ReplaceAll.W) << c.name;
    }
  }
}

TEST(FindLayoutTest, CrossRect) {
  struct Case {
    Rect bounds;
    bool closable;
    Rect want;
  };
  const Case cases[] = {
      {{0, 0, 400, 34}, true, {379, 9, 16, 16}},
      {{0, 28, 820, 34}, true, {799, 37, 16, 16}},
      {{0, 0, 400, 57}, true, {379, 20, 16, 16}},
      {{0, 0, 400, 9}, true, {379, -3, 16, 16}},  // the halving truncates toward zero
      {{0, 0, 400, 34}, false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show({FindCrossRect(c.bounds, c.closable)}), show({c.want}))
        << show({c.bounds})[0] << (c.closable ? " closable" : "");
  }
}

}  // namespace
}  // namespace lumelui::widgets::detail
