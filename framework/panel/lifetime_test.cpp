/*
 * Checks the frame-rate table, the two branches of WithDuration on a fake clock, and how Lifetime
 * installs, shares and puts back the SIGINT and SIGTERM handlers. The signal tests run inside a
 * death-test child, so real signals and the changed dispositions touch only that process. Capture
 * starts programs with posix_spawn and reads their output. InheritedSignalFault uses it to read a
 * new process's SigBlk and SigIgn masks and so see what a child inherits.
 */
#include "framework/panel/lifetime.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace lumelui::panel {
namespace {

using namespace std::chrono_literals;

TEST(PanelFrameInterval, Table) {
  struct Case {
    int fps;
    int64_t wantNs;
  };
  // Whole nanoseconds come from integer division: 1e9/60 = 16666666 and 1e9/7 = 142857142. For
  // 2147483647, 1e9 divided by it truncates to 0.
  const Case cases[] = {{60, 16666666}, {1, 1000000000}, {7, 142857142}, {144, 6944444},
                        {0, 0},         {-30, 0},        {2147483647, 0}};
  for (const Case& c : cases) EXPECT_EQ(FrameInterval(c.fps).count(), c.wantNs) << c.fps;
}

TEST(PanelWithDuration, ZeroOrNegativeKeepsTheContext) {
  // Zero and negative durations take the same branch, so the parent is handed back unchanged.
  for (base::Duration d : {base::Duration(0), base::Duration(-5s)}) {
    auto [parent, cancelParent] = base::WithCancel(base::Context::Background());
    auto [ctx, cancel] = WithDuration(parent, d);
    base::TimePoint deadline;
    EXPECT_FALSE(ctx.Deadline(&deadline));
    cancel();
    EXPECT_FALSE(ctx.Done()) << "its cancel function does nothing";
    EXPECT_FALSE(parent.Done());
    cancelParent();
    EXPECT_TRUE(ctx.Done()) << "it is the parent itself";
  }
}

TEST(PanelWithDuration, PositiveIsATimeout) {
  base::FakeClock clock;
  auto [parent, cancelParent] = base::WithCancel(base::Context::Background());
  auto [ctx, cancel] = WithDuration(parent, 90s, clock);
  base::TimePoint deadline;
  ASSERT_TRUE(ctx.Deadline(&deadline));
  EXPECT_EQ(deadline, clock.Now() + 90s);
  // After 89 s the deadline is one second away. The next 1 s reaches it exactly, and that is
  // enough for Done.
  clock.Advance(89s);
  EXPECT_FALSE(ctx.Done());
  clock.Advance(1s);
  EXPECT_TRUE(ctx.Done());
  EXPECT_EQ(ctx.Err(), base::ErrDeadlineExceeded);
  EXPECT_FALSE(parent.Done());

  // Cancelling a positive-duration child before its deadline gives ErrCanceled rather than
  // ErrDeadlineExceeded, and leaves the parent alone.
  auto [ctx2, cancel2] = WithDuration(parent, 1s, clock);
  cancel2();
  EXPECT_EQ(ctx2.Err(), base::ErrCanceled);
  EXPECT_FALSE(parent.Done());
}

// Passing a null new action only reads the current disposition.
void (*HandlerOf(int sig))(int) {
  struct sigaction sa {};
  sigaction(sig, nullptr, &sa);
  return sa.sa_handler;
}

TEST(PanelLifetime, InstallsAndRestoresHandlersWithoutBlocking) {
  void (*before)(int) = HandlerOf(SIGINT);
  void (*beforeTerm)(int) = HandlerOf(SIGTERM);
  auto [a, stopA] = Lifetime();
  auto [b, stopB] = Lifetime();
  EXPECT_NE(HandlerOf(SIGINT), before);
  EXPECT_NE(HandlerOf(SIGTERM), beforeTerm);
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGINT));
  EXPECT_FALSE(sigismember(&mask, SIGTERM));

  // Stopping one of two lifetimes must keep the handlers, since the watch map is not yet empty.
  stopA();
  EXPECT_TRUE(a.Done()) << "stop cancels the context";
  EXPECT_FALSE(b.Done());
  EXPECT_NE(HandlerOf(SIGINT), before) << "another lifetime still watches";
  stopA();  // again: nothing happens
  stopB();
  EXPECT_TRUE(b.Done());
  EXPECT_EQ(HandlerOf(SIGINT), before);
  EXPECT_EQ(HandlerOf(SIGTERM), beforeTerm);
}

