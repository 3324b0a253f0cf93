/*
 * Checks the terminal view by painting fixed pages into a display list and comparing the dumped
 * operations line by line. Fixture sizes each view so that its text area holds exactly the page,
 * so with the 10 x 20 test face cell (c, r) sits at (10 + 10c, 10 + 20r). The tests cover
 * geometry, runs and fills, rules, wide characters, a page written by the real emulator, clipping
 * at the text area's bottom, selection, the caret and colour glyphs. The colour-glyph tests paint
 * more than once, because a glyph first seen in one paint is drawn as an image only from a later
 * paint.
 */
#include "framework/widgets/terminal_view.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/paint/testing/dump.h"
#include "framework/widgets/testing/terminal.h"

namespace lumelui::widgets {
namespace {

using paint::testing::DumpLines;
using testing::CellFace;
using testing::Page;
using vt::Attr;
using vt::Colour;
using Lines = std::vector<std::string>;

// Foreground (0.9 0.8 0.7 1), background a translucent plate (0.1 0.2 0.3 0.5).
const TerminalPalette kPalette{{0.9f, 0.8f, 0.7f, 1}, {0.1f, 0.2f, 0.3f, 0.5f}, true};

// A view over a fixed page, laid out so that its text area holds exactly the page: cell (c, r)
// at (10 + 10c, 10 + 20r).
struct Fixture {
  // Takes the page's snapshot once; every paint of this fixture then returns a copy of that stored
  // snapshot.
  explicit Fixture(const Page& page, text::FacePtr face = std::make_shared<CellFace>())
      : snapshot(page.Snapshot()) {
    view = NewTerminal("terminal", std::move(face), [this] { return snapshot; });
    // The extra 28 and 20 are the text area's margins (10 left plus 18 right, 10 top plus 10
    // bottom), leaving a text area of exactly 10 * Cols by 20 * Rows.
    view->SetBounds({0, 0, 10 * snapshot.Cols + 28, 20 * snapshot.Rows + 20});
    view->SetPalette(kPalette);
  }
  // The listing of one paint without the clip push and pop around it.
  Lines Paint() {
    // Clears the list so each call lists one paint only, since the fixture keeps the same list
    // across paints.
    list.Reset();
    view->Paint(&list, theme);
    Lines all = DumpLines(list);
    EXPECT_GE(all.size(), 2u);
    EXPECT_EQ(all.front().rfind("clip-push", 0), 0u) << all.front();
    EXPECT_EQ(all.back().rfind("clip-pop", 0), 0u) << all.back();
    // Drops the first and last lines, which must be the clip push and pop checked above, so
    // expectations hold only what was drawn inside the clip.
    return Lines(all.begin() + 1, all.end() - 1);
  }

