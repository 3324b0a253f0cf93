// The process-wide reaper of children whose terminal was closed while they still ran.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "framework/adapters/pty/internal.h"
#include "framework/base/wakeup.h"

namespace lumelui::pty::detail {

namespace {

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

}  // namespace

void reapWhenEnded(pid_t pid) { reaper::Add(pid); }

}  // namespace lumelui::pty::detail
