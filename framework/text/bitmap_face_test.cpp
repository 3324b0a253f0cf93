#include "framework/text/bitmap_face.h"

#include <png.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include "framework/text/face.h"

namespace lumelui::text {
namespace {

using Columns = std::array<std::uint8_t, 5>;

const Columns& entry(char c) { return BitmapGlyphs()[static_cast<unsigned char>(c) - 32]; }

bool inked(const Columns& g, int col, int row) { return (g[col] >> row) & 1; }

bool rowInked(const Columns& g, int row) {
  for (int c = 0; c < 5; ++c) {
    if (inked(g, c, row)) return true;
  }
  return false;
}

// Alpha of atlas pixel (x, y).
std::uint8_t alphaAt(const Atlas& a, int x, int y) {
  return a.Pixels[(static_cast<size_t>(y) * a.Width + x) * 4 + 3];
}

// The six glyphs whose column bytes are fixed.
struct GivenGlyph {
  char c;
  Columns bytes;
};
constexpr GivenGlyph kGiven[] = {
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00}}, {'!', {0x00, 0x00, 0x5F, 0x00, 0x00}},
    {'A', {0x7E, 0x11, 0x11, 0x11, 0x7E}}, {'H', {0x7F, 0x08, 0x08, 0x08, 0x7F}},
    {'g', {0x0C, 0x52, 0x52, 0x52, 0x3E}}, {'~', {0x08, 0x04, 0x08, 0x10, 0x08}},
};

TEST(BitmapGlyphTable, GivenGlyphsAreExact) {
  for (const GivenGlyph& c : kGiven) EXPECT_EQ(entry(c.c), c.bytes) << "glyph '" << c.c << "'";
}

TEST(BitmapGlyphTable, EveryGlyphIsInkedDistinctAndInsideTheCell) {
  std::set<Columns> seen;
  for (int i = 0; i < 95; ++i) {
    const Columns& g = BitmapGlyphs()[i];
    const char c = static_cast<char>(32 + i);
    for (std::uint8_t b : g) EXPECT_EQ(b & 0x80, 0) << "bit 7 set in '" << c << "'";
    if (c != ' ') {
      int ink = 0;
      for (int col = 0; col < 5; ++col) {
        for (int row = 0; row < 7; ++row) ink += inked(g, col, row);
      }
      EXPECT_GE(ink, 2) << "glyph '" << c << "' is (nearly) blank";
    }
    EXPECT_TRUE(seen.insert(g).second) << "glyph '" << c << "' repeats an earlier glyph";
  }
}

TEST(BitmapGlyphTable, CapitalsAndDigitsSpanAllRowsLowerCaseSitsOnRowsTwoToSix) {
  for (char c = 'A'; c <= 'Z'; ++c) {
    EXPECT_TRUE(rowInked(entry(c), 0) && rowInked(entry(c), 6)) << c;
  }
  for (char c = '0'; c <= '9'; ++c) {
    EXPECT_TRUE(rowInked(entry(c), 0) && rowInked(entry(c), 6)) << c;
  }
  // Letters without ascender or descender: nothing above row 2, bottom row on the baseline.
  for (char c : std::string("acemnorsuvwxz")) {
    EXPECT_FALSE(rowInked(entry(c), 0) || rowInked(entry(c), 1)) << c;
    EXPECT_TRUE(rowInked(entry(c), 2) && rowInked(entry(c), 6)) << c;
  }
  // Ascenders reach the top row.
  for (char c : std::string("bdhkl")) EXPECT_TRUE(rowInked(entry(c), 0)) << c;
  // Descenders reach the bottom row of the cell.
  for (char c : std::string("gjpqy")) EXPECT_TRUE(rowInked(entry(c), 6)) << c;
}

TEST(BitmapFace, MetricsFollowTheScale) {
  for (int k : {1, 2, 3}) {
    FacePtr f = NewBitmapFace(k);
    EXPECT_EQ(f->Name(), "LumelUI built-in 5x7");
    EXPECT_EQ(f->LineHeight(), 9 * k);
    EXPECT_EQ(f->Ascent(), 7 * k);
    EXPECT_EQ(f->CapHeight(), 7 * k);
    EXPECT_EQ(f->Atlas().Width, 80 * k);
    EXPECT_EQ(f->Atlas().Height, 42 * k);
    EXPECT_EQ(f->Atlas().Pixels.size(), static_cast<size_t>(80 * k * 42 * k * 4));
  }
  // A scale below 1 is taken as 1 rather than making an empty atlas.
  EXPECT_EQ(NewBitmapFace(0)->LineHeight(), 9);
  EXPECT_EQ(NewBitmapFace(-3)->Atlas().Width, 80);
}

