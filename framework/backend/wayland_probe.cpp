/*
 * Finds and reaches a Wayland compositor's Unix socket, and words the failures the same way the
 * Wayland backend does. WaylandSocketPath resolves the socket from WAYLAND_DISPLAY and
 * XDG_RUNTIME_DIR. connectUnix connects with a send time-out and reports the errno of a failed
 * connect separately. ProbeWayland runs these in order, skips everything when WAYLAND_SOCKET is
 * set, and sorts connect failures into time-outs or refusals. It then hands the connected socket
 * and the time left to an optional check. The errno value passed through why is what picks the
 * message.
 */
#include "framework/backend/wayland_probe.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "framework/base/format.h"

namespace lumelui::backend {
namespace {

// The system's message with its first letter lowered, so "Connection refused" reads "connection
// refused" after "connect: ".
std::string Reason(int err) {
  char buf[256];
  std::string s = strerror_r(err, buf, sizeof buf);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

Result<std::string> WaylandSocketPath(const Environment& env) {
  std::string name = env.Getenv("WAYLAND_DISPLAY");
  // libwayland's own default.
  if (name.empty()) name = "wayland-0";
  // An absolute name is used as it is, and XDG_RUNTIME_DIR is then never consulted.
  if (name.front() == '/') return name;
  std::string dir = env.Getenv("XDG_RUNTIME_DIR");
  // A relative runtime directory is refused rather than joined, since the result would depend on
  // the current directory.
  if (dir.empty() || dir.front() != '/') {
    return Fail(Error::Wrapping(fmt::format("{} {}: XDG_RUNTIME_DIR is {}", ErrNoCompositor.Message(), base::Escape(name),
                                            dir.empty() ? "not set" : "not an absolute path"),
                                ErrNoCompositor));
  }
  if (dir.back() != '/') dir += '/';
  // With XDG_RUNTIME_DIR "/run/u" and WAYLAND_DISPLAY "wayland-1", this gives "/run/u/wayland-1".
  // A trailing slash on the directory does not double.
  return dir + name;
}

namespace {

Error cannotConnectAt(const std::string& where, int why) {
  // Unlike Reason, std::strerror is used as it stands, which keeps the capitalised "Connection
  // refused" the backend's own message uses.
  const std::string reason = why != 0 ? std::strerror(why) : std::string("no reason given");
  return Error::Wrapping(fmt::format("{}{}: {}", ErrNoCompositor.Message(), where, reason), ErrNoCompositor);
}

}  // namespace

Error CannotConnect(const Environment& env, int why) {
  // WAYLAND_SOCKET takes precedence and is named in place of any path.
  if (const std::string fd = env.Getenv("WAYLAND_SOCKET"); !fd.empty()) {
    return cannotConnectAt(fmt::format(" on WAYLAND_SOCKET {}", base::Escape(fd)), why);
  }
  auto path = WaylandSocketPath(env);
  if (!path) return path.error();
  return cannotConnectAt(" at " + base::Escape(*path), why);
}

namespace {

// The three errno values a connect bounded by SO_SNDTIMEO is counted as having timed out with.
bool timedOut(int err) { return err == EAGAIN || err == EINPROGRESS || err == ETIMEDOUT; }

Result<base::Fd> connectUnix(const std::string& path, base::Duration timeout, int* why) {
  *why = 0;
  const std::string prefix = fmt::format("dial unix {}", base::Escape(path));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sockaddr_un is zeroed, so a path shorter than sun_path keeps a terminating NUL. An embedded
  // NUL would silently cut the path short, so it is refused.
  if (path.empty() || path.size() >= sizeof addr.sun_path || path.find('\0') != std::string::npos) {
    return Fail(Error::New(prefix + ": invalid socket path"));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(Error::New(fmt::format("{}: socket: {}", prefix, Reason(errno))));

  // A blocking connect on a Unix socket waits for room in the listener's backlog, bounded by the
  // send time-out; a listener that is gone or absent fails at once.
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  // A zero timeval would mean no time limit, so a non-positive timeout becomes 1 µs. For example,
  // 1500 ms splits into tv_sec 1 and tv_usec 500000.
  if (us <= 0) us = 1;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  int rc;
  // A connect interrupted by a signal is retried.
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // errno is saved before close, which may overwrite it.
    int e = errno;
    ::close(fd);
    *why = e;
    if (timedOut(e)) {
      return Fail(
          Error::New(fmt::format("{}: connect: i/o timeout after {}", prefix, base::FormatDuration(timeout))));
    }
    return Fail(Error::New(fmt::format("{}: connect: {}", prefix, Reason(e))));
  }
  return base::Fd(fd);
}

}  // namespace

Result<base::Fd> ConnectUnix(const std::string& path, base::Duration timeout) {
  int why = 0;
  // The errno value is discarded here. Only ProbeWayland needs it, and it calls connectUnix
  // directly.
  return connectUnix(path, timeout, &why);
}

Error DialUnix(const std::string& path, base::Duration timeout) {
  auto fd = ConnectUnix(path, timeout);
  if (!fd) return fd.error();
  // Closes the connected descriptor directly so that a close failure is returned as an error.
  if (::close(fd->Release()) != 0) return Error::New(fmt::format("dial unix {}: close: {}", path, Reason(errno)));
  return Error();
}

Error CompositorSilent(const std::string& path) {
  return Error::New(fmt::format("wayland: the compositor at {} did not answer within {}", base::Escape(path),
                                base::FormatDuration(kWaylandProbeTimeout)));
}

Error ProbeWayland(const Environment* env, const SocketCheck& check) {
  if (env == nullptr) return Error::New("wayland: factory has no environment");
  // With WAYLAND_SOCKET set the socket is already connected, so there is nothing to probe.
  if (!env->Getenv("WAYLAND_SOCKET").empty()) return Error();
  auto path = WaylandSocketPath(*env);
  if (!path) return path.error();
  // Timed from before connect, so the connect and the check share one 500 ms budget. If connect
  // takes 120 ms, the check gets 380 ms.
  const auto start = std::chrono::steady_clock::now();
  int why = 0;
  auto fd = connectUnix(*path, kWaylandProbeTimeout, &why);
  // A backlog that never frees within the limit reads as a silent compositor.
  if (!fd && timedOut(why)) return CompositorSilent(*path);
  // Told as the Wayland backend tells a socket it cannot reach.
  if (!fd && why != 0) return cannotConnectAt(" at " + base::Escape(*path), why);
  // Failures with why still 0, such as an invalid path or socket(), keep their "dial unix"
  // wording.
  if (!fd) return fd.error();
  if (!check) return Error();
  const auto spent = std::chrono::duration_cast<base::Duration>(std::chrono::steady_clock::now() - start);
  // The check takes over the connected socket along with whatever remains of the limit.
  return check(std::move(*fd), kWaylandProbeTimeout - spent);
}

}  // namespace lumelui::backend
