#include "framework/panel/lifetime.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "framework/backend/backend.h"

namespace lumelui::panel {

namespace {

// The pipe that the signal handler writes to. It is made once and never closed, so the handler can
// never write to a descriptor that was closed and reused meanwhile. The read end blocks (only the
// watcher reads it); the write end never blocks (a full pipe already holds a wake-up).
std::atomic<int> g_wake_write{-1};
int g_wake_read = -1;
// Raised by the handler, taken by the watcher. Cleared when the handlers are installed, so that a
// wake-up left in the pipe from an earlier watch cannot cancel a new lifetime.
std::atomic<bool> g_caught{false};

void OnSignal(int) {
  const int saved = errno;
  g_caught.store(true, std::memory_order_release);
  const int fd = g_wake_write.load(std::memory_order_acquire);
  if (fd >= 0) {
    const unsigned char b = 1;
    ssize_t n = ::write(fd, &b, 1);
    (void)n;
  }
  errno = saved;
}

struct Watch {
  std::mutex mu;
  struct Active {
    std::function<void()> cancel;
    std::function<void()> onSignal;  // may be empty
  };
  std::map<uint64_t, Active> active;  // the active lifetimes
  uint64_t next_id = 1;
  bool watcher_started = false;
  bool installed = false;
  // WatchSignals: the handlers stay for good, a signal's word to the program, and whether one came.
  bool forever = false;
  std::function<void()> onAnySignal;
  bool signalled = false;
  struct sigaction old_int {};
  struct sigaction old_term {};
};

Watch& TheWatch() {
  static Watch* w = new Watch();  // never destroyed: the watcher thread may outlive main()
  return *w;
}

// Reads wake-ups for the life of the process and cancels every active lifetime on each one.
void WatchLoop() {
  Watch& w = TheWatch();
  unsigned char buf[64];
  for (;;) {
    const ssize_t n = ::read(g_wake_read, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the pipe is never closed; give up quietly if it fails
    std::vector<Watch::Active> todo;
    {
      std::lock_guard<std::mutex> lock(w.mu);
      if (!g_caught.exchange(false, std::memory_order_acq_rel)) continue;
      for (auto& [id, a] : w.active) todo.push_back(a);
      if (w.forever) {
        w.signalled = true;
        todo.push_back(Watch::Active{[] {}, w.onAnySignal});
      }
    }
    for (auto& a : todo) a.cancel();
    for (auto& a : todo) {
      if (a.onSignal) a.onSignal();
    }
  }
}

// Called with w.mu held. Returns false with a reason when signals cannot be watched.
bool EnsureWatcher(Watch& w, std::string* why) {
  if (w.watcher_started) return true;
  if (g_wake_read < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      *why = std::strerror(errno);
      return false;
    }
    const int flags = ::fcntl(fds[1], F_GETFL);
    ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
    g_wake_read = fds[0];
    g_wake_write.store(fds[1], std::memory_order_release);
  }
  try {
    std::thread(WatchLoop).detach();
  } catch (const std::system_error& e) {
    *why = e.what();
    return false;
  }
  w.watcher_started = true;
  return true;
}

void Install(Watch& w) {
  g_caught.store(false, std::memory_order_release);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &w.old_int);
  ::sigaction(SIGTERM, &sa, &w.old_term);
  w.installed = true;
}

void Uninstall(Watch& w) {
  ::sigaction(SIGINT, &w.old_int, nullptr);
  ::sigaction(SIGTERM, &w.old_term, nullptr);
  w.installed = false;
}

}  // namespace

std::pair<base::Context, std::function<void()>> Lifetime() { return Lifetime(nullptr); }

std::pair<base::Context, std::function<void()>> Lifetime(std::function<void()> onSignal) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  Watch& w = TheWatch();
  uint64_t id = 0;
  std::string why;
  {
    std::lock_guard<std::mutex> lock(w.mu);
    if (EnsureWatcher(w, &why)) {
      id = w.next_id++;
      w.active.emplace(id, Watch::Active{cancel, std::move(onSignal)});
      if (!w.installed) Install(w);
      // A signal came before: this lifetime is over as it starts.
      if (w.signalled) cancel();
    }
  }
  // Told through the program's warning sink, outside the watch's lock.
  if (id == 0) backend::Warn({}, Error::New(fmt::format("SIGINT and SIGTERM cannot be watched: {}", why)));
  auto stopped = std::make_shared<std::once_flag>();
  auto stop = [id, cancel, stopped] {
    std::call_once(*stopped, [&] {
      if (id != 0) {
        Watch& w = TheWatch();
        std::lock_guard<std::mutex> lock(w.mu);
        w.active.erase(id);
        if (w.active.empty() && w.installed && !w.forever) Uninstall(w);
      }
      cancel();
    });
  };
  return {ctx, stop};
}

bool WatchSignals(std::function<void()> onSignal, std::string* why) {
  Watch& w = TheWatch();
  std::lock_guard<std::mutex> lock(w.mu);
  if (w.forever) return true;
  if (!EnsureWatcher(w, why)) return false;
  w.forever = true;
  w.onAnySignal = std::move(onSignal);
  if (!w.installed) Install(w);
  return true;
}

std::pair<base::Context, std::function<void()>> WithDuration(const base::Context& ctx, base::Duration d,
                                                             const base::Clock& clock) {
  if (d > base::Duration::zero()) return base::WithTimeout(ctx, d, clock);
  return {ctx, [] {}};
}

base::Duration FrameInterval(int fps) {
  if (fps <= 0) return base::Duration::zero();
  return base::Duration(int64_t{1000000000} / fps);
}

}  // namespace lumelui::panel
