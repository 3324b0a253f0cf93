// Replays output recorded from real programs (bash, vim, less, top, htop at 80x24; see
// testdata/replay/record.py) and compares the final screen and cursor with the ones tmux shows
// for the same bytes.
//
// Intended differences from tmux's report:
// - With a wrap pending after the last column was written, tmux reports the cursor one column
//   past the edge (column 80 of 80); this terminal keeps it in the last column with the wrap
//   pending, so column 80 in tmux's report is read as 79.
// - tmux's capture prints a wide character once; the comparison skips the right halves.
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

class ReplayTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ReplayTest, ScreenMatchesTmux) {
  const std::string dir = std::string(LUMELUI_VT_TESTDATA) + "/replay/";
  const std::string name = GetParam();
  const std::string bytes = readFile(dir + name + ".bytes");
  ASSERT_GT(bytes.size(), 500u) << "missing fixture " << name;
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
}

INSTANTIATE_TEST_SUITE_P(Programs, ReplayTest, ::testing::Values("bash", "vim", "less", "top", "htop"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace lumelui::vt
