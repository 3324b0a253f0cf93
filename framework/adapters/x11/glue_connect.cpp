// Opening and losing connections to the X server. Xlib's own handling of both talks to the user
// itself: xcb writes a server's refusal on standard error, and a lost connection prints a line
// and ends the process from whichever thread met it. Here a refusal becomes the reason of a
// failed open, and a loss a mark on the connection that the backend turns into its error.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "framework/adapters/x11/glue.h"
#include "framework/base/stderr.h"

// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/Xext.h>
#include <xcb/xcb.h>
// clang-format on

namespace lumelui::x11 {
namespace {

// What happens to one connection when it is lost.
struct LostRecord {
  std::atomic<bool> lost{false};
  std::mutex mu;  // guards fn and data
  IOLostCallback fn = nullptr;
  void* data = nullptr;
};

// The record of each open display; a lost one stays, since the display is never closed. The map
// itself stays to the end of the process, past the static destructors, so that the displays it
// keeps stay kept (the GL library's clean-up at exit still goes through them).
std::mutex g_records_mu;
auto& g_records = *new std::map<XDisplay*, std::unique_ptr<LostRecord>>;

LostRecord* recordOf(XDisplay* dpy) {
  std::lock_guard lk(g_records_mu);
  auto it = g_records.find(dpy);
  return it == g_records.end() ? nullptr : it->second.get();
}

// The process's part in a loss (lumel_on_any_display_lost), and whether any connection was lost.
std::atomic<AnyLostCallback> g_anyLostFn{nullptr};
std::atomic<bool> g_anyLost{false};
std::atomic<bool> g_anyLostTold{false};

void noteLoss() {
  g_anyLost = true;
  AnyLostCallback fn = g_anyLostFn.load();
  if (fn != nullptr && !g_anyLostTold.exchange(true)) fn();
}

// The socket of every open connection, as its descriptor plus one (0: a free slot), for
// lumel_any_display_failed. Plain atomics in a fixed table, since a signal handler reads it; a
// process holds a handful of connections at a time.
constexpr size_t kWatchedSockets = 64;
std::atomic<int> g_sockets[kWatchedSockets];

void watchSocket(int fd) {
  for (auto& slot : g_sockets) {
    int free = 0;
    if (slot.compare_exchange_strong(free, fd + 1)) return;
  }
}

void unwatchSocket(int fd) {
  for (auto& slot : g_sockets) {
    int mine = fd + 1;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

// Where a thread that is opening a display goes back to when the connection is lost within
// XOpenDisplay's own requests (the resource database, the keyboard extension), before it has a
// per-connection handling: Xlib's own would end the process from there.
thread_local std::jmp_buf* t_opening = nullptr;
// The display such an open left behind.
thread_local Display* t_abandoned = nullptr;

// The process-wide part of Xlib's handling, called first: Xlib's own prints "XIO: fatal IO error
// ...". Returning leads on to the connection's own part (onIOErrorExit), which a connection that
// XOpenDisplay has not returned yet does not have: that one is left where it stands, half made,
// and the open fails as lost. Xlib released the display's lock before calling, and nothing else
// has the display.
int onIOError(Display* dpy) {
  noteLoss();
  if (t_opening != nullptr && recordOf(dpy) == nullptr) {
    t_abandoned = dpy;
    std::longjmp(*t_opening, 1);
  }
  return 0;
}

int quietMissingExtension(Display*, const char*, const char*) { return 0; }

// The per-connection part, which Xlib calls instead of exit(); returning leaves the connection
// marked broken, and every later call on it returns at once.
void onIOErrorExit(Display* dpy, void* user) {
  // Xlib took the display's user lock for this thread before calling (it expects the handler to
  // end the process), and does not give it back: every other thread's next call on the display,
  // the GL library's own clean-up at exit among them, would wait for it for good.
  XUnlockDisplay(dpy);
  // Once the server is gone, an extension first used on the connection after that reads as
  // missing, and libXext prints a line for each on standard error next to the program's own report
  // of the loss (seen under Xvfb: two lines for MIT-SHM in about one run of three).
  XSetExtensionErrorHandler(quietMissingExtension);
  auto* rec = static_cast<LostRecord*>(user);
  rec->lost = true;
  IOLostCallback fn = nullptr;
  void* data = nullptr;
  {
    std::lock_guard lk(rec->mu);
    fn = std::exchange(rec->fn, nullptr);  // once per connection
    data = rec->data;
  }
  if (fn != nullptr) fn(data);
}

// What is written on standard error (descriptor 2) while the object lives goes into a pipe
// instead: xcb writes a server's refusal there itself. One capture at a time in the process.
class StderrCapture {
 public:
  StderrCapture() : lock_(mu_) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0 || ::dup2(pipe_[1], STDERR_FILENO) < 0) restore();
  }
  ~StderrCapture() { (void)Take(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Gives standard error back and returns what was written meanwhile.
  std::string Take() {
    restore();
    std::string out;
    if (pipe_[0] >= 0) {
      char buf[512];
      for (ssize_t n; (n = ::read(pipe_[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
      ::close(pipe_[0]);
      pipe_[0] = -1;
    }
    return out;
  }

 private:
  void restore() {
    base::RestoreStderr(std::exchange(saved_, -1));
    if (pipe_[1] >= 0) {
      ::close(pipe_[1]);
      pipe_[1] = -1;
    }
  }

  static inline std::mutex mu_;
  std::lock_guard<std::mutex> lock_;
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

// The first line of text with blanks trimmed.
std::string firstLine(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  size_t end = text.find_first_of("\r\n", begin);
  if (end == std::string::npos) end = text.size();
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

// errno of a stream connection to addr, 0 when it connects.
int connectError(int family, const sockaddr* addr, socklen_t len) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int rc;
  do {
    rc = ::connect(fd, addr, len);
  } while (rc != 0 && errno == EINTR);
  const int err = rc == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

// Why no server answers at the display named, told by trying its socket as xcb does: the local
// socket of the display number, or TCP port 6000 plus it on a named host.
std::string unreachable(const std::string& name) {
  char* host = nullptr;
  int number = 0;
  int screen = 0;
  if (xcb_parse_display(name.c_str(), &host, &number, &screen) == 0) return "not a valid display name";
  const std::string h = host != nullptr ? host : "";
  std::free(host);
  int err = 0;
  if (h.empty() || h == "unix") {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    err = connectError(AF_UNIX, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } else {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(h.c_str(), std::to_string(6000 + number).c_str(), &hints, &list);
    if (rc != 0) return ::gai_strerror(rc);
    err = ECONNREFUSED;
    for (addrinfo* a = list; a != nullptr && err != 0; a = a->ai_next) {
      err = connectError(a->ai_family, a->ai_addr, a->ai_addrlen);
    }
    ::freeaddrinfo(list);
  }
  return err != 0 ? std::strerror(err) : "the server closed the connection";
}

}  // namespace

XDisplay* lumel_open_display_named(const std::string& name, std::string* why, bool* lost) {
  static std::once_flag once;
  std::call_once(once, [] { XSetIOErrorHandler(onIOError); });
  if (lost != nullptr) *lost = false;
  if (name.empty()) {
    if (why != nullptr) *why = "DISPLAY is not set";
    return nullptr;
  }
  StderrCapture capture;
  Display* volatile dpy = nullptr;
  volatile bool gone = false;
  std::jmp_buf opening;
  if (setjmp(opening) == 0) {
    t_opening = &opening;
    dpy = XOpenDisplay(name.c_str());
  } else {
    gone = true;
  }
  t_opening = nullptr;
  const std::string said = capture.Take();
  if (gone) {
    // Kept among the lost ones, never to be used: freeing it would run Xlib's clean-up on a
    // display it left in the middle of its making.
    auto rec = std::make_unique<LostRecord>();
    rec->lost = true;
    {
      std::lock_guard lk(g_records_mu);
      g_records[std::exchange(t_abandoned, nullptr)] = std::move(rec);
    }
    if (lost != nullptr) *lost = true;
    if (why != nullptr) *why = "connection to the X server lost";
    return nullptr;
  }
  if (dpy == nullptr) {
    if (why != nullptr) {
      *why = firstLine(said);
      if (why->empty()) *why = unreachable(name);
    }
    return nullptr;
  }
  Display* const opened = dpy;
  // Another thread's words, written while this one connected: they are not the server's.
  if (!said.empty()) (void)!::write(STDERR_FILENO, said.data(), said.size());
  auto rec = std::make_unique<LostRecord>();
  XSetIOErrorExitHandler(opened, onIOErrorExit, rec.get());
  watchSocket(ConnectionNumber(opened));
  std::lock_guard lk(g_records_mu);
  g_records[opened] = std::move(rec);
  return opened;
}

XDisplay* lumel_open_display() {
  const char* name = std::getenv("DISPLAY");
  return lumel_open_display_named(name != nullptr ? name : "", nullptr, nullptr);
}

void lumel_close_display(XDisplay* dpy) {
  if (dpy == nullptr) return;
  const int fd = ConnectionNumber(dpy);
  unwatchSocket(fd);
  if (lumel_display_lost(dpy)) {
    // The display itself is kept (see g_records); only its socket goes. The descriptor's number
    // stays taken by /dev/null: Xlib still holds it, and would otherwise reach whatever file was
    // given that number next.
    if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
      ::dup3(null, fd, O_CLOEXEC);
      ::close(null);
    }
    return;
  }
  // Taken out before closing (another thread may open a display at the same address at once) and
  // freed after, since closing may still meet the loss and call the handler.
  std::unique_ptr<LostRecord> rec;
  {
    std::lock_guard lk(g_records_mu);
    if (auto it = g_records.find(dpy); it != g_records.end()) {
      rec = std::move(it->second);
      g_records.erase(it);
    }
  }
  XCloseDisplay(dpy);
}

bool lumel_display_lost(XDisplay* dpy) {
  LostRecord* rec = recordOf(dpy);
  return rec != nullptr && rec->lost.load();
}

void lumel_on_display_lost(XDisplay* dpy, IOLostCallback lost, void* data) {
  LostRecord* rec = recordOf(dpy);
  if (rec == nullptr) return;
  {
    std::lock_guard lk(rec->mu);
    if (!rec->lost.load()) {
      rec->fn = lost;
      rec->data = data;
      return;
    }
  }
  lost(data);
}

}  // namespace lumelui::x11

namespace lumelui::x11 {

void lumel_on_any_display_lost(AnyLostCallback lost) {
  g_anyLostFn = lost;
  if (lost != nullptr && g_anyLost.load() && !g_anyLostTold.exchange(true)) lost();
}

bool lumel_any_display_failed() {
  if (g_anyLost.load()) return true;
  for (const auto& slot : g_sockets) {
    const int v = slot.load();
    if (v == 0) continue;
    pollfd p{v - 1, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;
  }
  return false;
}

}  // namespace lumelui::x11