// Runs argv and returns what it wrote to standard output, or "" when it could not run.
std::string Capture(std::vector<std::string> args) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  // The child keeps no read end. Once the parent closes its own write end, read sees end of file
  // as soon as the child exits.
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  // A failed spawn leaves no process to reap. The loop above has already ended, because the only
  // write end was closed.
  if (rc == 0) waitpid(pid, nullptr, 0);
  return out;
}

// Whether a process started now would have SIGINT or SIGTERM blocked or ignored.
std::string InheritedSignalFault() {
  // grep reads its own /proc/self/status, so the masks are those a freshly started process
  // inherited from here.
  const std::string status = Capture({"/bin/grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"});
  std::istringstream in(status);
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    // The masks are hexadecimal, with signal n at bit n-1: SIGINT (2) is 0x2 and SIGTERM (15) is
    // 0x4000.
    const unsigned long long bits = std::strtoull(line.c_str() + colon + 1, nullptr, 16);
    for (int sig : {SIGINT, SIGTERM}) {
      if (bits & (1ULL << (sig - 1))) return line;
    }
    seen++;
  }
  // Anything other than exactly the SigBlk and SigIgn lines means the output cannot be judged.
  return seen == 2 ? "" : "could not read a child's status: " + status;
}

// Body of the child process: a real SIGTERM from another process cancels every active lifetime,
// the process goes on, and a process it starts afterwards has SIGINT and SIGTERM neither blocked
// nor ignored.
[[noreturn]] void SigtermChild() {
  auto fail = [](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(3);
  };
  auto [ctx, stop] = Lifetime();
  auto [other, stopOther] = Lifetime();
  // The shell's $PPID is this process, so the SIGTERM comes from another process, as in real use.
  Capture({"/bin/sh", "-c", "kill -TERM $PPID"});
  if (!ctx.WaitFor(10s)) fail("SIGTERM did not cancel the lifetime");
  if (!other.WaitFor(10s)) fail("SIGTERM did not cancel the second lifetime");
  if (ctx.Err() != base::ErrCanceled) fail("wrong error: " + ctx.Err().Message());
  if (std::string f = InheritedSignalFault(); !f.empty()) fail("while watching: " + f);
  stop();
  stopOther();
  if (HandlerOf(SIGTERM) != SIG_DFL || HandlerOf(SIGINT) != SIG_DFL) fail("handlers not restored");
  if (std::string f = InheritedSignalFault(); !f.empty()) fail("after stop: " + f);
  // A new lifetime is not cancelled by the signal that was caught before it existed.
  auto [fresh, stopFresh] = Lifetime();
  // Installing the handlers clears the caught flag, so the earlier SIGTERM cannot end a lifetime
  // made after it.
  if (fresh.WaitFor(100ms)) fail("a stale signal cancelled a new lifetime");
  // SIGINT cancels it as SIGTERM did.
  Capture({"/bin/sh", "-c", "kill -INT $PPID"});
  if (!fresh.WaitFor(10s)) fail("SIGINT did not cancel the lifetime");
  stopFresh();
  if (HandlerOf(SIGINT) != SIG_DFL) fail("SIGINT handler not restored");
  std::fprintf(stderr, "lifetime ended cleanly\n");
  std::exit(0);
}

TEST(PanelLifetime, SigtermInAChildProcess) {
  // The threadsafe style runs the child by re-executing the test binary, so the detached watcher
  // thread starts fresh there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SigtermChild(), ::testing::ExitedWithCode(0), "lifetime ended cleanly");
}

}  // namespace
}  // namespace lumelui::panel
