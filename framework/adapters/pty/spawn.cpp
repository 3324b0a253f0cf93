// Starting the child: the pseudo-terminal pair, the child's plan made before the fork, the child
// itself between vfork and exec, its environment, and the launcher that puts them together.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "framework/adapters/pty/internal.h"
#include "framework/adapters/pty/pty.h"
#include "framework/base/scope.h"
#include "framework/base/wakeup.h"

extern char** environ;

namespace lumelui::pty {

namespace {

using namespace detail;

constexpr const char* kPtmx = "/dev/ptmx";

// The two ends of a new pseudo-terminal.
struct ptyEnds {
  base::Fd master;
  base::Fd slave;
};

Result<ptyEnds> openPair() {
  ptyEnds p;
  p.master.Reset(aboveStdio(open(kPtmx, O_RDWR | O_NOCTTY | O_CLOEXEC)));
  if (!p.master.Valid()) return Fail(wrapErrno(fmt::format("pty: open {}", kPtmx), errno));
  int unlock = 0;
  if (ioctl(p.master.Get(), TIOCSPTLCK, &unlock) != 0) return Fail(wrapErrno("pty: unlock", errno));
  unsigned int number = 0;
  if (ioctl(p.master.Get(), TIOCGPTN, &number) != 0) return Fail(wrapErrno("pty: resolve slave", errno));
  const std::string path = fmt::format("/dev/pts/{}", number);
  p.slave.Reset(aboveStdio(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)));
  if (!p.slave.Valid()) return Fail(wrapErrno(fmt::format("pty: open {}", path), errno));
  return p;
}

// Line editing in the kernel erases whole UTF-8 characters when IUTF8 is set.
Error setUTF8Input(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return wrapErrno("pty: read terminal modes", errno);
  t.c_iflag |= IUTF8;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return wrapErrno("pty: set terminal modes", errno);
  return {};
}

// Steps of the child between fork and exec, reported to the parent with errno when they fail.
enum childStage : int { stageSetsid = 1, stageDup, stageCtty, stageChdir, stageExec };

struct childFailure {
  int stage;
  int err;
};

std::string stageText(int stage, const std::string& dir, const std::string& path) {
  switch (stage) {
    case stageSetsid:
      return "setsid";
    case stageDup:
      return "attach standard streams";
    case stageCtty:
      return "set controlling terminal";
    case stageChdir:
      return fmt::format("chdir {}", dir);
    default:
      return fmt::format("exec {}", path);
  }
}

// Everything the child needs, prepared before fork so that the child only makes system calls.
struct childPlan {
  const char* path;
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* dir;  // null: stay
  int slave;
  int errPipe;     // write end, close-on-exec
  int maxFd;       // highest descriptor to close when close_range is missing
};

[[noreturn]] void childFail(const childPlan& plan, int stage) {
  const childFailure f{stage, errno};
  [[maybe_unused]] auto n = write(plan.errPipe, &f, sizeof f);
  _exit(127);
}

// Runs in the child, on the parent's memory (vfork): async-signal-safe calls only, no return.
// Every signal is blocked on entry.
[[noreturn]] void runChild(const childPlan& plan) {
  // Dispositions first, while everything is still blocked: handlers of ours must not run here,
  // and ignored signals must not stay ignored in the program.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    if (sigaction(sig, &sa, nullptr) != 0) {
      // The C library refuses the signals it reserves for itself; an ignored one (GNU make ignores
      // them for its recipes) would stay ignored across exec, so ask the kernel directly.
      struct {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        unsigned long mask;
      } raw{SIG_DFL, 0, nullptr, 0};
      syscall(SYS_rt_sigaction, sig, &raw, nullptr, sizeof raw.mask);
    }
  }
  if (setsid() < 0) childFail(plan, stageSetsid);
  for (int fd = 0; fd <= 2; ++fd) {
    if (dup2(plan.slave, fd) < 0) childFail(plan, stageDup);
  }
  if (ioctl(0, TIOCSCTTY, 0) != 0) childFail(plan, stageCtty);
  if (plan.dir != nullptr && chdir(plan.dir) != 0) childFail(plan, stageChdir);
  // No descriptor of ours but the error pipe (close-on-exec) survives.
  auto closeRange = [](unsigned lo, unsigned hi, int maxFd) {
    if (lo > hi) return;
    if (close_range(lo, hi, 0) == 0) return;
    for (long fd = lo; fd <= static_cast<long>(hi) && fd <= maxFd; ++fd) close(static_cast<int>(fd));
  };
  closeRange(3, static_cast<unsigned>(plan.errPipe) - 1, plan.maxFd);
  closeRange(static_cast<unsigned>(plan.errPipe) + 1, UINT_MAX, plan.maxFd);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(plan.path, plan.argv.data(), plan.envp.data());
  childFail(plan, stageExec);
}