TEST(BitmapFace, GlyphPlacementAtScaleTwo) {
  FacePtr f = NewBitmapFace(2);
  auto a = f->Glyph(U'A');
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, (Glyph{.AtlasX = 10, .AtlasY = 28, .Width = 10, .Height = 14, .BearingX = 0,
                       .BearingY = 14, .Colour = false, .Advance = 12}));
  auto tilde = f->Glyph(U'~');  // index 94: column 14, row 5
  ASSERT_TRUE(tilde.has_value());
  EXPECT_EQ(tilde->AtlasX, 140);
  EXPECT_EQ(tilde->AtlasY, 70);

  for (char32_t r : {char32_t{31}, char32_t{127}, char32_t{0}, char32_t{0xE9}, char32_t{0x110000},
                     char32_t{0xFFFFFFFF}}) {
    EXPECT_FALSE(f->Glyph(r).has_value()) << static_cast<std::uint32_t>(r);
  }
  // The space is a full, fully transparent cell.
  auto space = f->Glyph(U' ');
  ASSERT_TRUE(space.has_value());
  EXPECT_EQ(space->Width, 10);
  EXPECT_EQ(space->Height, 14);
  EXPECT_EQ(space->Advance, 12);
  for (int y = 0; y < space->Height; ++y) {
    for (int x = 0; x < space->Width; ++x) {
      EXPECT_EQ(alphaAt(f->Atlas(), space->AtlasX + x, space->AtlasY + y), 0);
    }
  }
}

// Every atlas pixel is opaque white exactly where its glyph's bit is set (blocks of k x k), and
// transparent black everywhere else, the unused 96th cell included.
TEST(BitmapFace, AtlasPixelsMatchTheTable) {
  for (int k : {1, 2, 3}) {
    FacePtr f = NewBitmapFace(k);
    const Atlas& a = f->Atlas();
    for (int y = 0; y < a.Height; ++y) {
      for (int x = 0; x < a.Width; ++x) {
        const int cell = (y / (7 * k)) * 16 + x / (5 * k);
        const int col = (x % (5 * k)) / k, row = (y % (7 * k)) / k;
        const bool want = cell < 95 && inked(BitmapGlyphs()[cell], col, row);
        const std::uint8_t* p = &a.Pixels[(static_cast<size_t>(y) * a.Width + x) * 4];
        const std::uint8_t v = want ? 255 : 0;
        ASSERT_TRUE(p[0] == v && p[1] == v && p[2] == v && p[3] == v)
            << "scale " << k << " pixel (" << x << ", " << y << ") cell " << cell;
      }
    }
  }
}

// The given glyphs read back from the atlas at scales 1 and 3 through their glyph records: each
// pixel is lit exactly when the given column byte has the row's bit.
TEST(BitmapFace, GivenGlyphsInThePixels) {
  for (int k : {1, 3}) {
    FacePtr f = NewBitmapFace(k);
    for (const GivenGlyph& c : kGiven) {
      auto g = f->Glyph(static_cast<char32_t>(c.c));
      ASSERT_TRUE(g.has_value());
      ASSERT_EQ(g->Width, 5 * k);
      ASSERT_EQ(g->Height, 7 * k);
      std::string got, want;
      for (int y = 0; y < 7 * k; ++y) {
        for (int x = 0; x < 5 * k; ++x) {
          got += alphaAt(f->Atlas(), g->AtlasX + x, g->AtlasY + y) == 255 ? 'X' : '.';
          want += inked(c.bytes, x / k, y / k) ? 'X' : '.';
        }
        got += '\n';
        want += '\n';
      }
      EXPECT_EQ(got, want) << "glyph '" << c.c << "' at scale " << k;
    }
  }
}

