// The find strip's replace row: its controls joining and leaving at layout, where they go, and
// what replacing hands the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/widgets/find_strip.h"
#include "framework/widgets/testing/find_strip_host.h"

namespace lumelui::widgets {
namespace {

using testhost::Host;

std::vector<std::string> ids(const FindStrip& strip) {
  std::vector<std::string> out;
  for (const auto& c : strip.Children()) out.push_back(c->ID());
  return out;
}

std::vector<std::string> firstRowIds() {
  return {"find-prompt", "find-field", "find-case", "find-word",
          "find-prev",   "find-next",  "find-status"};
}

TEST(FindStripReplaceTest, RowJoinsAndLeavesAtLayout) {
  Host host;
  auto strip = host.Make(true);
  auto withRow = firstRowIds();
  for (const char* id : {"find-regex", "find-replacement", "find-replace", "find-replace-all"}) {
    withRow.push_back(id);
  }

  strip->SetProperty("Replace", form::BoolValue(true));
  EXPECT_TRUE(strip->Replacing());
  EXPECT_EQ(ids(*strip), firstRowIds());  // not before the next Layout
  strip->SetBounds({0, 0, 400, 57});
  strip->SetProperty("Closable", form::BoolValue(true));
  strip->Layout(widget::DefaultTheme());
  EXPECT_EQ(ids(*strip), withRow);
  strip->Layout(widget::DefaultTheme());
  EXPECT_EQ(ids(*strip), withRow);  // laid out again: not added twice

  // 400 wide and closable: All ends at X + 373 like the status above it; captions of n
  // characters measure 12n - 2 with the built-in face, plus 6 on each side.
  struct Want {
    const char* id;
    backend::Rect r;
  };
  const Want want[] = {
      {"find-replace-all", {327, 34, 46, 23}},
      {"find-replace", {227, 34, 94, 23}},
      {"find-regex", {187, 34, 34, 23}},
      {"find-replacement", {51, 34, 130, 23}},
      {"find-status", {246, 5, 127, 47}},  // the first row keeps its top and H - 10
  };
  for (const auto& w : want) EXPECT_EQ(Host::Child(*strip, w.id)->Bounds(), w.r) << w.id;
  EXPECT_EQ(widget::StringOf(*Host::Child(*strip, "find-replacement"), "Placeholder", "?"),
            "replace with");

  // The row keeps its text while hidden.
  std::dynamic_pointer_cast<Edit>(Host::Child(*strip, "find-replacement"))->SetText("kept");
  strip->SetProperty("Replace", form::BoolValue(false));
  EXPECT_EQ(ids(*strip), withRow);  // not before the next Layout
  strip->Layout(widget::DefaultTheme());
  EXPECT_EQ(ids(*strip), firstRowIds());
  EXPECT_EQ(strip->Replacement(), "kept");
  strip->SetProperty("Replace", form::BoolValue(true));
  strip->Layout(widget::DefaultTheme());
  EXPECT_EQ(ids(*strip), withRow);
}

// A shown strip with its replace row laid out 820 wide, over lines.
std::shared_ptr<FindStrip> replacingStrip(Host& host, bool callback = true) {
  auto strip = host.Make(callback);
  strip->SetProperty("Replace", form::BoolValue(true));
  strip->SetBounds({0, 0, 820, 57});
  strip->Layout(widget::DefaultTheme());
  strip->Show();
  return strip;
}

TEST(FindStripReplaceTest, Outcomes) {
  struct Case {
    const char* name;
    bool callback;
    bool regex;
    const char* query;
    const char* replacement;
    bool all;
    std::vector<std::string> want;  // the rewrite's lines
    int count;
    bool err;
    std::vector<std::string> log;
    const char* status;
  };
  const Case cases[] = {
      {"one: the current match", true, false, "foo", "bar", false, {"foo foo", "bar"}, 1, false,
       {"Replaced 1", "Jump(foo) 2/2", "OnChange"}, "2/2"},
      {"all", true, false, "foo", "bar", true, {"bar bar", "bar"}, 3, false,
       {"Replaced 3", "Jump(foo) No matches", "OnChange"}, "No matches"},
      {"one with nothing found: the lines unchanged, the host still called", true, false, "zzz",
       "bar", false, {"foo foo", "foo"}, 0, false,
       {"Replaced 0", "Jump(zzz) No matches", "OnChange"}, "No matches"},
      {"regular expression template", true, true, "(f)(o+)", "$2$1", true, {"oof oof", "oof"}, 3,
       false, {"Replaced 3", "Jump((f)(o+)) No matches", "OnChange"}, "No matches"},
      {"invalid pattern: the host is not called", true, true, "(", "x", true, {"foo foo", "foo"},
       0, true, {}, "Bad pattern: missing closing )"},
      {"no callback: refused", false, false, "foo", "bar", true, {}, 0, false, {}, "3/3"},
      {"empty query: refused", true, false, "", "bar", true, {}, 0, false, {}, ""},
  };
  for (const auto& c : cases) {
    Host host;
    host.lines = {"foo foo", "foo"};
    auto strip = replacingStrip(host, c.callback);
    if (c.regex) Host::Click(*strip, "find-regex");
    EXPECT_EQ(strip->Regex(), c.regex) << c.name;
    Host::Type(*strip, c.query);
    std::dynamic_pointer_cast<Edit>(Host::Child(*strip, "find-replacement"))->SetText(c.replacement);
    const auto before = ids(*strip);
    host.log.clear();

    const find::Rewrite rw = strip->Replace(c.all);
    EXPECT_EQ(rw.Lines, c.want) << c.name;
    EXPECT_EQ(rw.Count, c.count) << c.name;
    EXPECT_EQ(static_cast<bool>(rw.Err), c.err) << c.name;
    EXPECT_EQ(host.log, c.log) << c.name;
    EXPECT_EQ(Host::Status(*strip), c.status) << c.name;
    EXPECT_EQ(ids(*strip), before) << c.name;
  }
}

TEST(FindStripReplaceTest, ButtonsReplace) {
  Host host;
  host.lines = {"a a a"};
  auto strip = replacingStrip(host);
  Host::Type(*strip, "a");
  std::dynamic_pointer_cast<Edit>(Host::Child(*strip, "find-replacement"))->SetText("b");

  host.log.clear();
  EXPECT_TRUE(Host::Click(*strip, "find-replace"));
  EXPECT_EQ(host.lines, (std::vector<std::string>{"a a b"}));
  EXPECT_EQ(host.log.front(), "Replaced 1");

  EXPECT_TRUE(Host::Click(*strip, "find-replace-all"));
  EXPECT_EQ(host.lines, (std::vector<std::string>{"b b b"}));
  EXPECT_EQ(Host::Status(*strip), "No matches");
}

TEST(FindStripReplaceTest, TypingTheReplacementSearchesAgain) {
  Host host;
  host.lines = {"a a"};
  auto strip = replacingStrip(host);
  Host::Type(*strip, "a");
  auto replacement = std::dynamic_pointer_cast<Edit>(Host::Child(*strip, "find-replacement"));

  // Clicked into, the replacement field takes the typed keys (and the search field its caret).
  EXPECT_TRUE(Host::Click(*strip, "find-replacement"));
  EXPECT_TRUE(replacement->Focused());
  EXPECT_FALSE(Host::Field(*strip)->Focused());
  host.log.clear();
  Host::Type(*strip, "z");
  EXPECT_EQ(strip->Replacement(), "z");
  EXPECT_EQ(strip->Query(), "a");
  EXPECT_EQ(host.log, (std::vector<std::string>{"Jump(a) 2/2", "OnChange"}));

  // The strip's own keys keep their meaning there.
  strip->Handle(testhost::Key(detail::kKeyReturn));
  EXPECT_EQ(Host::Status(*strip), "1/2");

  // Clicking the search field gives the keys back to it.
  EXPECT_TRUE(Host::Click(*strip, "find-field"));
  EXPECT_FALSE(replacement->Focused());
  Host::Type(*strip, "b");
  EXPECT_EQ(strip->Query(), "ab");
  EXPECT_EQ(strip->Replacement(), "z");

  // Show hands the keys to the search field.
  Host::Click(*strip, "find-replacement");
  strip->Close();
  strip->Show();
  Host::Type(*strip, "c");
  EXPECT_EQ(strip->Query(), "abc");
  EXPECT_EQ(strip->Replacement(), "z");
}

TEST(FindStripReplaceTest, WithoutTheRowKeysAlwaysGoToTheSearchField) {
  Host host;
  auto strip = replacingStrip(host);
  Host::Click(*strip, "find-replacement");
  strip->SetProperty("Replace", form::BoolValue(false));
  strip->Layout(widget::DefaultTheme());
  Host::Type(*strip, "q");
  EXPECT_EQ(strip->Query(), "q");
  EXPECT_EQ(strip->Replacement(), "");
}

}  // namespace
}  // namespace lumelui::widgets
