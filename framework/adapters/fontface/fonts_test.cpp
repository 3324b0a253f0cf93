// Tests over real installed fonts (DejaVu, Noto Color Emoji) and the COLR test font, under a
// fixed fontconfig configuration written before the first fontconfig call of the process.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "framework/adapters/fontface/compose.h"
#include "framework/adapters/fontface/fallback.h"
#include "framework/adapters/fontface/fontface.h"
#include "framework/adapters/fontface/glue.h"
#include "framework/adapters/fontface/rasteriser.h"
#include "framework/adapters/fontface/render.h"
#include "framework/adapters/fontface/system_face.h"
#include "framework/adapters/fontface/testing/fonts.h"
#include "framework/base/utf8.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace lumelui::fontface {
namespace {

const char* kDejaVuDir = "/usr/share/fonts/truetype/dejavu";
const char* kNotoDir = "/usr/share/fonts/truetype/noto";
const char* kDroidDir = "/usr/share/fonts/truetype/droid";  // a CJK fallback, when installed
const char* kDroidFont = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

// fontconfig reads FONTCONFIG_FILE once per process: this environment writes a configuration of
// the DejaVu fonts, Noto Color Emoji and the COLR test font (with Debian's stock rules) before any
// test runs, and removes it afterwards.
class FontConfigEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/lumelui-fontface-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    std::ofstream conf(dir_ / "fonts.conf");
    conf << "<?xml version=\"1.0\"?>\n<fontconfig>\n"
         << "  <dir>" << kDejaVuDir << "</dir>\n"
         << "  <dir>" << kNotoDir << "</dir>\n"
         << "  <dir>" << kDroidDir << "</dir>\n"
         << "  <dir>" << testfonts::TestDataDir().string() << "</dir>\n"
         << "  <cachedir>" << (dir_ / "cache").string() << "</cachedir>\n"
         << "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n"
         << "</fontconfig>\n";
    conf.close();
    setenv("FONTCONFIG_FILE", (dir_ / "fonts.conf").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new FontConfigEnvironment);

bool fontsInstalled(std::string* why) {
  for (const char* f : {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                        "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"}) {
    if (!std::filesystem::exists(f)) {
      *why = std::string("font not installed: ") + f;
      return false;
    }
  }
  return true;
}

#define REQUIRE_FONTS()                          \
  do {                                           \
    std::string why;                             \
    if (!fontsInstalled(&why)) GTEST_SKIP() << why; \
  } while (0)

// A direct FreeType render of character r: coverage (or B, G, R, A) rows, packed.
struct directGlyph {
  int width = 0, rows = 0, left = 0, top = 0, advance = 0;
  std::vector<std::uint8_t> pixels;
};

directGlyph renderDirect(const char* path, char32_t r, int points, int pixels) {
  FT_Library lib;
  EXPECT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  EXPECT_EQ(FT_New_Face(lib, path, 0, &face), 0);
  if (points > 0) {
    EXPECT_EQ(FT_Set_Char_Size(face, points * 64, points * 64, 96, 96), 0);
  } else {
    EXPECT_EQ(FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)), 0);
  }
  EXPECT_EQ(FT_Load_Char(face, r, FT_LOAD_RENDER | FT_LOAD_COLOR), 0);
  directGlyph g;
  const FT_Bitmap& b = face->glyph->bitmap;
  EXPECT_EQ(b.pixel_mode, FT_PIXEL_MODE_GRAY);
  g.width = static_cast<int>(b.width);
  g.rows = static_cast<int>(b.rows);
  g.left = face->glyph->bitmap_left;
  g.top = face->glyph->bitmap_top;
  g.advance = static_cast<int>(face->glyph->advance.x >> 6);
  for (int y = 0; y < g.rows; y++) {
    for (int x = 0; x < g.width; x++) g.pixels.push_back(b.buffer[y * b.pitch + x]);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return g;
}

// The glyph's texels as coverage bytes (alpha of a white mask).
std::vector<std::uint8_t> atlasCoverage(const text::Face& face, const text::Glyph& g) {
  std::vector<std::uint8_t> out;
  const text::Atlas& a = face.Atlas();
  for (int y = 0; y < g.Height; y++) {
    for (int x = 0; x < g.Width; x++) {
      const std::uint8_t* t = a.Pixels.data() + ((g.AtlasY + y) * a.Width + g.AtlasX + x) * 4;
      EXPECT_TRUE(t[3] == 0 ? (t[0] == 0 && t[1] == 0 && t[2] == 0)
                            : (t[0] == 255 && t[1] == 255 && t[2] == 255));
      out.push_back(t[3]);
    }
  }
  return out;
}

std::vector<int> texel(const text::Atlas& a, int x, int y) {
  const std::uint8_t* t = a.Pixels.data() + (static_cast<std::size_t>(y) * a.Width + x) * 4;
  return {t[0], t[1], t[2], t[3]};
}

class SystemFaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    if (!fontsInstalled(&why)) return;
    timed_ = new TimedFace(NewTimed("DejaVu Sans Mono", 11));
  }
  static void TearDownTestSuite() {
    delete timed_;
    timed_ = nullptr;
  }
  static TimedFace* timed_;
};
TimedFace* SystemFaceTest::timed_ = nullptr;

