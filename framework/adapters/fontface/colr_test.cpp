#include "framework/adapters/fontface/colr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "framework/adapters/fontface/testing/fonts.h"

namespace lumelui::fontface::detail {
namespace {

using testfonts::append;
using testfonts::be16;
using testfonts::be24;
using testfonts::be32;
using testfonts::Bytes;
using testfonts::colrTable;
using testfonts::f2;
using testfonts::paintGlyph;
using testfonts::solid;
using testfonts::translate;

constexpr rgba kWhite{255, 255, 255, 255};

colrFont fontOf(Bytes colr, std::vector<rgba> palette = {{255, 0, 0, 255}, {0, 0, 255, 255}}) {
  colrFont f;
  f.colr = std::move(colr);
  f.palette = std::move(palette);
  f.upem = 1000;
  EXPECT_FALSE(f.readBaseGlyphs());
  return f;
}


TEST(ColrTest, FixtureFontParsesAndFlattens) {
  auto file = testfonts::ReadFile(testfonts::FixturePath());
  ASSERT_FALSE(file.empty());
  auto font = parseCOLR(file);
  ASSERT_TRUE(font) << font.error().Message();
  EXPECT_EQ(font->upem, 1000);
  ASSERT_EQ(font->palette.size(), 5u);
  EXPECT_EQ(font->palette[0], (rgba{255, 0, 0, 255}));
  EXPECT_EQ(font->palette[4], (rgba{10, 20, 30, 128}));
  EXPECT_EQ(font->baseGlyph.size(), 6u);

  // Glyph order of the fixture: .notdef, sqA, sqB, sqC, tall, uniE000.. (6 colour glyphs).
  const std::uint16_t sqA = 1, sqB = 2, sqC = 3, tall = 4;
  const std::uint16_t e000 = 5, e001 = 6, e002 = 7, e003 = 8, e0d0 = 9, smile = 10;
  rgba ink{9, 8, 7, 255};

  auto l = font->layersFor(e000, ink);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].glyphID, sqA);
  EXPECT_EQ(l[0].fill.colour, (rgba{255, 0, 0, 255}));
  EXPECT_EQ(l[1].glyphID, sqB);
  EXPECT_EQ(l[1].fill.colour, (rgba{0, 255, 0, 128}));
  EXPECT_EQ(l[2].glyphID, sqC);
  for (auto& x : l) EXPECT_EQ(x.transform, affine{});

  l = font->layersFor(e001, ink);  // linear gradient: the stop at 0.4 is nearest the middle
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].glyphID, tall);
  EXPECT_EQ(l[0].fill.colour, (rgba{255, 255, 0, 255}));

  l = font->layersFor(e002, ink);  // radial gradient's middle stop and a solid, both foreground
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].fill.colour, ink);
  EXPECT_EQ(l[1].fill.colour, (rgba{9, 8, 7, 128}));

  l = font->layersFor(e003, ink);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].transform, (affine{0.5, 0, 0, 0.5, 500, 250}));
  EXPECT_EQ(l[1].transform, (affine{0, 1, -1, 0, 500, 0}));

  l = font->layersFor(e0d0, ink);  // composite: backdrop first, then source
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].glyphID, sqA);
  EXPECT_EQ(l[1].glyphID, sqB);

  EXPECT_EQ(font->layersFor(smile, ink).size(), 3u);  // PaintColrGlyph of U+E000
  EXPECT_TRUE(font->layersFor(sqA, ink).empty());     // not a colour glyph
  EXPECT_FALSE(font->HasGlyph(sqA));
  EXPECT_TRUE(font->HasGlyph(e0d0));
}

