#include "framework/adapters/pty/pty.h"

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "framework/base/scope.h"
#include "framework/base/utf8.h"
#include "framework/base/wakeup.h"

extern char** environ;

namespace lumelui::pty {

namespace {

constexpr const char* kPtmx = "/dev/ptmx";

// The system's text for an errno value, in lower case as the program's messages read.
std::string errnoText(int err) {
  const char* d = strerrordesc_np(err);
  std::string s = d ? d : fmt::format("errno {}", err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Error sysError(int err) { return Error::New(errnoText(err)); }

// "prefix: <system error>" as one error that wraps the system error.
Error wrapErrno(std::string_view prefix, int err) { return Wrap(sysError(err), prefix); }

// Moves a descriptor to 3 or above (close-on-exec), so that the child's dup2 onto 0, 1 and 2 can
// neither clobber it nor leave it marked close-on-exec. Closes the original when it moves.
int aboveStdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int saved = errno;
  close(fd);
  errno = saved;
  return moved;
}

// A descriptor that becomes readable when the child ends, or -1 (the C library has no wrapper).
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Children whose terminal was closed while they still ran are reaped here, by one thread for the
// whole process, so that no session keeps a thread of its own in waitpid for a child that ignores
// the hangup, and no such child is left a zombie.
class reaper {
 public:
  static void Add(pid_t pid) {
    static reaper* r = new reaper;  // lives as long as the process, like its thread
    r->add(pid);
  }

 private:
  struct child {
    pid_t pid;
    int fd;  // its pidfd, or -1 when none could be opened (then it is polled once a second)
  };

  void add(pid_t pid) {
    {
      std::lock_guard lk(mu_);
      if (!started_) {
        if (!wake_.Valid()) return;  // cannot run: the child stays unreaped, as it did before
        // The thread starts with every signal blocked, so signals go to the application's threads.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        try {
          std::thread([this] { run(); }).detach();
          started_ = true;
        } catch (const std::system_error&) {
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (!started_) return;
      }
      added_.push_back(child{pid, openPidfd(pid)});
    }
    wake_.Notify();
  }

  void run() {
    std::vector<child> children;
    std::vector<pollfd> fds;
    for (;;) {
      {
        std::lock_guard lk(mu_);
        children.insert(children.end(), added_.begin(), added_.end());
        added_.clear();
      }
      // Reap every child that has ended (or was reaped elsewhere).
      std::erase_if(children, [](const child& c) {
        int status = 0;
        pid_t r;
        do {
          r = waitpid(c.pid, &status, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == 0) return false;
        if (c.fd >= 0) close(c.fd);
        return true;
      });
      fds.assign(1, pollfd{wake_.Get(), POLLIN, 0});
      bool blind = false;
      for (const child& c : children) {
        if (c.fd >= 0) fds.push_back(pollfd{c.fd, POLLIN, 0});
        blind = blind || c.fd < 0;
      }
      if (poll(fds.data(), fds.size(), blind ? 1000 : -1) > 0 && fds[0].revents != 0) wake_.Drain();
    }
  }

  std::mutex mu_;
  bool started_ = false;
  base::Wakeup wake_;
  std::vector<child> added_;
};

// After Close, how long Wait still waits for the child to end from the hangup before it leaves
// the child to the reaper.
constexpr int kHangupGraceMs = 1000;

// The running pair: the master side, the child, and the once-guards of Close and Wait.
//
// All I/O on the master is non-blocking and waits in poll together with an eventfd, so that Close
// can wake a reader or writer that is waiting. The master descriptor is closed only when no call
// is using it any more, so a descriptor number is never closed under a call that may still use it.
class terminal : public termsession::PTY, public termsession::InputBacklog {
 public:
  terminal(int master, pid_t pid, base::Wakeup wake) : master_(master), wake_(std::move(wake)), pid_(pid) {}
  ~terminal() override {
    Close();
    if (!waited_) reaper::Add(pid_);  // never waited for: reaped whenever it ends
  }

  Error Close() override {
    std::lock_guard lk(mu_);
    if (closing_) return {};
    closing_ = true;
    wake_.Notify();
    if (users_ == 0) return closeFds();
    return {};
  }

  termsession::IOResult Read(std::span<char> buffer) override {
    if (!acquire()) return {0, Error::New("read /dev/ptmx: the terminal is closed")};
    termsession::IOResult r = readLocked(buffer);
    release();
    return r;
  }

  Error Resize(int cols, int rows) override {
    if (!acquire()) return Error::New("pty: set size: the terminal is closed");
    Error err = detail::setSize(master_, cols, rows);
    release();
    return err;
  }

  Error Wait() override {
    std::call_once(waitOnce_, [this] {
      if (!childEnded()) {
        // The terminal was closed and the child outlived the hangup.
        reaper::Add(pid_);
        waitErr_ = Error::New("wait: the child still runs after its terminal was closed");
        waited_ = true;
        return;
      }
      int status = 0;
      pid_t r;
      do {
        r = waitpid(pid_, &status, 0);
      } while (r < 0 && errno == EINTR);
      if (r < 0) {
        waitErr_ = wrapErrno("wait", errno);
      } else if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) != 0) {
          waitErr_ = Error::New(fmt::format("exit status {}", WEXITSTATUS(status)));
        }
      } else if (WIFSIGNALED(status)) {
        const char* d = sigdescr_np(WTERMSIG(status));
        std::string name = d ? d : fmt::format("signal {}", WTERMSIG(status));
        if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
        waitErr_ = Error::New(fmt::format("signal: {}{}", name,
                                          WCOREDUMP(status) ? " (core dumped)" : ""));
      }
      waited_ = true;
    });
    return waitErr_;
  }