TEST_F(SystemFaceTest, MetricsAndReport) {
  REQUIRE_FONTS();
  ASSERT_FALSE(timed_->err) << timed_->err.Message();
  const text::Face& f = *timed_->face;
  EXPECT_EQ(f.Name(), "DejaVu Sans Mono");
  EXPECT_EQ(f.LineHeight(), 17);
  EXPECT_EQ(f.Ascent(), 14);
  ASSERT_TRUE(f.Glyph('M'));
  EXPECT_EQ(f.Glyph('M')->Advance, 9);
  EXPECT_EQ(f.CapHeight(), f.Glyph('H')->BearingY);
  EXPECT_EQ(f.Measure("MMM"), 27);  // no trailing gap deducted
  EXPECT_EQ(f.Measure("M\U0010FFFDM"), 18);  // no font draws it: 0 wide
  EXPECT_EQ(f.Measure(""), 0);
  ASSERT_TRUE(f.Glyph(U'\uFFFD'));
  EXPECT_EQ(f.Measure("\xff"), f.Glyph(U'\uFFFD')->Advance);  // an invalid byte is U+FFFD

  // Printable ASCII is rasterised while the face is made, all of it from the font itself.
  const LoadReport& r = timed_->report;
  EXPECT_EQ(r.RequestedRunes, 95);
  EXPECT_EQ(r.PrimaryGlyphs, 95);
  EXPECT_EQ(r.MissingRunes, 0);
  EXPECT_EQ(r.FallbackGlyphs, 0);
  EXPECT_EQ(r.AtlasWidth, f.Atlas().Width);
  EXPECT_EQ(r.AtlasHeight, f.Atlas().Height);
  EXPECT_GE(r.TotalTime, r.MatchTime + r.OpenTime + r.PrimaryTime + r.FallbackTime + r.LayoutTime);
  EXPECT_LE(r.LookupTime, r.FallbackTime);
  // With every strike scaled to the fallback size the atlas stays small.
  EXPECT_LE(r.AtlasWidth * r.AtlasHeight * 4, 4 << 20);
}

TEST_F(SystemFaceTest, AtlasPixelsEqualDirectRenders) {
  REQUIRE_FONTS();
  ASSERT_FALSE(timed_->err);
  const text::Face& f = *timed_->face;
  for (char32_t r : {U'A', U'g', U'@', U'\u00E9', U'\u2500', U'\u2588'}) {
    auto g = f.Glyph(r);
    ASSERT_TRUE(g) << static_cast<int>(r);
    directGlyph d = renderDirect("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", r, 11, 0);
    EXPECT_FALSE(g->Colour);
    EXPECT_EQ(g->Width, d.width);
    EXPECT_EQ(g->Height, d.rows);
    EXPECT_EQ(g->BearingX, d.left);
    EXPECT_EQ(g->BearingY, d.top);
    EXPECT_EQ(g->Advance, d.advance);
    EXPECT_EQ(atlasCoverage(f, *g), d.pixels) << static_cast<int>(r);
  }
  // The space: no ink, a positive advance.
  auto sp = f.Glyph(' ');
  ASSERT_TRUE(sp);
  EXPECT_EQ(sp->Width, 0);
  EXPECT_EQ(sp->Advance, 9);
  // Row 0 and column 0 are transparent.
  const text::Atlas& a = f.Atlas();
  ASSERT_EQ(a.Pixels.size(), static_cast<std::size_t>(a.Width) * a.Height * 4);
  for (int x = 0; x < a.Width; x++) ASSERT_EQ(texel(a, x, 0), (std::vector<int>{0, 0, 0, 0}));
  for (int y = 0; y < a.Height; y++) ASSERT_EQ(texel(a, 0, y), (std::vector<int>{0, 0, 0, 0}));
  // Every glyph lies inside the atlas.
  for (char32_t r : DefaultCoverage().Runes()) {
    if (auto g = f.Glyph(r)) {
      ASSERT_LE(g->AtlasX + g->Width, a.Width);
      ASSERT_LE(g->AtlasY + g->Height, a.Height);
    }
  }
}