TEST(ColrTest, DirectoryAndHeaderFaults) {
  auto file = testfonts::ReadFile(testfonts::FixturePath());
  auto tables = readTables(file);
  ASSERT_TRUE(tables);
  auto with = [&](const std::string& tag, std::optional<Bytes> replacement) {
    std::map<std::string, Bytes> t;
    for (auto& [k, v] : *tables) t[k] = Bytes(v.begin(), v.end());
    if (replacement) t[tag] = *replacement; else t.erase(tag);
    return testfonts::Sfnt(0x00010000, t);
  };
  Bytes head(tables->at("head").begin(), tables->at("head").end());
  Bytes zeroUpem = head;
  zeroUpem[18] = zeroUpem[19] = 0;
  Bytes colrV0 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // A base glyph list claiming 1000 records in a 600-byte table (600 div 6 = 100).
  Bytes bigCount = colrTable({}, Bytes(600 - 38, 0));
  bigCount[34] = 0, bigCount[35] = 0, bigCount[36] = 0x03, bigCount[37] = 0xE8;
  Bytes zeroList = colrTable({}, {});
  zeroList[14] = zeroList[15] = zeroList[16] = zeroList[17] = 0;
  Bytes listOutside = colrTable({}, {});
  listOutside[17] = 200;
  Bytes cpalNoEntries = {0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 14, 0, 0};
  Bytes cpalFirstOutside = {0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 14, 0, 9};

  Bytes ttc = file;
  ttc[0] = 't', ttc[1] = 't', ttc[2] = 'c', ttc[3] = 'f';
  Bytes trueTag = file;
  trueTag[0] = 't', trueTag[1] = 'r', trueTag[2] = 'u', trueTag[3] = 'e';
  Bytes cutDirectory(file.begin(), file.begin() + 12 + 16 * 3);

  struct Case {
    const char* name;
    Bytes font;
    Error want;
  } cases[] = {
      {"collection", ttc, ErrMalformedTable},
      {"true tag", trueTag, ErrMalformedTable},
      {"directory cut short", cutDirectory, ErrMalformedTable},
      {"empty file", {}, ErrMalformedTable},
      {"no COLR", with("COLR", std::nullopt), ErrTableNotPresent},
      {"no head", with("head", std::nullopt), ErrTableNotPresent},
      {"short head", with("head", Bytes(head.begin(), head.begin() + 19)), ErrTableNotPresent},
      {"zero units per em", with("head", zeroUpem), ErrMalformedTable},
      {"no CPAL", with("CPAL", std::nullopt), ErrTableNotPresent},
      {"CPAL without entries", with("CPAL", cpalNoEntries), ErrMalformedTable},
      {"CPAL records outside", with("CPAL", cpalFirstOutside), ErrMalformedTable},
      {"COLR version 0", with("COLR", colrV0), ErrTableNotPresent},
      {"too many base glyphs", with("COLR", bigCount), ErrMalformedTable},
      {"zero base glyph list offset", with("COLR", zeroList), ErrMalformedTable},
      {"base glyph list outside", with("COLR", listOutside), ErrMalformedTable},
      {"COLR header cut", with("COLR", Bytes{0, 1, 0, 0}), ErrMalformedTable},
  };
  for (auto& c : cases) {
    auto r = parseCOLR(c.font);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(errors::Is(r.error(), c.want)) << c.name << ": " << r.error().Message();
  }
}

TEST(ColrTest, DirectorySkipsRecordsOutsideTheFileAndKeepsTheLaterDuplicate) {
  Bytes a = {1, 2, 3}, b = {4, 5};
  auto f = testfonts::Sfnt(0x4F54544F, {{"AAAA", a}, {"BBBB", b}});
  // Point BBBB's record past the end of the file; add a duplicate AAAA record by renaming BBBB.
  auto t = readTables(f);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->size(), 2u);
  Bytes g = f;
  g[12 + 16 + 8] = 0x7F;  // BBBB offset now far outside
  t = readTables(g);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->count("BBBB"), 0u);
  Bytes h = f;
  h[12 + 16] = 'A', h[12 + 16 + 1] = 'A', h[12 + 16 + 2] = 'A', h[12 + 16 + 3] = 'A';
  t = readTables(h);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->size(), 1u);
  EXPECT_EQ(Bytes(t->at("AAAA").begin(), t->at("AAAA").end()), b);
}