  std::size_t Unread() override {
    if (!acquire()) return 0;
    int unread = 0;
    // The slave side, opened by descriptor rather than by name, tells how much input is unread.
    const int peer = ioctl(master_, TIOCGPTPEER, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (peer >= 0) {
      if (ioctl(peer, FIONREAD, &unread) != 0) unread = 0;
      close(peer);
    }
    release();
    return static_cast<std::size_t>(std::max(unread, 0));
  }

  termsession::IOResult Write(std::string_view bytes) override {
    if (!acquire()) return {0, Error::New("write /dev/ptmx: the terminal is closed")};
    termsession::IOResult r;
    {
      std::lock_guard wl(writeMu_);  // the bytes of two calls never interleave
      r = writeLocked(bytes);
    }
    release();
    return r;
  }

 private:
  bool acquire() {
    std::lock_guard lk(mu_);
    if (closing_) return false;
    ++users_;
    return true;
  }

  void release() {
    std::lock_guard lk(mu_);
    --users_;
    if (closing_ && users_ == 0 && !fdsClosed_) closeFds();
  }

  // Under mu_.
  Error closeFds() {
    fdsClosed_ = true;
    Error err;
    if (close(master_) != 0) err = wrapErrno("close /dev/ptmx", errno);
    wake_.Close();
    return err;
  }

  // Waits for the child to end: for as long as it takes while the terminal is open, and once it
  // is closed only for the grace the hangup needs. False when the child is still running then.
  bool childEnded() {
    const int fd = openPidfd(pid_);
    if (fd < 0) return true;  // no pidfd: waitpid blocks as it always has
    pollfd child{fd, POLLIN, 0};
    if (acquire()) {
      // Released as soon as Close is called, so that the master can close and hang up the child.
      pollfd fds[2] = {child, {wake_.Get(), POLLIN, 0}};
      while (poll(fds, 2, -1) < 0 && errno == EINTR) {
      }
      release();
      if (fds[0].revents != 0) {
        close(fd);
        return true;
      }
    }
    int n;
    do {
      n = poll(&child, 1, kHangupGraceMs);
    } while (n < 0 && errno == EINTR);
    close(fd);
    return n != 0;
  }

  // Waits until the master is ready for `events` or Close is called; false when closed.
  bool waitFor(short events, Error* err) {
    for (;;) {
      pollfd fds[2] = {{master_, events, 0}, {wake_.Get(), POLLIN, 0}};
      const int n = poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        *err = wrapErrno("poll /dev/ptmx", errno);
        return false;
      }
      if (fds[1].revents != 0) {
        *err = Error::New("/dev/ptmx: the terminal is closed");
        return false;
      }
      if (fds[0].revents != 0) return true;
    }
  }

  termsession::IOResult readLocked(std::span<char> buffer) {
    if (buffer.empty()) return {};
    for (;;) {
      const ssize_t n = read(master_, buffer.data(), buffer.size());
      if (n > 0) return {fillMore(buffer, static_cast<std::size_t>(n)), {}};
      if (n == 0) return {0, Error::New("EOF")};
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return {0, wrapErrno("read /dev/ptmx", errno)};
      Error err;
      if (!waitFor(POLLIN, &err)) return {0, Wrap(err, "read")};
    }
  }

