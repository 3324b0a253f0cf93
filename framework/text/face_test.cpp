#include "framework/text/face.h"

#include <string>

#include <gtest/gtest.h>

namespace lumelui::text {
namespace {

// A face with chosen metrics whose every character advances 10 pixels, for the layout helpers.
class fixedFace : public Face {
 public:
  fixedFace(int ascent, int cap) : ascent_(ascent), cap_(cap) {}
  int Ascent() const override { return ascent_; }
  const text::Atlas& Atlas() const override { return atlas_; }
  int CapHeight() const override { return cap_; }
  std::optional<text::Glyph> Glyph(char32_t) const override { return text::Glyph{.Advance = 10}; }
  int LineHeight() const override { return ascent_ + 4; }
  int Measure(std::string_view s) const override {
    int n = 0;
    for (size_t i = 0; i < s.size(); ++i) n += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    return 10 * n;
  }
  std::string Name() const override { return "fixed"; }

 private:
  int ascent_, cap_;
  text::Atlas atlas_;
};

// Width of n characters of the scale-1 bitmap face.
int cols(int n) { return 6 * n - 1; }

TEST(NullSafeHelpers, NullFaceGivesZero) {
  EXPECT_EQ(Width(nullptr, "abc"), 0);
  EXPECT_EQ(LineHeight(FacePtr()), 0);
  EXPECT_EQ(CentreY(nullptr, 40), 0);
  FacePtr f = NewBitmapFace(2);
  EXPECT_EQ(Width(f, "AB"), 22);
  EXPECT_EQ(LineHeight(f), 18);
}

TEST(SameFamily, CaseAndBlanksDoNotCount) {
  EXPECT_TRUE(SameFamily("DejaVu Sans Mono", "dejavu sans mono"));
  EXPECT_TRUE(SameFamily("DejaVuSansMono", "DejaVu Sans Mono"));
  EXPECT_TRUE(SameFamily(" monospace", "MONOSPACE "));
  EXPECT_FALSE(SameFamily("DejaVu Sans", "DejaVu Sans Mono"));
  EXPECT_FALSE(SameFamily("Adwaita Mono", "DejaVu Sans"));
  EXPECT_FALSE(SameFamily("", "mono"));
}

TEST(Truncate, Table) {
  FacePtr f = NewBitmapFace(1);
  struct Case {
    std::string s;
    int max;
    std::string want;
  };
  const Case cases[] = {
      {"Hello world", cols(11), "Hello world"},     // fits exactly
      {"Hello world", cols(11) - 1, "Hello w..."},  // one pixel short
      {"Hello world", cols(6), "Hel..."},
      {"Hello world", cols(3), "..."},
      {"Hello world", cols(3) - 1, ""},  // not even the dots fit
      {"", 0, ""},
      {"ab\xFF" "cdef", cols(5), "ab\xFF..."},  // an invalid byte is one character, kept as is
      {"\xC3\xA9\xC3\xA9\xC3\xA9xyzw", cols(3), "\xC3\xA9\xC3\xA9\xC3\xA9..."},  // é measures 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Truncate(f, c.s, c.max), c.want) << testing::PrintToString(c.s) << " in " << c.max;
  }
}

TEST(Truncate, NullFaceReturnsInput) {
  EXPECT_EQ(Truncate(FacePtr(), "anything at all", 0), "anything at all");
  EXPECT_EQ(TruncateMiddle(FacePtr(), "any/thing", -5), "any/thing");
}

TEST(TruncateMiddle, Table) {
  FacePtr f = NewBitmapFace(1);
  const std::string path = "/home/user/projects/report.txt";
  struct Case {
    std::string s;
    int max;
    std::string want;
  };
  const Case cases[] = {
      {"abcdefgh", cols(8), "abcdefgh"},
      {"abcdefgh", cols(10), "abcdefgh"},
      {"abcdefghijkl", cols(10), "abc...ijkl"},  // seven characters and the dots; tail gets the odd one
      {"abcdefghijkl", cols(9), "abc...jkl"},
      {path, cols(30), path},
      {path, cols(29), "/home/user/proj.../report.txt"},
      {path, cols(20), "/home/.../report.txt"},
      {path, cols(14), ".../report.txt"},       // the whole head dropped, the last segment kept
      {path, cols(13), "/home...t.txt"},        // the segment no longer fits: middle rule
      {"ab/longname", cols(11), "ab/longname"},
      {"ab/longname", cols(8), "ab...ame"},  // too small for ".../longname": middle rule
      {"ab/longname", cols(4), "...e"},
      {"ab/longname", cols(3), ""},
      {"abc", cols(2), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TruncateMiddle(f, c.s, c.max), c.want)
        << testing::PrintToString(c.s) << " in " << c.max;
  }
}

TEST(TruncateMiddle, NoSlashNeverGainsOne) {
  FacePtr f = NewBitmapFace(1);
  const std::string s = "abcdefghijklmnopqrstuvwxyz";
  for (int max = 0; max <= cols(27); ++max) {
    const std::string got = TruncateMiddle(f, s, max);
    EXPECT_EQ(got.find('/'), std::string::npos) << max;
    EXPECT_LE(f->Measure(got), max) << got;
  }
}

TEST(CentreY, Table) {
  struct Case {
    int ascent, cap, h, want;
  };
  const Case cases[] = {
      {14, 14, 30, 8},   // bitmap face at scale 2
      {14, 14, 10, 0},   // box lower than the capitals: clamped, never negative
      {16, 10, 30, 4},   // (30-10)/2 + 10 - 16
      {16, 10, 8, 0},    // ascent above the cap height in a tiny box
      {8, 10, 7, 1},     // (7-10)/2 truncates toward zero (-1), not down (-2)
      {14, 14, 31, 8},
  };
  for (const Case& c : cases) {
    fixedFace f(c.ascent, c.cap);
    EXPECT_EQ(CentreY(&f, c.h), c.want) << c.ascent << " " << c.cap << " " << c.h;
  }
  EXPECT_EQ(CentreY(NewBitmapFace(2), 30), 8);
}

// A reader that holds version v asks which rows to refresh: the band of every row changed since.
TEST(AtlasTest, ChangedRowsSinceAVersion) {
  Atlas a{4, 10, std::vector<std::uint8_t>(4 * 10 * 4), 0, {}};
  EXPECT_EQ(a.ChangedSince(0), (std::pair{0, 0}));  // never changed
  a.MarkChanged(2, 4);
  EXPECT_EQ(a.Version, 1u);
  a.MarkChanged(7, 8);
  a.MarkChanged(-3, 1);   // clipped to the atlas
  a.MarkChanged(9, 40);
  EXPECT_EQ(a.Version, 4u);
  struct Case {
    std::uint64_t since;
    std::pair<int, int> want;
  };
  const Case cases[] = {
      {0, {0, 10}}, {1, {0, 10}}, {2, {0, 10}}, {3, {9, 10}}, {4, {0, 0}}, {9, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(a.ChangedSince(c.since), c.want) << c.since;
  a.MarkChanged(3, 3);  // no rows: only the version moves
  EXPECT_EQ(a.ChangedSince(4), (std::pair{0, 0}));

  // Rows added by growth are tracked from the change that added them.
  a.Height = 20;
  a.MarkChanged(10, 20);
  EXPECT_EQ(a.ChangedSince(5), (std::pair{10, 20}));
}

}  // namespace
}  // namespace lumelui::text
