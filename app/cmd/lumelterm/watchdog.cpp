#include "app/cmd/lumelterm/watchdog.h"

#include <unistd.h>

#include <condition_variable>
#include <thread>

namespace lumelterm::cmd {

void EndNow() {
  // Standard error is unbuffered and nothing else is written: there is nothing to flush, and the
  // destructors of a process whose main thread is stuck must not run.
  ::_exit(0);
}

struct Watchdog::State {
  std::mutex mu;
  std::condition_variable cv;
  bool signalled = false;
  bool stood_down = false;
  std::timed_mutex saves;
  std::thread thread;
};

Watchdog::Watchdog(lumelui::base::Duration grace, lumelui::base::Duration saveWait, std::function<void()> end)
    : state_(std::make_shared<State>()) {
  State* s = state_.get();  // the thread is joined before the state can go
  s->thread = std::thread([s, grace, saveWait, end = std::move(end)] {
    std::unique_lock lock(s->mu);
    s->cv.wait(lock, [s] { return s->signalled || s->stood_down; });
    if (s->stood_down) return;
    if (s->cv.wait_for(lock, grace, [s] { return s->stood_down; })) return;
    lock.unlock();
    const bool held = s->saves.try_lock_for(saveWait);
    end();
    if (held) s->saves.unlock();  // only when end returned (a test's)
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(state_->mu);
    state_->stood_down = true;
  }
  state_->cv.notify_all();
  state_->thread.join();
}

std::function<void()> Watchdog::OnSignal() const {
  return [s = state_] {
    {
      std::lock_guard lock(s->mu);
      s->signalled = true;
    }
    s->cv.notify_all();
  };
}

std::timed_mutex& Watchdog::Saves() { return state_->saves; }

}  // namespace lumelterm::cmd
