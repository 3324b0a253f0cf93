#include "framework/widgets/find_strip_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumelui::widgets::detail {
namespace {

using backend::Rect;

// The built-in face at scale 2 advances 12 pixels per character and leaves out the blank column
// after the last one, so a caption of n characters measures 12n - 2. With the default padding of
// 6: status max(118, caption) + 6, Next and Prev 58, W 22, Aa 34, All 46, Replace 94, .* 34.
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
      {"400 wide, closable, under a title bar", {0, 28, 400, 34}, true, true, "",
       {{5, 33, 40, 24}, {51, 33, 0, 24}, {53, 33, 34, 24}, {93, 33, 22, 24}, {121, 33, 58, 24},
        {185, 33, 58, 24}, {249, 33, 124, 24}}},
      {"820 wide", {0, 28, 820, 34}, true, false, "",
       {{5, 33, 40, 24}, {51, 33, 438, 24}, {495, 33, 34, 24}, {535, 33, 22, 24},
        {563, 33, 58, 24}, {627, 33, 58, 24}, {691, 33, 124, 24}}},
      {"820 wide, closable", {0, 28, 820, 34}, true, true, "3/17",
       {{5, 33, 40, 24}, {51, 33, 416, 24}, {473, 33, 34, 24}, {513, 33, 22, 24},
        {541, 33, 58, 24}, {605, 33, 58, 24}, {669, 33, 124, 24}}},
      {"a status wider than No matches pushes the row left", {10, 0, 820, 34}, true, false,
       "12345/12345",
       {{15, 5, 40, 24}, {61, 5, 426, 24}, {493, 5, 34, 24}, {533, 5, 22, 24}, {561, 5, 58, 24},
        {625, 5, 58, 24}, {689, 5, 136, 24}}},
      {"no font: captions measure 0", {0, 0, 400, 34}, false, false, "No matches",
       {{5, 5, 40, 24}, {51, 5, 260, 24}, {317, 5, 12, 24}, {335, 5, 12, 24}, {353, 5, 12, 24},
        {371, 5, 12, 24}, {389, 5, 6, 24}}},
      {"too narrow: the field is empty, never negative", {0, 0, 100, 34}, true, true, "",
       {{5, 5, 40, 24}, {51, 5, 0, 24}, {-247, 5, 34, 24}, {-207, 5, 22, 24}, {-179, 5, 58, 24},
        {-115, 5, 58, 24}, {-51, 5, 124, 24}}},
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
    EXPECT_EQ(r.Status.Y, c.bounds.Y + 5) << c.name;
    EXPECT_EQ(r.Status.H, c.bounds.H - 10) << c.name;
    EXPECT_EQ(r.Status.X + r.Status.W, r.ReplaceAll.X + r.ReplaceAll.W) << c.name;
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