TEST(BitmapFace, Measure) {
  FacePtr f = NewBitmapFace(2);
  struct Case {
    const char* s;
    int want;
  };
  const Case cases[] = {
      {"", 0},
      {"A", 10},
      {"AB", 22},
      {"\xC3\xA9", 0},         // é is not covered
      {"\xC3\xA9 A", 22},      // the space counts, the é does not
      {"\xFF", 0},             // an invalid byte is U+FFFD, not covered
      {"a\xFF" "b", 22},       // and takes one byte only
      {"\xE2\x82", 0},         // a truncated sequence
      {" ", 10},               // a space alone still has a width
      {"\x7F\x1F", 0},         // delete and unit separator
  };
  for (const Case& c : cases) EXPECT_EQ(f->Measure(c.s), c.want) << ::testing::PrintToString(std::string(c.s));
}

TEST(BitmapFace, AtlasIsStableAndPerFace) {
  FacePtr a = NewBitmapFace(2);
  FacePtr b = NewBitmapFace(2);
  EXPECT_EQ(&a->Atlas(), &a->Atlas());
  EXPECT_EQ(a->Atlas().Pixels.data(), a->Atlas().Pixels.data());
  EXPECT_NE(a->Atlas().Pixels.data(), b->Atlas().Pixels.data());
  EXPECT_EQ(a->Atlas().Pixels, b->Atlas().Pixels);
}

// Sets out all 95 glyphs at scale 4 as six lines of sixteen, through their glyph records (pen
// advance and line height as a renderer uses them), white on a dark ground, and writes the picture
// to $LUMELUI_ARTIFACTS/bitmap_face_x4.png (or a fresh temporary folder) for a person to look at.
// Reads it back to check that the file is a real PNG of the expected size.
TEST(BitmapFace, AtlasPicture) {
  constexpr int k = 4, margin = 8;
  FacePtr f = NewBitmapFace(k);
  const Atlas& a = f->Atlas();
  const int width = 2 * margin + 16 * 6 * k, height = 2 * margin + 6 * f->LineHeight();
  std::vector<std::uint8_t> rgb(static_cast<size_t>(width) * height * 3, 0);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = 24;
    rgb[i + 1] = 24;
    rgb[i + 2] = 40;
  }
  for (int i = 0; i < 95; ++i) {
    auto g = f->Glyph(static_cast<char32_t>(32 + i));
    ASSERT_TRUE(g.has_value());
    const int penX = margin + (i % 16) * g->Advance;
    const int baseline = margin + (i / 16) * f->LineHeight() + f->Ascent();
    for (int y = 0; y < g->Height; ++y) {
      for (int x = 0; x < g->Width; ++x) {
        if (!alphaAt(a, g->AtlasX + x, g->AtlasY + y)) continue;
        const int px = penX + g->BearingX + x, py = baseline - g->BearingY + y;
        ASSERT_TRUE(px >= 0 && py >= 0 && px < width && py < height);
        std::uint8_t* p = &rgb[(static_cast<size_t>(py) * width + px) * 3];
        p[0] = p[1] = p[2] = 255;
      }
    }
  }
  // Kept under $LUMELUI_ARTIFACTS when that is set; otherwise written into a fresh private folder
  // that goes with the test.
  const char* dir = std::getenv("LUMELUI_ARTIFACTS");
  lumelui::testing::TempDir temp("lumelui-bitmap-face");
  std::filesystem::path folder = temp.Path();
  if (dir && *dir) {
    std::error_code made;
    folder = dir;
    std::filesystem::create_directories(folder, made);
    ASSERT_FALSE(made) << "cannot make " << folder << ": " << made.message();
  }
  ASSERT_FALSE(folder.empty());
  const std::filesystem::path path = folder / "bitmap_face_x4.png";
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = static_cast<png_uint_32>(width);
  out.height = static_cast<png_uint_32>(height);
  out.format = PNG_FORMAT_RGB;
  ASSERT_TRUE(png_image_write_to_file(&out, path.c_str(), 0, rgb.data(), width * 3, nullptr))
      << out.message;
  png_image_free(&out);

  png_image in{};
  in.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&in, path.c_str())) << in.message;
  EXPECT_EQ(in.width, static_cast<png_uint_32>(width));
  EXPECT_EQ(in.height, static_cast<png_uint_32>(height));
  png_image_free(&in);
}

}  // namespace
}  // namespace lumelui::text
