// The find strip as a widget: construction, showing and closing, searching, stepping, the history
// through the keys, and the order in which the host hears of it all.
#include "framework/widgets/find_strip.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/widgets/testing/find_strip_host.h"

namespace lumelui::widgets {
namespace {

using testhost::Host;
using testhost::Key;

// A new strip is hidden and 400 by 34, with all four of its flags false and seven children in a
// fixed order. Building it reports nothing to the host.
TEST(FindStripTest, NewStrip) {
  Host host;
  auto strip = host.Make();
  EXPECT_FALSE(strip->Showing());
  EXPECT_EQ(strip->Bounds(), (backend::Rect{0, 0, 400, 34}));
  EXPECT_EQ(widget::IntOf(*strip, "Width", 0), 400);
  EXPECT_EQ(widget::IntOf(*strip, "Height", 0), 34);
  EXPECT_EQ(strip->Type(), "Panel");
  EXPECT_EQ(strip->Category(), "Containers");
  EXPECT_EQ(strip->Events(), (std::vector<std::string>{"OnChange", "OnClose"}));
  std::vector<std::string> props;
  for (const auto& p : strip->Properties()) props.push_back(p.Name);
  // The position, size and panel properties come first, then the strip's own four flags.
  EXPECT_EQ(props, (std::vector<std::string>{"X", "Y", "Width", "Height", "Visible", "Enabled",
                                             "OnLumel", "Radius", "Closable", "PrimaryStep",
                                             "Sheet", "Replace"}));
  for (const char* p : {"Closable", "PrimaryStep", "Sheet", "Replace"}) {
    EXPECT_FALSE(widget::BoolOf(*strip, p, true)) << p;
  }

  struct Want {
    const char* id;
    const char* type;
    const char* caption;  // Caption, or Placeholder for an edit field
  };
  const Want want[] = {
      {"find-prompt", "Label", "Find"}, {"find-field", "Edit", "search"},
      {"find-case", "Button", "Aa"},    {"find-word", "Button", "W"},
      {"find-prev", "Button", "Prev"},  {"find-next", "Button", "Next"},
      {"find-status", "Label", ""},
  };
  const auto& kids = strip->Children();
  // The assert stops the test on a wrong count, so the loop never indexes past want.
  ASSERT_EQ(kids.size(), std::size(want));
  for (std::size_t i = 0; i < kids.size(); ++i) {
    EXPECT_EQ(kids[i]->ID(), want[i].id);
    EXPECT_EQ(kids[i]->Type(), want[i].type) << want[i].id;
    // The edit field is checked by its placeholder, every other child by its caption.
    const char* prop = kids[i]->Type() == "Edit" ? "Placeholder" : "Caption";
    EXPECT_EQ(widget::StringOf(*kids[i], prop, "?"), want[i].caption) << want[i].id;
    if (kids[i]->Type() == "Button") {
      EXPECT_TRUE(widget::BoolOf(*kids[i], "Flat", false)) << want[i].id;
    }
    if (kids[i]->Type() == "Label") {
      EXPECT_FALSE(widget::BoolOf(*kids[i], "Scrim", true)) << want[i].id;
      EXPECT_FALSE(widget::BoolOf(*kids[i], "OnLumel", true)) << want[i].id;
      EXPECT_TRUE(widget::BoolOf(*kids[i], "AlignLeft", false)) << want[i].id;
    }
  }
  EXPECT_FALSE(strip->MatchCase());
  EXPECT_FALSE(strip->WholeWord());
  EXPECT_FALSE(strip->Regex());
  EXPECT_TRUE(host.log.empty());
}

// Show focuses the field and searches whatever it holds. The first time that is the empty query;
// after a Close it is the kept "beta", searched over the host's new lines.
TEST(FindStripTest, ShowSearchesTheQueryAgain) {
  Host host;
  host.lines = {"alpha beta", "beta"};
  auto strip = host.Make();

  strip->Show();
  EXPECT_TRUE(strip->Showing());
  EXPECT_TRUE(host.Field(*strip)->Focused());
  EXPECT_EQ(host.Status(*strip), "");  // the empty query
  // Jump is logged before OnChange, and an empty query's results have an empty label, so the host
  // logs just "Jump()".
  EXPECT_EQ(host.log, (std::vector<std::string>{"Jump()", "OnChange"}));

  host.Type(*strip, "beta");
  EXPECT_EQ(strip->Query(), "beta");
  EXPECT_EQ(host.Status(*strip), "2/2");
  EXPECT_EQ(strip->Results().Count(), 2);

  strip->Close();
  host.lines = {"beta beta beta"};
  host.log.clear();
  strip->Show();  // the field kept its text; the new lines are searched
  EXPECT_EQ(strip->Query(), "beta");
  EXPECT_EQ(host.Status(*strip), "3/3");
  EXPECT_EQ(host.log, (std::vector<std::string>{"Jump(beta) 3/3", "OnChange"}));
}

// Each key is one edit and one search. "l" and "lo" both match all three words because case is
// ignored, giving 3/3 each time.
TEST(FindStripTest, TypingSearchesAtEveryChange) {
  Host host;
  host.lines = {"log LOG Log"};
  auto strip = host.Make();
  strip->Show();
  host.log.clear();
  host.Type(*strip, "lo");
  EXPECT_EQ(host.log, (std::vector<std::string>{"Jump(l) 3/3", "OnChange", "Jump(lo) 3/3",
                                                 "OnChange"}));
  // BackSpace is an edit too.
  EXPECT_TRUE(strip->Handle(Key(0xff08)));
  // BackSpace removed the "o", and that edit searched again, ending with OnChange.
  EXPECT_EQ(strip->Query(), "l");
  EXPECT_EQ(host.log.back(), "OnChange");
}

// Each click flips one toggle and runs exactly one search (a Jump and an OnChange). In "cat Cat
// concat", "cat" has 3 matches with no toggle. Case alone leaves cat and concat (2), case and word
// leave only cat (1), and word alone leaves cat and Cat (2).
TEST(FindStripTest, TogglesFlipAndSearchAgain) {
  Host host;
  host.lines = {"cat Cat concat"};
  auto strip = host.Make();
  // The strip is widened and laid out so that its buttons have bounds for Click to aim at.
  strip->SetBounds({0, 0, 820, 34});
  strip->Layout(widget::DefaultTheme());
  strip->Show();
  host.Type(*strip, "cat");
  EXPECT_EQ(host.Status(*strip), "3/3");

  struct Step {
    const char* button;
    const char* status;
    bool matchCase, wholeWord;
  };
  const Step steps[] = {
      {"find-case", "2/2", true, false},
      {"find-word", "1/1", true, true},
      {"find-case", "2/2", false, true},
      {"find-word", "3/3", false, false},
  };
  for (const auto& s : steps) {
    host.log.clear();
    host.Click(*strip, s.button);
    EXPECT_EQ(strip->MatchCase(), s.matchCase) << s.button;
    EXPECT_EQ(strip->WholeWord(), s.wholeWord) << s.button;
    EXPECT_EQ(host.Status(*strip), s.status) << s.button;
    EXPECT_EQ(host.log.size(), 2u) << s.button << ": one search reported";
  }
  EXPECT_FALSE(strip->Regex());  // never ticked while the replace row is hidden
}

// From 3/3, the steps give 1/3 (wrap forward), 2/3, 1/3, then 3/3 (wrap back). Then -5 moves only
// one back to 2/3, and 0 moves forward to 3/3. Every step calls Jump and then OnChange, though the
// lines are not searched again.
TEST(FindStripTest, StepWrapsAndReportsEachMove) {
  Host host;
  host.lines = {"x x", "x"};
  auto strip = host.Make();
  strip->Show();
  host.Type(*strip, "x");
  EXPECT_EQ(host.Status(*strip), "3/3");

  struct Step {
    int by;
    const char* status;
  };
  const Step steps[] = {{1, "1/3"}, {1, "2/3"}, {-1, "1/3"}, {-1, "3/3"}, {-5, "2/3"}, {0, "3/3"}};
  for (const auto& s : steps) {
    host.log.clear();
    strip->Step(s.by);
    EXPECT_EQ(host.Status(*strip), s.status) << "by " << s.by;
    EXPECT_EQ(strip->Results().Label(), s.status);
    EXPECT_EQ(host.log, (std::vector<std::string>{std::string("Jump(x) ") + s.status, "OnChange"}));
  }

  // The buttons step as well.
  strip->SetBounds({0, 0, 820, 34});
  strip->Layout(widget::DefaultTheme());
  EXPECT_TRUE(host.Click(*strip, "find-prev"));
  EXPECT_EQ(host.Status(*strip), "2/3");
  EXPECT_TRUE(host.Click(*strip, "find-next"));
  EXPECT_EQ(host.Status(*strip), "3/3");
}

// With no matches a step reports nothing at all. Even so, the query enters the history, so Up in
// an emptied field brings back "zz".
TEST(FindStripTest, StepWithoutMatchesOnlyRecordsTheQuery) {
  Host host;
  host.lines = {"abc"};
  auto strip = host.Make();
  strip->Show();
  host.Type(*strip, "zz");
  EXPECT_EQ(host.Status(*strip), "No matches");
  host.log.clear();
  strip->Step(1);
  strip->Step(-1);
  EXPECT_TRUE(host.log.empty());
  // ...but the query is in the history.
  host.Field(*strip)->SetText("");
  EXPECT_TRUE(strip->Handle(Key(detail::kKeyUp)));
  EXPECT_EQ(strip->Query(), "zz");
}

// A step only moves within the stored results and never reads the lines, so the three matches stay
// although the text now has none.
TEST(FindStripTest, StepKeepsTheLastResultsWhenTheTextChanged) {
  Host host;
  host.lines = {"x x x"};
  auto strip = host.Make();
  strip->Show();
  host.Type(*strip, "x");
  host.lines = {"nothing here"};
  strip->Step(1);
  EXPECT_EQ(strip->Results().Count(), 3);
  EXPECT_EQ(host.Status(*strip), "1/3");
  strip->Search();  // an explicit search does read the new text
  EXPECT_EQ(host.Status(*strip), "No matches");
}

// Close clears the results, their query included, and reports them. It then fires OnClose and
// calls Closed, in that order, while the field keeps its text.
TEST(FindStripTest, CloseReportsEmptyResultsThenOnCloseThenClosed) {
  Host host;
  host.lines = {"x x"};
  auto strip = host.Make();
  strip->Show();
  host.Type(*strip, "x");
  host.log.clear();

  strip->Close();
  EXPECT_FALSE(strip->Showing());
  EXPECT_FALSE(host.Field(*strip)->Focused());
  EXPECT_EQ(strip->Query(), "x");  // kept for the next Show
  EXPECT_TRUE(strip->Results().Empty());
  EXPECT_EQ(strip->Results().Query, "");
  EXPECT_EQ(host.log, (std::vector<std::string>{"Jump()", "OnChange", "OnClose", "Closed"}));

  // Closing a hidden strip reports it all again.
  host.log.clear();
  strip->Close();
  EXPECT_EQ(host.log, (std::vector<std::string>{"Jump()", "OnChange", "OnClose", "Closed"}));
}

// A strip built with no callbacks still handles every call. Its search finds "No matches", shown
// by the last child (the status label), and replacing returns no lines.
TEST(FindStripTest, WorksWithoutAnyCallback) {
  auto strip = NewFindStripFor("find", {});
  strip->Show();
  strip->Handle(Key('a', {}, true, "a"));
  EXPECT_EQ(strip->Query(), "a");
  EXPECT_EQ(widget::StringOf(*strip->Children().back(), "Caption", "?"), "No matches");
  strip->Step(1);
  EXPECT_TRUE(strip->Replace(true).Lines.empty());
  strip->Close();
  EXPECT_FALSE(strip->Showing());
}

// After the setup, the history holds "b" as newest (added by Close) and "a" before it (added by
// Return). "c" was only typed, so it never entered. Up and Down stop at the ends instead of
// wrapping, and each recalled query matches once in "a b c".
TEST(FindStripTest, HistoryThroughTheKeys) {
  Host host;
  host.lines = {"a b c"};
  auto strip = host.Make();
  strip->Show();
  // Queries enter the history on a step (Return) and on closing; typing alone adds nothing.
  host.Type(*strip, "a");
  strip->Handle(Key(detail::kKeyReturn));
  host.Field(*strip)->SetText("b");
  strip->Close();
  strip->Show();
  host.Field(*strip)->SetText("c");  // typed over, never stepped or closed with

  struct Step {
    std::uint32_t key;
    const char* query;
    const char* status;
  };
  const Step steps[] = {
      {detail::kKeyUp, "b", "1/1"},    // newest
      {detail::kKeyUp, "a", "1/1"},    // older
      {detail::kKeyUp, "a", "1/1"},    // nothing older: unchanged
      {detail::kKeyDown, "b", "1/1"},  // newer
      {detail::kKeyDown, "b", "1/1"},  // nothing newer
  };
  for (const auto& s : steps) {
    EXPECT_TRUE(strip->Handle(Key(s.key)));
    EXPECT_EQ(strip->Query(), s.query);
    EXPECT_EQ(host.Status(*strip), s.status);
  }

  // A recall searches at once.
  host.log.clear();
  // Recalling a query searches at once, with one Jump and one OnChange and no typing.
  strip->Handle(Key(detail::kKeyUp));
  EXPECT_EQ(strip->Query(), "a");
  EXPECT_EQ(host.log, (std::vector<std::string>{"Jump(a) 1/1", "OnChange"}));

  // Closing puts "a" in front again; Show rewinds, so Down clamps to that newest entry.
  strip->Close();
  strip->Show();
  host.Field(*strip)->SetText("");
  strip->Handle(Key(detail::kKeyDown));
  EXPECT_EQ(strip->Query(), "a");
}

}  // namespace
}  // namespace lumelui::widgets
