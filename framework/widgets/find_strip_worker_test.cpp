// The find strip searching on its own thread: only the newest search's results are ever shown
// (with the text it read), the status ends with the exact count, steps asked for while a new
// query's search runs are made on its results, following the text waits for the search under
// way, and a search that fails shows why. The host's Read blocks on a gate the test opens, so that
// every ordering is made on purpose.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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
      if (fail_ != nullptr) std::exchange(fail_, nullptr)();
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
  // Makes the next read throw, by calling fail.
  void FailNextRead(void (*fail)()) {
    std::lock_guard lock(mu_);
    fail_ = fail;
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
  void (*fail_)() = nullptr;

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

// A search that fails on the search thread (memory ran out while the host's text was read or
// searched, or the host's Read threw anything else) leaves the program running: the strip shows
// empty results with the reason in its status, reports them as it reports any results (to Jump
// for a new query, to Moved for one that follows the text), adopts nothing, and the next search
// works again.
TEST(FindStripWorkerTest, AFailedSearchShowsWhyAndTheNextOneWorks) {
  struct Case {
    const char* name;
    void (*fail)();
    bool following;  // the failing search is one that follows the text
    std::string status;
  };
  const Case cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, false, "Search failed: out of memory"},
      {"out of memory while following the text", [] { throw std::bad_alloc(); }, true, "Search failed: out of memory"},
      {"the host's error", [] { throw std::runtime_error("text gone"); }, false, "Search failed"},
      {"something that is not an exception", [] { throw 7; }, true, "Search failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gated g;
    g.Release(1 << 30);
    g.lines = {"x xy", "x"};
    g.strip->Show();
    g.log.clear();  // the empty query's results
    std::uint64_t searches = 0;
    if (c.following) {
      Host::Type(*g.strip, "x");
      g.AwaitFinished(++searches);
      ASSERT_TRUE(g.strip->Follow());
      ASSERT_EQ(g.Status(), "3/3");
      g.FailNextRead(c.fail);
      g.revision++;
      ASSERT_TRUE(g.strip->Follow()) << "the text changed: a search is posted";
    } else {
      g.FailNextRead(c.fail);
      Host::Type(*g.strip, "x");
    }
    g.AwaitFinished(++searches);
    EXPECT_TRUE(g.strip->Follow());
    EXPECT_EQ(g.Status(), c.status);
    EXPECT_EQ(g.strip->Results().Count(), 0);
    EXPECT_FALSE(g.strip->Searching());
    EXPECT_EQ(g.log.back(), std::string(c.following ? "Moved " : "Jump ") + c.status);
    EXPECT_EQ(g.adopted, c.following ? std::vector<int>{1} : std::vector<int>{}) << "a failed read adopts nothing";

    g.lines.push_back("xy");
    Host::Type(*g.strip, "y");
    g.AwaitFinished(++searches);
    EXPECT_TRUE(g.strip->Follow());
    EXPECT_EQ(g.Status(), "2/2") << "the next search works again";
  }
}

// Whatever the worker lets go of (a result overtaken while it was searched, a finished result not
// taken when a newer one finished, a queued job replaced by a newer post, a job once it ran) is
// freed with the worker's lock released: the strip's thread, posting and taking, never waits for
// megabytes of matches to be freed. Each case puts a token where one such thing holds it; the
// token's freeing has another thread take a result, and sees whether it got through.
class FreeProbe {
 public:
  explicit FreeProbe(detail::FindWorker* worker) : worker_(worker) {}
  ~FreeProbe() {
    for (std::thread& t : takers_) t.join();
  }

  class Token {
   public:
    explicit Token(FreeProbe* probe) : probe_(probe) {}
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token() { probe_->check(); }

   private:
    FreeProbe* probe_;
  };
  std::shared_ptr<Token> Make() { return std::make_shared<Token>(this); }

