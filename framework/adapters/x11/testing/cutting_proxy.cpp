#include "framework/adapters/x11/testing/cutting_proxy.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace lumelui::x11::testing {

struct CuttingProxy::Pair {
  int client = -1;
  int server = -1;
  bool first = false;  // the first client, whose bytes are counted
  // The setup reply: its first 8 bytes (which give its length), and how much of it is still to pass
  // (-1 until known). The length's byte order is the one the client chose in its first byte.
  std::string head;
  int64_t setupLeft = -1;
  char order = 0;
  ~Pair() {
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }
};

namespace {

// Writes all of data; false when the peer is gone (or stalls for a second).
bool sendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void sendTimeout(int fd) {
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

CuttingProxy::CuttingProxy(std::string upstream, uint64_t cutAfter)
    : upstream_(std::move(upstream)), cutAfter_(cutAfter) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // A port the kernel chooses (above 6000, as its ephemeral ports are): a display no one else has.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ntohs(addr.sin_port) <= 6000) {
    ::close(fd);
    return;
  }
  listen_ = fd;
  display_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port) - 6000);
  thread_ = std::thread([this] { run(); });
}

CuttingProxy::~CuttingProxy() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  closeAll();
}

void CuttingProxy::Cut() {
  cutAsked_ = true;
  while (!cut_ && thread_.joinable() && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CuttingProxy::closeAll() {
  cutting_ = true;  // before the clients can see their connections close
  pairs_.clear();
  if (listen_ >= 0) ::close(listen_);
  listen_ = -1;
  cut_ = true;
}

void CuttingProxy::run() {
  while (!stop_ && !cut_) {
    if (cutAsked_) {
      closeAll();
      break;
    }
    // Built afresh at each turn: a client taken below joins the next turn's list.
    std::vector<pollfd> fds{{listen_, POLLIN, 0}};
    for (const auto& p : pairs_) {
      fds.push_back({p->client, POLLIN, 0});
      fds.push_back({p->server, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
    std::vector<Pair*> done;
    for (size_t i = 0; i < pairs_.size() && !cut_; ++i) {
      Pair& p = *pairs_[i];
      const pollfd& c = fds[1 + 2 * i];
      const pollfd& s = fds[2 + 2 * i];
      bool alive = true;
      if (c.revents != 0) alive = fromClient(p);
      if (alive && !cut_ && s.revents != 0) alive = fromServer(p);
      if (!alive) done.push_back(&p);
    }
    if (cut_) break;
    std::erase_if(pairs_, [&](const auto& p) { return std::ranges::find(done, p.get()) != done.end(); });
    if (fds[0].revents != 0) accept();
  }
}

void CuttingProxy::accept() {
  const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  auto p = std::make_unique<Pair>();
  p->client = client;
  p->first = clients_++ == 0;
  if (p->first && cutAfter_ == kAtConnect) {
    closeAll();
    ::close(client);
    p->client = -1;
    return;
  }
  p->server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, upstream_.c_str(), sizeof addr.sun_path - 1);
  if (p->server < 0 || ::connect(p->server, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return;
  sendTimeout(p->client);
  sendTimeout(p->server);
  pairs_.push_back(std::move(p));
}

bool CuttingProxy::fromClient(Pair& p) {
  char buf[65536];
  const ssize_t n = ::recv(p.client, buf, sizeof buf, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  if (p.order == 0) p.order = buf[0];
  return sendAll(p.server, buf, static_cast<size_t>(n));
}

bool CuttingProxy::fromServer(Pair& p) {
  char buf[65536];
  const ssize_t n = ::recv(p.server, buf, sizeof buf, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  size_t at = 0;
  const size_t total = static_cast<size_t>(n);
  if (!p.first) return sendAll(p.client, buf, total);
  // The setup reply passes whole: status, reason length, the protocol version, then the length of
  // what follows in 4-byte units.
  while (p.setupLeft != 0 && at < total) {
    if (p.setupLeft < 0) {
      const size_t take = std::min(total - at, 8 - p.head.size());
      p.head.append(buf + at, take);
      at += take;
      if (p.head.size() < 8) continue;
      const auto b6 = static_cast<unsigned char>(p.head[6]);
      const auto b7 = static_cast<unsigned char>(p.head[7]);
      p.setupLeft = 4 * static_cast<int64_t>(p.order == 'B' ? (b6 << 8 | b7) : (b7 << 8 | b6));
    } else {
      const size_t take = std::min(total - at, static_cast<size_t>(p.setupLeft));
      at += take;
      p.setupLeft -= static_cast<int64_t>(take);
    }
  }
  // What comes after the setup counts, up to the cut.
  const uint64_t after = total - at;
  const uint64_t before = passed_;
  const uint64_t room = cutAfter_ == kNever ? after : std::min<uint64_t>(after, cutAfter_ - std::min(cutAfter_, before));
  const bool ok = sendAll(p.client, buf, at + room);
  passed_ = before + room;
  if (cutAfter_ != kNever && p.setupLeft == 0 && passed_ >= cutAfter_) closeAll();
  return ok;
}

}  // namespace lumelui::x11::testing
