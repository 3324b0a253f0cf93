// What ends the program when SIGINT or SIGTERM came and the main thread does not end. The signal
// cancels the lifetime, and every wait of the program's own ends at once; but a driver or a display
// server can hold the main thread where no cancel reaches: the EGL buffer swap waits for a buffer
// that a stopped compositor never releases, and an X call for the answer of a stopped X server
// (both poll with no time limit and start again after a signal). The watchdog gives the main
// thread a grace time to end as it always does; when it has not, the process ends at once with
// status 0. Ending the process closes the pseudo-terminal as every end does, and the kernel hangs
// up the shell (SIGHUP to it); a save of the settings under way is let finish first, for a moment,
// so that none is cut between its write and its rename. Nothing is printed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "framework/base/duration.h"
#include "framework/base/error.h"
#include "framework/plate/plate.h"

namespace lumelterm::cmd {

// How long the main thread has to end after a signal. An ordinary end takes a few milliseconds
// (the loop sees the cancel within one iteration, 16 ms when idle; releasing the renderer and
// closing the window take less); a second leaves room for a loaded machine and still ends the
// program well within two.
inline constexpr lumelui::base::Duration kSignalGrace = std::chrono::seconds(1);
// How long a save of the settings that is under way may still take once the grace has passed (a
// save, synced twice, took at most 50 ms on a loaded machine).
inline constexpr lumelui::base::Duration kSaveWait = std::chrono::milliseconds(500);

// Ends the process at once with status 0.
[[noreturn]] void EndNow();

class Watchdog {
 public:
  // end is how the process ends when the grace has passed (EndNow in the program).
  explicit Watchdog(lumelui::base::Duration grace = kSignalGrace, lumelui::base::Duration saveWait = kSaveWait,
                    std::function<void()> end = EndNow);
  // Stands down: the main thread has reached the end of its run.
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // What the signal watcher calls at each signal: starts the grace time (the first call only). It
  // may outlive the watchdog, and then does nothing.
  std::function<void()> OnSignal() const;

  // Held by every save of the settings for as long as the save takes; the watchdog takes it before
  // it ends the process, and keeps it.
  std::timed_mutex& Saves();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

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
