// The terminal view drawn by the real renderer on a surfaceless EGL context and read back: text
// cells hold the ink colours the palette gives, a CJK line is drawn, and an emoji cell holds the
// colour image of its glyph.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/adapters/fontface/fontface.h"
#include "framework/adapters/fontface/rasteriser.h"
#include "framework/adapters/glrender/renderer.h"
#include "framework/adapters/glrender/testing/headless_gl.h"
#include "framework/vt/terminal.h"
#include "framework/widgets/terminal_view.h"

namespace lumelui::widgets {
namespace {

// The colour-glyph rasteriser as the terminal asks for it.
class ColourGlyphs : public TerminalRasteriser {
 public:
  explicit ColourGlyphs(int size) : r_(size) {}
  std::optional<TerminalGlyph> Glyph(char32_t c) override {
    std::optional<fontface::ColourBitmap> b = r_.Glyph(c);
    if (!b || b->Empty()) return std::nullopt;
    return TerminalGlyph{b->Width, b->Height, std::move(b->Pixels)};
  }

 private:
  fontface::ColourRasteriser r_;
};

struct RGB {
  int r, g, b;
};

class Pixels {
 public:
  Pixels(std::vector<std::uint8_t> px, int w) : px_(std::move(px)), w_(w) {}
  RGB At(std::int64_t x, std::int64_t y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * w_ + x) * 4;
    return {px_[i], px_[i + 1], px_[i + 2]};
  }
  // The brightest pixel of a box: on a black ground, a glyph's fully covered pixel in its ink.
  RGB Brightest(const backend::Rect& box) const {
    RGB best{0, 0, 0};
    for (std::int64_t y = box.Y; y < box.Y + box.H; ++y) {
      for (std::int64_t x = box.X; x < box.X + box.W; ++x) {
        const RGB p = At(x, y);
        if (p.r + p.g + p.b > best.r + best.g + best.b) best = p;
      }
    }
    return best;
  }
  // Pixels of the box that are neither black nor grey (channels differing by more than 60).
  int Coloured(const backend::Rect& box) const {
    int n = 0;
    for (std::int64_t y = box.Y; y < box.Y + box.H; ++y) {
      for (std::int64_t x = box.X; x < box.X + box.W; ++x) {
        const RGB p = At(x, y);
        if (std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 60) ++n;
      }
    }
    return n;
  }
  int Lit(const backend::Rect& box) const {
    int n = 0;
    for (std::int64_t y = box.Y; y < box.Y + box.H; ++y) {
      for (std::int64_t x = box.X; x < box.X + box.W; ++x) {
        const RGB p = At(x, y);
        if (p.r + p.g + p.b > 150) ++n;
      }
    }
    return n;
  }
  const std::vector<std::uint8_t>& Raw() const { return px_; }

 private:
  std::vector<std::uint8_t> px_;
  int w_;
};

void expectNear(RGB got, RGB want, const char* what) {
  EXPECT_NEAR(got.r, want.r, 8) << what;
  EXPECT_NEAR(got.g, want.g, 8) << what;
  EXPECT_NEAR(got.b, want.b, 8) << what;
}

TEST(TerminalPixels, ColouredTextCJKAndEmoji) {
  Result<text::FacePtr> face = fontface::New("DejaVu Sans Mono", 16);
  if (!face) GTEST_SKIP() << "no DejaVu Sans Mono: " << face.error().Message();

  auto term = vt::New(16, 3);
  (void)term->Write(
      "\x1b[31mRRRR\x1b[0m \x1b[1;32mGGGG\x1b[0m \x1b[34mBBB\x1b[0m\r\n"
      "\xe6\xbc\xa2\xe5\xad\x97\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88\r\n"  // 漢字テスト
      "\xf0\x9f\x98\x80 \x1b[?25l");                                      // 😀, caret hidden
  const vt::Snapshot page = term->Snapshot();

  auto view = NewTerminal("terminal", *face, [&] { return page; });
  const auto [cw, ch] = view->CellSize();
  const int w = 16 * cw + 28, h = 3 * ch + 20;
  view->SetBounds({0, 0, w, h});
  view->SetPalette({paint::Colour(232, 228, 240, 255), {0, 0, 0, 0}, true});
  view->SetScrim({0, 0, 0, 1});  // an opaque black ground to read the inks against

  std::string why;
  auto ctx = glrender::testing::HeadlessGL::Create(w, h, &why);
  if (!ctx) GTEST_SKIP() << why;
  auto renderer = glrender::New(*face, {});
  backend::Backdrop black;
  black.Rect = {0, 0, w, h};
  black.Format = "rgba";
  black.Pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
  ASSERT_FALSE(renderer->Init(black));
  lumel::Frame frame;
  frame.Params = lumel::DefaultParams();
  frame.Surface = {0, 0, w, h};
  frame.Screen = {0, 0, w, h};

  ColourGlyphs glyphs(std::max(ch, 8));
  TerminalEmoji emoji(&glyphs, renderer.get());
  view->SetEmoji(&emoji);
  paint::List list;
  // The first frame meets the emoji and draws it as text; its flush registers the image, which
  // the second frame draws.
  for (int i = 0; i < 2; ++i) {
    list.Reset();
    view->Paint(&list, widget::DefaultTheme());
    ASSERT_FALSE(renderer->Execute(list, frame));
    emoji.Flush();
  }
  const Pixels px(glrender::testing::ReadPixels(0, 0, w, h, h), w);
  glrender::testing::WritePNG(glrender::testing::ArtifactPath("terminal-pixels.png"), w, h,
                              px.Raw());

  auto cells = [&](int col, int row, int n) {
    return backend::Rect{10 + col * cw, 10 + row * ch, n * cw, ch};
  };
  expectNear(px.Brightest(cells(0, 0, 4)), {205, 0, 0}, "red: indexed 1");
  expectNear(px.Brightest(cells(5, 0, 4)), {0, 255, 0}, "bold green, brightened to indexed 10");
  expectNear(px.Brightest(cells(10, 0, 3)), {30, 144, 255}, "blue: indexed 4");
  for (int i = 0; i < 5; ++i) {
    EXPECT_GT(px.Lit(cells(2 * i, 1, 2)), 10) << "CJK character " << i << " is drawn";
    EXPECT_EQ(px.Coloured(cells(2 * i, 1, 2)), 0) << "in the foreground colour";
  }
  expectNear(px.Brightest(cells(0, 1, 10)), {232, 228, 240}, "CJK ink");
  EXPECT_GT(px.Coloured(cells(0, 2, 2)), 20) << "the emoji cell holds the colour image";
  EXPECT_EQ(px.Lit(cells(3, 2, 13)), 0) << "blank cells stay dark";
  EXPECT_EQ(renderer->Stats().Images, 1);
  (void)renderer->Release();
}

}  // namespace
}  // namespace lumelui::widgets
