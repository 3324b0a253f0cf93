// The running terminal: reads, writes and resizes on the master, and the child's end (Close, Wait).
#include "framework/adapters/pty/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "framework/adapters/pty/internal.h"
#include "framework/base/wakeup.h"

namespace lumelui::pty {

namespace {

using namespace detail;

// After Close, how long Wait still waits for the child to end from the hangup before it leaves
// the child to the reaper.
constexpr int kHangupGraceMs = 1000;
// Once the child has ended, the most output still read: what it wrote before it ended is in the
// kernel's buffers (a few tens of KiB at most); anything beyond comes from processes that outlived
// it, which must not keep the terminal open by writing without pause.
constexpr std::size_t kReadAfterEnd = 256 * 1024;

// The running pair: the master side, the child, and the once-guards of Close and Wait.
//
// All I/O on the master is non-blocking and waits in poll together with an eventfd, so that Close
// can wake a reader or writer that is waiting. The master descriptor is closed only when no call
// is using it any more, so a descriptor number is never closed under a call that may still use it.
//
// The output ends when the child ends, not only when every process that holds the terminal has
// closed it: a reader waits on the child's pidfd too, and once the child has ended it takes what
// is still buffered and then reports the end. Otherwise a background process that the shell left
// behind (say `setsid sleep 20 & exit`) would keep the session open with its shell a zombie.
class terminal : public termsession::PTY, public termsession::InputBacklog {
 public:
  terminal(int master, pid_t pid, base::Wakeup wake)
      : master_(master), wake_(std::move(wake)), pid_(pid), child_(openPidfd(pid)) {}
  ~terminal() override {
    Close();
    if (child_ >= 0) close(child_);
    if (!waited_) reapWhenEnded(pid_);  // never waited for: reaped whenever it ends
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
    if (childEnded_ && !r.Err) {
      // Once all it wrote is read, or the budget is spent, the output has ended, whatever else
      // still holds the terminal.
      const std::size_t left = readAfterEnd_;
      readAfterEnd_ = left - std::min(left, r.Count);
      if (r.Count == 0 || r.Count >= left) r.Err = Error::New("read /dev/ptmx: the program has ended");
    }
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
        reapWhenEnded(pid_);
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

  // Whether the child has ended, without waiting; remembered once seen.
  bool noteChildEnded() {
    if (childEnded_) return true;
    if (child_ < 0) return false;
    pollfd fd{child_, POLLIN, 0};
    int n;
    do {
      n = poll(&fd, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) childEnded_ = true;
    return childEnded_;
  }

  // Waits for the child to end: for as long as it takes while the terminal is open, and once it
  // is closed only for the grace the hangup needs. False when the child is still running then.
  bool childEnded() {
    if (child_ < 0) return true;  // no pidfd: waitpid blocks as it always has
    pollfd child{child_, POLLIN, 0};
    if (acquire()) {
      // Released as soon as Close is called, so that the master can close and hang up the child.
      pollfd fds[2] = {child, {wake_.Get(), POLLIN, 0}};
      while (poll(fds, 2, -1) < 0 && errno == EINTR) {
      }
      release();
      if (fds[0].revents != 0) return true;
    }
    int n;
    do {
      n = poll(&child, 1, kHangupGraceMs);
    } while (n < 0 && errno == EINTR);
    return n != 0;
  }

  // Waits until the master is ready for `events`, the process of `also` (a pidfd, or -1) ends, or
  // Close is called; false when closed.
  bool waitFor(short events, Error* err, int also = -1) {
    for (;;) {
      pollfd fds[3] = {{master_, events, 0}, {wake_.Get(), POLLIN, 0}, {also, POLLIN, 0}};
      const int n = poll(fds, also >= 0 ? 3 : 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        *err = wrapErrno("poll /dev/ptmx", errno);
        return false;
      }
      if (fds[1].revents != 0) {
        *err = Error::New("/dev/ptmx: the terminal is closed");
        return false;
      }
      if (fds[0].revents != 0 || fds[2].revents != 0) return true;
    }
  }

  termsession::IOResult readLocked(std::span<char> buffer) {
    if (buffer.empty()) return {};
    noteChildEnded();
    for (;;) {
      // A read that finds nothing waiting first pushes what the child side has written on to
      // this side, so after the child's end nothing it wrote is missed.
      const ssize_t n = read(master_, buffer.data(), buffer.size());
      if (n > 0) return {fillMore(buffer, static_cast<std::size_t>(n)), {}};
      if (n == 0) return {0, Error::New("EOF")};
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return {0, wrapErrno("read /dev/ptmx", errno)};
      if (childEnded_) return {};  // all it wrote has been read: Read reports the end
      Error err;
      if (!waitFor(POLLIN, &err, child_)) return {0, Wrap(err, "read")};
      noteChildEnded();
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
  // The child's pidfd, or -1 when none could be opened (then only the output's end counts). Open
  // for the object's whole life, so that Wait after Close still watches the same process.
  const int child_;
  // The reader's own: the child has been seen to end, and how much output may still be read.
  std::atomic<bool> childEnded_{false};
  std::atomic<std::size_t> readAfterEnd_{kReadAfterEnd};

  std::mutex mu_;  // guards the four fields below
  int users_ = 0;
  bool closing_ = false;
  bool fdsClosed_ = false;

  std::mutex writeMu_;
  std::once_flag waitOnce_;
  Error waitErr_;
  std::atomic<bool> waited_{false};
};

}  // namespace

namespace detail {

std::shared_ptr<termsession::PTY> newTerminal(int master, pid_t pid, base::Wakeup wake) {
  return std::make_shared<terminal>(master, pid, std::move(wake));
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
