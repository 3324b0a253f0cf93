// Opening and losing connections to the X server. Xlib's own handling of both talks to the user
// itself: xcb writes a server's refusal on standard error, and a lost connection prints a line
// and ends the process from whichever thread met it. Here a refusal becomes the reason of a
// failed open, and a loss a mark on the connection that the backend turns into its error.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "framework/adapters/x11/glue.h"
#include "framework/base/stderr.h"

// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/Xext.h>
// clang-format on

#include "framework/adapters/x11/glue_internal.h"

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

// The program's connection (lumel_mark_main_display) and its socket, whether it was lost, and the
// program's part in that loss. Plain atomics, since a signal handler reads them.
std::atomic<Display*> g_main{nullptr};
std::atomic<int> g_mainFd{-1};
std::atomic<bool> g_mainLost{false};
std::atomic<MainLostCallback> g_mainLostFn{nullptr};
std::atomic<bool> g_mainLostTold{false};

void noteMainLoss() {
  g_mainLost = true;
  MainLostCallback fn = g_mainLostFn.load();
  if (fn != nullptr && !g_mainLostTold.exchange(true)) fn();
}

// Whether the server hung up the socket fd (or it failed). Safe in a signal handler.
bool hungUp(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return fd >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// The glue call the thread is inside (detail::Call): its display, that display's socket and its
// lost mark (null for a display not opened here). Plain values, since a signal handler reads them.
struct CallMark {
  Display* dpy = nullptr;
  int fd = -1;
  const std::atomic<bool>* lost = nullptr;
};
constinit thread_local CallMark t_call{};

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
  auto* rec = static_cast<LostRecord*>(user);
  rec->lost = true;
  // The program's loss when this is its connection, or when the server hung up the program's
  // socket too (it went away: another connection can meet that first). Told before the display's
  // lock is let go below, so that no other thread's request on it comes first.
  if (dpy == g_main.load() || hungUp(g_mainFd.load())) noteMainLoss();
  // Xlib took the display's user lock for this thread before calling (it expects the handler to
  // end the process), and does not give it back: every other thread's next call on the display,
  // the GL library's own clean-up at exit among them, would wait for it for good.
  XUnlockDisplay(dpy);
  // Once the server is gone, an extension first used on the connection after that reads as
  // missing, and libXext prints a line for each on standard error next to the program's own report
  // of the loss.
  XSetExtensionErrorHandler(quietMissingExtension);
  IOLostCallback fn = nullptr;
  void* data = nullptr;
  {
    std::lock_guard lk(rec->mu);
    fn = std::exchange(rec->fn, nullptr);  // once per connection
    data = rec->data;
  }
  if (fn != nullptr) fn(data);
}

