// The shell's find strip over the real emulator: matches in logical lines (wrapped rows joined,
// wide characters counted once) marked on the cells that hold them, and results that follow the
// text while the history fills and drops rows.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/internal/ui/shell.h"
#include "framework/form/value.h"
#include "framework/text/face.h"
#include "framework/vt/screen.h"

namespace lumelterm::ui {
namespace {

namespace vt = lumelui::vt;

// Marks as "row:col+width", the current match's with a star, in order.
std::string show(const std::vector<widgets::TerminalMark>& marks) {
  std::string out;
  for (const auto& m : marks) {
    out += fmt::format("{}{}:{}+{}{}", out.empty() ? "" : " ", m.Row, m.Col, m.Width, m.Current ? "*" : "");
  }
  return out;
}

// Puts the query into the strip's field and searches, as typing it would.
void setQuery(widgets::FindStrip& strip, const std::string& query) {
  for (const auto& c : strip.Children()) {
    if (auto field = std::dynamic_pointer_cast<widgets::Edit>(c); field && c->ID() == "find-field") {
      field->SetText(query);
    }
  }
  strip.Search();
}

void check(widgets::FindStrip& strip, const char* id, bool on) {
  for (const auto& c : strip.Children()) {
    if (c->ID() == id) c->SetProperty("Checked", lumelui::form::BoolValue(on));
  }
}

// A strip over a real emulator of the given width (4 rows), searching its text after the output.
struct Searched {
  std::shared_ptr<vt::Terminal> term;
  std::shared_ptr<FindStrip> strip;
};
Searched search(int cols, const std::string& output, const std::string& query, bool matchCase = false,
                bool word = false, bool regex = false) {
  Searched s;
  s.term = vt::New(cols, 4);
  s.term->Write(output);
  FindDeps deps;
  auto term = s.term;
  deps.Text = [term] { return term->Text(); };
  s.strip = NewFindStrip("find", std::move(deps));
  if (regex) {
    // The regular-expression toggle lives in the replace row, built but not shown by the shell.
    s.strip->SetProperty("Replace", lumelui::form::BoolValue(true));
    s.strip->Layout(widget::DefaultTheme());
  }
  check(*s.strip, "find-case", matchCase);
  check(*s.strip, "find-word", word);
  check(*s.strip, "find-regex", regex);
  s.strip->Show();
  setQuery(*s.strip, query);
  return s;
}

TEST(ShellFind, MatchesInLogicalLinesMarkTheirCells) {
  struct Case {
    const char* name;
    int cols;
    std::string output;
    std::string query;
    bool matchCase, word, regex;
    std::string marks;  // every match's cells, the current one starred
  };
  const Case cases[] = {
      {"a CJK word", 20, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xe6\x97\xa5\xe6\x9c\xac", "日本", false, false, false,
       "0:0+4 0:7+4*"},
      {"a CJK word after narrow text", 20, "ab\xe6\x97\xa5\xe6\x9c\xac", "b日本", false, false, false, "0:1+5*"},
      {"an emoji run", 20, "x\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80", "😀😀", false, false, false, "0:1+4*"},
      {"a combining mark after a wide character is dropped, the text reads on", 20,
       "\xe3\x81\xaf\xe3\x82\x99\xe3\x81\xaf!", "はは!", false, false, false, "0:0+5*"},
      {"across one wrap", 10, "abcdefghijklmno", "hijk", false, false, false, "0:7+3* 1:0+1*"},
      {"across two wraps", 10, std::string(8, '.') + "needle" + std::string(10, 'x') + "tail", "needlexxxxxxxxxxtail",
       false, false, false, "0:8+2* 1:0+10* 2:0+8*"},
      {"a wide character split by a wrap", 10, "abcdefghi\xe4\xb8\xad\xe6\x96\x87", "i中文", false, false, false,
       "0:8+1* 1:0+4*"},
      {"a CJK word across a wrap", 10, "abcdefgh\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "日本語", false, false, false,
       "0:8+2* 1:0+4*"},
      {"case folded across a wrap", 10, "abcdefghiJKLmn", "jkl", false, false, false, "0:9+1* 1:0+2*"},
      {"match case across a wrap", 10, "abcdefghiJKLmn jkl", "jkl", true, false, false, "1:5+3*"},
      {"whole word across a wrap", 10, "word, abcdEFGH xyz abcdefgh", "abcdefgh", false, true, false,
       "0:6+4 1:0+4 1:9+1* 2:0+7*"},
      {"whole word: a word that goes on past the wrap is no match", 10, "123456 abcdEFGHx", "abcdefgh", false, true,
       false, ""},
      {"regular expression across a wrap", 10, "id=1234567890; id=42", "id=[0-9]+", false, false, true,
       "0:0+10 1:0+3 1:5+5*"},
      {"regular expression anchored at the line's start", 10, "abcdefghijklm", "^a.*m$", false, false, true,
       "0:0+10* 1:0+3*"},
  };
  for (const auto& c : cases) {
    const Searched s = search(c.cols, c.output, c.query, c.matchCase, c.word, c.regex);
    EXPECT_EQ(show(s.strip->MarksFor(s.strip->Results())), c.marks) << c.name;
  }
}

// The shell with a real emulator of its own size behind it.
class realTerminal : public Terminal {
 public:
  std::shared_ptr<vt::Terminal> vt = vt::New(80, 24);
  std::vector<std::string> Buffer() override { return vt->Buffer(); }
  vt::TextLines Text() override { return vt->Text(); }
  bool Ended() override { return false; }
  Error Resize(int cols, int rows) override {
    vt->Resize(cols, rows);
    return {};
  }
  Error Send(std::string_view) override { return {}; }
  vt::Snapshot Snapshot() override { return vt->Snapshot(); }
  vt::Status Status() override { return vt->Status(); }
};

class ShellFindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShellDeps d;
    d.Terminal = term;
    d.Encoder = widgets::TerminalEncoderOf(term->vt);
    d.Face = lumelui::text::NewBitmapFace(2);
    d.Theme = widget::DefaultTheme();
    d.Title = "LumelUI Terminal";
    d.FindInBackground = background;
    shell = NewShell(std::move(d));
    shell->Resize({0, 0, 820, 520});
  }
  // One frame of the loop: drawn when the redraw key changed; building it lets the strip follow
  // the text. Returns whether it was drawn.
  bool frame() {
    lumelui::lumel::Frame f;
    f.Surface = {0, 0, 820, 520};
    if (!shell->NeedsRedraw(f)) return false;
    lumelui::paint::List list;
    shell->Build(&list, f);
    return true;
  }
  void find(const std::string& query) {
    widget::InputEvent ev;
    ev.Kind = std::string(widget::InputKey);
    ev.Keysym = 'f';
    ev.ShiftedKeysym = 'F';
    ev.Mods = widget::ModControl | widget::ModShift;
    ev.Pressed = true;
    ASSERT_TRUE(shell->Handle(ev));
    setQuery(shell->Find(), query);
  }
  // The text on the cells of a mark, read from the emulator's rows as they are now (one
  // character per cell, as Buffer gives them), or "<gone>" when its row left the history.
  std::string textAt(const widgets::TerminalMark& m) {
    const std::vector<std::string> rows = term->vt->Buffer();
    const std::int64_t row = m.Row - static_cast<std::int64_t>(term->vt->Snapshot().Dropped);
    if (row < 0 || row >= static_cast<std::int64_t>(rows.size())) return "<gone>";
    const std::string& r = rows[static_cast<std::size_t>(row)];
    if (static_cast<std::size_t>(m.Col) >= r.size()) return "";
    return r.substr(static_cast<std::size_t>(m.Col), static_cast<std::size_t>(m.Width));
  }
  // The marks of every match of the strip's results (the view holds only those of its page).
  std::vector<widgets::TerminalMark> allMarks() { return shell->Find().MarksFor(shell->Find().Results()); }
  std::string currentText() {
    std::string out;
    for (const auto& m : allMarks()) {
      if (m.Current) out += textAt(m);
    }
    return out;
  }