// Characters outside the coverage are looked up the first time they are asked for: from the
// face's own font when it has them, else from a fallback; they join the atlas in rows no earlier
// glyph uses, and a character nothing draws is asked about once.
TEST(SystemFaceLateTest, CharactersOutsideTheCoverageAreAddedOnFirstUse) {
  REQUIRE_FONTS();
  auto built = New("DejaVu Sans Mono", 11);
  ASSERT_TRUE(built);
  const auto* f = dynamic_cast<const detail::systemFace*>(built->get());
  ASSERT_NE(f, nullptr);
  const text::Atlas& a = f->Atlas();
  const auto glyphA = f->Glyph('A');
  ASSERT_TRUE(glyphA);
  const std::vector<std::uint8_t> pixelsA = atlasCoverage(*f, *glyphA);
  const std::uint64_t v0 = a.Version;
  const std::int64_t looked0 = f->lateLookups;

  // s and t with comma below, schwa, e with circumflex and dot below: all in DejaVu Sans Mono.
  for (char32_t r : {U'\u0219', U'\u021B', U'\u0259', U'\u1EC7'}) {
    auto g = f->Glyph(r);
    ASSERT_TRUE(g) << static_cast<int>(r);
    directGlyph d = renderDirect("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", r, 11, 0);
    EXPECT_EQ(g->Advance, 9);
    EXPECT_EQ(g->BearingY, d.top);
    EXPECT_EQ(atlasCoverage(*f, *g), d.pixels) << static_cast<int>(r);
    EXPECT_EQ(f->Glyph(r), g);  // the same glyph on every later call
  }
  EXPECT_GT(a.Version, v0);
  auto [top, bottom] = a.ChangedSince(v0);
  const auto s = f->Glyph(U'\u0219');
  EXPECT_LE(top, s->AtlasY);
  EXPECT_GE(bottom, s->AtlasY + s->Height);
  EXPECT_EQ(f->Measure("\u0219\u0259"), 18);
  EXPECT_EQ(f->lateLookups, looked0 + 4);

  // Hebrew from a fallback.
  EXPECT_TRUE(f->Glyph(U'\u05D0'));

  // A character no installed font has: absent, and not looked up again.
  EXPECT_FALSE(f->Glyph(U'\U0010FFFD'));
  const std::uint64_t lookups = native::lumel_rune_lookups();
  const std::int64_t looked = f->lateLookups;
  EXPECT_FALSE(f->Glyph(U'\U0010FFFD'));
  EXPECT_EQ(f->Measure("\U0010FFFD"), 0);
  EXPECT_EQ(native::lumel_rune_lookups(), lookups);
  EXPECT_EQ(f->lateLookups, looked);

  // CJK from the fallback CJK font: a wide glyph. Enough of them fill the atlas, which grows;
  // every glyph given out before keeps its place and pixels.
  if (!std::filesystem::exists(kDroidFont)) GTEST_SKIP() << "no CJK font: " << kDroidFont;
  auto han = f->Glyph(U'\u4E2D');
  ASSERT_TRUE(han);
  EXPECT_GE(han->Advance, 15);
  const int height = a.Height;
  const auto hanPixels = atlasCoverage(*f, *han);
  int added = 0;
  for (char32_t r = U'\u4E00'; a.Height == height && r < U'\u9FFF'; r++) added += f->Glyph(r) ? 1 : 0;
  EXPECT_GT(a.Height, height);
  EXPECT_GT(added, 10);
  EXPECT_EQ(a.Pixels.size(), static_cast<std::size_t>(a.Width) * a.Height * 4);
  EXPECT_EQ(f->Glyph('A'), glyphA);
  EXPECT_EQ(atlasCoverage(*f, *glyphA), pixelsA);
  EXPECT_EQ(f->Glyph(U'\u4E2D'), han);
  EXPECT_EQ(atlasCoverage(*f, *han), hanPixels);
}

// The texels of a glyph's bitmap in the atlas, R G B A.
std::vector<std::uint8_t> atlasTexels(const text::Face& face, const text::Glyph& g) {
  std::vector<std::uint8_t> out;
  const text::Atlas& a = face.Atlas();
  for (int y = 0; y < g.Height; y++) {
    const std::size_t at = (static_cast<std::size_t>(g.AtlasY + y) * a.Width + g.AtlasX) * 4;
    const std::uint8_t* row = a.Pixels.data() + at;
    out.insert(out.end(), row, row + static_cast<std::size_t>(g.Width) * 4);
  }
  return out;
}

// A face rasterises only ASCII while it is made; the rest of the coverage is drawn on first use.
// Every character of the coverage must come out as it does from a build that rasterises all of it
// up front: the same presence, metrics, colour flag and pixels (from the font itself, from plain
// fallbacks at the fallback size, from the colour strike and from the COLR font), and the face
// the same metrics. The font without metrics takes even its ASCII from fallbacks.
TEST(SystemFaceLateTest, CoverageDrawnOnFirstUseEqualsAnUpFrontBuild) {
  REQUIRE_FONTS();
  struct tc {
    const char* name;
    int size;
  };
  const tc cases[] = {{"DejaVu Sans Mono", 11}, {"DejaVu Sans", 10}, {"LumelUI Metrics Test", 11}};
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    auto match = native::lumel_match(c.name);
    ASSERT_TRUE(match && match->file && match->family);
    native::lumel_face ft = native::lumel_open_face(*match->file, c.size, 96);
    ASSERT_NE(ft, nullptr);
    LoadReport report;
    const auto eager = detail::build(ft, *match->family, c.size, report, DefaultCoverage());
    ASSERT_EQ(report.RequestedRunes, 2516);
    auto lazy = New(c.name, c.size);
    ASSERT_TRUE(lazy);
    const text::Face& f = **lazy;
    EXPECT_EQ(f.Name(), eager->Name());
    EXPECT_EQ(f.LineHeight(), eager->LineHeight());
    EXPECT_EQ(f.Ascent(), eager->Ascent());
    EXPECT_EQ(f.CapHeight(), eager->CapHeight());
    EXPECT_LT(f.Atlas().Height, eager->Atlas().Height);  // nothing beyond ASCII yet

    int drawn = 0, colour = 0;
    std::string all;
    for (char32_t r : DefaultCoverage().Runes()) {
      const auto want = eager->Glyph(r);
      const auto got = f.Glyph(r);
      ASSERT_EQ(got.has_value(), want.has_value()) << std::hex << static_cast<int>(r);
      if (!want) continue;
      drawn++;
      colour += want->Colour ? 1 : 0;
      base::AppendRune(all, r);
      text::Glyph g = *got;
      g.AtlasX = want->AtlasX;
      g.AtlasY = want->AtlasY;
      ASSERT_EQ(g, *want) << std::hex << static_cast<int>(r);
      ASSERT_EQ(atlasTexels(f, *got), atlasTexels(*eager, *want))
          << std::hex << static_cast<int>(r);
    }
    EXPECT_GT(drawn, 2000);
    EXPECT_GT(colour, 0);
    EXPECT_EQ(f.Measure(all), eager->Measure(all));
  }
}

