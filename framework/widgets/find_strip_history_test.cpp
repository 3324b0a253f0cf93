/*
 * Tests FindRing by replaying scripts of add, rewind and walk actions against a fresh ring for
 * each case. Each walk's result is checked as it happens, and the stored entries are checked at
 * the end of the script. A second test fills the ring past its limit and then re-adds an entry it
 * already holds.
 */
#include "framework/widgets/find_strip_history.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumelui::widgets::detail {
namespace {

// One action on the ring: 'a' adds text, 'r' rewinds, 'w' walks by step and expects want.
struct Action {
  // The default op 'r' makes a value-initialised Action a rewind.
  char op = 'r';
  std::string text;
  int step = 0;
  std::optional<std::string> want;
};

Action add(std::string q) { return {'a', std::move(q), 0, std::nullopt}; }
Action rewind() { return {'r', "", 0, std::nullopt}; }
Action walk(int step, std::optional<std::string> want) { return {'w', "", step, std::move(want)}; }

// Names the actions up to and including index upto, so a failing walk's message shows the steps
// that led to it, e.g. " add(a) add(b) walk(1)"; the expected result is not part of the text.
std::string describe(const std::vector<Action>& script, std::size_t upto) {
  std::string s;
  for (std::size_t i = 0; i <= upto; ++i) {
    const auto& a = script[i];
    if (a.op == 'a') s += " add(" + a.text + ")";
    if (a.op == 'r') s += " rewind";
    if (a.op == 'w') s += " walk(" + std::to_string(a.step) + ")";
  }
  return s;
}

TEST(FindRingTest, AddRewindAndWalk) {
  struct Case {
    const char* name;
    std::vector<Action> script;
    std::vector<std::string> entries;  // newest first, at the end of the script
  };
  // Named so that a case reads walk(1, none); walk's std::optional parameter takes it as empty.
  const std::nullopt_t none = std::nullopt;
  const Case cases[] = {
      {"repeat moves to the front", {add("a"), add("b"), add("a")}, {"a", "b"}},
      {"empty query is ignored", {add("a"), add("")}, {"a"}},
      {"walk on an empty ring", {walk(1, none), walk(-1, none)}, {}},
      {"up from rewound gives newest, then older, then nothing past the oldest",
       {add("a"), add("b"), add("c"),
        walk(1, "c"), walk(1, "b"), walk(1, "a"), walk(1, none)},
       {"c", "b", "a"}},
      {"down at the newest gives nothing new",
       {add("a"), add("b"), walk(1, "b"), walk(-1, none)},
       {"b", "a"}},
      {"down from rewound clamps to the newest",
       {add("a"), add("b"), walk(-1, "b"), walk(-1, none)},
       {"b", "a"}},
      {"down walks back toward the newest",
       {add("a"), add("b"), add("c"), walk(1, "c"), walk(1, "b"),
        walk(1, "a"), walk(-1, "b")},
       {"c", "b", "a"}},
      {"adding rewinds",
       {add("a"), add("b"), walk(1, "b"), walk(1, "a"), add("c"),
        walk(1, "c")},
       {"c", "b", "a"}},
      {"adding an empty query does not rewind",
       {add("a"), add("b"), walk(1, "b"), add(""), walk(1, "a")},
       {"b", "a"}},
      {"explicit rewind", {add("a"), add("b"), walk(1, "b"), walk(1, "a"), rewind(),
        walk(1, "b")},
       {"b", "a"}},
      {"a huge step clamps without overflow",
       {add("a"), add("b"), walk(2147483647, "a"), walk(-2147483647 - 1, "b")},
       {"b", "a"}},
      {"case differs: two entries", {add("Log"), add("log")}, {"log", "Log"}},
  };
  // Each case gets its own ring, so no cursor or entry carries over between cases.
  for (const auto& c : cases) {
    FindRing ring;
    for (std::size_t i = 0; i < c.script.size(); ++i) {
      const auto& a = c.script[i];
      if (a.op == 'a') {
        ring.Add(a.text);
      } else if (a.op == 'r') {
        ring.Rewind();
      } else {
        // Comparing optionals also checks that a walk expected to give nothing really returns
        // std::nullopt, not an empty string.
        EXPECT_EQ(ring.Walk(a.step), a.want) << c.name << ":" << describe(c.script, i);
      }
    }
    // Checked after the whole script, so no walk or rewind may reorder or change the entries.
    EXPECT_EQ(ring.Entries(), c.entries) << c.name;
  }
}

TEST(FindRingTest, KeepsTheNewestSixteen) {
  FindRing ring;
  // Adds q0 to q16, seventeen distinct queries and one past Limit, so exactly one falls off the
  // old end.
  for (int i = 0; i < 17; ++i) ring.Add("q" + std::to_string(i));
  ASSERT_EQ(ring.Entries().size(), 16u);
  EXPECT_EQ(ring.Entries().front(), "q16");
  EXPECT_EQ(ring.Entries().back(), "q1");  // q0, the oldest, fell out

  // Re-adding an entry that is already in a full ring keeps all sixteen.
  ring.Add("q5");
  // q5 was already present, so Add's erase leaves fifteen and the insert brings it back to sixteen
  // without resizing q1 away.
  ASSERT_EQ(ring.Entries().size(), 16u);
  EXPECT_EQ(ring.Entries().front(), "q5");
  EXPECT_EQ(ring.Entries().back(), "q1");
}

}  // namespace
}  // namespace lumelui::widgets::detail
