// Image sheet packing: pure CPU.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "framework/adapters/glrender/sheet.h"
#include "framework/assets/assets.h"

namespace lumelui::glrender {
namespace {

paint::Image img(int w, int h, uint8_t fill = 200) {
  return paint::Image{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, fill)};
}

TEST(SheetPacking, EightyEightIconsFillANarrowSheet) {
  std::map<paint::ImageID, paint::Image> images;
  for (int i = 0; i < 88; i++) images[fmt::format("icon{:02}", i)] = img(64, 64, static_cast<uint8_t>(i + 1));
  SheetLayout s = PackSheet(images);
  EXPECT_EQ(s.width, 256);
  EXPECT_EQ(s.height, 2048);
  ASSERT_EQ(s.cells.size(), 88u);
  // Three per shelf of 66 pixels: the fourth starts the second shelf.
  EXPECT_EQ(s.cells["icon00"], (ImageCell{2 / 256.f, 2 / 2048.f, 66 / 256.f, 66 / 2048.f, 64, 64}));
  EXPECT_EQ(s.cells["icon02"].u0, 134 / 256.f);
  EXPECT_EQ(s.cells["icon03"].u0, 2 / 256.f);
  EXPECT_EQ(s.cells["icon03"].v0, 68 / 2048.f);
  EXPECT_EQ(s.cells["icon87"].v0, (2 + 29 * 66) / 2048.f);
  // The pixels are where the cell says, with transparent gutters around them.
  auto at = [&](int x, int y) { return s.pixels[(static_cast<size_t>(y) * s.width + x) * 4]; };
  EXPECT_EQ(at(2, 2), 1);
  EXPECT_EQ(at(65, 65), 1);
  EXPECT_EQ(at(66, 2), 0);
  EXPECT_EQ(at(1, 2), 0);
  EXPECT_EQ(at(2, 68), 4);
}

TEST(SheetPacking, WidthFollowsTheWidestImage) {
  EXPECT_EQ(PackSheet({{"wide", img(300, 10)}}).width, 512);
  EXPECT_EQ(PackSheet({{"small", img(10, 10)}}).width, 256);
  EXPECT_EQ(PackSheet({{"edge", img(252, 10)}}).width, 256);
  EXPECT_EQ(PackSheet({{"edge", img(253, 10)}}).width, 512);
}

TEST(SheetPacking, ToolkitArtworkFitsWhole) {
  auto art = assets::Icons();
  ASSERT_TRUE(art) << art.error().Message();
  SheetLayout s = PackSheet(*art);
  EXPECT_EQ(s.width, 1024);
  EXPECT_EQ(s.height, 1024) << "as high as the shelves reach, not as if each were the tallest image";
  EXPECT_EQ(s.cells.size(), art->size());
  EXPECT_EQ(s.cells.size(), 89u);
}

TEST(SheetPacking, ImagesThatCannotBePlacedGetNoCell) {
  std::map<paint::ImageID, paint::Image> images;
  images["a-good"] = img(8, 8);
  images["b-short"] = img(8, 8);
  images["b-short"].Pixels.pop_back();
  images["c-long"] = img(8, 8);
  images["c-long"].Pixels.push_back(0);
  images["d-empty"] = paint::Image{0, 5, {}};
  images["e-too-wide"] = img(4093, 1);
  images["f-good"] = img(8, 8);
  SheetLayout s = PackSheet(images);
  EXPECT_EQ(s.width, 4096);
  EXPECT_TRUE(s.cells.contains("a-good"));
  EXPECT_TRUE(s.cells.contains("f-good"));
  EXPECT_FALSE(s.cells.contains("b-short"));
  EXPECT_FALSE(s.cells.contains("c-long"));
  EXPECT_FALSE(s.cells.contains("d-empty"));
  EXPECT_FALSE(s.cells.contains("e-too-wide"));
}

// Images that claim absurd sizes without the pixels for them take no room and cannot overflow
// the measurements into a tiny sheet.
TEST(SheetPacking, AbsurdSizesTakeNoRoom) {
  std::map<paint::ImageID, paint::Image> images;
  for (int i = 0; i < 9000; i++) {
    images[fmt::format("bogus{:04}", i)] = paint::Image{2147483647, 2147483647, {}};
  }
  images["good"] = img(64, 64);
  SheetLayout s = PackSheet(images);
  EXPECT_EQ(s.width, 4096);
  EXPECT_EQ(s.height, 128);
  EXPECT_EQ(s.cells.size(), 1u);
  EXPECT_TRUE(s.cells.contains("good"));
}

// Shelves that waste their ends still all fit: one image a shelf, 12 shelves of 102 rows, where
// a height guessed from the images' total width (7 shelves, 1024 rows) left two out.
TEST(SheetPacking, WastefulShelvesStillFit) {
  std::map<paint::ImageID, paint::Image> images;
  for (int i = 0; i < 12; i++) images[fmt::format("img{:02}", i)] = img(130, 100);
  SheetLayout s = PackSheet(images);
  EXPECT_EQ(s.width, 256);
  EXPECT_EQ(s.height, 2048);
  EXPECT_EQ(s.cells.size(), 12u);
  EXPECT_EQ(s.rows, 2 + 12 * 102);
  EXPECT_EQ(s.pixels.size(), 256u * s.rows * 4);
}

// Past the largest sheet, what falls below the last row is left out without harm to what was
// placed: shelf 40 starts at row 4082 and would end at 4182.
TEST(SheetPacking, ImagesBelowTheLargestSheetGetNoCell) {
  std::map<paint::ImageID, paint::Image> images;
  for (int i = 0; i < 45; i++) images[fmt::format("img{:02}", i)] = img(130, 100);
  SheetLayout s = PackSheet(images);
  EXPECT_EQ(s.height, 4096);
  EXPECT_EQ(s.cells.size(), 40u);
  EXPECT_TRUE(s.cells.contains("img39"));
  EXPECT_FALSE(s.cells.contains("img40"));
  EXPECT_FALSE(s.cells.contains("img44"));
  EXPECT_EQ(s.rows, 4096);
}

TEST(SheetPacking, PlacementFollowsByteOrderOfIDs) {
  std::map<paint::ImageID, paint::Image> images;
  images["b"] = img(10, 10);
  images["a"] = img(10, 10);
  images["B"] = img(10, 10);
  images["\xc3\xa9"] = img(10, 10);  // bytes above ASCII sort last
  SheetLayout s = PackSheet(images);
  EXPECT_EQ(s.cells["B"].u0, 2 / 256.f);
  EXPECT_EQ(s.cells["a"].u0, 14 / 256.f);
  EXPECT_EQ(s.cells["b"].u0, 26 / 256.f);
  EXPECT_EQ(s.cells["\xc3\xa9"].u0, 38 / 256.f);
}

}  // namespace
}  // namespace lumelui::glrender