TEST_F(SystemFaceTest, MissingCharactersComeFromFallbacks) {
  REQUIRE_FONTS();
  ASSERT_FALSE(timed_->err);
  const text::Face& f = *timed_->face;
  // DejaVu Sans Mono lacks U+222E; DejaVu Sans draws it at the fallback size, min(17, 2*9-2).
  auto g = f.Glyph(U'\u222E');
  ASSERT_TRUE(g);
  directGlyph d = renderDirect("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", U'\u222E', 0, 16);
  EXPECT_EQ(g->Width, d.width);
  EXPECT_EQ(g->Height, d.rows);
  EXPECT_EQ(g->BearingY, d.top);
  EXPECT_EQ(atlasCoverage(f, *g), d.pixels);

  // An emoji from the colour bitmap font, scaled from its 109-pixel strike (136 pixels of
  // advance) so that its advance is 16 pixels, the fallback size: it fits two cells of 9.
  auto e = f.Glyph(U'\u2705');
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->Colour);
  EXPECT_LE(e->Width, 17);
  EXPECT_LE(e->Height, 17);
  EXPECT_GE(e->Height, 13);
  EXPECT_EQ(e->Advance, 16);
  // The opaque green of the check box shows, and the colour is straight: premultiplied colour
  // never has a channel above its alpha, while the scaled edges here do.
  bool green = false, straight = false;
  const text::Atlas& a = f.Atlas();
  for (int y = 0; y < e->Height; y++) {
    for (int x = 0; x < e->Width; x++) {
      auto t = texel(a, e->AtlasX + x, e->AtlasY + y);
      if (t[3] == 255 && t[1] > 150 && t[0] < 150) green = true;
      if (t[3] > 0 && t[3] < 200 && std::max({t[0], t[1], t[2]}) > t[3]) straight = true;
    }
  }
  EXPECT_TRUE(green);
  EXPECT_TRUE(straight);

  // A COLR font whose base glyph has no outline of its own: composed from its layers, red
  // square A under blue square B (at 16 pixels per em: A spans 8 x 8 pixels).
  auto c = f.Glyph(U'\uE0D0');
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->Colour);
  EXPECT_EQ(c->BearingX, 0);
  EXPECT_EQ(c->BearingY, 12);
  EXPECT_EQ(c->Width, 12);
  EXPECT_EQ(c->Height, 12);
  EXPECT_EQ(texel(a, c->AtlasX + 1, c->AtlasY + 10), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(texel(a, c->AtlasX + 6, c->AtlasY + 6), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(texel(a, c->AtlasX + 10, c->AtlasY + 10), (std::vector<int>{0, 0, 0, 0}));

  // No installed font has U+E0A0: absent.
  EXPECT_FALSE(f.Glyph(U'\uE0A0'));
}

TEST(FontFaceTest, MatchingErrorsAndSubstitutes) {
  REQUIRE_FONTS();
  // An unknown family is answered with a substitute, and the face is named after it.
  auto sub = New("No Such Family 9d1c", 10);
  ASSERT_TRUE(sub) << sub.error().Message();
  EXPECT_NE((*sub)->Name(), "No Such Family 9d1c");
  EXPECT_FALSE((*sub)->Name().empty());
  // A name fontconfig cannot parse as a pattern: no match.
  auto bad = NewTimed("DejaVu Sans Mono:weight=notanumber", 10);
  EXPECT_TRUE(errors::Is(bad.err, ErrNoMatch)) << bad.err.Message();
  EXPECT_EQ(bad.face, nullptr);
  EXPECT_EQ(bad.report.PrimaryGlyphs, 0);
  EXPECT_GT(bad.report.MatchTime, 0);
  EXPECT_EQ(bad.report.TotalTime, 0);  // nothing after the failed match is measured
  // Properties after the family are honoured.
  auto bold = New("DejaVu Sans Mono:bold", 10);
  ASSERT_TRUE(bold);
  EXPECT_EQ((*bold)->Name(), "DejaVu Sans Mono");
  // A file FreeType cannot size: the bitmap-only colour font at 11 points (no such strike).
  auto emoji = New("Noto Color Emoji", 11);
  ASSERT_FALSE(emoji);
  EXPECT_TRUE(errors::Is(emoji.error(), ErrCannotLoad)) << emoji.error().Message();
  auto timed = NewTimed("Noto Color Emoji", 11);
  EXPECT_TRUE(errors::Is(timed.err, ErrCannotLoad));
  EXPECT_GT(timed.report.MatchTime, 0);
  EXPECT_GT(timed.report.OpenTime, 0);
  EXPECT_EQ(timed.report.RequestedRunes, 0);
  EXPECT_EQ(timed.report.TotalTime, 0);
}

// The family query answers what a face build would be named, without building one.
TEST(FontFaceTest, FamilyTellsAMatchFromASubstitute) {
  REQUIRE_FONTS();
  struct tc {
    const char* name;
    const char* want;  // null: a substitute (any other family)
  };
  const tc cases[] = {
      {"DejaVu Sans Mono", "DejaVu Sans Mono"},
      {"DejaVu Sans Mono:bold", "DejaVu Sans Mono"},
      {"dejavu sans mono", "DejaVu Sans Mono"},
      {"No Such Family 9d1c", nullptr},
  };
  for (const auto& c : cases) {
    auto got = Family(c.name);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    if (c.want != nullptr) {
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      EXPECT_NE(*got, c.name);
      EXPECT_FALSE(got->empty());
    }
    auto face = New(c.name, 10);
    ASSERT_TRUE(face);
    EXPECT_EQ((*face)->Name(), *got) << c.name;
  }
  auto bad = Family("DejaVu Sans Mono:weight=notanumber");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(errors::Is(bad.error(), ErrNoMatch));
}

// A family is offered when fontconfig's match carries it or the name is one of fontconfig's
// generic names; a substitute is named in the error (compared with what fc-match answers).
TEST(FontFaceTest, CheckFamilyRefusesSubstitutes) {
  REQUIRE_FONTS();
  struct Case {
    const char* name;
    bool offered;
  };
  const Case cases[] = {
      {"DejaVu Sans Mono", true},     {"dejavu sans mono", true},      {"DejaVuSansMono", true},
      {"DejaVu Sans Mono:bold", true}, {"DejaVu Sans Mono-12", true},  {"monospace", true},
      {"Monospace", true},            {"mono", true},                  {"sans-serif", true},
      {"serif", true},                {"No Such Family 9d1c", false},  {"NoSuchFont", false},
      {"Adwaita Mono", false},        {"No Such Family 9d1c,DejaVu Sans Mono", true},
      {":bold", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Error err = CheckFamily(c.name);
    if (c.offered) {
      EXPECT_FALSE(err) << err.Message();
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_TRUE(errors::Is(err, ErrNoMatch));
    auto got = Family(c.name);
    ASSERT_TRUE(got);
    EXPECT_EQ(err.Message(), "fontconfig offers \"" + *got + "\" instead");
  }
  EXPECT_EQ(CheckFamily("DejaVu Sans Mono:weight=notanumber"), ErrNoMatch);
}

TEST(FallbackSetTest, LookupsAreRememberedPerCharacterAndFile) {
  REQUIRE_FONTS();
  detail::fallbackSet set(16);
  std::uint64_t before = native::lumel_rune_lookups();
  EXPECT_EQ(set.faceFor(U'\uE0A0'), nullptr);  // no font has it
  std::uint64_t afterMiss = native::lumel_rune_lookups();
  EXPECT_GT(afterMiss, before);
  EXPECT_EQ(set.faceFor(U'\uE0A0'), nullptr);
  EXPECT_EQ(native::lumel_rune_lookups(), afterMiss);  // fontconfig not asked again
  // Two characters served by the same file share one open face.
  native::lumel_face a = set.faceFor(U'\u222E');
  native::lumel_face b = set.faceFor(U'\u2211');
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(set.faces.size(), 1u);
  // The COLR test font is parsed once and has colour layers; a plain font has none.
  native::lumel_face colr = set.faceFor(U'\uE000');
  ASSERT_NE(colr, nullptr);
  EXPECT_NE(set.colrFor(colr), nullptr);
  EXPECT_EQ(set.colrFor(a), nullptr);
  EXPECT_EQ(set.faceFor(U'\uE001'), colr);
  // The bitmap colour font is opened at its strike and renders with ink (the FreeType path).
  native::lumel_face noto = set.faceFor(U'\u2705');
  ASSERT_NE(noto, nullptr);
  EXPECT_EQ(native::lumel_strike_ppem(noto), 109);
  EXPECT_TRUE(set.rendersInk(noto, U'\u2705'));
  auto cell = detail::fallbackCell(set, noto, U'\u2705');
  ASSERT_TRUE(cell);
  EXPECT_TRUE(cell->colour);
  EXPECT_EQ(cell->pixels.size(), static_cast<std::size_t>(cell->glyph.Width) * cell->glyph.Height * 4);
  set.close();
  EXPECT_TRUE(set.faces.empty());
  EXPECT_TRUE(set.byRune.empty());
}

TEST(FallbackSetTest, PixelSizeFromThePrimaryFont) {
  std::vector<detail::cell> cells(2);
  cells[0].rune = 'A';
  cells[0].glyph.Advance = 5;
  cells[1].rune = 'M';
  cells[1].glyph.Advance = 9;
  EXPECT_EQ(detail::fallbackPixels(cells, std::max(11, 17)), 16);
  EXPECT_EQ(detail::fallbackPixels(cells, 12), 12);
  cells[1].glyph.Advance = 1;  // cap 0: the base
  EXPECT_EQ(detail::fallbackPixels(cells, 17), 17);
  cells.pop_back();  // no "M": the base
  EXPECT_EQ(detail::fallbackPixels(cells, 17), 17);
}

// Expected colours at chosen pixels of the test font's glyphs at 20 pixels per em (50 font units
// a pixel), worked out by hand from the font's design and the blending rule.
TEST(ColourRasteriserTest, TestFontGlyphsHaveTheExpectedColours) {
  REQUIRE_FONTS();
  auto shared = NewColourRasteriser(20);
  ColourRasteriser& r = *shared;
  struct Probe {
    int x;      // column from the pen position
    int y;      // row, counted down from the baseline (-1 is the row just above it)
    std::vector<int> rgba;
  };
  struct Case {
    char32_t rune;
    int width, height, bearingX, bearingY, advance;
    std::vector<Probe> probes;
  } cases[] = {
      {U'\uE000', 20, 15, 0, 15, 20,
       {{2, -2, {255, 0, 0, 255}},      // square A, red
        {7, -8, {127, 128, 0, 255}},    // green at alpha 128 over red
        {12, -12, {0, 255, 0, 128}},    // green alone keeps its colour, alpha 128
        {12, -8, {0, 0, 255, 255}},     // opaque blue over the green
        {17, -3, {0, 0, 255, 255}},
        {17, -12, {0, 0, 0, 0}}}},
      {U'\uE001', 10, 20, 0, 16, 20,  // the gradient's stop nearest the middle: yellow
       {{5, 2, {255, 255, 0, 255}}, {5, -14, {255, 255, 0, 255}}}},
      {U'\uE002', 20, 10, 0, 10, 20,  // foreground colour: the rasteriser's white ink
       {{2, -2, {255, 255, 255, 255}}, {15, -5, {255, 255, 255, 128}}}},
      {U'\uE003', 15, 10, 0, 10, 20,  // scaled and translated blue, quarter-turned green
       {{12, -8, {0, 0, 255, 255}}, {3, -3, {0, 255, 0, 255}}, {12, -3, {0, 0, 0, 0}}}},
      {U'\uE0D0', 15, 15, 0, 15, 20,  // composite: backdrop red, then source blue
       {{2, -2, {255, 0, 0, 255}}, {7, -7, {0, 0, 255, 255}}, {12, -12, {0, 0, 255, 255}}}},
      {U'\U0001F600', 20, 15, 0, 15, 20, {{7, -8, {127, 128, 0, 255}}}},  // PaintColrGlyph
  };
  for (auto& c : cases) {
    auto g = r.Glyph(c.rune);
    ASSERT_TRUE(g) << std::hex << static_cast<int>(c.rune);
    ASSERT_FALSE(g->Empty());
    EXPECT_EQ(g->Width, c.width) << std::hex << static_cast<int>(c.rune);
    EXPECT_EQ(g->Height, c.height) << std::hex << static_cast<int>(c.rune);
    EXPECT_EQ(g->BearingX, c.bearingX) << std::hex << static_cast<int>(c.rune);
    EXPECT_EQ(g->BearingY, c.bearingY) << std::hex << static_cast<int>(c.rune);
    EXPECT_EQ(g->Advance, c.advance) << std::hex << static_cast<int>(c.rune);
    for (auto& p : c.probes) {
      int col = p.x - g->BearingX, row = p.y + g->BearingY;
      ASSERT_TRUE(col >= 0 && col < g->Width && row >= 0 && row < g->Height);
      const std::uint8_t* px = g->Pixels.data() + (static_cast<std::size_t>(row) * g->Width + col) * 4;
      EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), p.rgba)
          << std::hex << static_cast<int>(c.rune) << std::dec << " at " << p.x << "," << p.y;
    }
  }
  // The same character composes to the same image every time.
  auto a = r.Glyph(U'\uE000'), b = r.Glyph(U'\uE000');
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Pixels, b->Pixels);
}

