// Why an X display could not be opened, asked of its server rather than read from what xcb wrote
// on standard error (descriptor 2 belongs to every thread of the process, and lines of others land
// there meanwhile). The server is asked by a connection setup of our own, made as xcb makes it:
// the same socket and the same authorization from the user's authority file.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "framework/adapters/x11/glue_internal.h"

// clang-format off
#include <X11/Xauth.h>
#include <xcb/xcb.h>
// clang-format on

namespace lumelui::x11::detail {
namespace {

constexpr std::string_view kCookieName = "MIT-MAGIC-COOKIE-1";

// The first line of text with blanks trimmed.
std::string firstLine(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return "";
  size_t end = text.find_first_of("\r\n", begin);
  if (end == std::string_view::npos) end = text.size();
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return std::string(text.substr(begin, end - begin));
}

// A stream socket connected to addr, or -1 with errno set.
int connectTo(int family, const sockaddr* addr, socklen_t len) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::connect(fd, addr, len);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    // A server that took the connection and then stopped answering holds no open for good: the
    // setup's exchange gives up after a second and the reason falls back to what is known.
    const timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
  }
  const int err = errno;
  ::close(fd);
  errno = err;
  return -1;
}

// The socket of the display named, as xcb finds it: the local socket of the display number, or TCP
// port 6000 plus it on a named host. -1 with *why set when none connects.
int connectDisplay(const std::string& name, int* number, int* screen, std::string* why) {
  char* host = nullptr;
  if (xcb_parse_display(name.c_str(), &host, number, screen) == 0) {
    *why = "not a valid display name";
    return -1;
  }
  const std::string h = host != nullptr ? host : "";
  std::free(host);
  int fd = -1;
  int err = 0;
  if (h.empty() || h == "unix") {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(*number);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd = connectTo(AF_UNIX, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    err = errno;
  } else {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(h.c_str(), std::to_string(6000 + *number).c_str(), &hints, &list);
    if (rc != 0) {
      *why = ::gai_strerror(rc);
      return -1;
    }
    err = ECONNREFUSED;
    for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
      fd = connectTo(a->ai_family, a->ai_addr, a->ai_addrlen);
      err = errno;
    }
    ::freeaddrinfo(list);
  }
  if (fd < 0) *why = std::strerror(err);
  return fd;
}

// The cookie xcb sends on the socket fd to display number: the best entry of the authority file for
// the server's address (this host's name for a local socket or a loopback address). Empty when the
// best entry is of another protocol, which this setup cannot speak.
std::string cookieFor(int fd, int number) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return "";
  unsigned short family = FamilyLocal;
  std::string address;
  if (peer.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
      if (std::memcmp(a.s6_addr + 12, "\x7f\0\0\x01", 4) != 0) {
        family = FamilyInternet;
        address.assign(reinterpret_cast<const char*>(a.s6_addr) + 12, 4);
      }
    } else if (!IN6_IS_ADDR_LOOPBACK(&a)) {
      family = FamilyInternet6;
      address.assign(reinterpret_cast<const char*>(a.s6_addr), 16);
    }
  } else if (peer.ss_family == AF_INET) {
    const in_addr& a = reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr;
    if (a.s_addr != htonl(INADDR_LOOPBACK)) {
      family = FamilyInternet;
      address.assign(reinterpret_cast<const char*>(&a), 4);
    }
  } else if (peer.ss_family != AF_UNIX) {
    return "";
  }
  if (family == FamilyLocal) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return "";
    address = host;
  }
  const std::string display = std::to_string(number);
  char* names[] = {const_cast<char*>(kCookieName.data())};
  int nameLengths[] = {static_cast<int>(kCookieName.size())};
  Xauth* best = XauGetBestAuthByAddr(family, static_cast<unsigned short>(address.size()), address.data(),
                                     static_cast<unsigned short>(display.size()), display.data(), 1, names,
                                     nameLengths);
  if (best == nullptr) return "";
  std::string cookie;
  if (std::string_view(best->name, best->name_length) == kCookieName) cookie.assign(best->data, best->data_length);
  XauDisposeAuth(best);
  return cookie;
}

bool sendAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, char* p, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void appendPadded(std::string* out, const std::string& bytes) {
  out->append(bytes);
  out->append((4 - bytes.size() % 4) % 4, '\0');
}

void put16(std::string* out, size_t v) {
  out->push_back(static_cast<char>(v & 0xff));
  out->push_back(static_cast<char>((v >> 8) & 0xff));
}

}  // namespace

Refusal WhyNoDisplay(const std::string& name) {
  Refusal r;
  int number = 0;
  int screen = 0;
  const int fd = connectDisplay(name, &number, &screen, &r.why);
  if (fd < 0) return r;
  const std::string cookie = cookieFor(fd, number);
  const std::string protocol = cookie.empty() ? "" : std::string(kCookieName);
  // The setup request: byte order, protocol 11.0, the authorization's name and data, each padded.
  std::string request = "l";
  request.push_back('\0');
  put16(&request, 11);
  put16(&request, 0);
  put16(&request, protocol.size());
  put16(&request, cookie.size());
  put16(&request, 0);
  appendPadded(&request, protocol);
  appendPadded(&request, cookie);
  // The reply: a status byte, for a failure the reason's length, the protocol version, and the
  // length of what follows in 4-byte units.
  unsigned char head[8];
  std::string data;
  bool answered = sendAll(fd, request) && readAll(fd, reinterpret_cast<char*>(head), sizeof head);
  if (answered) {
    data.resize(size_t{4} * (head[6] | head[7] << 8));
    answered = readAll(fd, data.data(), data.size());
  }
  ::close(fd);
  r.why = "the server closed the connection";
  if (!answered) return r;
  if (head[0] == 0 || head[0] == 2) {
    // Failed: the reason is as long as the header says. Authenticate: the reason is all that
    // follows, padded with NULs. xcb writes it whole.
    r.said = head[0] == 0 ? data.substr(0, head[1]) : data;
    const std::string line = firstLine(std::string_view(r.said).substr(0, r.said.find('\0')));
    if (!line.empty()) r.why = line;
  } else if (head[0] == 1 && data.size() > 20) {
    const int screens = static_cast<unsigned char>(data[20]);  // byte 28 of the reply
    if (screen >= screens) r.why = fmt::format("the server has no screen {}", screen);
  }
  return r;
}

std::string WithoutRefusal(std::string text, const std::string& said) {
  if (said.empty()) return text;
  for (size_t at; (at = text.find(said)) != std::string::npos;) {
    text.erase(at, said.size());
    // xcb ends the reason with a newline written on its own, after which another thread's lines
    // may have come: the first empty line from here on is xcb's.
    for (size_t nl = at; (nl = text.find('\n', nl)) != std::string::npos; ++nl) {
      if (nl == at || text[nl - 1] == '\n') {
        text.erase(nl, 1);
        break;
      }
    }
  }
  return text;
}

}  // namespace lumelui::x11::detail
