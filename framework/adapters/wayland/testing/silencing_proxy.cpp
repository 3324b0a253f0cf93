#include "framework/adapters/wayland/testing/silencing_proxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <set>
#include <string_view>
#include <utility>

namespace lumelui::wayland::testing {
namespace {

bool address(const std::string& path, sockaddr_un* addr) {
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Bytes read from one side, with the descriptors that came with them.
struct Stream {
  std::string bytes;
  std::deque<int> fds;
};

// Reads what one side has; false when it has closed.
bool readInto(int fd, Stream* s) {
  char buf[65536];
  char control[CMSG_SPACE(64 * sizeof(int))];
  iovec iov{buf, sizeof buf};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EINTR);
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const auto* fds = reinterpret_cast<const int*>(CMSG_DATA(c));
    for (size_t k = 0; k < count; ++k) s->fds.push_back(fds[k]);
  }
  s->bytes.append(buf, static_cast<size_t>(n));
  return true;
}

// Sends bytes, with the descriptors given (closed here once sent); false when the peer has gone.
bool sendAll(int fd, std::string_view bytes, std::deque<int>* fds) {
  while (!bytes.empty()) {
    std::vector<int> batch;
    while (!fds->empty() && batch.size() < 28) {
      batch.push_back(fds->front());
      fds->pop_front();
    }
    char control[CMSG_SPACE(28 * sizeof(int))] = {};
    iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (!batch.empty()) {
      msg.msg_control = control;
      msg.msg_controllen = CMSG_SPACE(batch.size() * sizeof(int));
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(batch.size() * sizeof(int));
      std::memcpy(CMSG_DATA(c), batch.data(), batch.size() * sizeof(int));
    }
    ssize_t n;
    do {
      n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    for (int f : batch) ::close(f);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

uint32_t word(const std::string& b, size_t at) {
  uint32_t w = 0;
  std::memcpy(&w, b.data() + at, 4);
  return w;
}

}  // namespace

struct SilencingProxy::Conn {
  int client = -1, server = -1;
  Stream fromClient;  // parsed for the objects the points are told by (passed on as read)
  Stream fromServer;  // not yet passed on
  bool silent = false;
  int registries = 0;
  int roundTrips = 0;  // round trips asked for
  int answered = 0;    // round trips answered
  // The round trips not yet answered (libwayland hands an answered one's id to the next new
  // object), the registries, compositors and surfaces.
  std::set<uint32_t> syncs, registryIds, compositors, surfaces;

  void close() {
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
    client = server = -1;
    for (int fd : fromServer.fds) ::close(fd);
    fromServer.fds.clear();
  }
};

SilencingProxy::SilencingProxy(const std::string& dir, std::string socket, std::string upstream, Place place)
    : socket_(std::move(socket)), upstream_(std::move(upstream)), place_(place) {
  const std::string path = dir + "/" + socket_;
  sockaddr_un addr{};
  if (!address(path, &addr)) return;
  listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_ < 0) return;
  if (::bind(listen_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 8) != 0) {
    return;
  }
  ready_ = true;
  thread_ = std::thread([this] { run(); });
}

SilencingProxy::~SilencingProxy() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (auto& c : conns_) c->close();
  if (listen_ >= 0) ::close(listen_);
}

// Notes the objects of the client's complete requests, and the request that silences the
// compositor; the bytes stay only until a request is complete.
void SilencingProxy::requests(Conn& c) {
  std::string& b = c.fromClient.bytes;
  size_t at = 0;
  while (b.size() - at >= 8) {
    const uint32_t object = word(b, at), size = word(b, at + 4) >> 16, opcode = word(b, at + 4) & 0xffff;
    if (size < 8 || b.size() - at < size) break;
    if (object == 1 && opcode == 0 && size >= 12) {  // wl_display.sync
      c.syncs.insert(word(b, at + 8));
      if (++c.roundTrips == 3 && place_ == kBeforePlacedSize) silence(c);
    }
    if (object == 1 && opcode == 1 && size >= 12) {  // wl_display.get_registry
      c.registryIds.insert(word(b, at + 8));
      if (++c.registries == 2 && place_ == kDuringDriverStart) silence(c);
    }
    // wl_registry.bind(name, interface, version, id)
    if (c.registryIds.contains(object) && opcode == 0 && size >= 16) {
      const uint32_t len = word(b, at + 12);
      const size_t padded = (len + 3) & ~3u;
      if (len > 0 && 16 + padded + 8 <= size) {
        const std::string iface(b.data() + at + 16, len - 1);
        if (iface == "wl_compositor") c.compositors.insert(word(b, at + 16 + padded + 4));
      }
    }
    if (c.compositors.contains(object) && opcode == 0 && size >= 12) c.surfaces.insert(word(b, at + 8));
    if (c.surfaces.contains(object) && opcode == 3) {  // wl_surface.frame
      framed_ = true;
      if (place_ == kAfterFirstFrame) silence(c);
    }
    at += size;
  }
  b.erase(0, at);
}

void SilencingProxy::silence(Conn& c) {
  c.silent = true;
  silenced_ = true;
}

// Passes on the compositor's complete events up to the point of silence; false when the client
// has gone.
bool SilencingProxy::events(Conn& c) {
  std::string& b = c.fromServer.bytes;
  if (resumed_) {
    const bool ok = sendAll(c.client, b, &c.fromServer.fds);
    b.clear();
    return ok;
  }
  if (place_ == kBeforeGlobals) silence(c);
  size_t at = 0;
  while (!c.silent && b.size() - at >= 8) {
    const uint32_t object = word(b, at), size = word(b, at + 4) >> 16, opcode = word(b, at + 4) & 0xffff;
    if (size < 8 || b.size() - at < size) break;
    at += size;
    if (c.syncs.contains(object) && opcode == 0) {  // wl_callback.done of a round trip
      c.syncs.erase(object);
      ++c.answered;
      if ((place_ == kBetweenRoundTrips && c.answered == 1) || (place_ == kBeforeFirstConfigure && c.answered == 2)) {
        silence(c);
      }
    }
  }
  if (at == 0) return true;
  // The descriptors go with the first events passed on: libwayland takes them in order, and one
  // that comes early waits for its event.
  const bool ok = sendAll(c.client, std::string_view(b).substr(0, at), &c.fromServer.fds);
  b.erase(0, at);
  return ok;
}

void SilencingProxy::run() {
  while (!stop_) {
    std::vector<pollfd> p{{listen_, POLLIN, 0}};
    for (auto& c : conns_) {
      p.push_back({c->client, POLLIN, 0});
      p.push_back({c->server, POLLIN, 0});
    }
    ::poll(p.data(), p.size(), 20);
    // A connection accepted now has no entry in this poll: it is read from the next one on.
    const size_t polled = conns_.size();
    if ((p[0].revents & POLLIN) != 0) accept();
    for (size_t k = 0; k < polled; ++k) {
      Conn& c = *conns_[k];
      if (c.client < 0) continue;
      bool ok = true;
      if ((p[1 + 2 * k].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const size_t before = c.fromClient.bytes.size();
        ok = readInto(c.client, &c.fromClient);
        // Requests go on as they came, with their descriptors.
        const std::string fresh = c.fromClient.bytes.substr(before);
        if (ok && !fresh.empty()) ok = sendAll(c.server, fresh, &c.fromClient.fds);
        requests(c);
      }
      if (ok && (p[2 + 2 * k].revents & (POLLIN | POLLHUP | POLLERR)) != 0) ok = readInto(c.server, &c.fromServer);
      if (ok) ok = events(c);
      if (!ok) c.close();
    }
  }
}

void SilencingProxy::accept() {
  const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  sockaddr_un addr{};
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server < 0 || !address(upstream_, &addr) ||
      ::connect(server, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(client);
    if (server >= 0) ::close(server);
    return;
  }
  auto c = std::make_unique<Conn>();
  c->client = client;
  c->server = server;
  conns_.push_back(std::move(c));
}

}  // namespace lumelui::wayland::testing