  std::shared_ptr<realTerminal> term = std::make_shared<realTerminal>();
  std::unique_ptr<Shell> shell;
  bool background = false;  // the strip searches on its own thread, as in the program
};

// With the history full, every new line drops the oldest row: marks and the current match stay on
// their text after 10, 100 and 6000 more lines, and a match scrolled out of the history is gone.
TEST_F(ShellFindTest, ResultsFollowTheTextWhileTheHistoryDropsRows) {
  const int limit = lumelui::vt::detail::kHistoryLimit;
  std::string out;
  for (int i = 0; i < limit + 100; i++) {
    out += i == 3000 ? "needle one\r\n" : i == 4000 ? "needle two\r\n" : fmt::format("line {}\r\n", i);
  }
  term->vt->Write(out);
  find("needle");
  ASSERT_EQ(shell->Find().Results().Count(), 2);
  shell->Find().Step(-1);  // "needle one" is current
  ASSERT_EQ(currentText(), "needle");
  const auto firstRow = allMarks().front().Row;
  EXPECT_TRUE(frame());
  EXPECT_FALSE(frame()) << "a quiet terminal draws nothing";
  EXPECT_FALSE(shell->Find().Follow()) << "no search while the revision stands still";

  struct Step {
    int more;
    int matches;
    const char* status;
  };
  int written = 0;
  for (const Step& step : {Step{10, 2, "1/2"}, Step{100, 2, "1/2"}, Step{6000, 0, "No matches"}}) {
    std::string more;
    for (int i = 0; i < step.more; i++) more += fmt::format("later {}\r\n", written++);
    term->vt->Write(more);
    EXPECT_TRUE(frame()) << "new text draws a frame, which searches again";
    EXPECT_FALSE(shell->Find().Follow()) << "once per change";
    const auto marks = allMarks();
    ASSERT_EQ(static_cast<int>(marks.size()), step.matches) << step.more;
    EXPECT_EQ(shell->Find().Results().Label(), step.status) << step.more;
    for (const auto& m : marks) EXPECT_EQ(textAt(m), "needle") << step.more << " more lines";
    if (step.matches == 2) {
      EXPECT_EQ(marks.front().Row, firstRow) << "the first needle keeps its row number";
      EXPECT_TRUE(marks.front().Current) << "the current match stays the same occurrence";
    }
  }
  // After 6000 more lines both needles have left the history, and nothing is marked in their place.
  for (const auto& line : term->vt->Buffer()) EXPECT_EQ(line.find("needle"), std::string::npos);
}

