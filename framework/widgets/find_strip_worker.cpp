#include "framework/widgets/find_strip_worker.h"

#include <utility>

namespace lumelui::widgets::detail {

FindDone RunFindJob(const FindJob& job) {
  FindDone done;
  done.Generation = job.Generation;
  // An empty query finds nothing whatever the text: the host's text is not read for it.
  if (job.Query.empty() || !job.Read) return done;
  FindText text = job.Read();
  done.Results = SearchText(text.Lines, job.Query, job.Options, job.Within);
  done.Adopt = std::move(text.Adopt);
  return done;  // the lines read (megabytes for a full history) are freed here, not by the strip
}

FindWorker::~FindWorker() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    next_.reset();
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void FindWorker::Post(FindJob job) {
  {
    std::lock_guard lock(mu_);
    next_ = std::move(job);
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
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || next_.has_value(); });
    if (stop_) return;
    FindJob job = std::move(*next_);
    next_.reset();
    lock.unlock();
    FindDone done = RunFindJob(job);
    lock.lock();
    // A newer job already queued makes this result stale: it is dropped without being shown.
    if (next_.has_value()) continue;
    done_ = std::move(done);
    finished_.fetch_add(1, std::memory_order_acq_rel);
  }
}

}  // namespace lumelui::widgets::detail
