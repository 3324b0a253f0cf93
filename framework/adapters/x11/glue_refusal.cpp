// Why an X display could not be opened, asked of its server rather than read from what xcb wrote
// on standard error (descriptor 2 belongs to every thread of the process, and lines of others land
// there meanwhile). The server is asked by a connection setup of our own, which reaches the
// endpoint xcb's open reached by xcb's own rules. The user's cookie goes with it only when xcb
// reported a refusal, which means xcb sent its authorization there itself; otherwise the setup
// carries no authorization at all. Every step waits at most until the open's deadline.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "framework/adapters/x11/glue_internal.h"
#include "framework/base/utf8.h"

// clang-format off
#include <X11/Xauth.h>
// clang-format on

namespace lumelui::x11::detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kCookieName = "MIT-MAGIC-COOKIE-1";
constexpr std::string_view kXdmName = "XDM-AUTHORIZATION-1";
// The most of a server's reason that is shown: a reason is one line of a message, and a server may
// send up to 256 KiB of it.
constexpr size_t kReasonShown = 200;
// The bytes of a successful setup's reply after its 8-byte header, up to and with its count of
// screens (byte 28 of the reply).
constexpr size_t kSetupHeadToScreens = 21;

int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 60'000));
}

// The first line of text with blanks trimmed, cut to kReasonShown bytes (at a character's end)
// with an ellipsis.
std::string firstLine(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return "";
  size_t end = text.find_first_of("\r\n", begin);
  if (end == std::string_view::npos) end = text.size();
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  std::string_view line = text.substr(begin, end - begin);
  if (line.size() <= kReasonShown) return std::string(line);
  return std::string(line.substr(0, base::CutPoint(line, kReasonShown))) + "\u2026";
}

// The socket of a connect that succeeded, else -1 with *err set (ETIMEDOUT when the deadline
// passed first). The send time limit bounds a blocking connect on Linux, of a Unix socket whose
// listener's backlog is full as of a TCP one.
int connectTo(int family, const sockaddr* addr, socklen_t len, Clock::time_point deadline, int* err) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  const int ms = std::max(msLeft(deadline), 1);
  const timeval limit{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  int rc;
  do {
    rc = ::connect(fd, addr, len);
  } while (rc != 0 && errno == EINTR && Clock::now() < deadline);
  if (rc == 0) return fd;
  *err = errno == EINPROGRESS || errno == EAGAIN || errno == EINTR ? ETIMEDOUT : errno;
  ::close(fd);
  return -1;
}

// xcb's _xcb_open_tcp: only without a protocol or with tcp, inet or inet6 (each of any address
// family); an empty host is localhost; "[addr]" an IPv6 address; each address in turn.
int openTcp(const DisplayAddress& a, std::string host, Clock::time_point deadline, int* err) {
  if (a.protocol && *a.protocol != "tcp" && *a.protocol != "inet" && *a.protocol != "inet6") {
    *err = EPROTONOSUPPORT;
    return -1;
  }
  if (host.empty()) host = "localhost";
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICSERV;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    hints.ai_flags |= AI_NUMERICHOST;
    hints.ai_family = AF_INET6;
  }
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(6000 + a.number).c_str(), &hints, &list) != 0) {
    *err = EHOSTUNREACH;
    return -1;
  }
  int fd = -1;
  *err = ECONNREFUSED;
  for (addrinfo* i = list; i != nullptr && fd < 0; i = i->ai_next) {
    fd = connectTo(i->ai_family, i->ai_addr, i->ai_addrlen, deadline, err);
  }
  ::freeaddrinfo(list);
  return fd;
}

// xcb's _xcb_open_abstract and _xcb_open_unix: the socket's name without and with a file.
int openLocal(const DisplayAddress& a, bool abstract, Clock::time_point deadline, int* err) {
  if (a.protocol && *a.protocol != "unix") {
    *err = EPROTONOSUPPORT;
    return -1;
  }
  const std::string file = "/tmp/.X11-unix/X" + std::to_string(a.number);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + (abstract ? 1 : 0), file.c_str(), file.size());
  const socklen_t len = abstract ? static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + file.size())
                                 : static_cast<socklen_t>(sizeof addr);
  return connectTo(AF_UNIX, reinterpret_cast<const sockaddr*>(&addr), len, deadline, err);
}

