#include "framework/widgets/find_strip_worker.h"

#include <new>
#include <utility>

namespace lumelui::widgets::detail {

namespace {

// Empty results that carry why the search failed. Made without allocating (the errors are made
// once, at start-up), so that it works when memory has run out.
find::Results failed(const Error& why) {
  find::Results r;
  r.Err = why;
  return r;
}

}  // namespace

FindDone RunFindJob(const FindJob& job) {
  FindDone done;
  done.Generation = job.Generation;
  // An empty query finds nothing whatever the text: the host's text is not read for it.
  if (job.Query.empty() || !job.Read) return done;
  // Nothing above this thread would catch a throw: it would end the program. A full history read
  // and searched can need hundreds of megabytes, so running out of memory is a real outcome; the
  // memory taken so far is given back as the throw unwinds.
  try {
    FindText text = job.Read();
    done.Results = SearchText(text.Lines, job.Query, job.Options, job.Within);
    done.Adopt = std::move(text.Adopt);
  } catch (const std::bad_alloc&) {
    done.Results = failed(ErrFindOutOfMemory);
  } catch (...) {
    done.Results = failed(ErrFindFailed);
  }
  return done;  // the lines read (megabytes for a full history) are freed here, not by the strip
}

// Whatever leaves the worker's hands (a dropped job, a stale or replaced result) is swapped out
// under mu_ and freed after it is released: a result can hold hundreds of thousands of matches,
// and a job's Read the host's captures.

FindWorker::~FindWorker() {
  std::optional<FindJob> dropped;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    dropped.swap(next_);
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void FindWorker::Post(FindJob job) {
  std::optional<FindJob> replaced(std::move(job));
  {
    std::lock_guard lock(mu_);
    next_.swap(replaced);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

std::optional<FindDone> FindWorker::Take() {
  std::optional<FindDone> done;
  std::lock_guard lock(mu_);
  done.swap(done_);
  return done;
}

void FindWorker::run() {
  for (;;) {
    std::optional<FindJob> job;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stop_ || next_.has_value(); });
      if (stop_) return;
      job.swap(next_);
    }
    std::optional<FindDone> done(RunFindJob(*job));
    {
      std::lock_guard lock(mu_);
      // A newer job already queued makes this result stale: it is dropped without being shown.
      // Otherwise it takes the place of a result not taken yet, which goes instead.
      if (!next_.has_value()) {
        done_.swap(done);
        finished_.fetch_add(1, std::memory_order_acq_rel);
      }
    }
  }
}

}  // namespace lumelui::widgets::detail