TEST(ColourRasteriserTest, OnlyColourGlyphs) {
  REQUIRE_FONTS();
  auto shared = NewColourRasteriser(20);
  ColourRasteriser& r = *shared;
  // A plain outline font: nothing.
  EXPECT_FALSE(r.Glyph(U'A'));
  EXPECT_FALSE(r.Glyph(U'\uE0A0'));
  r.Close();
  EXPECT_FALSE(r.Glyph(U'\uE000'));
  EXPECT_TRUE(ColourBitmap{}.Empty());
  EXPECT_TRUE((ColourBitmap{2, 2, std::vector<std::uint8_t>(15), 0, 0, 0}.Empty()));
}

// The bitmap colour font has no COLR table: its emoji come from its colour strike, scaled from
// its 109-pixel strike to the rasteriser's size, in straight alpha.
TEST(ColourRasteriserTest, ColourBitmapStrikesScaledToTheSize) {
  REQUIRE_FONTS();
  auto r = NewColourRasteriser(20);
  struct tc {
    char32_t rune;
    const char* name;
    int want;  // 0 red, 1 green, 2 blue: the channel that dominates its opaque pixels most often
  };
  const tc cases[] = {
      {U'\U0001F600', "grinning face", -1},
      {U'\U0001F44D', "thumbs up", -1},
      {U'\u2705', "check mark button", 1},
      {U'\u2764', "red heart", 0},
  };
  for (const auto& c : cases) {
    auto g = r->Glyph(c.rune);
    ASSERT_TRUE(g) << c.name;
    EXPECT_FALSE(g->Empty()) << c.name;
    // Scaled so that the advance is the size, since the strike is wider than its em.
    EXPECT_GE(g->Width, 14) << c.name;
    EXPECT_LE(g->Width, 21) << c.name;
    EXPECT_GE(g->Height, 10) << c.name;
    EXPECT_LE(g->Height, 21) << c.name;
    EXPECT_EQ(g->Advance, 20) << c.name;
    EXPECT_GT(g->BearingY, 10) << c.name;
    int opaque = 0, straight = 0;
    std::array<int, 3> dominant{};
    for (std::size_t i = 0; i + 3 < g->Pixels.size(); i += 4) {
      const std::uint8_t* p = &g->Pixels[i];
      if (p[3] == 255) {
        opaque++;
        const int top = static_cast<int>(std::max_element(p, p + 3) - p);
        if (p[top] > 2 * std::min({p[0], p[1], p[2]}) + 40) dominant[static_cast<std::size_t>(top)]++;
      }
      if (p[3] > 0 && p[3] < 200 && std::max({p[0], p[1], p[2]}) > p[3]) straight++;
    }
    EXPECT_GT(opaque, g->Width * g->Height / 4) << c.name;
    EXPECT_GT(straight, 0) << c.name;  // premultiplied colour never exceeds its alpha
    if (c.want >= 0) {
      const auto top = std::max_element(dominant.begin(), dominant.end()) - dominant.begin();
      EXPECT_EQ(top, c.want) << c.name;
    }
  }
}

