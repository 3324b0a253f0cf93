// X endpoints for tests of a display's open: a stand-in server on a display's abstract socket name
// that answers each connection as told (never, a byte at a time, short of what it announces, with
// something that is not X11, with a refusal of its own words), a listener that only counts who
// reaches it (a stranger's socket file or TCP port, which must be reached by nobody), and a real
// Xvfb that listens on its abstract socket name only. Each runs until its object goes.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumelui::x11::testing {

// The setup reply of a refusal (status 0, the reason's length in byte 1) with reason, padded.
inline std::string RefusalReply(const std::string& reason) {
  const size_t units = (reason.size() + 3) / 4;
  std::string r{'\0', static_cast<char>(reason.size() & 0xff), 11, 0, 0, 0, static_cast<char>(units & 0xff),
                static_cast<char>(units >> 8)};
  r += reason;
  r.append(units * 4 - reason.size(), '\0');
  return r;
}

// The same with status 2 (authenticate), whose reason is all that follows: up to 256 KiB of it.
inline std::string AuthenticateReply(const std::string& reason) {
  std::string r = RefusalReply(reason);
  r[0] = 2;
  r[1] = 0;
  return r;
}

// A listening stream socket bound to addr, or -1.
inline int ListenOn(int family, const sockaddr* addr, socklen_t len) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  if (family != AF_UNIX) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, addr, len) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A socket bound to the abstract name "@/tmp/.X11-unix/X<number>", listening; -1 when the name is
// taken (a server holds the display number).
inline int ListenAbstract(int number) {
  const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.c_str(), name.size());
  return ListenOn(AF_UNIX, reinterpret_cast<const sockaddr*>(&addr),
                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size()));
}

// Accepts connections on a listening socket on a thread of its own and answers each as a mode
// says; keeps what each connection sent within its first second.
class Endpoint {
 public:
  enum Mode {
    kSilent,   // takes the connection, reads, never answers
    kTrickle,  // answers a refusal one byte a second
    kShort,    // announces 1020 bytes after its header and sends 12
    kReply,    // sends reply, then closes
    kCount,    // answers nothing; only keeps what arrives (a stranger's socket)
  };
  Endpoint(int listenFd, Mode mode, std::string reply = "") : fd_(listenFd), mode_(mode), reply_(std::move(reply)) {
    if (fd_ >= 0) thread_ = std::thread([this] { run(); });
  }
  // A stand-in server on the abstract name of the first display number from first on that is
  // free, whose socket file is absent too (so that nothing but this endpoint is reached).
  static std::unique_ptr<Endpoint> OnFreeDisplay(int first, Mode mode, std::string reply = "") {
    for (int n = first; n < first + 400; ++n) {
      struct stat st {};
      if (::stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) == 0) continue;
      const int fd = ListenAbstract(n);
      if (fd < 0) continue;
      auto e = std::make_unique<Endpoint>(fd, mode, std::move(reply));
      e->display_ = ":" + std::to_string(n);
      return e;
    }
    return nullptr;
  }
  ~Endpoint() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  bool Ready() const { return fd_ >= 0; }
  const std::string& Display() const { return display_; }
  // What each connection taken so far sent, in order.
  std::vector<std::string> Received() {
    std::lock_guard lk(mu_);
    return received_;
  }

 private:
  struct Conn {
    int fd;
    size_t index;
    std::chrono::steady_clock::time_point since;
    size_t sent = 0;
  };

  void run() {
    std::vector<Conn> conns;
    while (!stop_) {
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (const Conn& c : conns) fds.push_back({c.fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 20);
      if (fds[0].revents & POLLIN) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0) {
          std::lock_guard lk(mu_);
          received_.emplace_back();
          conns.push_back({c, received_.size() - 1, std::chrono::steady_clock::now()});
        }
      }
      for (size_t i = 0; i < conns.size(); ++i) {
        Conn& c = conns[i];
        char buf[4096];
        for (ssize_t n; (n = ::recv(c.fd, buf, sizeof buf, 0)) > 0;) {
          std::lock_guard lk(mu_);
          received_[c.index].append(buf, static_cast<size_t>(n));
        }
        const auto age = std::chrono::steady_clock::now() - c.since;
        if (!answer(c, age)) {
          ::close(c.fd);
          conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i--));
        }
      }
    }
    for (const Conn& c : conns) ::close(c.fd);
  }

  // Answers what is due by now; false once the connection is done with.
  bool answer(Conn& c, std::chrono::steady_clock::duration age) {
    switch (mode_) {
      case kSilent:
      case kCount:
        return true;
      case kTrickle: {
        const std::string reply = RefusalReply("refused slowly");
        const size_t due = std::min(reply.size(), static_cast<size_t>(age / std::chrono::seconds(1)) + 1);
        for (; c.sent < due; ++c.sent) (void)!::send(c.fd, &reply[c.sent], 1, MSG_NOSIGNAL);
        return true;
      }
      case kShort: {
        if (c.sent == 0) {
          std::string r = RefusalReply("short");
          r[6] = static_cast<char>(0xff);  // 1020 bytes announced
          (void)!::send(c.fd, r.data(), r.size(), MSG_NOSIGNAL);
          c.sent = r.size();
        }
        return true;
      }
      case kReply: {
        // Once the setup request's 12 bytes are in.
        std::lock_guard lk(mu_);
        if (received_[c.index].size() < 12) return true;
      }
        // Whole, however long: the socket waits for the reader from here.
        ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) & ~O_NONBLOCK);
        for (size_t done = 0; done < reply_.size();) {
          const ssize_t n = ::send(c.fd, reply_.data() + done, reply_.size() - done, MSG_NOSIGNAL);
          if (n <= 0) break;
          done += static_cast<size_t>(n);
        }
        return false;
    }
    return false;
  }

  int fd_;
  Mode mode_;
  std::string reply_;
  std::string display_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// A real Xvfb that listens on its display's abstract socket name only (-nolisten tcp -nolisten
// unix), admitting only clients with a cookie from auth; stopped when the object goes.
class AbstractOnlyXvfb {
 public:
  // On the display number given, or on the first free one (-displayfd) for -1. Empty Display()
  // and why set when it cannot start.
  AbstractOnlyXvfb(const std::string& auth, std::string* why, int number = -1) {
    int ends[2];
    if (::pipe(ends) != 0) {
      *why = "pipe failed";
      return;
    }
    std::vector<std::string> args{"/usr/bin/Xvfb", "-displayfd", "3",  "-nolisten", "tcp",  "-nolisten",
                                  "unix",          "-noreset",   "-auth", auth,      "-screen", "0",
                                  "640x480x24"};
    if (number >= 0) args.insert(args.begin() + 1, ":" + std::to_string(number));
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::dup2(ends[1], 3);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(ends[1]);
    std::string got;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
      pollfd p{ends[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[32];
      const ssize_t n = ::read(ends[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    ::close(ends[0]);
    if (got.find('\n') == std::string::npos) {
      *why = "Xvfb did not announce its display";
      return;
    }
    number_ = std::stoi(got);
    display_ = ":" + std::to_string(number_);
  }
  ~AbstractOnlyXvfb() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  AbstractOnlyXvfb(const AbstractOnlyXvfb&) = delete;
  AbstractOnlyXvfb& operator=(const AbstractOnlyXvfb&) = delete;

  const std::string& Display() const { return display_; }
  int Number() const { return number_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int number_ = -1;
  std::string display_;
};

}  // namespace lumelui::x11::testing