TEST(ColrTest, ColoursFromThePalette) {
  colrFont f;
  f.palette = {{10, 20, 30, 128}};
  EXPECT_EQ(f.colourAt(0xFFFF, 0.5, kWhite), (rgba{255, 255, 255, 128}));
  EXPECT_EQ(f.colourAt(0, 1.0, kWhite), (rgba{10, 20, 30, 128}));
  EXPECT_EQ(f.colourAt(0, 0.5, kWhite), (rgba{10, 20, 30, 64}));
  EXPECT_EQ(f.colourAt(0, 3.0, kWhite), (rgba{10, 20, 30, 128}));  // alpha clamped to 1
  EXPECT_EQ(f.colourAt(0, -1.0, kWhite), (rgba{10, 20, 30, 0}));
  EXPECT_EQ(f.colourAt(1, 1.0, kWhite), (rgba{0, 0, 0, 0}));  // beyond the palette
}

TEST(ColrTest, PaletteStopsWhenRecordsRunOut) {
  // 4 entries asked for, palette 0 starts at record 1 of 3: two entries remain.
  Bytes cpal = {0, 0, 0, 4, 0, 1, 0, 3, 0, 0, 0, 14, 0, 1};
  for (int i = 0; i < 3; i++) append(cpal, {static_cast<std::uint8_t>(i), 2, 3, 255});
  auto p = parseCPAL(cpal);
  ASSERT_TRUE(p) << p.error().Message();
  ASSERT_EQ(p->size(), 2u);
  EXPECT_EQ((*p)[0], (rgba{3, 2, 1, 255}));  // stored blue, green, red, alpha
}

// The representative colour of a gradient: the stop nearest 0.5, the earlier one on a tie.
TEST(ColrTest, GradientTakesTheStopNearestTheMiddle) {
  struct Case {
    std::vector<double> stops;
    int want;  // index of the stop whose colour wins, -1 for none
    std::uint8_t format;
  } cases[] = {
      {{0, 0.25, 0.75, 1}, 1, 4},
      {{0, 0.25, 0.75, 1}, 1, 5},  // variable colour line: 10-byte stops
      {{0.9}, 0, 6},
      {{-1.4}, 0, 8},
      {{-1.5}, -1, 4},
      {{-2.0, 1.0}, 1, 9},
  };
  for (auto& c : cases) {
    bool variable = c.format % 2 == 1;
    Bytes blob = paintGlyph(6, 3);
    Bytes grad{c.format};
    be24(grad, 4);
    Bytes line{0};
    be16(line, static_cast<std::uint16_t>(c.stops.size()));
    for (std::size_t i = 0; i < c.stops.size(); i++) {
      append(line, f2(c.stops[i]));
      be16(line, 0xFFFF);
      append(line, f2(i * 0.125 + 0.25));  // distinct alpha per stop identifies it
      if (variable) be32(line, 0);
    }
    append(blob, grad);
    append(blob, line);
    auto f = fontOf(colrTable({{7, 0}}, blob));
    auto l = f.layersFor(7, kWhite);
    ASSERT_EQ(l.size(), 1u);
    rgba want{};
    if (c.want >= 0) want = f.colourAt(0xFFFF, c.want * 0.125 + 0.25, kWhite);
    EXPECT_EQ(l[0].fill.colour, want) << "stops " << c.stops.size() << " format " << int(c.format);
  }
}

TEST(ColrTest, TransformsCompose) {
  // PaintTranslate(100, -50) -> PaintScale(2, 2) -> PaintGlyph -> PaintSolid.
  Bytes blob = translate(8, 100, -50);
  Bytes scale{16};
  be24(scale, 8);
  append(scale, f2(1.99993896484375));  // F2Dot14 tops out just below 2
  append(scale, f2(1.99993896484375));
  append(blob, scale);
  append(blob, paintGlyph(6, 4));
  append(blob, solid(0));
  auto f = fontOf(colrTable({{1, 0}}, blob));
  auto l = f.layersFor(1, kWhite);
  ASSERT_EQ(l.size(), 1u);
  double s = 32767 / 16384.0;
  EXPECT_EQ(l[0].transform, (affine{s, 0, 0, s, 100, -50}));

  // Rotation by half a half-turn maps (1, 0) to (0, 1).
  affine r = rotation(0.5);
  EXPECT_NEAR(r.xx * 1 + r.dx, 0, 1e-12);
  EXPECT_NEAR(r.yx * 1 + r.dy, 1, 1e-12);
  // About a centre: the centre stays put.
  affine c = aroundCentre(rotation(0.5), 10, 20);
  EXPECT_NEAR(c.xx * 10 + c.xy * 20 + c.dx, 10, 1e-9);
  EXPECT_NEAR(c.yx * 10 + c.yy * 20 + c.dy, 20, 1e-9);
}