// The endpoint xcb's _xcb_open connects for the address: TCP to a named host unless the protocol
// or the host is "unix"; else the abstract socket name, the socket file only when that name is
// missing or refused, and TCP to localhost only after both and only for an empty host without a
// protocol.
int openLikeXcb(const DisplayAddress& a, Clock::time_point deadline, int* err) {
  if ((!a.protocol || *a.protocol != "unix") && !a.host.empty() && a.host != "unix") {
    return openTcp(a, a.host, deadline, err);
  }
  int fd = openLocal(a, true, deadline, err);
  if (fd >= 0 || (*err != ENOENT && *err != ECONNREFUSED)) return fd;
  fd = openLocal(a, false, deadline, err);
  if (fd < 0 && !a.protocol && a.host.empty()) {
    // The reason told for a local display is its socket file's ("No such file or directory": no
    // server there), not that of the last resort.
    int tcpErr = 0;
    fd = openTcp(a, "", deadline, &tcpErr);
    if (tcpErr == ETIMEDOUT) *err = tcpErr;
  }
  return fd;
}

// Whether the authority file libXau reads is one that a read ends on: a FIFO or a device may
// hold the reader for good. A missing file reads as empty.
bool authorityReadable() {
  const char* path = XauFileName();
  struct stat st {};
  return path == nullptr || ::stat(path, &st) != 0 || S_ISREG(st.st_mode);
}

// The MIT cookie xcb sends on the socket fd to display number. xcb asks libXau for the best entry
// of the authority file for the server's address (this host's name for a local socket or a
// loopback address) among XDM-AUTHORIZATION-1 and MIT-MAGIC-COOKIE-1 entries; an XDM one, which
// xcb computes afresh for each setup, is not sent here at all: the setup then carries no
// authorization. Empty when there is no entry.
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
  if (!authorityReadable()) return "";
  const std::string display = std::to_string(number);
  char* names[] = {const_cast<char*>(kXdmName.data()), const_cast<char*>(kCookieName.data())};
  int nameLengths[] = {static_cast<int>(kXdmName.size()), static_cast<int>(kCookieName.size())};
  Xauth* best = XauGetBestAuthByAddr(family, static_cast<unsigned short>(address.size()), address.data(),
                                     static_cast<unsigned short>(display.size()), display.data(), 2, names,
                                     nameLengths);
  if (best == nullptr) return "";
  std::string cookie;
  if (std::string_view(best->name, best->name_length) == kCookieName) cookie.assign(best->data, best->data_length);
  XauDisposeAuth(best);
  return cookie;
}

enum class Io { kDone, kClosed, kLate };

Io sendAll(int fd, const std::string& bytes, Clock::time_point deadline) {
  for (size_t done = 0; done < bytes.size();) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, msLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Io::kLate;
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Io::kClosed;
    done += static_cast<size_t>(n);
  }
  return Io::kDone;
}

