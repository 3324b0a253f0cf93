#include "tests/support/displays.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <fmt/format.h>

// Xlib last: its macros (Bool, None, Status) clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "framework/base/scope.h"
#include "tests/support/gl_driver.h"

extern char** environ;

namespace lumelui::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a server may take to come up. Generous for a loaded machine, still bounded.
constexpr auto kStartTimeout = 10s;
// How long a stopped server gets between SIGTERM and SIGKILL.
constexpr auto kStopGrace = 3s;
// How long a tool run by SwayServer::RunAsUser may take.
constexpr auto kToolTimeout = 20s;
// The unprivileged user sway and its tools run as.
constexpr uid_t kNobody = 65534;

using base::Fd;

// The full path of an executable found in PATH, or "" when there is none.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry means the current folder.
    std::string full = end > start ? dirs.substr(start, end - start) : std::string(1, '.');
    full += '/';
    full += name;
    struct stat st {};
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) {
      return full;
    }
    start = end + 1;
  }
  return "";
}

// The process environment with the variables named in `drop` removed and `set` added.
std::vector<std::string> Environment(const std::vector<std::string>& drop,
                                     const std::vector<std::string>& set) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view key = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const auto& d : drop) dropped = dropped || key == d;
    for (const auto& s : set) dropped = dropped || key == std::string_view(s).substr(0, s.find('='));
    if (!dropped) env.emplace_back(entry);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH
  std::vector<std::string> env;   // the child's whole environment
  int stdout_fd = -1;             // -1: /dev/null
  int stderr_fd = -1;             // -1: /dev/null
  int pass_fd = -1;               // when >= 0, given to the child as fd 3
};