TEST(ColourRasteriserTest, HugeTransformsAreRefusedByTheGlue) {
  REQUIRE_FONTS();
  detail::fallbackSet set(20);
  native::lumel_face f = set.faceFor(U'\uE000');
  ASSERT_NE(f, nullptr);
  // Glyph 1 is square A. A sane transform renders it; huge, infinite or NaN ones are refused
  // before they reach FreeType's fixed-point arithmetic.
  EXPECT_EQ(native::lumel_layer_mask(f, 1, 1, 0, 0, 1, 0, 0).ok, 1);
  EXPECT_EQ(native::lumel_layer_mask(f, 1, 1e9, 0, 0, 1, 0, 0).ok, 0);
  EXPECT_EQ(native::lumel_layer_mask(f, 1, 1, 0, 0, 1, 1e12, 0).ok, 0);
  EXPECT_EQ(native::lumel_layer_mask(f, 1, 65, 0, 0, 1, 0, 0).ok, 0);
  // 60 + 60 times 20 pixels per em: a mask 2,400 pixels wide, beyond the cap.
  EXPECT_EQ(native::lumel_layer_mask(f, 1, 60, 0, 60, 1, 0, 0).ok, 0);
  EXPECT_EQ(native::lumel_layer_mask(f, 1, 30, 0, 30, 1, 0, 0).ok, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(native::lumel_layer_mask(f, 1, nan, 0, 0, 1, 0, 0).ok, 0);
  EXPECT_EQ(native::lumel_layer_mask(f, 1, 1, 0, 0, 1, 0, inf).ok, 0);
  EXPECT_EQ(native::lumel_layer_mask(nullptr, 1, 1, 0, 0, 1, 0, 0).ok, 0);
  EXPECT_EQ(native::lumel_layer_mask(f, 60000, 1, 0, 0, 1, 0, 0).ok, 0);  // no such glyph
  EXPECT_EQ(native::lumel_glyph_advance(f, 1), 20);
  EXPECT_EQ(native::lumel_glyph_advance(nullptr, 1), 0);
}

// A glyph whose outline reaches far beyond its em (16,000 units in a 16-unit em: a 20,000-pixel
// square at 20 pixels per em) is refused by its extent before FreeType allocates its bitmap, so a
// paint graph that repeats it cannot cost gigabytes or minutes; a sane scale-down still renders.
TEST(ColourRasteriserTest, OutlinesFarBeyondTheEmAreRefusedBeforeRendering) {
  const auto path = testfonts::TestDataDir() / "huge_outline_test.ttf";
  native::lumel_face f = native::lumel_open_fallback(path.string(), 20);
  ASSERT_NE(f, nullptr);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 8; i++) EXPECT_EQ(native::lumel_layer_mask(f, 1, 1, 0, 0, 1, 0, 0).ok, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  // Scaled down to a 2,000-pixel square it fits the cap and renders.
  native::lumel_mask_bitmap m = native::lumel_layer_mask(f, 1, 0.1, 0, 0, 0.1, 0, 0);
  EXPECT_EQ(m.ok, 1);
  EXPECT_EQ(m.width, 2000);
  EXPECT_EQ(m.rows, 2000);
  native::lumel_close_fallback(f);
}

}  // namespace
}  // namespace lumelui::fontface

