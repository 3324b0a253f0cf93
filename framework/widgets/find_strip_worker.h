// The find strip's search thread: it reads the host's text and searches it away from the thread
// that draws the window, so that a search over a full history (hundreds of thousands of matches)
// never holds up a frame.
//
// Threads and locks: the strip's thread (the one that owns the window) posts jobs and takes
// results; the worker's own thread, started at the first post and joined by the destructor, runs
// them one at a time. mu_ guards next_, done_ and stop_ and nothing else; it is never held while a
// job reads or searches, nor while a job or a result is freed, so a post or take costs a move. A
// job's Read callback runs on the worker thread (it must be safe there); the Adopt callback it
// returns is only carried back, and is called by the strip on its own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "framework/base/error.h"
#include "framework/find/find.h"
#include "framework/widgets/find_strip_deps.h"
#include "framework/widgets/find_strip_search.h"

namespace lumelui::widgets::detail {

// One search to run: its number (higher is newer), the query, the toggles, the window, and where
// its text comes from.
struct FindJob {
  std::uint64_t Generation = 0;
  std::string Query;
  FindOptions Options;
  find::Range Within;
  std::function<FindText()> Read;
};

// A finished search: its job's number, its results (the last match current) and the host's
// callback that makes the text it searched the one its results refer to.
struct FindDone {
  std::uint64_t Generation = 0;
  find::Results Results;
  std::function<void()> Adopt;
};

// A search that failed: memory ran out while the text was read or searched, or the host's Read or
// the search threw anything else. Its results are empty and carry the error, which the strip's
// status shows as a sentence ("Search failed: out of memory").
inline const Error ErrFindOutOfMemory = Error::New("search failed: out of memory");
inline const Error ErrFindFailed = Error::New("search failed");

// Runs the job over the text it reads, on the calling thread. It never throws: a failure gives
// empty results whose Err is ErrFindOutOfMemory or ErrFindFailed, and no Adopt.
FindDone RunFindJob(const FindJob& job);

class FindWorker {
 public:
  FindWorker() = default;
  FindWorker(const FindWorker&) = delete;
  FindWorker& operator=(const FindWorker&) = delete;
  // Waits for the job running (if any) to end and stops the thread; a queued job is dropped.
  ~FindWorker();

  // Queues job, replacing a queued job that has not begun: only the newest wait is worth running.
  void Post(FindJob job);
  // The newest finished search not taken yet, if any (an older one it replaced is gone).
  std::optional<FindDone> Take();
  // How many searches have finished so far; it changes when a result is ready to take, so a host
  // can make it part of what decides that a frame is drawn.
  std::uint64_t Finished() const { return finished_.load(std::memory_order_acquire); }

 private:
  void run();

  std::mutex mu_;
  std::condition_variable wake_;
  std::optional<FindJob> next_;
  std::optional<FindDone> done_;
  bool stop_ = false;
  std::atomic<std::uint64_t> finished_{0};
  std::thread thread_;  // last: started after every member it uses
};

}  // namespace lumelui::widgets::detail