// Starts the child on the slave; returns its process id.
Result<pid_t> spawn(const std::vector<std::string>& command, const std::string& path,
                    const std::vector<std::string>& env, const std::string& dir, int slave) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return Fail(wrapErrno("pipe", errno));
  base::Fd errRead(aboveStdio(pipeFds[0]));
  const int readErr = errno;
  base::Fd errWrite(aboveStdio(pipeFds[1]));
  if (!errRead.Valid()) return Fail(wrapErrno("pipe", readErr));
  if (!errWrite.Valid()) return Fail(wrapErrno("pipe", errno));

  childPlan plan{};
  plan.path = path.c_str();
  for (const auto& a : command) plan.argv.push_back(const_cast<char*>(a.c_str()));
  plan.argv.push_back(nullptr);
  for (const auto& e : env) plan.envp.push_back(const_cast<char*>(e.c_str()));
  plan.envp.push_back(nullptr);
  plan.dir = dir.empty() ? nullptr : dir.c_str();
  plan.slave = slave;
  plan.errPipe = errWrite.Get();
  rlimit lim{};
  plan.maxFd = (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
                lim.rlim_cur < 1048576)
                   ? static_cast<int>(lim.rlim_cur)
                   : 65536;

  // vfork: the child borrows this process's memory until it execs, so starting it copies no page
  // tables and leaves no copy-on-write faults behind in a large process (a GL driver is loaded
  // by now). The child only makes system calls and writes nothing the parent reads but the pipe.
  // Every signal is blocked across it, so that no handler of this process runs in the child
  // before it has reset them; the parent's mask is restored at once.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = vfork();
  if (pid == 0) runChild(plan);
  const int forkErr = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errWrite.Reset();
  if (pid < 0) return Fail(wrapErrno("fork", forkErr));

  childFailure f{};
  std::size_t got = 0;
  while (got < sizeof f) {
    const ssize_t n = read(errRead.Get(), reinterpret_cast<char*>(&f) + got, sizeof f - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  errRead.Reset();
  if (got == 0) return pid;  // exec succeeded: the pipe closed with it

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got < sizeof f) return Fail(Error::New("the child ended before it could start the program"));
  if (f.stage == stageExec) return Fail(sysError(f.err));
  return Fail(wrapErrno(stageText(f.stage, dir, path), f.err));
}

class launcher : public termsession::Launcher {
 public:
  Result<std::shared_ptr<termsession::PTY>> Start(const termsession::Spec& spec) override {
    auto command = detail::resolveCommand(spec.Command, detail::currentShellSources());
    if (!command) return Fail(command.error());
    const std::string& program = command->front();

    auto opened = openPair();
    if (!opened) return Fail(opened.error());
    // The slave belongs to the child from here on: this process's copy is closed on every path,
    // and the master and wake descriptors on every failure.
    ptyEnds p = std::move(*opened);
    auto fail = [](Error err) { return Fail(std::move(err)); };

    if (Error err = detail::setSize(p.master.Get(), spec.Cols, spec.Rows)) return fail(err);
    if (Error err = setUTF8Input(p.slave.Get())) return fail(err);
    if (fcntl(p.master.Get(), F_SETFL, fcntl(p.master.Get(), F_GETFL) | O_NONBLOCK) != 0) {
      return fail(wrapErrno("pty: non-blocking master", errno));
    }
    base::Wakeup wake(base::Fd(aboveStdio(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))));
    if (!wake.Valid()) return fail(wrapErrno("pty: eventfd", errno));

    std::vector<std::string> base;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) base.emplace_back(*e);
    const std::vector<std::string> env = detail::childEnv(base, spec.Env);

    auto startErr = [&](Error err) {
      return fail(Error::Wrapping(fmt::format("pty: start {}: {}", program, err.Message()), err));
    };
    const char* pathEnv = getenv("PATH");
    auto path = detail::lookPath(program, pathEnv ? pathEnv : "");
    if (!path) return startErr(path.error());
    auto pid = spawn(*command, *path, env, spec.Dir, p.slave.Get());
    if (!pid) return startErr(pid.error());
    return newTerminal(p.master.Release(), *pid, std::move(wake));
  }
};

}  // namespace

std::shared_ptr<termsession::Launcher> NewLauncher() { return std::make_shared<launcher>(); }

namespace detail {

std::vector<std::string> childEnv(std::span<const std::string> base,
                                  std::span<const std::string> extra) {
  static constexpr std::string_view kOwn[] = {"TERM", "COLORTERM", "TERM_PROGRAM", "LINES",
                                              "COLUMNS"};
  auto nameOf = [](const std::string& e) -> std::optional<std::string_view> {
    const auto eq = e.find('=');
    if (eq == std::string::npos) return std::nullopt;
    return std::string_view(e).substr(0, eq);
  };
  std::vector<std::string> all;
  all.reserve(base.size() + extra.size() + 3);
  auto keep = [&](const std::string& e) {
    const auto name = nameOf(e);
    if (name && std::find(std::begin(kOwn), std::end(kOwn), *name) != std::end(kOwn)) return;
    all.push_back(e);
  };
  for (const auto& e : base) keep(e);
  for (const auto& e : extra) keep(e);
  all.emplace_back("TERM=xterm-256color");
  all.emplace_back("COLORTERM=truecolor");
  all.emplace_back("TERM_PROGRAM=lumelterm");

  // Only the last entry of each name survives: the C library's getenv reads the first of
  // duplicates while shells take the last, and the program must see one value.
  std::set<std::string_view> seen;
  std::vector<std::string> out;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    const auto name = nameOf(*it);
    if (name && !seen.insert(*name).second) continue;
    out.push_back(*it);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace detail
}  // namespace lumelui::pty