namespace lumelui::fontface {
namespace {

// A font with zero vertical metrics and without "H" or "M": the line height becomes size + 2,
// fallbacks are sized max(size, line height), and the cap height is that of the fallback "H".
TEST(FontFaceTest, DefaultsForAFontWithoutMetrics) {
  REQUIRE_FONTS();
  auto t = NewTimed("LumelUI Metrics Test", 11);
  ASSERT_FALSE(t.err) << t.err.Message();
  const text::Face& f = *t.face;
  EXPECT_EQ(f.Name(), "LumelUI Metrics Test");
  EXPECT_EQ(f.LineHeight(), 13);
  EXPECT_EQ(f.Ascent(), 0);
  ASSERT_TRUE(f.Glyph('H'));
  EXPECT_EQ(f.CapHeight(), f.Glyph('H')->BearingY);
  EXPECT_EQ(t.report.PrimaryGlyphs, 2);
  EXPECT_EQ(t.report.RequestedRunes, t.report.PrimaryGlyphs + t.report.MissingRunes);
  EXPECT_EQ(t.report.FallbackGlyphs, t.report.MissingRunes);  // DejaVu Sans has all of ASCII
  auto a = f.Glyph('a');
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->Colour);
  // "M" comes from a fallback at 11 pixels per em.
  auto m = f.Glyph('M');
  ASSERT_TRUE(m);
  directGlyph d = renderDirect("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", U'M', 0, 11);
  EXPECT_EQ(m->Height, d.rows);
  EXPECT_EQ(m->Advance, d.advance);
}

}  // namespace
}  // namespace lumelui::fontface

