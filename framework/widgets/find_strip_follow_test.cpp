// The find strip following its host's text: a search again only when the host's revision moved,
// the same occurrence kept current by its anchor, and the marks told through Moved, not Jump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/widgets/find_strip.h"
#include "framework/widgets/find_strip_search.h"
#include "framework/widgets/testing/find_strip_host.h"

namespace lumelui::widgets {
namespace {

using testhost::Host;

// A host whose lines scroll: each line has a number that stays with it (its anchor row), and the
// oldest lines may be dropped from the front.
struct Scrolling {
  std::vector<std::string> lines;
  std::int64_t dropped = 0;  // lines dropped from the front so far
  std::int64_t searched = 0;  // dropped when the strip last read the lines
  std::uint64_t revision = 1;
  int reads = 0;
  std::vector<std::string> log;

  std::shared_ptr<FindStrip> Make() {
    FindStripDeps deps;
    deps.Lines = [this] {
      reads++;
      searched = dropped;
      return lines;
    };
    deps.Revision = [this] { return revision; };
    // A match of the last search, numbered as the lines were then.
    deps.Anchor = [this](const find::Match& m) { return FindAnchor{searched + m.Line, m.Col}; };
    deps.Jump = [this](const find::Results& r) { log.push_back("Jump " + r.Label()); };
    deps.Moved = [this](const find::Results& r) { log.push_back("Moved " + r.Label()); };
    return NewFindStripFor("find", std::move(deps));
  }
  void Add(const std::string& line) {
    lines.push_back(line);
    revision++;
  }
  void Drop(int n) {
    lines.erase(lines.begin(), lines.begin() + n);
    dropped += n;
    revision++;
  }
};

TEST(FindStripFollowTest, SearchesOnlyWhenTheRevisionMoved) {
  Scrolling host;
  host.lines = {"a x", "b x", "c x"};
  auto strip = host.Make();
  EXPECT_FALSE(strip->Follow()) << "hidden: nothing to follow";
  strip->Show();
  EXPECT_EQ(host.reads, 0) << "an empty query reads no lines";
  Host::Type(*strip, "x");
  ASSERT_EQ(Host::Status(*strip), "3/3");
  const int reads = host.reads;
  EXPECT_FALSE(strip->Follow());
  EXPECT_FALSE(strip->Follow());
  EXPECT_EQ(host.reads, reads) << "no search while the revision stands still";

  host.Add("d x");
  host.log.clear();
  EXPECT_TRUE(strip->Follow());
  EXPECT_EQ(host.reads, reads + 1);
  EXPECT_EQ(host.log, std::vector<std::string>{"Moved 3/4"}) << "the same occurrence, and no jump";
  EXPECT_EQ(Host::Status(*strip), "3/4");
  EXPECT_FALSE(strip->Follow()) << "one search per change";
}

TEST(FindStripFollowTest, KeepsTheSameOccurrenceWhileLinesAreDropped) {
  Scrolling host;
  host.lines = {"x 0", "y", "x 2", "y", "x 4"};
  auto strip = host.Make();
  strip->Show();
  Host::Type(*strip, "x");
  strip->Step(-1);  // the middle one, line 2
  ASSERT_EQ(strip->Results().At(strip->Results().Current)->Line, 2);

  host.Drop(1);  // the first x goes; the current one is now line 1
  strip->Follow();
  EXPECT_EQ(Host::Status(*strip), "1/2");
  EXPECT_EQ(strip->Results().At(strip->Results().Current)->Line, 1);

  host.Drop(2);  // the current one goes too: the next one after it becomes current
  strip->Follow();
  EXPECT_EQ(Host::Status(*strip), "1/1");
  EXPECT_EQ(strip->Results().At(strip->Results().Current)->Line, 1);

  host.Drop(2);  // nothing left
  strip->Follow();
  EXPECT_EQ(Host::Status(*strip), "No matches");
}

TEST(FindStripFollowTest, KeepOccurrence) {
  const auto anchor = [](const find::Match& m) { return FindAnchor{m.Line, m.Col}; };
  find::Results r;
  r.Query = "q";
  r.Matches = {{1, 0, 1}, {1, 5, 1}, {4, 2, 1}};
  struct Case {
    FindAnchor was;
    int current;
  };
  const Case cases[] = {{{1, 5}, 1}, {{1, 0}, 0}, {{1, 3}, 1}, {{4, 2}, 2}, {{9, 0}, 2}, {{0, 0}, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(KeepOccurrence(r, c.was, anchor).Current, c.current) << c.was.Row << ":" << c.was.Col;
  }
  EXPECT_EQ(KeepOccurrence(find::Results{}, {1, 1}, anchor).Current, 0);
}

}  // namespace
}  // namespace lumelui::widgets
