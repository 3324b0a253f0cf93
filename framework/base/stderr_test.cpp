#include "framework/base/stderr.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace lumelui::base {
namespace {

// Everything written on the pipe's reading end until every writer is gone.
std::string readAll(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

// Runs body in a child process whose descriptor 2 is a pipe, and returns what reached the pipe
// (the silence is for good within a process, so each case needs a fresh one) and the child's
// status.
template <typename Body>
std::pair<std::string, int> inChild(Body body) {
  int ends[2];
  if (::pipe(ends) != 0) return {"pipe failed", -1};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
    ::_exit(body());
  }
  ::close(ends[1]);
  std::string text = readAll(ends[0]);
  ::close(ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

void say(const char* s) { (void)!::write(STDERR_FILENO, s, std::strlen(s)); }

TEST(Stderr, BorrowedAndGivenBackUntilSilencedThenNullForGood) {
  auto [text, status] = inChild([] {
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    say("before|");
    int saved = BorrowStderr(sink);
    if (saved < 0) return 2;
    say("borrowed|");
    RestoreStderr(saved);
    say("given back|");
    saved = BorrowStderr(sink);
    SilenceStderr();
    say("silenced while borrowed|");
    RestoreStderr(saved);
    say("after the borrowing|");
    if (BorrowStderr(sink) != -1) return 3;  // nothing to borrow once silenced
    say("after a refused borrowing|");
    return StderrSilenced() ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text, "before|given back|");
}

// Where the two threads below stand, for the hook (a plain function) to see.
enum Phase : int { kBorrowed, kGivingBack, kSilencerWaits, kSilenced };
std::atomic<int> g_phase{kBorrowed};

// Holds the giving back between its look at the silence and its move of descriptor 2 until the
// silence has either waited for its turn or been done.
void holdTheGivingBack(StderrStep s) {
  int expected = s == StderrStep::kGivingBack ? kBorrowed : kGivingBack;
  if (!g_phase.compare_exchange_strong(expected, s == StderrStep::kGivingBack ? kGivingBack : kSilencerWaits)) return;
  if (s != StderrStep::kGivingBack) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_phase.load() == kGivingBack && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

// A silence asked for on one thread while another thread, which borrowed descriptor 2 across it,
// is between looking whether descriptor 2 is silenced and giving it back: once the silence has
// returned, no line may find the descriptor pointing at the original again.
TEST(Stderr, SilenceHoldsAgainstAGivingBackOnAnotherThread) {
  auto [text, status] = inChild([] {
    SetStderrStepHookForTesting(holdTheGivingBack);
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    say("before|");
    const int saved = BorrowStderr(sink);
    if (saved < 0) return 2;
    std::thread borrower([saved] { RestoreStderr(saved); });
    while (g_phase.load() == kBorrowed) std::this_thread::yield();
    SilenceStderr();
    int expected = kGivingBack;
    g_phase.compare_exchange_strong(expected, kSilenced);
    borrower.join();
    say("after the silence|");
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text, "before|");
}

}  // namespace
}  // namespace lumelui::base
