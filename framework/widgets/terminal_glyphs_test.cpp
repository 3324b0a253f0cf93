/*
 * Tests the colour-glyph cache against a table rasteriser and a recording registry, and the face
 * chooser against a simulated font world in which each name resolves to a family and only listed
 * families open. Each chooser case runs twice, with and without the family query, and both runs
 * must pick the same face; a last test uses the real font adapter.
 */
#include "framework/widgets/terminal_glyphs.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/adapters/fontface/fontface.h"
#include "framework/widgets/testing/terminal.h"

namespace lumelui::widgets {
namespace {

using testing::CellFace;

// Colour images for the characters of its table, 2 x 1 pixels each; counts its calls.
class TableRasteriser : public TerminalRasteriser {
 public:
  // Two characters give a 2 x 1 image of 8 bytes, one gives a zero-width image, and every other
  // has none; calls are counted per character.
  std::optional<TerminalGlyph> Glyph(char32_t r) override {
    ++calls[r];
    if (r == U'\U0001F600' || r == U'\U0001F680')
      return TerminalGlyph{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
    if (r == U'\U0001F4A9') return TerminalGlyph{0, 5, {}};  // an empty image
    return std::nullopt;
  }
  std::map<char32_t, int> calls;
};

class Registry : public paint::ImageRegistry {
 public:
  // Keeps a copy of every batch and answers with an error while fail is set.
  Error AddImages(const std::map<paint::ImageID, paint::Image>& images) override {
    batches.push_back(images);
    return fail ? Error::New("registry: cannot upload") : Error();
  }
  bool fail = false;
  std::vector<std::map<paint::ImageID, paint::Image>> batches;
};

TEST(TerminalEmoji, LookupRasterisesOnceAndFlushesPerFrame) {
  TableRasteriser raster;
  Registry registry;
  TerminalEmoji cache(&raster, &registry);

  // This key is rasterised first, while no key has an id, so its id carries 0.
  EXPECT_EQ(cache.Lookup("\U0001F600"), std::nullopt) << "the first sighting is drawn as text";
  EXPECT_EQ(cache.Lookup("\U0001F600"), std::optional<std::string_view>("emoji:0:\U0001F600"))
      << "the id holds from the moment the key was rasterised, before the flush";
  // Rasterised as the second key, so its id carries 1.
  EXPECT_EQ(cache.Lookup("\U0001F680"), std::nullopt);
  EXPECT_EQ(cache.Lookup("\u754C"), std::nullopt);
  EXPECT_EQ(cache.Lookup("\u754C"), std::nullopt);
  EXPECT_EQ(cache.Lookup("\U0001F4A9"), std::nullopt);
  // An empty key is marked missing without asking the rasteriser.
  EXPECT_EQ(cache.Lookup(""), std::nullopt);
  EXPECT_EQ(raster.calls[U'\U0001F600'], 1);
  EXPECT_EQ(raster.calls[U'\u754C'], 1) << "a missing key is never asked again";
  EXPECT_EQ(raster.calls[U'\U0001F4A9'], 1);
  EXPECT_EQ(cache.Lookup("\U0001F4A9"), std::nullopt);
  EXPECT_EQ(raster.calls[U'\U0001F4A9'], 1) << "an empty image counts as missing";
  // Only the two characters with non-empty images have ids.
  EXPECT_EQ(cache.Size(), 2u);

  cache.Flush();
  ASSERT_EQ(registry.batches.size(), 1u) << "one call per frame";
  const auto& batch = registry.batches[0];
  ASSERT_EQ(batch.size(), 2u);
  const paint::Image& img = batch.at("emoji:1:\U0001F680");
  EXPECT_EQ(img.Width, 2);
  EXPECT_EQ(img.Height, 1);
  EXPECT_EQ(img.Pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  cache.Flush();
  // The second Flush finds nothing pending and makes no call.
  EXPECT_EQ(registry.batches.size(), 1u) << "nothing pending, nothing sent";
  EXPECT_EQ(cache.Lookup("\U0001F680"), std::optional<std::string_view>("emoji:1:\U0001F680"));
}

TEST(TerminalEmoji, FailedFlushWithdrawsTheKeys) {
  TableRasteriser raster;
  Registry registry;
  TerminalEmoji cache(&raster, &registry);
  cache.Lookup("\U0001F600");
  cache.Flush();  // registered
  registry.fail = true;
  cache.Lookup("\U0001F680");
  cache.Flush();
  EXPECT_EQ(registry.batches.size(), 2u);
  // The key registered by the first flush is not sent again.
  EXPECT_EQ(registry.batches[1].size(), 1u) << "only what was pending";
  EXPECT_EQ(cache.Lookup("\U0001F600"), std::optional<std::string_view>("emoji:0:\U0001F600"))
      << "what was registered before stays";
  // The failed key is withdrawn: seen again, it is rasterised again (its new id may well equal
  // the old one) and drawn as text meanwhile.
  EXPECT_EQ(cache.Lookup("\U0001F680"), std::nullopt);
  // Withdrawn by the failed flush, the key reached the rasteriser a second time on the lookup
  // above.
  EXPECT_EQ(raster.calls[U'\U0001F680'], 2);
  // The re-rasterised key has an id at once, before any flush.
  EXPECT_TRUE(cache.Lookup("\U0001F680").has_value());
  registry.fail = false;
  cache.Flush();
  EXPECT_EQ(registry.batches.size(), 3u);
  // The failed batch was not kept for retry: only the re-rasterised image is sent.
  EXPECT_EQ(registry.batches[2].size(), 1u) << "the pending queue was emptied by the failure";
}

TEST(TerminalEmoji, WithoutRasteriserOrRegistry) {
  TerminalEmoji none(nullptr, nullptr);
  // Without a rasteriser every key is marked missing, so Size stays 0.
  EXPECT_EQ(none.Lookup("\U0001F600"), std::nullopt);
  EXPECT_EQ(none.Lookup("\U0001F600"), std::nullopt);
  none.Flush();
  EXPECT_EQ(none.Size(), 0u);

  TableRasteriser raster;
  TerminalEmoji unregistered(&raster, nullptr);
  unregistered.Lookup("\U0001F600");
  unregistered.Flush();  // nothing to hand to: the image stays pending, the id stays
  EXPECT_TRUE(unregistered.Lookup("\U0001F600").has_value());
}

TEST(TerminalEmoji, ClusterOf) {
  EXPECT_EQ(detail::clusterOf("emoji:12:\U0001F600"), "\U0001F600");
  // After the second colon the rest is kept whole, colons included; with fewer colons the text
  // after the last one, or all of it, is returned.
  EXPECT_EQ(detail::clusterOf("emoji:3::"), ":");
  EXPECT_EQ(detail::clusterOf("emoji:x"), "x");
  EXPECT_EQ(detail::clusterOf("plain"), "plain");
}

// A font world: which family fontconfig answers for each name and which faces open; each face a
// CellFace named after its family, lacking the characters listed.
struct World {
  // Maps a requested name to the family it resolves to; names absent here resolve to themselves.
  std::map<std::string, std::string> answers;
  std::map<std::string, std::u32string> lacks;  // families that open
  // Every name passed to the opener, in order, so a case can see which candidates were skipped
  // unopened.
  std::vector<std::string> opened;

  FaceOpener Opener() {
    return [this](const std::string& name, int size) -> Result<text::FacePtr> {
      EXPECT_EQ(size, 13);
      opened.push_back(name);
      auto answer = answers.find(name);
      // The face is named after the resolved family, so a substitute shows its own name.
      const std::string family = answer == answers.end() ? name : answer->second;
      auto it = lacks.find(family);
      if (it == lacks.end())
        return Fail(Error::New("fontface: no system font matches the request"));
      class named : public CellFace {
       public:
        named(std::string n, std::u32string missing)
            : CellFace(std::move(missing)), n_(std::move(n)) {}
        std::string Name() const override { return n_; }

       private:
        std::string n_;
      };
      return std::make_shared<named>(family, it->second);
    };
  }
  FamilyQuery Query() {
    return [this](const std::string& name) -> Result<std::string> {
      auto answer = answers.find(name);
      if (answer != answers.end()) return answer->second;
      // A name whose family opens answers as itself.
      if (lacks.count(name)) return name;
      return Fail(Error::New("fontface: no system font matches the request"));
    };
  }
};

TEST(TerminalFace, Choosing) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> answers;
    std::map<std::string, std::u32string> lacks;
    std::string chosen;  // "" for the error
    std::vector<std::string> opened;
  };
  const std::u32string noArrow = U"\u276F";
  // With the query: in the first case the first candidate answers a different family and is never
  // opened, while the second opens lacking nothing. In the third, the first and fourth candidates
  // fail the query, the second opens lacking the arrow and becomes the fallback, the third lacks
  // both, and the generic name opens as that same third family, so the fallback wins. In the last,
  // only the generic name is tried, and it fails to open.
  const Case cases[] = {
      {"stock Debian: the substitute for the first candidate is skipped unopened",
       {{"Adwaita Mono", "DejaVu Sans"}, {"Monospace", "DejaVu Sans Mono"}},
       {{"DejaVu Sans", U""}, {"DejaVu Sans Mono", U""}},
       "DejaVu Sans Mono",
       {"DejaVu Sans Mono"}},
      {"the first that draws the prompt glyphs wins",
       {},
       {{"Adwaita Mono", noArrow}, {"Liberation Mono", U""}, {"Noto Sans Mono", U""}},
       "Liberation Mono",
       {"Adwaita Mono", "Liberation Mono"}},
      {"none draws them: the first that opened",
       {{"Monospace", "Noto Sans Mono"}},
       {{"DejaVu Sans Mono", noArrow}, {"Noto Sans Mono", U"\u276F\u2500"}},
       "DejaVu Sans Mono",
       {"DejaVu Sans Mono", "Noto Sans Mono", "Monospace"}},
      {"only the generic name resolves, to a substitute: taken",
       {{"Monospace", "Nimbus Mono PS"}},
       {{"Nimbus Mono PS", U""}},
       "Nimbus Mono PS",
       {"Monospace"}},
      {"nothing opens", {}, {}, "", {"Monospace"}},
  };
  for (const Case& c : cases) {
    World w{c.answers, c.lacks, {}};
    Result<text::FacePtr> face = ChooseTerminalFace(w.Opener(), "", 13, w.Query());
    if (c.chosen.empty()) {
      ASSERT_FALSE(face) << c.name;
      EXPECT_EQ(face.error(), ErrNoMonospaceFont) << c.name;
      EXPECT_EQ(face.error().Message(), "widgets: no monospace font could be resolved");
    } else {
      ASSERT_TRUE(face) << c.name << ": " << face.error().Message();
      EXPECT_EQ((*face)->Name(), c.chosen) << c.name;
    }
    // Candidates rejected by the family query never reach the opener.
    EXPECT_EQ(w.opened, c.opened) << c.name;

    // Without the family query the opened face's own family is compared instead: same choice.
    World w2{c.answers, c.lacks, {}};
    // Without the query every candidate is opened and its own name is checked, so the opened list
    // differs but the choice must not.
    Result<text::FacePtr> again = ChooseTerminalFace(w2.Opener(), "", 13);
    EXPECT_EQ(again.has_value(), face.has_value()) << c.name;
    if (again && face) {
      EXPECT_EQ((*again)->Name(), (*face)->Name()) << c.name;
    }
  }
}

TEST(TerminalFace, NamedFont) {
  // The named family lacks both prompt glyphs.
  World w{{}, {{"Hack", U"\u276F\u2500"}}, {}};
  Result<text::FacePtr> face = ChooseTerminalFace(w.Opener(), "Hack", 13, w.Query());
  ASSERT_TRUE(face);
  EXPECT_EQ((*face)->Name(), "Hack") << "a named font is used even without the prompt glyphs";
  EXPECT_EQ(TerminalMissingGlyphs(**face), (std::vector<char32_t>{U'\u276F', U'\u2500'}));
  EXPECT_FALSE(TerminalCanDrawPrompt(**face));

  const Error cause = Error::New("fontface: no system font matches the request");
  auto failing = [&](const std::string&, int) -> Result<text::FacePtr> { return Fail(cause); };
  // The quote inside the name is escaped within the quoted name in the message.
  Result<text::FacePtr> missing = ChooseTerminalFace(failing, "No Such \"Font\"", 13);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "terminal font \"No Such \\\"Font\\\"\" unavailable: fontface: no system font matches "
            "the request");
  // The wrapped error keeps the opener's failure as its cause.
  EXPECT_TRUE(errors::Is(missing.error(), cause));
}

TEST(TerminalFace, MissingGlyphs) {
  EXPECT_TRUE(TerminalMissingGlyphs(CellFace()).empty());
  EXPECT_TRUE(TerminalCanDrawPrompt(CellFace()));
  EXPECT_EQ(TerminalMissingGlyphs(CellFace(U"\u2500")), (std::vector<char32_t>{U'\u2500'}));
}

TEST(TerminalFaceReal, DefaultListPicksAMonospaceFamily) {
  // On Debian 12 "Adwaita Mono" is not installed and fontconfig answers it with the proportional
  // DejaVu Sans: the chooser must go on to DejaVu Sans Mono.
  Result<text::FacePtr> face = ChooseTerminalFace(fontface::New, "", 11, fontface::Family);
  ASSERT_TRUE(face) << face.error().Message();
  Result<std::string> adwaita = fontface::Family("Adwaita Mono");
  // When the first candidate resolves to itself on this machine, the expected choice below does
  // not hold.
  if (adwaita && text::SameFamily(*adwaita, "Adwaita Mono")) {
    GTEST_SKIP() << "Adwaita Mono is installed here";
  }
  EXPECT_EQ((*face)->Name(), "DejaVu Sans Mono");
  // Equal widths for a wide and a narrow letter mark a monospace face.
  EXPECT_EQ((*face)->Measure("M"), (*face)->Measure("i")) << "a monospace face";
}

}  // namespace
}  // namespace lumelui::widgets