TEST(ColrTest, EveryTransformFormatIsFollowed) {
  // format, bytes after the child offset, the expected transform
  struct Case {
    std::uint8_t format;
    Bytes fields;
    affine want;
  } cases[] = {
      {14, {0x00, 0x0A, 0xFF, 0xF6}, {1, 0, 0, 1, 10, -10}},
      {20, f2(0.5), {0.5, 0, 0, 0.5, 0, 0}},
      {22, [] { Bytes b = f2(0.5); be16(b, 100); be16(b, 0); return b; }(), {0.5, 0, 0, 0.5, 50, 0}},
      {18, [] { Bytes b = f2(0.5); append(b, f2(1)); be16(b, 100); be16(b, 100); return b; }(),
       {0.5, 0, 0, 1, 50, 0}},
      {28, [] { Bytes b = f2(0); append(b, f2(0.25)); return b; }(), skew(0, 0.25)},
      {30, [] { Bytes b = f2(0.25); append(b, f2(0)); be16(b, 0); be16(b, 10); return b; }(),
       aroundCentre(skew(0.25, 0), 0, 10)},
      {26, [] { Bytes b = f2(1); be16(b, 5); be16(b, 5); return b; }(),
       aroundCentre(rotation(1), 5, 5)},
  };
  for (auto& c : cases) {
    Bytes blob{c.format};
    std::uint32_t child = 4 + static_cast<std::uint32_t>(c.fields.size());
    be24(blob, child);
    append(blob, c.fields);
    append(blob, paintGlyph(6, 4));
    append(blob, solid(0));
    auto f = fontOf(colrTable({{1, 0}}, blob));
    auto l = f.layersFor(1, kWhite);
    ASSERT_EQ(l.size(), 1u) << int(c.format);
    const affine& t = l[0].transform;
    EXPECT_NEAR(t.xx, c.want.xx, 1e-9) << int(c.format);
    EXPECT_NEAR(t.yx, c.want.yx, 1e-9) << int(c.format);
    EXPECT_NEAR(t.xy, c.want.xy, 1e-9) << int(c.format);
    EXPECT_NEAR(t.yy, c.want.yy, 1e-9) << int(c.format);
    EXPECT_NEAR(t.dx, c.want.dx, 1e-9) << int(c.format);
    EXPECT_NEAR(t.dy, c.want.dy, 1e-9) << int(c.format);
  }
}

TEST(ColrTest, FillsBeneathOtherPaints) {
  // PaintGlyph whose fill is a transform over a solid: the solid's colour.
  Bytes blob = paintGlyph(6, 4);
  append(blob, translate(8, 1, 1));
  append(blob, solid(1));
  auto f = fontOf(colrTable({{1, 0}}, blob));
  auto l = f.layersFor(1, kWhite);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].fill.colour, (rgba{0, 0, 255, 255}));
  // PaintGlyph whose fill is PaintColrGlyph: the ink.
  Bytes blob2 = paintGlyph(6, 4);
  append(blob2, Bytes{11, 0, 1});
  f = fontOf(colrTable({{1, 0}}, blob2));
  l = f.layersFor(1, rgba{1, 2, 3, 4});
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].fill.colour, (rgba{1, 2, 3, 4}));
  // A fill whose solid is cut off by the end of the table: no layer.
  Bytes blob3 = paintGlyph(6, 4);
  append(blob3, Bytes{2, 0});
  f = fontOf(colrTable({{1, 0}}, blob3));
  EXPECT_TRUE(f.layersFor(1, kWhite).empty());
}

