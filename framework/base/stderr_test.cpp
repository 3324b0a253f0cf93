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

// Library lines written right after the silence, on one thread, while another thread holds
// descriptor 2 borrowed across the silence and then gives it back: no line may find the
// descriptor pointing at the original again, not even between the giving back and /dev/null.
TEST(Stderr, SilenceHoldsAgainstAGivingBackOnAnotherThread) {
  for (int trial = 0; trial < 20; ++trial) {
    auto [text, status] = inChild([trial] {
      const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      std::atomic<bool> stop{false};
      std::atomic<long> rounds{0};
      std::thread borrower([&] {
        while (!stop.load()) {
          const int saved = BorrowStderr(sink);
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          RestoreStderr(saved);
          rounds.fetch_add(1);
        }
      });
      while (rounds.load() < 3 + trial % 5) std::this_thread::yield();
      SilenceStderr();
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
      while (std::chrono::steady_clock::now() < until) say("x");
      stop = true;
      borrower.join();
      return 0;
    });
    ASSERT_EQ(status, 0);
    ASSERT_EQ(text, "") << "trial " << trial << ": " << text.size() << " bytes went out after the silence";
  }
}

}  // namespace
}  // namespace lumelui::base
