// Terminal text through the real renderer and real installed fonts: pitched runs keep every
// character in its cell, characters met after start-up show in the next frame, and the face's
// atlas texture is brought up to date by uploading changed rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "framework/adapters/fontface/fontface.h"
#include "framework/adapters/glrender/gl.h"
#include "framework/adapters/glrender/renderer.h"
#include "framework/adapters/glrender/testing/headless_gl.h"

namespace lumelui::glrender {
namespace {

using testing::HeadlessGL;
constexpr int kW = 256, kH = 48;
constexpr int kX = 10, kY = 10;  // the run's top-left
const paint::RGBA kWhite{1, 1, 1, 1};

lumel::Frame frame() {
  lumel::Frame f;
  f.Params = lumel::DefaultParams();
  f.Surface = {0, 0, kW, kH};
  f.Screen = {0, 0, kW, kH};
  return f;
}

backend::Backdrop blackBackdrop() {
  backend::Backdrop b;
  b.Rect = {0, 0, 4, 4};
  b.Format = "rgba";
  b.Pixels.assign(4 * 4 * 4, 0);
  return b;
}

class TextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto f = fontface::New("DejaVu Sans Mono", 11);
    if (f && (*f)->Name() == "DejaVu Sans Mono") face_ = new text::FacePtr(*f);
  }
  static void TearDownTestSuite() {
    delete face_;
    face_ = nullptr;
  }

  void SetUp() override {
    if (face_ == nullptr) GTEST_SKIP() << "DejaVu Sans Mono is not installed";
    std::string why;
    ctx_ = HeadlessGL::Create(kW, kH, &why);
    if (!ctx_) GTEST_SKIP() << why;
    r_ = New(*face_, {});
    ASSERT_FALSE(r_->Init(blackBackdrop()));
    pitch_ = (*face_)->Measure("M");
    ASSERT_EQ(pitch_, 9);
  }

  // The run drawn in white on black with the cell pitch; the whole surface read back.
  std::vector<uint8_t> draw(const std::string& text, const std::string& more = "") {
    paint::List list;
    list.TextPitch({kX, kY, 0, 0}, *face_, kWhite, text, pitch_);
    // Further text of the same face far below the surface: it lands in the same batch.
    if (!more.empty()) list.TextPitch({kX, kH + 100, 0, 0}, *face_, kWhite, more, pitch_);
    gl.ClearColor(0, 0, 0, 1);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    Error err = r_->Execute(list, frame());
    EXPECT_FALSE(err) << err.Message();
    return testing::ReadPixels(0, 0, kW, kH, kH);
  }

  // The pixels of cells [first, first + n) of the run, row after row.
  std::vector<uint8_t> cells(const std::vector<uint8_t>& px, int first, int n) const {
    std::vector<uint8_t> out;
    for (int y = 0; y < kH; y++) {
      const size_t at = (static_cast<size_t>(y) * kW + kX + first * pitch_) * 4;
      out.insert(out.end(), px.begin() + static_cast<std::ptrdiff_t>(at),
                 px.begin() + static_cast<std::ptrdiff_t>(at + static_cast<size_t>(n * pitch_) * 4));
    }
    return out;
  }

  // Lit pixels in columns [x0, x1) of the surface.
  static int ink(const std::vector<uint8_t>& px, int x0, int x1) {
    int n = 0;
    for (int y = 0; y < kH; y++) {
      for (int x = std::max(x0, 0); x < std::min(x1, kW); x++) {
        const uint8_t* p = &px[(static_cast<size_t>(y) * kW + x) * 4];
        if (std::max({p[0], p[1], p[2]}) > 60) n++;
      }
    }
    return n;
  }

  static text::FacePtr* face_;
  std::unique_ptr<HeadlessGL> ctx_;
  std::unique_ptr<GLRenderer> r_;
  int pitch_ = 0;
};
text::FacePtr* TextTest::face_ = nullptr;

bool haveCJK() {
  return std::filesystem::exists("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf");
}

