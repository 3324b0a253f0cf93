#include "app/cmd/lumelterm/loss_end.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <streambuf>
#include <thread>

#include "app/cmd/lumelterm/watchdog.h"
#include "framework/adapters/x11/glue.h"
#include "framework/base/stderr.h"

namespace lumelterm::cmd {
namespace {

// The program's own standard error.
std::atomic<int> g_errFd{STDERR_FILENO};

// The program's last line: whoever claims it writes it, and the exit status claimed with it holds.
std::atomic<bool> g_claimed{false};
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

// Armed state. The line is set before the signal handlers and the loss callback are installed and
// never changes after. The end's thread outlives main and waits on the condition variable through
// the static destructors (which would wait for it for good: glibc's destroys a condition variable
// only once its waiters are gone), so none of it is ever destroyed.
struct EndState {
  std::mutex mu;  // guards lost
  std::condition_variable cv;
  bool lost = false;
  std::mutex savesMu;  // guards saves, and is held while the end waits for it
  std::timed_mutex* saves = nullptr;
};
EndState& g_end = *new EndState;
std::atomic<bool> g_armed{false};
const std::string* g_line = nullptr;

constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGABRT};
constexpr auto kHangUpLook = std::chrono::milliseconds(250);
struct sigaction g_previous[std::size(kFaults)];


[[noreturn]] void endWithLine() {
  if (ClaimLastLine(1)) lumelui::base::WriteWhole(g_errFd.load(), g_line->data(), g_line->size());
  ::_exit(g_status.load());
}

// The x11 glue's word of a loss, on the thread that met it, inside Xlib's handling of it.
void onAnyLost() {
  lumelui::base::SilenceStderr();
  {
    std::lock_guard lock(g_end.mu);
    g_end.lost = true;
  }
  g_end.cv.notify_all();
}

void onFault(int sig, siginfo_t* info, void*) {
  if (lumelui::x11::lumel_any_display_failed()) {
    lumelui::base::SilenceStderr();
    endWithLine();
  }
  // Not the server's loss: the fault runs its course, through whatever handled it before (the
  // default's core dump, or a sanitizer's report). A fault proper comes again as the instruction is
  // retried; one raised (abort, kill) is raised again.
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

bool DisplayLossSeen() { return g_armed.load() && lumelui::x11::lumel_any_display_failed(); }

bool ClaimLastLine(int status) {
  bool expected = false;
  if (!g_claimed.compare_exchange_strong(expected, true)) return false;
  g_status = status;
  t_claimedLastLine = true;
  return true;
}

void EndOnDisplayLoss(std::string line, lumelui::base::Duration grace) {
  if (g_armed.exchange(true)) return;
  g_line = new std::string(std::move(line));
  std::thread([grace] {
    {
      // Told by the x11 glue when a call meets the loss; and a socket the server hung up counts too,
      // so that a start held where no X call meets the loss still ends. Looking costs a poll of each
      // connection's socket four times a second.
      std::unique_lock lock(g_end.mu);
      while (!g_end.cv.wait_for(lock, kHangUpLook, [] { return g_end.lost; })) {
        if (!lumelui::x11::lumel_any_display_failed()) continue;
        lock.unlock();
        onAnyLost();
        lock.lock();
      }
    }
    std::this_thread::sleep_for(grace);
    // A save of the settings under way is let finish first, for a moment, as after a signal.
    std::lock_guard lock(g_end.savesMu);
    if (g_end.saves != nullptr) (void)g_end.saves->try_lock_for(kSaveWait);
    endWithLine();
  }).detach();
  for (size_t i = 0; i < std::size(kFaults); ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = onFault;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    ::sigaction(kFaults[i], &sa, &g_previous[i]);
  }
  lumelui::x11::lumel_on_any_display_lost(onAnyLost);
}

GuardSavesFromLossEnd::GuardSavesFromLossEnd(std::timed_mutex* saves) {
  std::lock_guard lock(g_end.savesMu);
  g_end.saves = saves;
}

GuardSavesFromLossEnd::~GuardSavesFromLossEnd() {
  std::lock_guard lock(g_end.savesMu);
  g_end.saves = nullptr;
}

}  // namespace lumelterm::cmd