TEST(ColrTest, LayerListsAndComposites) {
  // Root: PaintComposite(source = PaintColrLayers(2 layers from index 1), backdrop = glyph 9).
  Bytes blob{32};
  be24(blob, 20);  // source at 20
  blob.push_back(3);
  be24(blob, 8);  // backdrop at 8
  // offset 8: backdrop PaintGlyph gid 9 with solid at 14
  append(blob, paintGlyph(6, 9));
  append(blob, solid(0));
  // offset 19 (padding), 20: PaintColrLayers
  blob.push_back(0);
  Bytes layers{1, 2};
  be32(layers, 1);
  append(blob, layers);  // 20..25
  // offset 26: the layer list: 3 entries, offsets relative to the list
  std::uint32_t listAt = static_cast<std::uint32_t>(blob.size());
  be32(blob, 3);
  be32(blob, 16);  // entry 0
  be32(blob, 16);  // entry 1
  be32(blob, 27);  // entry 2
  append(blob, paintGlyph(6, 5));  // at list+16
  append(blob, solid(1));
  append(blob, paintGlyph(6, 6));  // at list+27
  append(blob, solid(1));
  auto f = fontOf(colrTable({{1, 0}}, blob, listAt));
  auto l = f.layersFor(1, kWhite);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].glyphID, 9);
  EXPECT_EQ(l[1].glyphID, 5);
  EXPECT_EQ(l[2].glyphID, 6);

  // Asking for layers beyond the list's count ends the loop.
  Bytes more = blob;
  more[21] = 200;
  f = fontOf(colrTable({{1, 0}}, more, listAt));
  EXPECT_EQ(f.layersFor(1, kWhite).size(), 3u);
  // Without a layer list, PaintColrLayers draws nothing.
  f = fontOf(colrTable({{1, 0}}, blob));
  EXPECT_EQ(f.layersFor(1, kWhite).size(), 1u);
}

// Hostile paint graphs: each must end quickly with a bounded number of layers.
TEST(ColrTest, HostileGraphsEndQuickly) {
  struct Case {
    const char* name;
    Bytes blob;
    std::optional<std::uint32_t> layerList;
    std::size_t wantLayers;
  };
  std::vector<Case> cases;
  {
    Bytes b = translate(0, 1, 1);  // a transform whose child is itself
    cases.push_back({"self transform", b, std::nullopt, 0});
  }
  {
    Bytes b = paintGlyph(0, 3);  // a glyph whose fill is itself
    cases.push_back({"self glyph", b, std::nullopt, 0});
  }
  {
    Bytes b{32, 0, 0, 0, 3, 0, 0, 0};  // a composite of itself
    cases.push_back({"self composite", b, std::nullopt, 0});
  }
  {
    Bytes b{11, 0, 1};  // PaintColrGlyph naming its own glyph
    cases.push_back({"colr glyph cycle", b, std::nullopt, 0});
  }
  {
    // PaintColrLayers of 255 layers that all point back at the PaintColrLayers itself.
    Bytes b{1, 255, 0, 0, 0, 0};
    std::uint32_t listAt = 6;
    be32(b, 255);
    for (int i = 0; i < 255; i++) be32(b, static_cast<std::uint32_t>(-6));  // wraps: ignored
    cases.push_back({"layer list wrapping offsets", b, listAt, 0});
    Bytes c{1, 255, 0, 0, 0, 0};
    be32(c, 255);
    // An offset relative to the list that lands on the paint: list at 6, paint at 0 is only
    // reachable through a second PaintColrLayers placed after the list.
    std::uint32_t back = 4 + 4 * 255;
    for (int i = 0; i < 255; i++) be32(c, back);
    append(c, Bytes{1, 255, 0, 0, 0, 0});  // at list + back: the same layers again
    cases.push_back({"layer list cycle", c, listAt, 0});
  }
  {
    // Two nested PaintColrLayers of 255 glyphs each: the walk stops at 256 layers.
    Bytes c{1, 2};
    be32(c, 255);  // layers 255 and 256 of the list
    std::uint32_t listAt = 6;
    be32(c, 257);
    std::uint32_t glyphAt = 4 + 4 * 257, innerAt = glyphAt + 11;
    for (int i = 0; i < 255; i++) be32(c, glyphAt);
    be32(c, innerAt);
    be32(c, innerAt);
    append(c, paintGlyph(6, 2));
    append(c, solid(0));
    append(c, Bytes{1, 255, 0, 0, 0, 0});
    cases.push_back({"layer cap", c, listAt, 256});
  }
  {
    // 70 nested transforms end at depth 64 and yield no layer.
    Bytes b;
    for (int i = 0; i < 70; i++) append(b, translate(8, 1, 0));
    append(b, paintGlyph(6, 2));
    append(b, solid(0));
    cases.push_back({"deep chain", b, std::nullopt, 0});
  }
  {
    Bytes b;
    for (int i = 0; i < 60; i++) append(b, translate(8, 1, 0));
    append(b, paintGlyph(6, 2));
    append(b, solid(0));
    cases.push_back({"chain within the limit", b, std::nullopt, 1});
  }
  {
    Bytes b = paintGlyph(0xFFFFFF, 2);  // child far outside the table
    cases.push_back({"child outside", b, std::nullopt, 0});
    Bytes t{12};
    be24(t, 8);
    be24(t, 0xFFFFFF);  // matrix outside: identity, the paint still counts
    append(t, Bytes{0});
    append(t, paintGlyph(6, 2));
    append(t, solid(0));
    cases.push_back({"matrix outside", t, std::nullopt, 1});
    cases.push_back({"unknown format", Bytes{99, 0, 0, 4, 2, 0, 0, 0}, std::nullopt, 0});
    cases.push_back({"fill at the root", solid(0), std::nullopt, 0});
    cases.push_back({"truncated glyph", Bytes{10, 0, 0}, std::nullopt, 0});
  }
  for (auto& c : cases) {
    auto f = fontOf(colrTable({{1, 0}}, c.blob, c.layerList));
    auto start = std::chrono::steady_clock::now();
    auto l = f.layersFor(1, kWhite);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(l.size(), c.wantLayers) << c.name;
    EXPECT_LT(took, std::chrono::seconds(1)) << c.name;  // a guard against runaway, not a timing
  }
}