  // The pseudo-terminal hands out output in pieces of a few hundred bytes; what is already waiting
  // is taken at once, without waiting for more, so that the caller handles fewer, larger chunks.
  // An error here is left for the next read to report.
  std::size_t fillMore(std::span<char> buffer, std::size_t have) {
    while (have < buffer.size()) {
      const ssize_t n = read(master_, buffer.data() + have, buffer.size() - have);
      if (n > 0) {
        have += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    return have;
  }

  termsession::IOResult writeLocked(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return {done, wrapErrno("write /dev/ptmx", errno)};
      Error err;
      if (!waitFor(POLLOUT, &err)) return {done, Wrap(err, "write")};
    }
    return {done, {}};
  }

  const int master_;
  base::Wakeup wake_;  // closed with the master
  const pid_t pid_;

  std::mutex mu_;  // guards the four fields below
  int users_ = 0;
  bool closing_ = false;
  bool fdsClosed_ = false;

  std::mutex writeMu_;
  std::once_flag waitOnce_;
  Error waitErr_;
  std::atomic<bool> waited_{false};
};

struct pair {
  base::Fd master;
  base::Fd slave;
};

Result<pair> openPair() {
  pair p;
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

bool isExecutable(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return access(path.c_str(), X_OK) == 0;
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
    pair p = std::move(*opened);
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
    return std::make_shared<terminal>(p.master.Release(), *pid, std::move(wake));
  }
};

}  // namespace

std::shared_ptr<termsession::Launcher> NewLauncher() { return std::make_shared<launcher>(); }

namespace detail {

ShellSources currentShellSources() {
  ShellSources s;
  if (const char* v = getenv("SHELL")) s.shellEnv = v;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    s.user = std::string(found->pw_name);
  }
  return s;
}

std::optional<std::string> shellOf(std::string_view passwdText, std::string_view name) {
  while (!passwdText.empty()) {
    const auto nl = passwdText.find('\n');
    std::string_view line = passwdText.substr(0, nl);
    passwdText.remove_prefix(nl == std::string_view::npos ? passwdText.size() : nl + 1);
    std::vector<std::string_view> fields;
    for (;;) {
      const auto colon = line.find(':');
      fields.push_back(line.substr(0, colon));
      if (colon == std::string_view::npos) break;
      line.remove_prefix(colon + 1);
    }
    if (fields.size() < 7 || fields[0] != name) continue;
    const std::string_view shell = base::TrimSpace(fields[6]);
    if (shell.empty()) return std::nullopt;
    return std::string(shell);
  }
  return std::nullopt;
}

std::optional<std::string> loginShell(const ShellSources& sources) {
  if (auto s = base::TrimSpace(sources.shellEnv); !s.empty()) return std::string(s);
  if (sources.user) {
    std::ifstream in(sources.passwdPath, std::ios::binary);
    if (in) {
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (auto shell = shellOf(text, *sources.user)) return shell;
    }
  }
  struct stat st{};
  if (!sources.fallback.empty() && stat(sources.fallback.c_str(), &st) == 0) return sources.fallback;
  return std::nullopt;
}

Result<std::vector<std::string>> resolveCommand(const std::vector<std::string>& command,
                                                const ShellSources& sources) {
  if (!command.empty()) return command;
  if (auto shell = loginShell(sources)) return std::vector<std::string>{*shell};
  return Fail(termsession::ErrNoShell);
}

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

Result<std::string> lookPath(std::string_view file, std::string_view pathEnv) {
  if (file.find('/') != std::string_view::npos) return std::string(file);
  if (!file.empty()) {
    while (true) {
      const auto colon = pathEnv.find(':');
      const std::string_view dir = pathEnv.substr(0, colon);
      // Relative entries (an empty one is the current directory) are skipped: which program runs
      // must not depend on where the terminal was started.
      if (!dir.empty() && dir.front() == '/') {
        std::string candidate(dir);
        if (candidate.back() != '/') candidate += '/';
        candidate += file;
        if (isExecutable(candidate)) return candidate;
      }
      if (colon == std::string_view::npos) break;
      pathEnv.remove_prefix(colon + 1);
    }
  }
  return Fail(Error::New(fmt::format("exec: \"{}\": executable file not found in $PATH", file)));
}

Error setSize(int fd, int cols, int rows) {
  if (cols <= 0 || rows <= 0) {
    return Error::New(fmt::format("pty: window size must be positive, got {}x{}", cols, rows));
  }
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(std::min(rows, 65535));
  ws.ws_col = static_cast<unsigned short>(std::min(cols, 65535));
  if (ioctl(fd, TIOCSWINSZ, &ws) != 0) return wrapErrno("pty: set size", errno);
  return {};
}

}  // namespace detail
}  // namespace lumelui::pty