Io readAll(int fd, char* p, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    pollfd pf{fd, POLLIN, 0};
    const int ready = ::poll(&pf, 1, msLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Io::kLate;
    const ssize_t n = ::recv(fd, p, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Io::kClosed;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return Io::kDone;
}

void appendPadded(std::string* out, std::string_view bytes) {
  out->append(bytes);
  out->append((4 - bytes.size() % 4) % 4, '\0');
}

void put16(std::string* out, size_t v) {
  out->push_back(static_cast<char>(v & 0xff));
  out->push_back(static_cast<char>((v >> 8) & 0xff));
}

}  // namespace

std::optional<DisplayAddress> ParseDisplay(const std::string& name) {
  // xcb's _xcb_parse_display: [protocol/]host:display[.screen], numbers read by strtoul (so "-1"
  // is the largest number, a screen of -1 as an int). Debian's xcb has no path-to-socket form.
  DisplayAddress a;
  std::string_view rest = name;
  if (const size_t slash = rest.rfind('/'); slash != std::string_view::npos) {
    a.protocol = std::string(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
  }
  const size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  a.host = std::string(rest.substr(0, colon));
  const std::string numbers(rest.substr(colon + 1));
  const char* begin = numbers.c_str();
  char* end = nullptr;
  a.number = static_cast<int>(std::strtoul(begin, &end, 10));
  if (end == begin) return std::nullopt;
  if (*end == '\0') return a;
  if (*end != '.') return std::nullopt;
  const char* screen = end + 1;
  a.screen = static_cast<int>(std::strtoul(screen, &end, 10));
  if (end == screen || *end != '\0') return std::nullopt;
  return a;
}

Refusal WhyNoDisplay(const std::string& name, bool refused, Clock::time_point deadline) {
  Refusal r;
  const auto a = ParseDisplay(name);
  if (!a) {
    r.why = "not a valid display name";
    return r;
  }
  int err = 0;
  const int fd = openLikeXcb(*a, deadline, &err);
  if (fd < 0) {
    r.why = err == ETIMEDOUT ? "the X server did not answer" : std::strerror(err);
    return r;
  }
  const std::string cookie = refused ? cookieFor(fd, a->number) : "";
  const std::string_view protocol = cookie.empty() ? "" : kCookieName;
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
  // The reply: a status byte (0 failed, 1 success, 2 authenticate), for a failure the reason's
  // length, the protocol's major version (but for authenticate), and the length of what follows
  // in 4-byte units.
  unsigned char head[8];
  std::string data;
  Io io = sendAll(fd, request, deadline);
  if (io == Io::kDone) io = readAll(fd, reinterpret_cast<char*>(head), sizeof head, deadline);
  const bool x11 = io != Io::kDone || head[0] == 2 || (head[0] <= 1 && (head[2] | head[3] << 8) == 11);
  const size_t length = io == Io::kDone ? size_t{4} * (head[6] | head[7] << 8) : 0;
  if (io == Io::kDone && x11) {
    // A refusal's reason is read whole, to be taken out of what xcb wrote; of an acceptance only
    // the count of screens.
    data.resize(head[0] == 1 ? std::min(length, kSetupHeadToScreens) : length);
    io = readAll(fd, data.data(), data.size(), deadline);
  }
  ::close(fd);
  r.answered = io == Io::kDone && x11;
  if (io == Io::kLate) {
    r.why = "the X server did not answer";
  } else if (io == Io::kClosed) {
    r.why = "the server closed the connection";
  } else if (!x11) {
    r.why = "the server answered with something unreadable";
  } else if (head[0] == 1) {
    const int screens = data.size() == kSetupHeadToScreens ? static_cast<unsigned char>(data.back()) : 0;
    r.why = a->screen < 0 || a->screen >= screens ? fmt::format("the server has no screen {}", a->screen)
                                                  : "the server closed the connection";
  } else if (!refused) {
    // xcb was not refused (it would have written the reason), only this setup without the
    // user's authorization was: Xlib failed the open after xcb's setup, which it does for a screen
    // the server lacks.
    r.why = a->screen != 0 ? fmt::format("the server has no screen {}", a->screen)
                           : "the server closed the connection";
  } else {
    // Failed: the reason is as long as the header says. Authenticate: the reason is all that
    // follows, padded with NULs. xcb writes it whole.
    r.said = head[0] == 0 ? data.substr(0, head[1]) : data;
    const std::string line = firstLine(std::string_view(r.said).substr(0, r.said.find('\0')));
    r.why = line.empty() ? "the server refused the connection" : line;
  }
  return r;
}

std::string WhyNoAnswer() {
  if (authorityReadable()) return "the X server did not answer";
  return fmt::format("reading the authority file {} did not end", XauFileName());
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