// What is written on descriptor 2 while the object lives goes into a pipe instead: xcb writes a
// server's refusal there itself. A thread of the object's own empties the pipe as it fills, so that
// whatever other threads write meanwhile is kept whole, and a writer waits at most for that thread
// to catch up. One capture at a time in the process.
class StderrCapture {
 public:
  StderrCapture() : lock_(mu_) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    read_ = ends[0];
    write_ = ends[1];
    try {
      reader_ = std::thread([this] { drain(); });
    } catch (const std::system_error&) {
      ::close(std::exchange(read_, -1));
      ::close(std::exchange(write_, -1));
      return;
    }
    // Once the program has silenced descriptor 2 nothing is captured: what would be is noise.
    saved_ = base::BorrowStderr(write_);
    if (saved_ < 0) restore();
  }
  ~StderrCapture() { (void)Take(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Gives descriptor 2 back and returns what was written on it meanwhile, all of it: the reader
  // ends at the pipe's end of file, which comes once every copy of the pipe's writing end is
  // closed, so after any write begun on descriptor 2 before it was given back. A child process
  // started meanwhile holds a copy as its descriptor 2 until it replaces or closes it: the reader
  // waits for that a moment (kLastWords) after the last bytes, not for good.
  std::string Take() {
    restore();
    if (reader_.joinable()) reader_.join();
    return std::exchange(text_, {});
  }

 private:
  static constexpr int kLastWordsMs = 100;

  void drain() {
    char buf[4096];
    for (;;) {
      pollfd p{read_, POLLIN, 0};
      const int ready = ::poll(&p, 1, givenBack_.load() ? kLastWordsMs : 50);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        if (givenBack_.load()) break;
        continue;
      }
      const ssize_t n = ::read(read_, buf, sizeof buf);
      if (n > 0) {
        text_.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(std::exchange(read_, -1));
  }

  void restore() {
    base::RestoreStderr(std::exchange(saved_, -1));
    if (write_ >= 0) ::close(std::exchange(write_, -1));
    givenBack_ = true;
  }

  std::atomic<bool> givenBack_{false};

  static inline std::mutex mu_;
  std::lock_guard<std::mutex> lock_;
  int read_ = -1;
  int write_ = -1;
  int saved_ = -1;
  std::thread reader_;
  std::string text_;  // the reader's until it is joined
};

// Writes text on descriptor 2 whole, unless the program has silenced it.
void writeStderr(const std::string& text) {
  if (!base::StderrSilenced()) base::WriteWhole(STDERR_FILENO, text.data(), text.size());
}

// How long the open of a display may take in all, from the connect through the server's answer
// to the reason asked after a refusal: as long as the Wayland start waits for its compositor.
constexpr auto kOpenLimit = std::chrono::seconds(5);

// One XOpenDisplay on a thread of its own, which nothing can interrupt (xcb reads the setup's
// answer, and libXau the authority file, with no time limit). The waiter gives up at the open's
// deadline and leaves the state to the opener, which then closes whatever it opens.
struct Opening {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;       // the opener's results below are set
  bool abandoned = false;  // the waiter gave up
  Display* dpy = nullptr;
  bool gone = false;  // the connection was lost within XOpenDisplay
};

void openOn(Opening& op, const std::string& name) {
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
  if (gone) {
    // Kept among the lost ones, never to be used: freeing it would run Xlib's clean-up on a
    // display it left in the middle of its making.
    auto rec = std::make_unique<LostRecord>();
    rec->lost = true;
    std::lock_guard lk(g_records_mu);
    g_records[std::exchange(t_abandoned, nullptr)] = std::move(rec);
  }
  std::unique_lock lk(op.mu);
  if (op.abandoned) {
    lk.unlock();
    if (dpy != nullptr) XCloseDisplay(dpy);
    return;
  }
  op.dpy = dpy;
  op.gone = gone;
  op.done = true;
  op.cv.notify_all();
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
  const auto deadline = std::chrono::steady_clock::now() + kOpenLimit;
  StderrCapture capture;
  auto op = std::make_shared<Opening>();
  bool finished = true;
  try {
    std::thread([op, name] { openOn(*op, name); }).detach();
    std::unique_lock lk(op->mu);
    finished = op->cv.wait_until(lk, deadline, [&] { return op->done; });
    if (!finished) op->abandoned = true;
  } catch (const std::system_error&) {
    openOn(*op, name);  // no thread to be had: the open runs here, as long as it takes
  }
  const std::string said = capture.Take();
  if (!finished) {
    writeStderr(said);
    if (why != nullptr) *why = detail::WhyNoAnswer();
    return nullptr;
  }
  if (op->gone) {
    // Other threads' words go out as they wrote them (unless the loss silenced descriptor 2).
    writeStderr(said);
    if (lost != nullptr) *lost = true;
    if (why != nullptr) *why = "connection to the X server lost";
    return nullptr;
  }
  if (op->dpy == nullptr) {
    // The reason is asked of the server itself, with the user's cookie only when xcb wrote a
    // refusal; the rest of what was written meanwhile came from other threads, and goes out as
    // they wrote it.
    const detail::Refusal refusal = detail::WhyNoDisplay(name, !said.empty(), deadline);
    // When the server did not answer the second setup as X11 (not in time, or not at all) its
    // reason cannot be told from the rest of what was written: nothing of that goes out, since
    // xcb's words may be among it.
    if (refusal.answered) writeStderr(detail::WithoutRefusal(said, refusal.said));
    if (why != nullptr) *why = refusal.why;
    return nullptr;
  }
  Display* const opened = op->dpy;
  // Another thread's words, written while this one connected: they are not the server's.
  writeStderr(said);
  // Xlib takes a screen number that xcb read as negative (":0.-1") for the default screen.
  if (const int screen = DefaultScreen(opened); screen < 0 || screen >= ScreenCount(opened)) {
    XCloseDisplay(opened);
    if (why != nullptr) *why = fmt::format("the server has no screen {}", screen);
    return nullptr;
  }
  auto rec = std::make_unique<LostRecord>();
  XSetIOErrorExitHandler(opened, onIOErrorExit, rec.get());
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
  Display* main = dpy;
  if (g_main.compare_exchange_strong(main, nullptr)) g_mainFd = -1;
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

bool lumel_display_failed(XDisplay* dpy) {
  return dpy != nullptr && (lumel_display_lost(dpy) || hungUp(ConnectionNumber(dpy)));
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

void lumel_mark_main_display(XDisplay* dpy) {
  if (dpy == nullptr) return;
  g_main = dpy;
  g_mainFd = ConnectionNumber(dpy);
  // Looked at after the mark: a loss met meanwhile either saw the mark or left its record lost.
  if (lumel_display_lost(dpy)) noteMainLoss();
}

void lumel_on_main_display_lost(MainLostCallback lost) {
  g_mainLostFn = lost;
  if (lost != nullptr && g_mainLost.load() && !g_mainLostTold.exchange(true)) lost();
}

bool lumel_main_display_failed() { return g_mainLost.load() || hungUp(g_mainFd.load()); }

bool lumel_inside_call_on_failed_display() {
  const CallMark& call = t_call;
  if (call.dpy == nullptr) return false;
  return (call.lost != nullptr && call.lost->load()) || hungUp(call.fd);
}

namespace detail {

Call::Call(Display* dpy) : previous_dpy_(t_call.dpy), previous_fd_(t_call.fd), previous_lost_(t_call.lost) {
  LostRecord* rec = recordOf(dpy);
  t_call = CallMark{dpy, dpy != nullptr ? ConnectionNumber(dpy) : -1, rec != nullptr ? &rec->lost : nullptr};
  live_ = dpy != nullptr && (rec == nullptr || !rec->lost.load());
}

Call::~Call() { t_call = CallMark{previous_dpy_, previous_fd_, previous_lost_}; }

}  // namespace detail
}  // namespace lumelui::x11
