// The find strip searching on its own thread: only the newest search's results are ever shown
// (with the text it read), the status ends with the exact count, steps asked for while a new
// query's search runs are made on its results, and following the text waits for the search under
// way. The host's Read blocks on a gate the test opens, so that every ordering is made on purpose.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/widgets/find_strip.h"
#include "framework/widgets/find_strip_keys.h"
#include "framework/widgets/testing/find_strip_host.h"

namespace lumelui::widgets {
namespace {

using testhost::Host;
using testhost::Key;

class Gated {
 public:
  std::vector<std::string> lines;  // read under mu_ by the search thread
  std::uint64_t revision = 1;
  std::vector<int> adopted;        // the numbers of the reads whose text was adopted, in order
  std::vector<std::string> log;    // Jump and Moved, in order

  Gated() {
    FindStripDeps deps;
    deps.Read = [this] {
      std::unique_lock lock(mu_);
      const int n = ++reads_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_ >= n; });
      FindText text;
      text.Lines = lines;
      text.Adopt = [this, n] { adopted.push_back(n); };
      return text;
    };
    deps.Revision = [this] { return revision; };
    deps.Jump = [this](const find::Results& r) { log.push_back("Jump " + r.Label()); };
    deps.Moved = [this](const find::Results& r) { log.push_back("Moved " + r.Label()); };
    strip = NewFindStripFor("find", std::move(deps));
  }
  // Opens the gate before the strip (the last member) joins its search thread.
  ~Gated() { Release(1 << 30); }

  // Lets reads 1..n finish.
  void Release(int n) {
    std::lock_guard lock(mu_);
    open_ = n;
    changed_.notify_all();
  }
  // Waits until read n has begun.
  void AwaitRead(int n) {
    std::unique_lock lock(mu_);
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(30), [&] { return reads_ >= n; })) << "read " << n;
  }
  int Reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }
  // Waits until the search thread has finished n searches.
  void AwaitFinished(std::uint64_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (strip->SearchesFinished() < n && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(strip->SearchesFinished(), n);
  }
  std::string Status() const { return Host::Status(*strip); }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int reads_ = 0;
  int open_ = 0;

 public:
  std::shared_ptr<FindStrip> strip;
};

// However a search is overtaken (by a newer query while it reads, by a newer query after it
// finished but before a frame showed it, by closing the strip), its results and its text are
// never shown; the newest search's are, with the exact count.
TEST(FindStripWorkerTest, AnOvertakenSearchIsNeverShown) {
  struct Case {
    const char* name;
    void (*overtake)(Gated& g);  // after "x" was typed and its search is reading
    std::string status;          // once the newest search is shown
    std::vector<int> adopted;
    std::uint64_t finished;      // searches the thread finished (an overtaken one while queued: none)
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"a newer query while the older reads",
       [](Gated& g) {
         Host::Type(*g.strip, "y");  // queued behind read 1
         g.Release(2);
       },
       "1/1", {2}, 1, {"Jump 1/1"}},
      {"a newer query after the older finished, before a frame took it",
       [](Gated& g) {
         g.Release(1);
         g.AwaitFinished(1);
         Host::Type(*g.strip, "y");
         EXPECT_FALSE(g.strip->Follow()) << "the finished search is stale";
         EXPECT_EQ(g.Status(), kFindSearching);
         EXPECT_TRUE(g.adopted.empty());
         EXPECT_EQ(g.strip->Results().Count(), 0);
         g.Release(2);
       },
       "1/1", {2}, 2, {"Jump 1/1"}},
      {"closed and opened again",
       [](Gated& g) {
         g.strip->Close();
         g.Release(1);
         g.AwaitFinished(1);
         EXPECT_FALSE(g.strip->Follow()) << "nothing is shown for a closed strip";
         EXPECT_TRUE(g.adopted.empty());
         g.strip->Show();  // searches "x" again
         g.Release(2);
       },
       "3/3", {2}, 2, {"Jump ", "Jump 3/3"}},  // closing reports the empty results
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gated g;
    g.lines = {"x xy", "x"};
    g.strip->Show();
    g.log.clear();  // the empty query's results
    Host::Type(*g.strip, "x");
    EXPECT_EQ(g.Status(), kFindSearching);
    g.AwaitRead(1);
    c.overtake(g);
    g.AwaitFinished(c.finished);
    EXPECT_TRUE(g.strip->Follow());
    EXPECT_EQ(g.Status(), c.status);
    EXPECT_EQ(g.strip->Results().Label(), c.status);
    EXPECT_EQ(g.adopted, c.adopted);
    EXPECT_EQ(g.log, c.log) << "only the newest search is reported";
    EXPECT_FALSE(g.strip->Searching());
  }
}

// Return and Shift+Return pressed while a new query's search runs are made on its results: the
// count is exact and the current match is the last one moved by the steps.
TEST(FindStripWorkerTest, StepsWhileSearchingApplyToTheNewResults) {
  Gated g;
  g.lines = {"x x x", "x", "x x"};
  g.strip->Show();
  g.log.clear();  // the empty query's results
  Host::Type(*g.strip, "x");
  g.AwaitRead(1);
  g.strip->Handle(Key(detail::kKeyReturn));
  g.strip->Handle(Key(detail::kKeyReturn));
  g.strip->Handle(Key(detail::kKeyReturn, widget::ModShift));
  EXPECT_EQ(g.Status(), kFindSearching);
  EXPECT_TRUE(g.log.empty());
  g.Release(1);
  g.AwaitFinished(1);
  EXPECT_TRUE(g.strip->Follow());
  EXPECT_EQ(g.Status(), "1/6") << "the last match, one step on, wrapping";
  EXPECT_EQ(g.log, std::vector<std::string>{"Jump 1/6"});
  g.strip->Step(1);
  EXPECT_EQ(g.Status(), "2/6") << "once shown, a step is made at once";
}

// While the text changes, Follow posts no new search until the one under way was shown; then one
// for the newest text, keeping the same occurrence current and telling Moved.
TEST(FindStripWorkerTest, FollowWaitsForTheSearchUnderWay) {
  Gated g;
  g.lines = {"x", "x", "x"};
  g.strip->Show();
  Host::Type(*g.strip, "x");
  g.Release(1);
  g.AwaitFinished(1);
  ASSERT_TRUE(g.strip->Follow());
  ASSERT_EQ(g.Status(), "3/3");
  g.strip->Step(-1);  // the second x is current
  g.log.clear();

  g.lines.push_back("x");  // the search thread is idle: it reads the lines only inside Read
  g.revision++;
  EXPECT_TRUE(g.strip->Follow()) << "the text changed: a search is posted";
  EXPECT_TRUE(g.strip->Searching());
  g.AwaitRead(2);
  EXPECT_EQ(g.Status(), "2/3") << "a followed search keeps the status until it is shown";
  g.revision++;
  EXPECT_FALSE(g.strip->Follow()) << "no search while one is under way";
  EXPECT_EQ(g.Reads(), 2);
  g.Release(2);
  g.AwaitFinished(2);
  EXPECT_TRUE(g.strip->Follow());
  EXPECT_EQ(g.Status(), "2/4");
  EXPECT_EQ(g.log, std::vector<std::string>{"Moved 2/4"});
  EXPECT_TRUE(g.strip->Searching()) << "the change made meanwhile is searched next";
  g.Release(3);
  g.AwaitFinished(3);
  EXPECT_TRUE(g.strip->Follow());
  EXPECT_FALSE(g.strip->Follow()) << "one search per change";
  EXPECT_EQ(g.adopted, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace lumelui::widgets
