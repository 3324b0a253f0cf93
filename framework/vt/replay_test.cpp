// Replays output recorded from real programs (bash, vim, less, top, htop at 80x24; see
// testdata/replay/record.py) and compares the final screen and cursor with the ones tmux shows
// for the same bytes.
//
// Intended differences from tmux's report:
// - With a wrap pending after the last column was written, tmux reports the cursor one column
//   past the edge (column 80 of 80); this terminal keeps it in the last column with the wrap
//   pending, so column 80 in tmux's report is read as 79.
// - tmux's capture prints a wide character once; the comparison skips the right halves.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "framework/base/utf8.h"
#include "framework/vt/terminal.h"

namespace lumelui::vt {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Screen rows as tmux prints them: the right half of a wide character is not printed, and
// trailing blanks are cut.
std::vector<std::string> tmuxStyleLines(const Snapshot& s) {
  std::vector<std::string> lines;
  for (int y = 0; y < s.Rows; y++) {
    std::string line;
    for (int x = 0; x < s.Cols; x++) {
      const Cell c = s.At(x, y);
      if (c.IsContinuation()) continue;
      base::AppendRune(line, static_cast<char32_t>(c.Rune == 0 ? ' ' : c.Rune));
    }
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

struct Expected {
  std::vector<std::string> lines;
  std::string cursor;
};

Expected readExpected(const std::string& path) {
  std::istringstream in(readFile(path));
  Expected e;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("-- cursor ", 0) == 0) {
      e.cursor = line.substr(10);
      const auto comma = e.cursor.find(',');
      if (e.cursor.substr(comma + 1) == "80") e.cursor = e.cursor.substr(0, comma) + ",79";
    } else {
      e.lines.push_back(line);
    }
  }
  return e;
}

// Decodes tmux's styled capture: rows separated by LF, text in UTF-8, renditions as CSI ... m.
// Each printed character gives one cell per column it occupies.
std::vector<std::vector<Cell>> decodeStyled(const std::string& s) {
  std::vector<std::vector<Cell>> rows(1);
  Cell pen;
  auto colour = [](const std::vector<int>& p, std::size_t& i, Colour& out) {
    if (i + 1 < p.size() && p[i + 1] == 5 && i + 2 < p.size()) {
      out = Colour::Indexed(static_cast<std::uint8_t>(p[i + 2]));
      i += 2;
    } else if (i + 1 < p.size() && p[i + 1] == 2 && i + 4 < p.size()) {
      out = Colour::RGB(static_cast<std::uint8_t>(p[i + 2]), static_cast<std::uint8_t>(p[i + 3]),
                        static_cast<std::uint8_t>(p[i + 4]));
      i += 4;
    }
  };
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\n') {
      rows.emplace_back();
      i++;
      continue;
    }
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      std::size_t j = i + 2;
      std::vector<int> p(1, 0);
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';' || s[j] == ':')) {
        if (s[j] == ';' || s[j] == ':') {
          p.push_back(0);
        } else {
          p.back() = p.back() * 10 + (s[j] - '0');
        }
        j++;
      }
      if (j < s.size() && s[j] == 'm') {
        for (std::size_t k = 0; k < p.size(); k++) {
          const int c = p[k];
          const std::uint16_t bits[] = {0, Attr::Bold, Attr::Dim, Attr::Italic, Attr::Underline, Attr::Blink, 0,
                                        Attr::Inverse, Attr::Hidden, Attr::Strike};
          if (c == 0) {
            pen = Cell{};
          } else if (c >= 1 && c <= 9) {
            pen.Attr = static_cast<std::uint16_t>(pen.Attr.bits | bits[c]);
          } else if (c == 22) {
            pen.Attr = static_cast<std::uint16_t>(pen.Attr.bits & ~(Attr::Bold | Attr::Dim));
          } else if (c >= 23 && c <= 29) {
            pen.Attr = static_cast<std::uint16_t>(pen.Attr.bits & ~bits[c - 20]);
          } else if (c >= 30 && c <= 37) {
            pen.FG = Colour::Indexed(static_cast<std::uint8_t>(c - 30));
          } else if (c >= 90 && c <= 97) {
            pen.FG = Colour::Indexed(static_cast<std::uint8_t>(c - 82));
          } else if (c >= 40 && c <= 47) {
            pen.BG = Colour::Indexed(static_cast<std::uint8_t>(c - 40));
          } else if (c >= 100 && c <= 107) {
            pen.BG = Colour::Indexed(static_cast<std::uint8_t>(c - 92));
          } else if (c == 39) {
            pen.FG = Colour{};
          } else if (c == 49) {
            pen.BG = Colour{};
          } else if (c == 38) {
            colour(p, k, pen.FG);
          } else if (c == 48) {
            colour(p, k, pen.BG);
          }
        }
      }
      i = j + 1;
      continue;
    }
    std::size_t size = 0;
    const char32_t r = base::DecodeRune(std::string_view(s).substr(i), &size);
    i += std::max<std::size_t>(size, 1);
    const int w = RuneWidth(static_cast<std::int32_t>(r));
    for (int k = 0; k < w; k++) rows.back().push_back(pen);
  }
  return rows;
}

class ReplayTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ReplayTest, ScreenMatchesTmux) {
  const std::string dir = std::string(LUMELUI_VT_TESTDATA) + "/replay/";
  const std::string name = GetParam();
  const std::string bytes = readFile(dir + name + ".bytes");
  ASSERT_GT(bytes.size(), 200u) << "missing fixture " << name;
  const Expected want = readExpected(dir + name + ".tmux");
  ASSERT_EQ(want.lines.size(), 24u);

  Terminal whole(80, 24);
  (void)whole.Write(bytes);
  const Snapshot snap = whole.Snapshot();
  const auto got = tmuxStyleLines(snap);
  for (int y = 0; y < 24; y++) EXPECT_EQ(got[static_cast<std::size_t>(y)], want.lines[static_cast<std::size_t>(y)]) << name << " row " << y;
  EXPECT_EQ(fmt::format("{},{}", snap.Cursor.Row, snap.Cursor.Col), want.cursor) << name;

  // The same screen in reads of the sizes a pty gives, as the session's reader would see it.
  Terminal chunked(80, 24);
  std::mt19937 rng(11);
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 300)(rng);
    (void)chunked.Write(std::string_view(bytes).substr(i, n));
    i += n;
  }
  EXPECT_EQ(chunked.Snapshot().Cells, snap.Cells) << name;
  EXPECT_EQ(whole.CheckInvariants(), "");

  // Colours and attributes: tmux's styled capture gives each row as text with SGR runs. It is
  // read here by a small decoder of its own (not this terminal's parser, so a wrong SGR table
  // cannot agree with itself), and every cell tmux printed must carry the same rendition.
  const std::string styled = readFile(dir + name + ".tmux-styled");
  ASSERT_FALSE(styled.empty());
  const auto rows = decodeStyled(styled);
  ASSERT_GE(rows.size(), 24u);
  int differing = 0;
  for (int y = 0; y < 24; y++) {
    const auto& row = rows[static_cast<std::size_t>(y)];
    for (std::size_t x = 0; x < row.size() && x < 80; x++) {
      const Cell a = snap.At(static_cast<int>(x), y);
      const Cell& b = row[x];
      // Only the rendition: the wrap marks have no counterpart in tmux's capture.
      if (a.FG != b.FG || a.BG != b.BG || (a.Attr.bits & Attr::Rendition) != b.Attr.bits) {
        if (differing++ < 5) {
          ADD_FAILURE() << name << " cell " << x << "," << y << " rune " << a.Rune << ": fg " << int(a.FG.Kind) << "/"
                        << int(a.FG.Index) << " vs " << int(b.FG.Kind) << "/" << int(b.FG.Index) << ", bg "
                        << int(a.BG.Kind) << "/" << int(a.BG.Index) << " vs " << int(b.BG.Kind) << "/"
                        << int(b.BG.Index) << ", attr " << a.Attr.bits << " vs " << b.Attr.bits;
        }
      }
    }
  }
  EXPECT_EQ(differing, 0) << name;
}

INSTANTIATE_TEST_SUITE_P(Programs, ReplayTest, ::testing::Values("bash", "vim", "less", "top", "htop", "cancel"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace lumelui::vt