// Every prefix of the COLR table, and every byte of it set to a few values, parses or fails
// cleanly; when it parses, every base glyph flattens to at most 256 layers.
TEST(ColrTest, TruncatedAndCorruptedTablesFailCleanly) {
  auto file = testfonts::ReadFile(testfonts::FixturePath());
  auto tables = readTables(file);
  ASSERT_TRUE(tables);
  std::map<std::string, Bytes> t;
  for (auto& [k, v] : *tables) t[k] = Bytes(v.begin(), v.end());
  const Bytes colr = t["COLR"];
  const Bytes cpal = t["CPAL"];
  auto exercise = [&](const Bytes& font) {
    auto f = parseCOLR(font);
    if (!f) {
      EXPECT_TRUE(errors::Is(f.error(), ErrMalformedTable) ||
                  errors::Is(f.error(), ErrTableNotPresent));
      return;
    }
    for (auto& [gid, off] : f->baseGlyph) EXPECT_LE(f->layersFor(gid, kWhite).size(), 256u);
  };
  for (std::size_t n = 0; n <= colr.size(); n++) {
    t["COLR"] = Bytes(colr.begin(), colr.begin() + static_cast<std::ptrdiff_t>(n));
    exercise(testfonts::Sfnt(0x00010000, t));
  }
  for (std::size_t n = 0; n <= cpal.size(); n++) {
    t["CPAL"] = Bytes(cpal.begin(), cpal.begin() + static_cast<std::ptrdiff_t>(n));
    exercise(testfonts::Sfnt(0x00010000, t));
  }
  t["CPAL"] = cpal;
  for (std::size_t i = 0; i < colr.size(); i++) {
    for (std::uint8_t v : {0x00, 0x01, 0x7F, 0xFF}) {
      Bytes c = colr;
      c[i] = v;
      t["COLR"] = c;
      exercise(testfonts::Sfnt(0x00010000, t));
    }
  }
  for (std::size_t n = 0; n <= file.size(); n += 7) {
    exercise(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));
  }
}

}  // namespace
}  // namespace lumelui::fontface::detail
