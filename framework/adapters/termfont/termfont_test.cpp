#include "framework/adapters/termfont/termfont.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "framework/adapters/fontface/fontface.h"
#include "framework/widgets/terminal_glyphs.h"
#include "tests/support/temp_dir.h"

namespace lumelui::termfont {
namespace {

// A named terminal font opens only as itself or through a generic name; the chooser puts the
// substitute fontconfig would give in its message.
TEST(TerminalFontByName, SubstitutesAreRefused) {
  auto family = fontface::Family("DejaVu Sans Mono");
  if (!family || *family != "DejaVu Sans Mono") GTEST_SKIP() << "DejaVu Sans Mono is not installed";
  for (const char* name : {"DejaVu Sans Mono", "monospace"}) {
    auto face = widgets::ChooseTerminalFace(OpenFace, name, 11, fontface::Family);
    ASSERT_TRUE(face) << name << ": " << face.error().Message();
    EXPECT_GT((*face)->LineHeight(), 0) << name;
  }
  auto substitute = fontface::Family("NoSuchFont");
  ASSERT_TRUE(substitute);
  auto missing = widgets::ChooseTerminalFace(OpenFace, "NoSuchFont", 11, fontface::Family);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "terminal font \"NoSuchFont\" unavailable: fontconfig offers \"" + *substitute + "\" instead");
  EXPECT_TRUE(errors::Is(missing.error(), fontface::ErrNoMatch));
}

TEST(ColourGlyphAdapter, RefusesMalformedImages) {
  struct Case {
    const char* name;
    std::optional<fontface::ColourBitmap> inner;
    bool want;
  };
  const Case cases[] = {
      {"no glyph", std::nullopt, false},
      {"0 x 0", fontface::ColourBitmap{0, 0, {}}, false},
      {"width 0", fontface::ColourBitmap{0, 3, {}}, false},
      {"too few bytes", fontface::ColourBitmap{2, 2, std::vector<std::uint8_t>(15)}, false},
      {"too many bytes", fontface::ColourBitmap{2, 2, std::vector<std::uint8_t>(17)}, false},
      {"well formed", fontface::ColourBitmap{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}, 3, 4, 9}, true},
  };
  for (const Case& c : cases) {
    auto a = NewColourRasteriserOver([&](char32_t) { return c.inner; });
    auto g = a->Glyph(U'x');
    ASSERT_EQ(g.has_value(), c.want) << c.name;
    if (g) {
      EXPECT_EQ(g->Width, c.inner->Width) << c.name;
      EXPECT_EQ(g->Height, c.inner->Height) << c.name;
      EXPECT_EQ(g->Pixels, c.inner->Pixels) << c.name;
    }
  }
}

// Records what the cache hands to the renderer.
class Registry : public paint::ImageRegistry {
 public:
  std::map<paint::ImageID, paint::Image> added;
  Error AddImages(const std::map<paint::ImageID, paint::Image>& images) override {
    added.insert(images.begin(), images.end());
    return {};
  }
};

// A glyph of the COLR test font, drawn by the real rasteriser into the terminal view's cache.
TEST(ColourGlyphAdapter, TestFontThroughTheViewCache) {
  const std::filesystem::path data = LUMELUI_FONTFACE_TESTDATA;
  ASSERT_TRUE(std::filesystem::exists(data / "colr_test.ttf"));
  lumelui::testing::TempDir dir("termfont-test");
  {
    std::ofstream conf(dir.File("fonts.conf"));
    conf << "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" << data.string() << "</dir>\n  <cachedir>"
         << dir.File("cache") << "</cachedir>\n</fontconfig>\n";
  }
  // fontconfig reads this once per process; this is the only test here that asks it anything.
  ::setenv("FONTCONFIG_FILE", dir.File("fonts.conf").c_str(), 1);

  auto adapter = NewColourRasteriser(20);
  EXPECT_FALSE(adapter->Glyph(U'A'));  // no colour glyph in any font
  Registry registry;
  widgets::TerminalEmoji cache(adapter.get(), &registry);
  EXPECT_FALSE(cache.Lookup("\xEE\x80\x80"));  // U+E000: drawn as text the first time, queued
  cache.Flush();
  ASSERT_EQ(registry.added.size(), 1u);
  const paint::Image& img = registry.added.begin()->second;
  EXPECT_EQ(img.Width, 20);
  EXPECT_EQ(img.Height, 15);
  ASSERT_EQ(img.Pixels.size(), 20u * 15u * 4u);
  // Row 13 from the top, column 2: square A in opaque red.
  const std::uint8_t* px = img.Pixels.data() + (13 * 20 + 2) * 4;
  EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), (std::vector<int>{255, 0, 0, 255}));
  auto id = cache.Lookup("\xEE\x80\x80");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, registry.added.begin()->first);
}

}  // namespace
}  // namespace lumelui::termfont