// Starts a child in a new session (so its process group can be signalled as one) with stdin on
// /dev/null. Everything the child needs is prepared before fork: after it, only async-signal-safe
// calls are made.
pid_t Spawn(const SpawnOptions& o, std::string* why) {
  std::string program = FindProgram(o.argv.at(0));
  if (program.empty()) {
    *why = fmt::format("{} is not installed (not found in PATH)", o.argv[0]);
    return -1;
  }
  std::vector<char*> argv;
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : o.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Fd devnull(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (devnull.Get() < 0) {
    *why = fmt::format("open /dev/null: {}", strerror(errno));
    return -1;
  }
  const int out = o.stdout_fd >= 0 ? o.stdout_fd : devnull.Get();
  const int err = o.stderr_fd >= 0 ? o.stderr_fd : devnull.Get();
  const int pass = o.pass_fd;
  const int null_fd = devnull.Get();
  const pid_t parent = getpid();

  pid_t pid = fork();
  if (pid < 0) {
    *why = fmt::format("fork: {}", strerror(errno));
    return -1;
  }
  if (pid == 0) {
    setsid();
    // Dies with the test process (setpriv restores this after its change of user).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGCHLD, SIGHUP}) signal(sig, SIG_DFL);
    // Move the passed fd out of the way of 0..2 first, then lay out 0..3.
    int p = pass;
    if (p >= 0 && p <= 2) p = fcntl(p, F_DUPFD, 10);
    if (dup2(null_fd, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    if (p >= 0) {
      if (p == 3) {
        fcntl(3, F_SETFD, 0);
      } else if (dup2(p, 3) < 0) {
        _exit(127);
      }
      close_range(4, ~0U, 0);
    } else {
      close_range(3, ~0U, 0);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Waits, polling, until done() is true; false when the deadline passes or `child` exits first.
bool WaitFor(const std::function<bool()>& done, const ChildProcess* child,
             Clock::duration timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (child != nullptr && !child->Running()) return done();
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// The last part of a log file, for a message that explains why a server did not start.
std::string LogTail(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr size_t kMax = 1500;
  if (text.size() > kMax) text = "..." + text.substr(text.size() - kMax);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "(no output)" : text;
}

std::string MakeTempDir(const std::string& prefix, std::string* why) {
  std::string templ = fmt::format("/tmp/{}-XXXXXX", prefix);
  if (mkdtemp(templ.data()) == nullptr) {
    *why = fmt::format("mkdtemp {}: {}", templ, strerror(errno));
    return "";
  }
  return templ;  // mkdtemp makes it mode 0700
}

void RemoveTree(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

Fd OpenLog(const std::string& path) {
  return Fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

// Whether a Unix socket at path accepts a connection.
bool CanConnect(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return false;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  Fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.Get() < 0) return false;
  return connect(s.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
}

// The name of the first Wayland socket (wayland-N, not its .lock) in dir, or "".
std::string FindWaylandSocket(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket(ec)) {
      return name;
    }
  }
  return "";
}

std::string UniqueName(const char* kind) {
  static std::atomic<int> counter{0};
  return fmt::format("lumelui-{}-{}-{}", kind, getpid(), counter++);
}

// Reads the display number Xvfb writes to its -displayfd; -1 on timeout or early exit.
int ReadDisplayNumber(int fd, const ChildProcess& xvfb) {
  std::string text;
  auto deadline = Clock::now() + kStartTimeout;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, 50);
    if (n > 0) {
      char buf[32];
      ssize_t got = read(fd, buf, sizeof buf);
      if (got <= 0) break;  // EOF: Xvfb exited without telling a display
      text.append(buf, static_cast<size_t>(got));
      if (text.find('\n') != std::string::npos) break;
    } else if (n < 0 && errno != EINTR) {
      break;
    }
    if (!xvfb.Running() && n == 0) break;
  }
  if (text.empty() || text.find('\n') == std::string::npos) return -1;
  int number = 0;
  for (char c : text.substr(0, text.find('\n'))) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
    if (number > 65535) return -1;
  }
  return number;
}

// Whether a window manager on `display` has set _NET_SUPPORTING_WM_CHECK on the root window.
bool HasWindowManager(Display* dpy) {
  Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int rc = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type,
                              &format, &count, &after, &data);
  bool set = rc == Success && type == XA_WINDOW && format == 32 && count == 1;
  if (data != nullptr) XFree(data);
  return set;
}

}  // namespace

bool ChildProcess::Running() const {
  if (pid_ <= 0) return false;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return false;
  }
  return info.si_pid == 0;
}

void ChildProcess::Stop() {
  if (pid_ <= 0) return;
  // The child leads its own process group, which stays reserved until it is reaped, so the group
  // signal below cannot reach an unrelated process. SIGTERM goes to the leader alone so that a
  // server can end and reap its own helpers (weston's shell clients) before it exits; whatever
  // is left of the group is killed after.
  kill(pid_, SIGTERM);
  auto deadline = Clock::now() + kStopGrace;
  while (Running() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  kill(-pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// ---- Xvfb ----

std::unique_ptr<XvfbServer> XvfbServer::Start(bool with_openbox, std::string* why, const std::string& auth) {
  KeepGLDriverLoaded();
  std::string scratch;
  if (why == nullptr) why = &scratch;
  std::unique_ptr<XvfbServer> s(new XvfbServer());
  s->log_dir_ = MakeTempDir("lumelui-xvfb", why);
  if (s->log_dir_.empty()) return nullptr;

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *why = fmt::format("pipe: {}", strerror(errno));
    return nullptr;
  }
  Fd read_end(fds[0]), write_end(fds[1]);
  std::string log_path = s->log_dir_ + "/xvfb.log";
  Fd log = OpenLog(log_path);

  SpawnOptions o;
  o.argv = {"Xvfb",    "-displayfd", "3",       "-noreset",   "-nolisten", "tcp",
            "-screen", "0",          "1280x800x24", "+extension", "GLX"};
  if (!auth.empty()) o.argv.insert(o.argv.end(), {"-auth", auth});
  o.env = Environment({"DISPLAY"}, {});
  o.stdout_fd = log.Get();
  o.stderr_fd = log.Get();
  o.pass_fd = write_end.Get();
  pid_t pid = Spawn(o, why);
  if (pid < 0) return nullptr;
  s->xvfb_ = std::make_unique<ChildProcess>(pid);
  write_end.Reset();

  int number = ReadDisplayNumber(read_end.Get(), *s->xvfb_);
  if (number < 0) {
    *why = fmt::format("Xvfb did not report a display within {}s: {}",
                       std::chrono::duration_cast<std::chrono::seconds>(kStartTimeout).count(),
                       LogTail(log_path));
    return nullptr;
  }
  s->display_ = fmt::format(":{}", number);

  if (with_openbox) {
    std::string wm_log_path = s->log_dir_ + "/openbox.log";
    Fd wm_log = OpenLog(wm_log_path);
    SpawnOptions w;
    w.argv = {"openbox"};
    w.env = Environment({"WAYLAND_DISPLAY"}, {"DISPLAY=" + s->display_});
    w.stdout_fd = wm_log.Get();
    w.stderr_fd = wm_log.Get();
    pid_t wm = Spawn(w, why);
    if (wm < 0) return nullptr;
    s->wm_ = std::make_unique<ChildProcess>(wm);

    ::Display* dpy = XOpenDisplay(s->display_.c_str());
    if (dpy == nullptr) {
      *why = fmt::format("cannot open Xvfb display {}", s->display_);
      return nullptr;
    }
    bool ready = WaitFor([&] { return HasWindowManager(dpy); }, s->wm_.get(), kStartTimeout);
    XCloseDisplay(dpy);
    if (!ready) {
      *why = fmt::format("openbox did not announce itself on {}: {}", s->display_,
                         LogTail(wm_log_path));
      return nullptr;
    }
  }
  return s;
}

XvfbServer::~XvfbServer() {
  wm_.reset();  // the window manager first, so it does not see its display vanish
  xvfb_.reset();
  RemoveTree(log_dir_);
}

bool XvfbServer::Kill(int sig) {
  kill(Pid(), sig);
  // The name the server bound, in the abstract namespace: the same bytes and the same length.
  const std::string path = fmt::format("/tmp/.X11-unix/X{}", display_.substr(1));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, path.data(), path.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
  Fd held(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!held.Valid()) return false;
  // Bound the moment the server lets go of the name: tried over and over until the server is gone,
  // then once more (it may have let go just before ending). A sleep between tries would leave the
  // name free for whole milliseconds on a loaded machine, long enough for a starting server's scan.
  // The spin lasts as long as the server takes to die.
  const auto deadline = Clock::now() + kStopGrace;
  for (;;) {
    const bool ended = !xvfb_->Running();
    if (bind(held.Get(), reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
      held_ = std::move(held);
      return true;
    }
    if (ended || Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
}

// ---- weston ----

std::unique_ptr<WestonServer> WestonServer::Start(std::string* why) {
  std::string scratch;
  if (why == nullptr) why = &scratch;
  std::unique_ptr<WestonServer> s(new WestonServer());
  s->runtime_dir_ = MakeTempDir("lumelui-weston", why);
  if (s->runtime_dir_.empty()) return nullptr;
  s->socket_ = UniqueName("weston");
  std::string log_path = s->runtime_dir_ + "/weston.log";
  Fd log = OpenLog(log_path);

  SpawnOptions o;
  o.argv = {"weston", "--backend=headless-backend.so", "--socket=" + s->socket_, "--idle-time=0",
            "--no-config"};
  o.env = Environment({"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"},
                      {"XDG_RUNTIME_DIR=" + s->runtime_dir_});
  o.stdout_fd = log.Get();
  o.stderr_fd = log.Get();
  pid_t pid = Spawn(o, why);
  if (pid < 0) return nullptr;
  s->weston_ = std::make_unique<ChildProcess>(pid);

  std::string path = s->runtime_dir_ + "/" + s->socket_;
  if (!WaitFor([&] { return CanConnect(path); }, s->weston_.get(), kStartTimeout)) {
    *why = fmt::format("weston did not open its socket {}: {}", path, LogTail(log_path));
    return nullptr;
  }
  return s;
}

WestonServer::~WestonServer() {
  weston_.reset();
  RemoveTree(runtime_dir_);
}

// ---- sway ----

std::unique_ptr<SwayServer> SwayServer::Start(std::string* why) { return Start(why, false, ""); }

std::unique_ptr<SwayServer> SwayServer::Start(std::string* why, bool xwayland, const std::string& extraConfig) {
  std::string scratch;
  if (why == nullptr) why = &scratch;
  std::unique_ptr<SwayServer> s(new SwayServer());
  s->runtime_dir_ = MakeTempDir("lumelui-sway", why);
  if (s->runtime_dir_.empty()) return nullptr;
  const std::string& dir = s->runtime_dir_;

  // A minimal config: no Xwayland (unless asked), no bar or background helpers, a known output size.
  std::string config = dir + "/config";
  {
    std::ofstream f(config);
    f << (xwayland ? "xwayland enable\n" : "xwayland disable\n")
      << "output HEADLESS-1 resolution 1280x720 position 0 0\n"
         "focus_follows_mouse no\n"
         "default_border none\n"
         "default_floating_border none\n"
      << extraConfig;
    if (!f) {
      *why = fmt::format("cannot write {}", config);
      return nullptr;
    }
  }
  if (chown(dir.c_str(), kNobody, kNobody) != 0 || chown(config.c_str(), kNobody, kNobody) != 0) {
    *why = fmt::format("cannot hand {} to uid {}: {}", dir, kNobody, strerror(errno));
    return nullptr;
  }
  s->swaysock_ = dir + "/sway-ipc.sock";
  std::string log_path = dir + "/sway.log";
  Fd log = OpenLog(log_path);

  std::string sway = FindProgram("sway");
  if (sway.empty()) {
    *why = "sway is not installed (not found in PATH)";
    return nullptr;
  }
  SpawnOptions o;
  o.argv = {"setpriv", fmt::format("--reuid={}", kNobody), fmt::format("--regid={}", kNobody),
            "--clear-groups", "--pdeathsig=keep", sway, "-c", config};
  o.env = {"PATH=/usr/local/bin:/usr/bin:/bin",
           "HOME=" + dir,
           "XDG_RUNTIME_DIR=" + dir,
           "SWAYSOCK=" + s->swaysock_,
           "WLR_BACKENDS=headless",
           "WLR_RENDERER=pixman",
           "WLR_LIBINPUT_NO_DEVICES=1"};
  o.stdout_fd = log.Get();
  o.stderr_fd = log.Get();
  pid_t pid = Spawn(o, why);
  if (pid < 0) return nullptr;
  s->sway_ = std::make_unique<ChildProcess>(pid);

  bool ready = WaitFor(
      [&] {
        if (s->socket_.empty()) s->socket_ = FindWaylandSocket(dir);
        return !s->socket_.empty() && CanConnect(dir + "/" + s->socket_) &&
               CanConnect(s->swaysock_);
      },
      s->sway_.get(), kStartTimeout);
  if (!ready) {
    *why = fmt::format("sway did not open its sockets in {}: {}", dir, LogTail(log_path));
    return nullptr;
  }
  return s;
}

SwayServer::~SwayServer() {
  for (pid_t group : tool_groups_) kill(-group, SIGKILL);
  sway_.reset();
  RemoveTree(runtime_dir_);
}

namespace {

// How a tool runs as the compositor's user, with the session's environment.
SpawnOptions userSpawn(const std::string& runtime_dir, const std::string& socket, const std::string& swaysock,
                       const std::vector<std::string>& argv) {
  SpawnOptions o;
  o.argv = {"setpriv", fmt::format("--reuid={}", kNobody), fmt::format("--regid={}", kNobody),
            "--clear-groups", "--pdeathsig=keep", "--"};
  o.argv.insert(o.argv.end(), argv.begin(), argv.end());
  o.env = {"PATH=/usr/local/bin:/usr/bin:/bin",
           "HOME=" + runtime_dir,
           "LANG=C.UTF-8",
           "XDG_RUNTIME_DIR=" + runtime_dir,
           "WAYLAND_DISPLAY=" + socket,
           "SWAYSOCK=" + swaysock};
  return o;
}

}  // namespace

std::unique_ptr<ChildProcess> SwayServer::SpawnAsUser(const std::vector<std::string>& argv) const {
  if (argv.empty()) return nullptr;
  SpawnOptions o = userSpawn(runtime_dir_, socket_, swaysock_, argv);
  std::string why;
  pid_t pid = Spawn(o, &why);
  if (pid < 0) return nullptr;
  return std::make_unique<ChildProcess>(pid);
}

int SwayServer::RunAsUser(const std::vector<std::string>& argv, std::string* out) const {
  if (argv.empty()) return -1;
  if (out != nullptr) out->clear();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  Fd read_end(fds[0]), write_end(fds[1]);

  SpawnOptions o = userSpawn(runtime_dir_, socket_, swaysock_, argv);
  o.stdout_fd = write_end.Get();
  o.stderr_fd = 2;  // the tool's complaints go to the test's log
  std::string why;
  pid_t pid = Spawn(o, &why);
  if (pid < 0) return -1;
  tool_groups_.push_back(pid);
  write_end.Reset();

  // Read until the tool has exited and its output is drained. A tool may leave a child behind
  // that keeps the pipe open (wl-copy serves the clipboard in the background), so after the exit
  // the pipe is read only while data keeps coming.
  auto deadline = Clock::now() + kToolTimeout;
  bool exited = false;
  int status = 0;
  for (;;) {
    if (!exited) {
      pid_t r = waitpid(pid, &status, WNOHANG);
      exited = r == pid;
    }
    pollfd p{read_end.Get(), POLLIN, 0};
    int n = poll(&p, 1, exited ? 100 : 20);
    if (n > 0) {
      char buf[65536];
      ssize_t got = read(read_end.Get(), buf, sizeof buf);
      if (got > 0) {
        if (out != nullptr) out->append(buf, static_cast<size_t>(got));
        continue;
      }
      if (exited) break;  // EOF and the tool is gone
      // EOF while the tool runs: wait for its exit without the pipe.
      while (!exited && Clock::now() < deadline) {
        exited = waitpid(pid, &status, WNOHANG) == pid;
        if (!exited) std::this_thread::sleep_for(10ms);
      }
      if (!exited) break;
      break;
    }
    if (n == 0 && exited) break;  // nothing more within the grace period
    if (Clock::now() >= deadline) break;
  }
  if (!exited) {
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace lumelui::testing
