#include "app/cmd/lumelterm/loss_end.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <streambuf>
#include <thread>

#include "framework/adapters/x11/glue.h"
#include "framework/base/stderr.h"

namespace lumelterm::cmd {
namespace {

// The program's own standard error.
std::atomic<int> g_errFd{STDERR_FILENO};

// The program's last line: whoever claims it writes it, and the exit status claimed with it holds.
std::atomic<bool> g_claimed{false};
std::atomic<bool> g_written{false};
std::atomic<int> g_status{1};
thread_local bool t_claimedLastLine = false;

// Each piece streamed is written at once: a line formatted first goes out in one write. Once the
// server is known lost only the last line goes out: what the program would still say meanwhile (a
// backdrop that cannot be read off the dead connection, the statistics) is the loss again in other
// words.
class ErrBuf : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    put(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    put(s, static_cast<size_t>(n));
    return n;
  }

 private:
  static void put(const char* s, size_t n) {
    if (!t_claimedLastLine && DisplayLossSeen()) return;
    lumelui::base::WriteWhole(g_errFd.load(), s, n);
  }
};

// Armed state. The watch's thread outlives main and waits on the condition variable through the
// static destructors (which would wait for it for good: glibc destroys a condition variable only
// once its waiters are gone), so none of it is ever destroyed.
struct LossWatch {
  std::mutex mu;  // guards lost
  std::condition_variable cv;
  bool lost = false;
};
LossWatch& g_watch = *new LossWatch;
std::atomic<bool> g_armed{false};
// The loss's line, set before the fault handlers are installed and never changed after.
const std::string* g_line = nullptr;

constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGABRT};
constexpr auto kHangUpLook = std::chrono::milliseconds(250);
struct sigaction g_previous[std::size(kFaults)];

// The x11 glue's word that the program's connection was lost, on the thread that met it, inside
// Xlib's handling of it: descriptor 2 is silenced before that thread, or any other, goes on to the
// library's next line about the dead connection.
void onMainLost() {
  lumelui::base::SilenceStderr();
  {
    std::lock_guard lock(g_watch.mu);
    g_watch.lost = true;
  }
  g_watch.cv.notify_all();
}

// Whether a fault is the known reaction of Xlib, xcb or the GL driver to the server's loss: raised
// by the kernel for an instruction (a positive code), or by this process's own abort (xcb's
// assertion: raise sends it to the thread itself), never sent by another process; inside a glue
// call on a connection whose server is gone, the program's among the lost.
bool lossFault(const siginfo_t* info) {
  if (info == nullptr) return false;
  const bool ours = info->si_code > 0 || (info->si_code == SI_TKILL && info->si_pid == ::getpid());
  return ours && lumelui::x11::lumel_inside_call_on_failed_display() && lumelui::x11::lumel_main_display_failed();
}

void onFault(int sig, siginfo_t* info, void*) {
  if (lossFault(info)) EndWithLastLine(1, *g_line);
  // Not the server's loss: the fault runs its course, through whatever handled it before (the
  // default's core dump). A fault proper comes again as the instruction is retried; one raised
  // (abort, kill) is raised again.
  for (size_t i = 0; i < std::size(kFaults); ++i) {
    if (kFaults[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
  }
  if (sig == SIGABRT || info == nullptr || info->si_code <= 0) ::raise(sig);
}

}  // namespace

void TakeStandardError() {
  const int copy = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (copy >= 0) g_errFd = copy;
  ::signal(SIGPIPE, SIG_IGN);
}

std::ostream& ProgramErr() {
  static ErrBuf buf;
  static std::ostream stream(&buf);
  return stream;
}

bool DisplayLossSeen() { return g_armed.load() && lumelui::x11::lumel_main_display_failed(); }

bool ClaimLastLine(int status) {
  bool expected = false;
  if (!g_claimed.compare_exchange_strong(expected, true)) return false;
  g_status = status;
  t_claimedLastLine = true;
  return true;
}

void LastLineWritten() { g_written = true; }

void EndWithLastLine(int status, const std::string& line) {
  if (ClaimLastLine(status)) {
    lumelui::base::WriteWhole(g_errFd.load(), line.data(), line.size());
  } else if (!t_claimedLastLine) {
    // The claimant is between its claim and its write: the process ends once the line is out.
    constexpr timespec kLook{0, 1'000'000};
    const auto looks = std::chrono::duration_cast<std::chrono::milliseconds>(kLastLineWait).count();
    for (auto i = 0; i < looks && !g_written.load(); ++i) ::nanosleep(&kLook, nullptr);
  }
  ::_exit(g_status.load());
}

void EndOnDisplayLoss(std::string line, Watchdog& dog) {
  if (g_armed.exchange(true)) return;
  g_line = new std::string(std::move(line));
  std::thread([&dog] {
    {
      // Told by the x11 glue when a call meets the loss; and a socket the server hung up counts too,
      // so that a start held where no X call meets the loss still ends. Looking costs a poll of the
      // connection's socket four times a second.
      std::unique_lock lock(g_watch.mu);
      while (!g_watch.cv.wait_for(lock, kHangUpLook, [] { return g_watch.lost; })) {
        if (lumelui::x11::lumel_main_display_failed()) break;
      }
    }
    lumelui::base::SilenceStderr();  // again when the look found it first
    dog.OnLoss(*g_line);
  }).detach();
#if !defined(__SANITIZE_ADDRESS__)
  // (The sanitizers' build defines it: ASan and UBSan are built together.)
  for (size_t i = 0; i < std::size(kFaults); ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = onFault;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    ::sigaction(kFaults[i], &sa, &g_previous[i]);
  }
#endif
  lumelui::x11::lumel_on_main_display_lost(onMainLost);
}

}  // namespace lumelterm::cmd