// A run of cells holding an absent character, a fallback character of another advance, a wide
// character with its blank right half and a colour emoji: every letter after them is exactly
// where it is when drawn alone in its cell.
TEST_F(TextTest, EveryCharacterKeepsItsCell) {
  if (!haveCJK()) GTEST_SKIP() << "no CJK font installed";
  // Cells: A | contour integral (from a fallback font) | B | U+10FFFD (no font) | C | CJK, blank |
  // D | grinning face, blank | E
  const std::string run = "A\u222EB\U0010FFFDC\u4E2D D\U0001F600 E";
  const struct {
    char letter;
    int cell;
  } letters[] = {{'A', 0}, {'B', 2}, {'C', 4}, {'D', 7}, {'E', 10}};
  auto px = draw(run);
  const std::string picture = testing::ArtifactPath("pitched-run.png");
  testing::WritePNG(picture, kW, kH, px);
  for (const auto& l : letters) {
    auto alone = draw(std::string(static_cast<size_t>(l.cell), ' ') + l.letter);
    EXPECT_EQ(cells(px, l.cell, 1), cells(alone, l.cell, 1)) << l.letter << ", see " << picture;
  }
  // The odd characters drew something in their own cells: the fallback glyph, U+FFFD for the
  // character no font has, the ideograph across two cells, the emoji in colour.
  const auto cellX = [&](int c) { return kX + c * pitch_; };
  EXPECT_GT(ink(px, cellX(1), cellX(2)), 10);
  EXPECT_GT(ink(px, cellX(3), cellX(4)), 10);
  EXPECT_GT(ink(px, cellX(5), cellX(6)), 10);
  EXPECT_GT(ink(px, cellX(6), cellX(7)), 10);
  int yellow = 0;
  for (int y = 0; y < kH; y++) {
    for (int x = cellX(8); x < cellX(10); x++) {
      const uint8_t* p = &px[(static_cast<size_t>(y) * kW + x) * 4];
      if (p[0] > 180 && p[1] > 120 && p[2] < 90) yellow++;
    }
  }
  EXPECT_GT(yellow, 40) << "the grinning face is yellow";
  // Text without a pitch still advances glyph by glyph and skips what the face lacks.
  EXPECT_EQ(text::Width(*face_, "A\U0010FFFDB"), 2 * pitch_);
}

// Characters outside the face's start-up coverage, from the face's own font and from fallbacks,
// draw inside their cells.
TEST_F(TextTest, LateCharactersDrawInTheirCells) {
  struct tc {
    const char* name;
    std::string text;  // the character, then a blank for a wide one's right half
    int cells;
  };
  std::vector<tc> cases = {
      {"s with comma below", "\u0219", 1},
      {"schwa", "\u0259", 1},
      {"e with circumflex and dot below", "\u1EC7", 1},
      {"Hebrew alef", "\u05D0", 1},
  };
  if (haveCJK()) cases.push_back({"CJK middle", "\u4E2D ", 2});
  for (const auto& c : cases) {
    // The character in cell 1 between two blanks: its ink lies in its cells (a pixel of slack on
    // each side for anti-aliased edges) and nowhere else.
    auto px = draw(" " + c.text + " ");
    const int x0 = kX + pitch_, x1 = x0 + c.cells * pitch_;
    EXPECT_GT(ink(px, x0, x1), 8) << c.name;
    EXPECT_EQ(ink(px, 0, x0 - 1), 0) << c.name;
    EXPECT_EQ(ink(px, x1 + 1, kW), 0) << c.name;
  }
}

// A character first met after start-up shows in the very frame that asks for it; the atlas
// texture takes the new rows by a sub-upload, not a rebuild, and later frames upload nothing.
TEST_F(TextTest, CharacterMetLateAppearsInTheNextFrameBySubUpload) {
  auto first = draw("AB");
  FrameStats s = r_->Stats();
  EXPECT_EQ(s.AtlasUploads, 1);  // the face's first use
  EXPECT_EQ(s.AtlasSubUploads, 0);

  const auto version = (*face_)->Atlas().Version;
  const int height = (*face_)->Atlas().Height;
  auto px = draw("AB\u021B");  // t with comma below: not in the start-up coverage
  s = r_->Stats();
  EXPECT_EQ(s.AtlasUploads, 0);
  EXPECT_EQ(s.AtlasSubUploads, 1);
  EXPECT_GT((*face_)->Atlas().Version, version);
  EXPECT_EQ((*face_)->Atlas().Height, height);
  EXPECT_GT(ink(px, kX + 2 * pitch_, kX + 3 * pitch_), 8);
  EXPECT_EQ(cells(px, 0, 2), cells(first, 0, 2));

  draw("AB\u021B");
  s = r_->Stats();
  EXPECT_EQ(s.AtlasUploads, 0);
  EXPECT_EQ(s.AtlasSubUploads, 0);
}

// So many new characters in one frame that the atlas must grow: the texture is rebuilt once at
// the new size, and the glyphs batched before the growth still sample their own pixels.
TEST_F(TextTest, AtlasGrowthMidFrameKeepsEarlierGlyphs) {
  if (!haveCJK()) GTEST_SKIP() << "no CJK font installed";
  auto before = draw("AB");
  const int height = (*face_)->Atlas().Height;
  std::string many;
  for (char32_t r = U'\u5000'; r < U'\u5000' + 6000; r++) {
    char buf[4] = {static_cast<char>(0xE0 | (r >> 12)), static_cast<char>(0x80 | ((r >> 6) & 0x3F)),
                   static_cast<char>(0x80 | (r & 0x3F)), 0};
    many += buf;
  }
  auto px = draw("AB", many);
  EXPECT_GT((*face_)->Atlas().Height, height);
  EXPECT_EQ(r_->Stats().AtlasUploads, 1);
  EXPECT_EQ(cells(px, 0, 2), cells(before, 0, 2));
}

}  // namespace
}  // namespace lumelui::glrender
