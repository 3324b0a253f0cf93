// A compositor's socket that takes connections and never answers, as a stopped or hung compositor,
// or a stale socket that some program still holds: the kernel completes each connection into the
// listener's backlog, and nothing is ever read or written. When it goes it closes them, so that a
// client still waiting sees its connection end.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace lumelui::wayland::testing {

class MuteSocket {
 public:
  // Listens on dir/socket; Ready() tells whether it does.
  MuteSocket(const std::string& dir, std::string socket) : socket_(std::move(socket)) {
    const std::string path = dir + "/" + socket_;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return;
    ready_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0;
  }
  ~MuteSocket() {
    for (int c : clients_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  MuteSocket(const MuteSocket&) = delete;
  MuteSocket& operator=(const MuteSocket&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Socket() const { return socket_; }

  // Whether a client has connected and sent a request (and so now waits for an answer). Takes the
  // connections waiting in the backlog, and reads nothing.
  bool Asked() {
    for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) clients_.push_back(c);
    for (int c : clients_) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) return true;
    }
    return false;
  }

 private:
  std::string socket_;
  int fd_ = -1;
  bool ready_ = false;
  std::vector<int> clients_;
};

}  // namespace lumelui::wayland::testing