TEST_F(ShellFindTest, AMatchScrolledOutIsGoneNotMisplaced) {
  const int limit = lumelui::vt::detail::kHistoryLimit;
  find("");  // opened first: the strip takes rows from the grid
  const int rows = term->vt->Snapshot().Rows;
  const int kept = term->vt->Snapshot().Scrollback;  // rows a shrinking grid may have pushed up
  // The first needle ends up as the oldest row of a just full history.
  std::string out = "needle first\r\n";
  for (int i = 0; i < limit + rows - 3; i++) out += fmt::format("line {}\r\n", i);
  out += "needle last\r\n";
  term->vt->Write(out);
  ASSERT_EQ(term->vt->Snapshot().Dropped, static_cast<std::uint64_t>(kept));
  ASSERT_EQ(term->vt->Buffer().front(), "needle first");
  setQuery(shell->Find(), "needle");
  ASSERT_EQ(shell->Find().Results().Count(), 2);
  shell->Find().Step(1);  // wraps to the first, oldest needle
  ASSERT_EQ(allMarks().front().Current, true);
  term->vt->Write("x\r\n");  // pushes the first needle out of the history
  frame();
  const auto marks = allMarks();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(textAt(marks[0]), "needle");
  EXPECT_TRUE(marks[0].Current) << "the current match was gone: the next one after it is current";
  EXPECT_EQ(shell->Find().Results().Label(), "1/1");
}

// The jump to a match across a wrap far up in the history puts its first row a third of the way
// down the page, and its marks cover both rows.
TEST_F(ShellFindTest, JumpToAWrappedMatchInTheHistory) {
  const auto [cols, rows] = shell->Grid();
  std::string out;
  for (int i = 0; i < 50; i++) out += fmt::format("line {}\r\n", i);
  // 中 fills the row's last two cells; 文 starts the next row.
  out += std::string(static_cast<std::size_t>(cols - 2), '.') + "\xe4\xb8\xad\xe6\x96\x87needle\r\n";
  for (int i = 0; i < 300; i++) out += fmt::format("line {}\r\n", i);
  term->vt->Write(out);
  find("中文needle");
  ASSERT_EQ(shell->Find().Results().Count(), 1);
  EXPECT_EQ(show(allMarks()), fmt::format("50:{}+2* 51:0+8*", cols - 2));
  ASSERT_TRUE(frame());
  EXPECT_EQ(show(shell->View().Marks()), fmt::format("50:{}+2* 51:0+8*", cols - 2)) << "the page shows the match";
  const vt::Snapshot snap = term->vt->Snapshot();
  EXPECT_EQ(snap.Scrollback - snap.Offset, 50 - rows / 3) << "the match's first row is row Rows/3 of the page";
  EXPECT_EQ(snap.At(cols - 2, rows / 3).Rune, 0x4E2D);
  EXPECT_EQ(snap.At(0, rows / 3 + 1).Rune, 0x6587);
}

