// The program's one end: what ends the process when its main thread does not end by itself, for
// either of two causes. SIGINT or SIGTERM cancel the lifetime, and every wait of the program's own
// ends at once; the loss of the X server the window lives on ends the start or the loop in its one
// line. But a driver or a display server can hold the main thread where no cancel reaches: the EGL
// buffer swap waits for a buffer that a stopped compositor never releases, an X call waits for the
// answer of a stopped X server (both poll with no time limit and start again after a signal), and a
// library call on a connection that died can fail to come back. The first cause to come starts the
// grace the main thread has to end as it always does; when it has not, a save of the settings under
// way is let finish for a moment (so that none is cut between its write and its rename) and the
// process ends at once: after a signal with status 0 and nothing printed, after the loss with
// status 1 and the loss's line (the last line as loss_end.h claims it). Ending the process closes
// the pseudo-terminal as every end does, and the kernel hangs up the shell (SIGHUP to it).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/base/duration.h"
#include "framework/base/error.h"
#include "framework/plate/plate.h"

namespace lumelterm::cmd {

// How long the main thread has to end after a signal or the loss. An ordinary end takes a few
// milliseconds (the loop sees the cancel within one iteration, 16 ms when idle; releasing the
// renderer and closing the window take less); a second leaves room for a loaded machine and still
// ends the program well within two.
inline constexpr lumelui::base::Duration kSignalGrace = std::chrono::seconds(1);
// How long a save of the settings that is under way may still take once the grace has passed (a
// save, synced twice, took at most 50 ms on a loaded machine).
inline constexpr lumelui::base::Duration kSaveWait = std::chrono::milliseconds(500);

class Watchdog {
 public:
  // How the process ends: with the status, after printing line when it is not empty.
  using End = std::function<void(int status, const std::string& line)>;
  // end is called once the grace has passed (EndWithLastLine in the program; a test's returns).
  explicit Watchdog(lumelui::base::Duration grace, lumelui::base::Duration saveWait, End end);
  // Stands down: the main thread has reached the end of its run.
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // What the signal watcher calls at each signal: the first cause starts the grace, to end with
  // status 0 and nothing printed. It may outlive the watchdog, and then does nothing.
  std::function<void()> OnSignal() const;
  // The X server the window lives on is gone: the first cause starts the grace, to end with status
  // 1 and line (a whole line, newline included).
  void OnLoss(std::string line);

  // Held by every save of the settings for as long as the save takes; the watchdog takes it before
  // it ends the process, and keeps it.
  std::timed_mutex& Saves();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The program's watchdog, made at the first call (at the top of main) with the grace above, and
// never stood down: it lives as long as the process.
Watchdog& ProgramWatchdog();

// Hands SIGINT and SIGTERM to the program's watchdog from now on, for the life of the process
// (panel::WatchSignals). Called first thing in main. A watch that cannot be set up here is tried
// again, and told, when the run makes its lifetime.
void WatchSignals();

// A plate store whose saves hold a lock (the watchdog's Saves) while they write; reads go straight
// to the store. Neither is owned.
class GuardedStore : public lumelui::plate::Store {
 public:
  GuardedStore(lumelui::plate::Store* store, std::timed_mutex* saves) : store_(store), saves_(saves) {}
  double Float(std::string_view key, double def) override { return store_->Float(key, def); }
  lumelui::Error SetFloat(std::string_view key, double value) override {
    std::lock_guard lock(*saves_);
    return store_->SetFloat(key, value);
  }

 private:
  lumelui::plate::Store* store_;
  std::timed_mutex* saves_;
};

}  // namespace lumelterm::cmd