  // Waits until a token was freed; how many of the frees found the worker's lock held.
  int AwaitFreed() {
    std::unique_lock lock(mu_);
    // Longer than a check may take, so that a free under the lock is reported as such.
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(60), [&] { return freed_ > 0; })) << "nothing freed";
    EXPECT_EQ(freed_, 1);
    return blocked_;
  }
  // The generation of the result the probe's Take got, 0 for none.
  std::uint64_t Took() {
    std::lock_guard lock(mu_);
    return took_;
  }

 private:
  void check() {
    std::promise<void> through;
    std::future<void> done = through.get_future();
    std::thread taker([this, through = std::move(through)]() mutable {
      const std::optional<detail::FindDone> d = worker_->Take();
      if (d) {
        std::lock_guard lock(mu_);
        took_ = d->Generation;
      }
      through.set_value();
    });
    // Only a lock held around the free keeps the taker out; the bound is for a failing run.
    const bool got = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    std::lock_guard lock(mu_);
    takers_.push_back(std::move(taker));
    freed_++;
    if (!got) blocked_++;
    changed_.notify_all();
  }

  detail::FindWorker* worker_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::thread> takers_;
  int freed_ = 0;
  int blocked_ = 0;
  std::uint64_t took_ = 0;
};

struct WorkerRig {
  detail::FindWorker worker;  // first: outlives the probe's takers
  FreeProbe probe{&worker};
  std::shared_ptr<std::promise<void>> begun = std::make_shared<std::promise<void>>();
  std::shared_future<void> began = begun->get_future().share();
  std::promise<void> go;
  std::shared_future<void> going = go.get_future().share();
  bool opened = false;

  // Opens the gate before the worker joins its thread.
  ~WorkerRig() { Open(); }
  void Open() {
    if (!std::exchange(opened, true)) go.set_value();
  }

  static detail::FindJob Job(std::uint64_t generation, std::function<FindText()> read) {
    detail::FindJob job;
    job.Generation = generation;
    job.Query = "x";
    job.Read = std::move(read);
    return job;
  }
  static FindText Text(std::function<void()> adopt = {}) {
    FindText text;
    text.Lines = {"x x", "x"};
    text.Adopt = std::move(adopt);
    return text;
  }
  // A read (made once) that tells it has begun and waits for Open.
  std::function<FindText()> Gated() {
    return [begun = begun, going = going] {
      begun->set_value();
      going.wait();
      return Text();
    };
  }
  // A read whose result holds a token.
  std::function<FindText()> TokenInResult() {
    return [probe = &probe] { return Text([token = probe->Make()] {}); };
  }
  void AwaitBegun() { began.wait(); }
  void AwaitFinished(std::uint64_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (worker.Finished() < n && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(worker.Finished(), n);
  }
};

TEST(FindWorkerTest, WhatItLetsGoOfIsFreedOutsideItsLock) {
  struct Case {
    const char* name;
    void (*run)(WorkerRig& r);
    std::uint64_t finished;  // searches that finished and were not stale
    std::uint64_t newest;    // the generation of the result left to take
  };
  const Case cases[] = {
      {"a result overtaken while it was searched",
       [](WorkerRig& r) {
         r.worker.Post(WorkerRig::Job(1, [gated = r.Gated(), tokenInResult = r.TokenInResult()] {
           gated();
           return tokenInResult();
         }));
         r.AwaitBegun();
         r.worker.Post(WorkerRig::Job(2, [] { return WorkerRig::Text(); }));
         r.Open();
       },
       1, 2},
      {"a finished result not taken when a newer one finished",
       [](WorkerRig& r) {
         r.worker.Post(WorkerRig::Job(1, r.TokenInResult()));
         r.AwaitFinished(1);
         r.worker.Post(WorkerRig::Job(2, [] { return WorkerRig::Text(); }));
       },
       2, 2},
      {"a queued job replaced by a newer post",
       [](WorkerRig& r) {
         r.worker.Post(WorkerRig::Job(1, r.Gated()));
         r.AwaitBegun();
         r.worker.Post(WorkerRig::Job(2, [token = r.probe.Make()] { return WorkerRig::Text(); }));
         r.worker.Post(WorkerRig::Job(3, [] { return WorkerRig::Text(); }));
         r.Open();
       },
       1, 3},
      {"a job once it ran",
       [](WorkerRig& r) { r.worker.Post(WorkerRig::Job(1, [token = r.probe.Make()] { return WorkerRig::Text(); })); },
       1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerRig r;
    c.run(r);
    EXPECT_EQ(r.probe.AwaitFreed(), 0) << "freed with the worker's lock held";
    r.AwaitFinished(c.finished);
    const std::optional<detail::FindDone> left = r.worker.Take();
    EXPECT_EQ(left ? left->Generation : r.probe.Took(), c.newest) << "the newest result is the one kept";
  }
}

}  // namespace
}  // namespace lumelui::widgets