// The view holds the marks of the page it painted, no more: as the page scrolls through one line
// that fills the history, they are exactly the marks of every match cut to the rows shown (a
// match across the page's top or bottom edge marked on its rows inside), the current one starred.
TEST_F(ShellFindTest, TheViewMarksThePageItShows) {
  const int cols = shell->Grid().first;
  std::string out;
  for (int i = 0; i < 3000 * cols; i++) out.push_back(i % 7 == 0 ? 'x' : 'a' + static_cast<char>(i % 5));
  term->vt->Write(out);
  find("xab");  // runs over the wraps wherever a row ends inside it
  const int count = shell->Find().Results().Count();
  ASSERT_GT(count, 1000);
  EXPECT_EQ(shell->Find().Results().Label(), fmt::format("{}/{}", count, count));
  for (const int offset : {0, 1, 700, 2500, term->vt->Snapshot().Scrollback}) {
    term->vt->ScrollBy(offset - term->vt->Status().Offset);
    frame();
    const vt::Snapshot snap = term->vt->Snapshot();
    const std::int64_t top = static_cast<std::int64_t>(snap.Dropped) + snap.Scrollback - snap.Offset;
    std::vector<widgets::TerminalMark> want;
    for (const auto& m : allMarks()) {
      if (m.Row >= top && m.Row < top + snap.Rows) want.push_back(m);
    }
    EXPECT_FALSE(want.empty()) << offset;
    EXPECT_EQ(show(shell->View().Marks()), show(want)) << "offset " << offset;
  }
  // Stepping to the first match, at the history's top, marks it current there.
  shell->Find().Step(1);
  frame();
  ASSERT_FALSE(shell->View().Marks().empty());
  EXPECT_TRUE(shell->View().Marks().front().Current);
  EXPECT_EQ(shell->Find().Results().Label(), fmt::format("1/{}", count));
}

// The strip as the program runs it: searches on their own thread, shown by the first frame drawn
// after they finished.
class ShellBackgroundFindTest : public ShellFindTest {
 protected:
  ShellBackgroundFindTest() { background = true; }
  // Draws frames as the loop does (only when the redraw key changed) until the strip has shown
  // its newest search; false when that took more than 30 s.
  bool settle() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (shell->Find().Searching() && std::chrono::steady_clock::now() < end) {
      if (!frame()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return !shell->Find().Searching();
  }
  std::string status() {
    for (const auto& c : shell->Find().Children()) {
      if (c->ID() == "find-status") return widget::StringOf(*c, "Caption", "");
    }
    return "<none>";
  }
  // How many times query occurs in the emulator's text, counted apart from the strip.
  int occurrences(const std::string& query) {
    int n = 0;
    for (const auto& line : term->vt->Text().Lines) {
      for (auto at = line.find(query); at != std::string::npos; at = line.find(query, at + query.size())) n++;
    }
    return n;
  }
};

// A query overtaken by the next one, over one line that fills the history: the status says
// "Searching..." and the loop keeps looking while the search runs, then the exact count of the
// newest query is shown, every mark lies on its text (the text searched is the one adopted), and
// a step and new output work on the results as without the search thread.
TEST_F(ShellBackgroundFindTest, TheNewestQueryEndsWithItsExactCountOnItsText) {
  const int cols = shell->Grid().first;
  std::string out;
  for (int i = 0; i < 3000 * cols; i++) out.push_back(i % 7 == 0 ? 'x' : 'a' + static_cast<char>(i % 5));
  term->vt->Write(out);
  find("xab");
  setQuery(shell->Find(), "xa");  // overtakes "xab", finished or not
  ASSERT_TRUE(shell->Find().Searching());
  EXPECT_EQ(status(), widgets::kFindSearching);
  lumelui::lumel::Frame f;
  f.Focused = true;
  const auto wait = shell->UntilChange(f);
  EXPECT_GE(wait, lumelui::base::Duration::zero());
  EXPECT_LE(wait, std::chrono::milliseconds(16)) << "the loop looks again within a frame while searching";
  ASSERT_TRUE(settle());

  const int count = occurrences("xa");
  ASSERT_GT(count, 1000);
  EXPECT_EQ(shell->Find().Results().Query, "xa");
  EXPECT_EQ(status(), fmt::format("{}/{}", count, count));
  std::string marked;
  for (const auto& m : allMarks()) marked += textAt(m);
  std::string want;
  for (int i = 0; i < count; i++) want += "xa";
  EXPECT_EQ(marked, want) << "every mark covers its match's cells";
  EXPECT_EQ(currentText(), "xa");

  shell->Find().Step(1);
  EXPECT_EQ(shell->Find().Results().Label(), fmt::format("1/{}", count)) << "a step is made at once";

  term->vt->Write(std::string(cols, 'x') + "a\r\n");
  frame();  // posts the search that follows the text
  ASSERT_TRUE(settle());
  const int more = occurrences("xa");
  EXPECT_EQ(more, count + 1);
  EXPECT_EQ(shell->Find().Results().Count(), more);
  EXPECT_EQ(currentText(), "xa");
}

}  // namespace
}  // namespace lumelterm::ui