namespace lumelui::fontface {
namespace {

using testfonts::append;
using testfonts::be24;
using testfonts::be32;
using testfonts::Bytes;

// Crafted paint graphs over the test font's real outlines (glyph 1 is square A, 500 units a
// side): transforms too large for FreeType and canvases beyond the cap give no glyph, quickly.
TEST(ColourRasteriserTest, CraftedGraphsOverRealOutlines) {
  REQUIRE_FONTS();
  detail::fallbackSet set(20);
  native::lumel_face face = set.faceFor(U'\uE000');
  ASSERT_NE(face, nullptr);
  detail::ftMasks masks(face);
  auto red = [] {
    Bytes b = testfonts::paintGlyph(6, 1);
    append(b, testfonts::solid(0));
    return b;
  };
  struct Case {
    const char* name;
    Bytes blob;
    std::optional<std::uint32_t> layerList;
    int wantWidth;  // 0: no glyph
  };
  std::vector<Case> cases;
  cases.push_back({"plain", red(), std::nullopt, 10});
  {
    Bytes b{12};  // PaintTransform: child at 7, matrix at 18
    be24(b, 7);
    be24(b, 18);
    append(b, red());
    for (int i = 0; i < 6; i++) be32(b, 0x7FFF0000u);  // 32767 in every entry
    cases.push_back({"huge matrix", b, std::nullopt, 0});
  }
  {
    Bytes b;  // 60 nested scales by 1.99: about 1e18
    for (int i = 0; i < 60; i++) {
      Bytes s{16};
      be24(s, 8);
      append(s, testfonts::f2(1.99));
      append(s, testfonts::f2(1.99));
      append(b, s);
    }
    append(b, red());
    cases.push_back({"runaway scale", b, std::nullopt, 0});
  }
  {
    // Two layers 2,400 pixels apart: the canvas would exceed its cap.
    Bytes b{1, 2};
    be32(b, 0);
    std::uint32_t listAt = 6;
    be32(b, 2);
    be32(b, 12);  // layer 0: translate(-30000) at list + 12
    be32(b, 20);  // layer 1: three translates by +30000 at list + 20
    append(b, testfonts::translate(32, -30000, 0));  // its child is the glyph at list + 44
    for (int i = 0; i < 3; i++) append(b, testfonts::translate(8, 30000, 0));
    append(b, red());
    cases.push_back({"canvas beyond the cap", b, listAt, 0});
  }
  for (auto& c : cases) {
    detail::colrFont font;
    font.colr = testfonts::colrTable({{5, 0}}, c.blob, c.layerList);
    font.palette = {{255, 0, 0, 255}};
    font.upem = 1000;
    ASSERT_FALSE(font.readBaseGlyphs()) << c.name;
    auto start = std::chrono::steady_clock::now();
    auto cell = detail::compose(font, 20, U'\uE000', 5, masks, detail::rgba{255, 255, 255, 255});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
    if (c.wantWidth == 0) {
      EXPECT_FALSE(cell) << c.name;
    } else {
      ASSERT_TRUE(cell) << c.name;
      EXPECT_EQ(cell->glyph.Width, c.wantWidth) << c.name;
    }
  }
  // A font without units per em composes nothing.
  detail::colrFont zero;
  zero.colr = testfonts::colrTable({{5, 0}}, red());
  zero.palette = {{255, 0, 0, 255}};
  ASSERT_FALSE(zero.readBaseGlyphs());
  EXPECT_FALSE(detail::compose(zero, 20, U'\uE000', 5, masks, detail::rgba{255, 255, 255, 255}));
}

}  // namespace
}  // namespace lumelui::fontface