  vt::Snapshot snapshot;
  std::shared_ptr<Terminal> view;
  widget::Theme theme = widget::DefaultTheme();
  paint::List list;
};

TEST(TerminalView, ConstructionAndGeometry) {
  Fixture f(Page(4, 2));
  EXPECT_EQ(f.view->Type(), "Terminal");
  EXPECT_EQ(f.view->Category(), "Standard");
  EXPECT_EQ(f.view->ID(), "terminal");
  EXPECT_TRUE(widget::BoolOf(*f.view, "OnLumel", false));
  EXPECT_TRUE(widget::Visible(*f.view));
  EXPECT_EQ(f.view->CellSize(), (std::pair{10, 20}));
  // CellFace measures each rune as 10 pixels and each line as 20, so the grid matches the 4 x 2
  // page.
  EXPECT_EQ(f.view->Grid(), (std::pair{4, 2}));

  struct Case {
    backend::Rect bounds;
    std::pair<int, int> grid;
  };
  // Worked sizes: 128 x 80 less the margins is 100 x 60, giving 10 x 3 cells. A 37 x 39 bounds
  // leaves 9 x 19, less than one cell, and 20 x 10 leaves a negative area; both are raised to one
  // cell.
  const Case grids[] = {
      {{0, 0, 128, 80}, {10, 3}},  // 100 x 60 text area
      {{5, 5, 20, 10}, {1, 1}},    // smaller than its margins: one cell
      {{0, 0, 0, 0}, {1, 1}},
      {{0, 0, 37, 39}, {1, 1}},
  };
  for (const Case& c : grids) {
    f.view->SetBounds(c.bounds);
    EXPECT_EQ(f.view->Grid(), c.grid) << c.bounds.W << "x" << c.bounds.H;
  }

  f.view->SetBounds({100, 50, 400, 300});
  struct Point {
    std::int64_t x, y;
    std::pair<int, int> cell;
  };
  // The text area starts at (110, 60). So (119, 79) stays in cell (0, 0) because 9/10 and 19/20
  // round down, points above or left of it clamp to 0, and (2000, 2000) gives ((2000 - 110)/10,
  // (2000 - 60)/20) = (189, 97), with no upper bound.
  const Point points[] = {
      {110, 60, {0, 0}}, {119, 79, {0, 0}}, {120, 80, {1, 1}},
      {0, 0, {0, 0}},    {105, 55, {0, 0}}, {2000, 2000, {189, 97}},
  };
  for (const Point& p : points) EXPECT_EQ(f.view->CellAt(p.x, p.y), p.cell) << p.x << "," << p.y;
  widget::InputEvent press;
  press.Kind = widget::InputPress;
  press.Button = 1;
  // A button press is refused, because input reaches the emulator through TerminalInput instead of
  // the view.
  EXPECT_FALSE(f.view->Handle(press));
}

TEST(TerminalView, FaceWithoutMeasuresGivesOnePixelCells) {
  class EmptyFace : public CellFace {
   public:
    int LineHeight() const override { return 0; }
    int Measure(std::string_view) const override { return 0; }
  };
  // Zero measures are raised to one-pixel cells, and a null snapshot source makes Paint draw
  // nothing at all, not even the clip.
  auto view = NewTerminal("t", std::make_shared<EmptyFace>(), nullptr);
  EXPECT_EQ(view->CellSize(), (std::pair{1, 1}));
  paint::List list;
  view->Paint(&list, widget::DefaultTheme());
  EXPECT_EQ(list.Len(), 0u) << "no snapshot source, nothing painted";
}

TEST(TerminalView, WholeListingAndScrim) {
  // The trailing blanks of the row join the run of "ab", so one text operation spans all six cells
  // (60 pixels).
  Fixture f(Page(6, 1).Text(0, "ab"));
  f.view->Paint(&f.list, f.theme);
  EXPECT_EQ(paint::testing::Dump(f.list),
            "clip-push 0 0 88 40 (0 0 0 0)\n"
            "text 10 10 60 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"ab    \"\n"
            "clip-pop 0 0 0 0 (0 0 0 0)\n");
  ASSERT_EQ(f.list.Len(), 3u);
  EXPECT_EQ(f.list.Ops()[1].Pitch, 10) << "runs are drawn at the cell pitch";

  f.view->SetScrim({0, 0, 0, 0.25f});
  // The comma expression resets the list, paints, then hands the list to DumpLines. The scrim must
  // come first, before the clip push, and covers the whole 88 x 40 bounds.
  const Lines withScrim = DumpLines((f.list.Reset(), f.view->Paint(&f.list, f.theme), f.list));
  ASSERT_FALSE(withScrim.empty());
  EXPECT_EQ(withScrim.front(), "rect 0 0 88 40 (0 0 0 0.25)");

  // An invisible view emits nothing, not even the clip push and pop.
  f.view->SetProperty("Visible", form::BoolValue(false));
  f.list.Reset();
  f.view->Paint(&f.list, f.theme);
  EXPECT_EQ(f.list.Len(), 0u);
}

TEST(TerminalView, Runs) {
  struct Case {
    const char* name;
    Page page;
    Lines want;
  };
  const Colour red = Colour::Indexed(1);
  const Colour blue = Colour::Indexed(4);
  // Ink and fill values come from the palette for default colours and from indexed colours
  // otherwise. Bold red is expected as (1 0 0 1), while plain red in the rules case is (0.804 0 0
  // 1). Within a cell, the fill comes first, then the rules (underline at cell top + 18, strike at
  // + 10, one pixel high), then the text.
  Case cases[] = {
      {"a run splits where the rendition changes",
       Page(6, 1).Text(0, "ab cd").Style(0, 3, 2, red, {}, Attr::Bold),
       {"text 10 10 30 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"ab \"",
        "text 40 10 20 20 (1 0 0 1) pitch=10 face=\"cells\" \"cd\""}},
      {"a row of blanks draws nothing; blanks before a letter join its run",
       Page(4, 2).Text(1, "x", 3),
       {"text 10 30 40 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"   x\""}},
      {"a background other than the default is filled",
       Page(4, 1).Text(0, "a bc").Style(0, 1, 2, {}, blue),
       {"text 10 10 10 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"a\"",
        "rect 20 10 20 20 (0.118 0.565 1 1)",
        "text 20 10 20 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \" b\"",
        "text 40 10 10 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"c\""}},
      {"a filled blank run has its fill and no text",
       Page(3, 1).Style(0, 0, 3, {}, blue),
       {"rect 10 10 30 20 (0.118 0.565 1 1)"}},
      {"colours split runs: the same attributes, another colour",
       Page(3, 1).Text(0, "xyz").Style(0, 1, 1, Colour::RGB(0, 255, 0), {}),
       {"text 10 10 10 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"x\"",
        "text 20 10 10 20 (0 1 0 1) pitch=10 face=\"cells\" \"y\"",
        "text 30 10 10 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"z\""}},
      {"inverse on the default colours",
       Page(2, 1).Text(0, "iv").Style(0, 0, 2, {}, {}, Attr::Inverse),
       {"rect 10 10 20 20 (0.9 0.8 0.7 1)",
        "text 10 10 20 20 (0.1 0.2 0.3 1) pitch=10 face=\"cells\" \"iv\""}},
      {"hidden text keeps its fill, its ink is transparent",
       Page(2, 1).Text(0, "pw").Style(0, 0, 2, red, blue, Attr::Hidden),
       {"rect 10 10 20 20 (0.118 0.565 1 1)",
        "text 10 10 20 20 (0 0 0 0) pitch=10 face=\"cells\" \"pw\""}},
      {"underline and strike-through rules in the ink",
       Page(3, 1)
           .Text(0, "u s")
           .Style(0, 0, 1, red, {}, Attr::Underline)
           .Style(0, 2, 1, {}, {}, Attr::Strike | Attr::Underline),
       {"rect 10 28 10 1 (0.804 0 0 1)",
        "text 10 10 10 20 (0.804 0 0 1) pitch=10 face=\"cells\" \"u\"",
        "rect 30 28 10 1 (0.9 0.8 0.7 1)", "rect 30 20 10 1 (0.9 0.8 0.7 1)",
        "text 30 10 10 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"s\""}},
      {"rules are drawn under blanks too",
       Page(2, 1).Style(0, 0, 2, {}, {}, Attr::Underline),
       {"rect 10 28 20 1 (0.9 0.8 0.7 1)"}},
      {"a wide character: one fill over both columns, glyph centred, continuation silent",
       Page(4, 1).Text(0, "a\u754Cb").Style(0, 1, 2, {}, Colour::Indexed(2)),
       {"text 10 10 10 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"a\"",
        "rect 20 10 20 20 (0 0.804 0 1)",
        "text 23 10 20 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"\u754C\"",
        "text 40 10 10 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"b\""}},
      {"a wide character the face lacks is not shifted",
       Page(2, 1).Text(0, "\u4E01"),
       {"text 10 10 20 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"\u4E01\""}},
      {"precomposed letters and other scripts share a run",
       Page(5, 1).Text(0, "caf\u00E9\u0416"),
       {"text 10 10 50 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"caf\u00E9\u0416\""}},
      {"white space other than the space draws nothing", Page(2, 1).Text(0, "\u3000"), {}},
  };
  for (Case& c : cases) {
    // Every case uses a face that lacks U+4E01, so the "not shifted" case can show a missing wide
    // glyph drawn at its cell's left edge. Other wide glyphs are 14 wide and centred in their
    // 20-pixel box at offset (20 - 14) / 2 = 3.
    auto face = std::make_shared<CellFace>(U"\u4E01");
    Fixture f(c.page, face);
    EXPECT_EQ(f.Paint(), c.want) << c.name;
  }
}

TEST(TerminalView, PageFromTheEmulator) {
  // What the emulator makes of a combining mark (composed into the letter), a wide character and
  // colours set by escape sequences; one snapshot is taken per paint.
  auto term = vt::New(8, 2);
  (void)term->Write("cafe\xcc\x81 \x1b[41m\xe7\x95\x8c\x1b[0m\r\n\x1b[7mab\x1b[27mc");
  // Counts the calls to the source, to prove that a paint takes exactly one snapshot.
  int taken = 0;
  auto view = NewTerminal("terminal", std::make_shared<CellFace>(), [&] {
    ++taken;
    return term->Snapshot();
  });
  // 108 x 60 less the margins is 80 x 40, the emulator's 8 x 2 page.
  view->SetBounds({0, 0, 108, 60});
  view->SetPalette(kPalette);
  paint::List list;
  view->Paint(&list, widget::DefaultTheme());
  EXPECT_EQ(taken, 1);
  const Lines all = DumpLines(list);
  // The combining accent arrives composed as "é", and the wide glyph with a red background is
  // centred at 60 + 3. The inverse "ab" fills with the foreground and writes in the background
  // made opaque. The caret at column 3 of row 1 is painted last, in the theme's ink. The blank
  // after the wide glyph on row 0 draws nothing, since a run of blanks alone draws nothing.
  EXPECT_EQ(Lines(all.begin() + 1, all.end() - 1),
            (Lines{"text 10 10 50 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"caf\u00E9 \"",
                   "rect 60 10 20 20 (0.804 0 0 1)",
                   "text 63 10 20 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"\u754C\"",
                   "rect 10 30 20 20 (0.9 0.8 0.7 1)",
                   "text 10 30 20 20 (0.1 0.2 0.3 1) pitch=10 face=\"cells\" \"ab\"",
                   "text 30 30 60 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"c     \"",
                   "rect 40 30 10 20 (0.949 0.957 0.98 1)"}));
}

TEST(TerminalView, RowsStopAtTheTextAreaBottom) {
  Page page(2, 4);
  page.Text(0, "r0").Text(1, "r1").Text(2, "r2").Text(3, "r3");
  Fixture f(page);
  // 50 - 20 leaves a text area 30 high: row 0 fits, row 1 (y 30 to 50) is partly inside, and rows
  // 2 and 3 start below the area and are skipped.
  f.view->SetBounds({0, 0, 48, 50});  // text area 30 high: rows 0 and 1 (partly shown)
  EXPECT_EQ(f.Paint(), (Lines{"text 10 10 20 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"r0\"",
                              "text 10 30 20 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"r1\""}));
}

TEST(TerminalView, Selection) {
  Fixture f(Page(4, 2).Text(0, "abcd").Text(1, "efgh").Style(1, 0, 1, {}, {}, Attr::Inverse));
  TerminalSelection sel;
  f.view->SetSelection(&sel);
  sel.Begin(2, 0);
  // The selection runs from column 2 of row 0 to column 0 of row 1, covering "cd" and "e".
  sel.Extend(0, 1);
  EXPECT_EQ(f.Paint(),
            (Lines{
                "text 10 10 20 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"ab\"",
                // selected default cells: filled with the foreground, written in the background
                "rect 30 10 20 20 (0.9 0.8 0.7 1)",
                "text 30 10 20 20 (0.1 0.2 0.3 1) pitch=10 face=\"cells\" \"cd\"",
                // a selected inverse cell shows normal video
                "text 10 30 10 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"e\"",
                "text 20 30 30 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"fgh\"",
            }));
  sel.Clear();
  // Without a selection: "abcd", then the inverse "e" as fill plus text, then "fgh", four
  // operations.
  EXPECT_EQ(f.Paint().size(), 4u);
}

TEST(TerminalView, Caret) {
  const std::string ink = "(0.949 0.957 0.98 1)";  // the default theme's light ink on a dark plate
  struct Case {
    const char* name;
    Page page;
    Lines want;
  };
  // Caret rectangles use the theme's ink. A block repaints the letter under it in the palette
  // background with alpha raised to 1; over a blank or a hidden letter the block alone is drawn.
  // An underline caret is 2 pixels high at cell top + 18, a bar is 2 pixels wide, and the block
  // over a wide glyph covers only its first cell, with the letter at the cell's left edge.
  Case cases[] = {
      {"block on a letter: the letter again in the opaque background colour",
       Page(3, 1).Text(0, "abc").Cursor(1, 0),
       {"text 10 10 30 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"abc\"",
        "rect 20 10 10 20 " + ink,
        "text 20 10 10 20 (0.1 0.2 0.3 1) pitch=10 face=\"cells\" \"b\""}},
      {"block on a space: only the block", Page(3, 1).Cursor(2, 0), {"rect 30 10 10 20 " + ink}},
      {"block over a concealed letter keeps it concealed",
       Page(1, 1).Text(0, "s").Style(0, 0, 1, {}, {}, Attr::Hidden).Cursor(0, 0),
       {"text 10 10 10 20 (0 0 0 0) pitch=10 face=\"cells\" \"s\"", "rect 10 10 10 20 " + ink}},
      {"block over a wide character stays one cell wide",
       Page(2, 1).Text(0, "\u754C").Cursor(0, 0),
       {"text 13 10 20 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"\u754C\"",
        "rect 10 10 10 20 " + ink,
        "text 10 10 10 20 (0.1 0.2 0.3 1) pitch=10 face=\"cells\" \"\u754C\""}},
      {"underline", Page(2, 2).Cursor(1, 1, vt::CursorUnderline), {"rect 20 48 10 2 " + ink}},
      {"bar", Page(2, 2).Cursor(1, 1, vt::CursorBar), {"rect 20 30 2 20 " + ink}},
      {"an unknown shape is a block", Page(2, 1).Cursor(0, 0, 7), {"rect 10 10 10 20 " + ink}},
      {"hidden",
       Page(2, 1).Text(0, "x").Cursor(0, 0, vt::CursorBlock, false),
       {"text 10 10 20 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"x \""}},
  };
  for (Case& c : cases) {
    Fixture f(c.page);
    EXPECT_EQ(f.Paint(), c.want) << c.name;
  }

  // On a light backdrop the caret takes the dark ink; at plate darkness 0 the letter under it is
  // still drawn opaque.
  Fixture f(Page(1, 1).Text(0, "q").Cursor(0, 0));
  // At a luminance of 0.55 the theme counts as light, so the caret takes the dark ink (0.11 0.125
  // 0.18 1).
  f.theme.Luminance = 0.55f;
  // With the background's alpha at 0, the letter under the block must still come out opaque (0.1
  // 0.2 0.3 1).
  TerminalPalette clear = kPalette;
  clear.Background.A = 0;
  f.view->SetPalette(clear);
  EXPECT_EQ(f.Paint(), (Lines{"text 10 10 10 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"q\"",
                              "rect 10 10 10 20 (0.11 0.125 0.18 1)",
                              "text 10 10 10 20 (0.1 0.2 0.3 1) pitch=10 face=\"cells\" \"q\""}));
}

// A rasteriser that has a colour image for every character in its table, and counts its calls.
class FakeRasteriser : public TerminalRasteriser {
 public:
  std::optional<TerminalGlyph> Glyph(char32_t r) override {
    ++calls[r];
    // Only these two characters have colour images; any other character yields nothing, which the
    // cache records as missing.
    if (r == U'\U0001F600' || r == U'\U0001F431') {
      // A 2 x 1 image needs 2 * 1 * 4 = 8 bytes of RGBA.
      return TerminalGlyph{2, 1, std::vector<std::uint8_t>(8, 200)};
    }
    return std::nullopt;
  }
  std::map<char32_t, int> calls;
};

class FakeRegistry : public paint::ImageRegistry {
 public:
  Error AddImages(const std::map<paint::ImageID, paint::Image>& images) override {
    ++calls;
    for (const auto& [id, image] : images) added[id] = image;
    // Images are recorded even when the call fails; fail chooses only the error returned.
    return fail ? Error::New("registry: out of texture space") : Error();
  }
  bool fail = false;
  int calls = 0;
  std::map<paint::ImageID, paint::Image> added;
};

TEST(TerminalView, ColourGlyphs) {
  FakeRasteriser raster;
  FakeRegistry registry;
  TerminalEmoji emoji(&raster, &registry);
  // The fill style covers columns 0 and 1, the first emoji's two cells; the second emoji and the
  // ideograph keep the default background.
  Fixture f(
      Page(6, 1).Text(0, "\U0001F600\U0001F600\u754C").Style(0, 0, 2, {}, Colour::Indexed(4)));
  f.view->SetEmoji(&emoji);

  // First frame: the first sighting is text (centred; the face's glyph is 14 wide), the second
  // already has the id; the ideograph is found missing and drawn as text.
  EXPECT_EQ(f.Paint(),
            (Lines{
                "rect 10 10 20 20 (0.118 0.565 1 1)",
                "text 13 10 20 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"\U0001F600\"",
                "image 32 12 16 16 (1 1 1 1) img=emoji:0:\U0001F600",
                "text 53 10 20 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"\u754C\"",
            }));
  // Rasterised images wait in the cache until Flush hands them to the registry in one call.
  EXPECT_TRUE(registry.added.empty()) << "nothing reaches the registry before the flush";
  emoji.Flush();
  ASSERT_EQ(registry.added.count("emoji:0:\U0001F600"), 1u);
  EXPECT_EQ(registry.added["emoji:0:\U0001F600"].Width, 2);

  // Next frame: both are images, the fill still painted under the first.
  EXPECT_EQ(f.Paint(), (Lines{
                           "rect 10 10 20 20 (0.118 0.565 1 1)",
                           "image 12 12 16 16 (1 1 1 1) img=emoji:0:\U0001F600",
                           "image 32 12 16 16 (1 1 1 1) img=emoji:0:\U0001F600",
                           "text 53 10 20 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"\u754C\"",
                       }));
  // The per-character counts show that the cache keeps both hits and misses, so neither the emoji
  // nor the ideograph is asked again.
  EXPECT_EQ(raster.calls[U'\U0001F600'], 1) << "rasterised once";
  EXPECT_EQ(raster.calls[U'\u754C'], 1) << "a missing key is not asked again";
}

TEST(TerminalView, ColourGlyphSquare) {
  FakeRasteriser raster;
  TerminalEmoji emoji(&raster, nullptr);
  struct Case {
    int ascent;
    std::string want;
  };
  // The image is a square as wide as the face's ascent, capped at the cell height and centred in
  // the two-cell 20 x 20 box. Ascent 16 gives an offset of (20 - 16) / 2 = 2 and a 16-pixel
  // square; ascent 40 is capped to 20 and fills the box.
  const Case cases[] = {
      {16, "image 12 12 16 16 (1 1 1 1) img=emoji:0:\U0001F431"},
      {40, "image 10 10 20 20 (1 1 1 1) img=emoji:0:\U0001F431"},  // the cell height limits it
  };
  for (const Case& c : cases) {
    Fixture f(Page(2, 1).Text(0, "\U0001F431"), std::make_shared<CellFace>(U"", c.ascent));
    f.view->SetEmoji(&emoji);
    // The first paint only introduces the glyph, drawn as text; the second is the one checked.
    f.Paint();
    EXPECT_EQ(f.Paint(), (Lines{c.want})) << "ascent " << c.ascent;
  }
  // A face without ascent leaves an empty square: nothing drawn, and not drawn as text either.
  Fixture f(Page(2, 1).Text(0, "\U0001F431"), std::make_shared<CellFace>(U"", 0));
  f.view->SetEmoji(&emoji);
  // With ascent 0 the square is empty, so the emoji is neither imaged nor written as text.
  EXPECT_EQ(f.Paint(), Lines{});
}

// A concealed cell shows nothing, a colour glyph included, once cached or not; the concealed
// emoji's background still fills, and the visible one beside it is drawn.
TEST(TerminalView, ConcealedColourGlyphDrawsNothing) {
  FakeRasteriser raster;
  TerminalEmoji emoji(&raster, nullptr);
  // Only the first emoji's two cells are hidden and blue; the second emoji stays visible.
  Fixture f(Page(4, 1)
                .Text(0, "\U0001F600\U0001F600")
                .Style(0, 0, 2, {}, vt::Colour::Indexed(4), vt::Attr::Hidden));
  f.view->SetEmoji(&emoji);
  // The visible one is text at its first sighting, then its image.
  EXPECT_EQ(f.Paint(), (Lines{
                           "rect 10 10 20 20 (0.118 0.565 1 1)",
                           "text 33 10 20 20 (0.9 0.8 0.7 1) pitch=10 face=\"cells\" \"\U0001F600\"",
                       }));
  // The concealed emoji keeps its fill but never gets an image, while the visible one turns into
  // its image at 30 + 2, 10 + 2.
  EXPECT_EQ(f.Paint(), (Lines{
                           "rect 10 10 20 20 (0.118 0.565 1 1)",
                           "image 32 12 16 16 (1 1 1 1) img=emoji:0:\U0001F600",
                       }));
  // A concealed emoji with the wrap marks on its cell is concealed as well.
  Fixture g(Page(2, 1).Text(0, "\U0001F431").Style(0, 0, 2, {}, {}, vt::Attr::Hidden | vt::Attr::Wrapped));
  g.view->SetEmoji(&emoji);
  // The first paint primes the cache, so the second shows that a cached glyph on a hidden and
  // wrapped cell stays concealed.
  g.Paint();
  EXPECT_EQ(g.Paint(), Lines{});
}

}  // namespace
}  // namespace lumelui::widgets
