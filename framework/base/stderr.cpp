#include "framework/base/stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace lumelui::base {
namespace {

std::atomic<bool> g_silenced{false};

// Held while descriptor 2 changes hands. A spin lock and not a mutex, since SilenceStderr runs in
// signal handlers; a holder only makes a few system calls on descriptors, which neither block nor
// fault, so a signal never arrives on the thread that holds it.
std::atomic_flag g_turn = ATOMIC_FLAG_INIT;

std::atomic<void (*)(StderrStep)> g_hook{nullptr};

void step(StderrStep s) {
  if (auto* hook = g_hook.load(std::memory_order_relaxed)) hook(s);
}

class Turn {
 public:
  Turn() {
    while (g_turn.test_and_set(std::memory_order_acquire)) step(StderrStep::kWaitingForTurn);
  }
  ~Turn() { g_turn.clear(std::memory_order_release); }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
};

void pointAtNull() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, STDERR_FILENO);
  ::close(null);
}

}  // namespace

void WriteWhole(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void SilenceStderr() {
  Turn turn;
  g_silenced = true;
  pointAtNull();
}

bool StderrSilenced() { return g_silenced.load(); }

void SetStderrStepHookForTesting(void (*hook)(StderrStep)) { g_hook.store(hook); }

int BorrowStderr(int to) {
  Turn turn;
  if (g_silenced.load()) return -1;
  const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0) return -1;
  if (::dup2(to, STDERR_FILENO) < 0) {
    ::close(saved);
    return -1;
  }
  return saved;
}

void RestoreStderr(int saved) {
  if (saved < 0) return;
  Turn turn;
  // A silence asked for while descriptor 2 was borrowed outlasts the borrowing: the descriptor goes
  // straight to /dev/null, never through the saved one.
  if (g_silenced.load()) {
    pointAtNull();
  } else {
    step(StderrStep::kGivingBack);
    ::dup2(saved, STDERR_FILENO);
  }
  ::close(saved);
}

}  // namespace lumelui::base
