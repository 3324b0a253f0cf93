#include "app/cmd/lumelterm/watchdog.h"

#include <condition_variable>
#include <optional>
#include <thread>

#include "app/cmd/lumelterm/loss_end.h"
#include "framework/panel/lifetime.h"

namespace lumelterm::cmd {

struct Watchdog::State {
  std::mutex mu;  // guards cause and stood_down
  std::condition_variable cv;
  struct Cause {
    int status;
    std::string line;
  };
  std::optional<Cause> cause;  // the first to come
  bool stood_down = false;
  std::timed_mutex saves;
  std::thread thread;

  void Begin(int status, std::string line) {
    {
      std::lock_guard lock(mu);
      if (cause || stood_down) return;
      cause = Cause{status, std::move(line)};
    }
    cv.notify_all();
  }
};

Watchdog::Watchdog(lumelui::base::Duration grace, lumelui::base::Duration saveWait, End end)
    : state_(std::make_shared<State>()) {
  State* s = state_.get();  // the thread is joined before the state can go
  s->thread = std::thread([s, grace, saveWait, end = std::move(end)] {
    std::unique_lock lock(s->mu);
    s->cv.wait(lock, [s] { return s->cause || s->stood_down; });
    if (s->stood_down) return;
    if (s->cv.wait_for(lock, grace, [s] { return s->stood_down; })) return;
    const State::Cause cause = *s->cause;
    lock.unlock();
    const bool held = s->saves.try_lock_for(saveWait);
    end(cause.status, cause.line);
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
  return [s = state_] { s->Begin(0, {}); };
}

void Watchdog::OnLoss(std::string line) { state_->Begin(1, std::move(line)); }

std::timed_mutex& Watchdog::Saves() { return state_->saves; }

Watchdog& ProgramWatchdog() {
  // Never destroyed: its thread waits on the state's condition variable past main, through the
  // static destructors (glibc destroys a condition variable only once its waiters are gone).
  static Watchdog* const dog = new Watchdog(kSignalGrace, kSaveWait, EndWithLastLine);
  return *dog;
}

void WatchSignals() {
  std::string why;
  (void)lumelui::panel::WatchSignals(ProgramWatchdog().OnSignal(), &why);
}

}  // namespace lumelterm::cmd
