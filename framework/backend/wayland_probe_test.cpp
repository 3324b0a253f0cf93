/*
 * Tests the Wayland probe against environment maps and against real Unix sockets.
 * WaylandSocketPath turns WAYLAND_DISPLAY and XDG_RUNTIME_DIR into a socket path or an error.
 * CannotConnect builds the error for an unreachable socket. ProbeWayland returns no error when a
 * compositor can be reached. DialUnix connects to a path within a time limit. The Listener helper
 * makes one socket that still has room in its backlog and one whose backlog is full, so the probe
 * meets a reachable socket, a missing one and one that never answers. Each check compares the
 * exact message text.
 */
#include "framework/backend/wayland_probe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace lumelui::backend {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

using lumelui::testing::TempDir;

// A listening Unix socket that never accepts; with fill, its backlog is filled so that a further
// connection has to wait.
class Listener {
 public:
  // Binds and listens at path; ok_ is true only if both bind and listen succeed. With fill, the
  // backlog is 0 and up to 16 non-blocking clients connect until one fails. full_ becomes true
  // only when that failure is EAGAIN, meaning the queue has no room, so a later blocking connect
  // to the same path would have to wait.
  Listener(const std::string& path, bool fill) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying at most size - 1 bytes into the zeroed address keeps its last byte as the
    // terminator; a longer path is cut short.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, fill ? 0 : 16) == 0;
    if (!fill) return;
    // If all 16 connects succeed, full_ stays false and RealSockets fails its check on the stuck
    // listener.
    for (int i = 0; i < 16; ++i) {
      int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // errno is read before close, which could overwrite it.
        full_ = errno == EAGAIN;
        ::close(c);
        break;
      }
      // The connected clients stay open so their pending connections keep occupying the backlog
      // until the destructor runs.
      clients_.push_back(c);
    }
  }
  // Closing the clients first releases the backlog, then the listening socket itself is closed.
  ~Listener() {
    for (int c : clients_) ::close(c);
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  bool full() const { return full_; }

 private:
  int fd_ = -1;
  bool ok_ = false, full_ = false;
  std::vector<int> clients_;
};

// An absolute WAYLAND_DISPLAY is used as given, even when XDG_RUNTIME_DIR is relative. A trailing
// slash on XDG_RUNTIME_DIR adds no second slash. A relative display name needs XDG_RUNTIME_DIR to
// be set and absolute.
TEST(WaylandProbe, SocketPath) {
  struct Case {
    Vars env;
    std::string want;  // the path, or "error: " and the text
  } cases[] = {
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/run/user/1000/wayland-1"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "/run/user/1000/"}}, "/run/user/1000/wayland-1"},
      {{{"WAYLAND_DISPLAY", "/tmp/sock"}, {"XDG_RUNTIME_DIR", "run"}}, "/tmp/sock"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "run"}},
       "error: wayland: cannot connect to the compositor wayland-1: XDG_RUNTIME_DIR is not an absolute path"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}},
       "error: wayland: cannot connect to the compositor wayland-1: XDG_RUNTIME_DIR is not set"},
      // libwayland's own default, which the backend's connection tries too.
      {{{"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/run/user/1000/wayland-0"},
  };
  for (const auto& c : cases) {
    // The Result is folded into one string so that paths and errors share one comparison against
    // want.
    auto got = WaylandSocketPath(MapEnvironment(c.env));
    EXPECT_EQ(got ? *got : "error: " + got.error().Message(), c.want);
  }
}

// The one line of a socket that cannot be reached, which the probe and the backend's connection
// both give: where libwayland tried, and the system's reason.
TEST(WaylandProbe, CannotConnectNamesWhereItTried) {
  // why is an errno value. A failure to resolve the path wins over it, and 0 with a resolved path
  // reads "no reason given". WAYLAND_SOCKET takes precedence over WAYLAND_DISPLAY and names the
  // descriptor instead of a path.
  struct Case {
    Vars env;
    int why;
    std::string want;
  } cases[] = {
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}, ECONNREFUSED,
       "wayland: cannot connect to the compositor at /run/user/1000/wayland-1: Connection refused"},
      {{{"XDG_RUNTIME_DIR", "/run/user/1000"}}, ENOENT,
       "wayland: cannot connect to the compositor at /run/user/1000/wayland-0: No such file or directory"},
      {{{"WAYLAND_DISPLAY", "/tmp/w"}}, ENOENT,
       "wayland: cannot connect to the compositor at /tmp/w: No such file or directory"},
      {{{"WAYLAND_SOCKET", "7"}, {"WAYLAND_DISPLAY", "wayland-1"}}, EBADF,
       "wayland: cannot connect to the compositor on WAYLAND_SOCKET 7: Bad file descriptor"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}}, 0,
       "wayland: cannot connect to the compositor wayland-1: XDG_RUNTIME_DIR is not set"},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "/run"}}, 0,
       "wayland: cannot connect to the compositor at /run/wayland-1: no reason given"},
  };
  for (const auto& c : cases) {
    const Error err = CannotConnect(MapEnvironment(c.env), c.why);
    EXPECT_EQ(err.Message(), c.want);
    // Every case, including the resolution failures, must wrap ErrNoCompositor so that callers can
    // test for it by identity.
    EXPECT_TRUE(errors::Is(err, ErrNoCompositor)) << c.want;
  }
}

TEST(WaylandProbe, ShortCutsAndRefusals) {
  // A null environment is refused with its own message.
  EXPECT_EQ(ProbeWayland(nullptr).Message(), "wayland: factory has no environment");
  // WAYLAND_SOCKET: available without connecting anywhere.
  MapEnvironment sock(Vars{{"WAYLAND_SOCKET", "7"}, {"WAYLAND_DISPLAY", "/nonexistent/socket"}});
  // With WAYLAND_SOCKET set, the probe reports no error even though the display path does not
  // exist, so that path is never dialled.
  EXPECT_FALSE(ProbeWayland(&sock));
  // A relative XDG_RUNTIME_DIR is refused with the same text that WaylandSocketPath gives.
  MapEnvironment relative(Vars{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "tmp"}});
  EXPECT_EQ(ProbeWayland(&relative).Message(),
            "wayland: cannot connect to the compositor wayland-0: XDG_RUNTIME_DIR is not an absolute path");
}

TEST(WaylandProbe, RealSockets) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  // Both listeners live in the temporary directory, so the sockets the probe tries are under
  // dir.Path().
  Listener listening(dir.Path() + "/wayland-live", false);
  ASSERT_TRUE(listening.ok());
  Listener stuck(dir.Path() + "/wayland-stuck", true);
  ASSERT_TRUE(stuck.ok());
  ASSERT_TRUE(stuck.full()) << "could not fill the listener's backlog";

  // A listener that never accepts still counts as available, so the probe needs only its connect
  // to complete.
  MapEnvironment live(Vars{{"WAYLAND_DISPLAY", "wayland-live"}, {"XDG_RUNTIME_DIR", dir.Path()}});
  EXPECT_FALSE(ProbeWayland(&live));

  MapEnvironment missing(Vars{{"WAYLAND_DISPLAY", "wayland-gone"}, {"XDG_RUNTIME_DIR", dir.Path()}});
  // In the Wayland backend's words for a socket it cannot reach.
  const Error gone = ProbeWayland(&missing);
  EXPECT_EQ(gone.Message(),
            "wayland: cannot connect to the compositor at " + dir.Path() + "/wayland-gone: No such file or directory");
  EXPECT_TRUE(errors::Is(gone, ErrNoCompositor));
  // Without WAYLAND_DISPLAY the probe tries the socket libwayland would try.
  MapEnvironment unset(Vars{{"XDG_RUNTIME_DIR", dir.Path()}});
  EXPECT_EQ(ProbeWayland(&unset).Message(),
            "wayland: cannot connect to the compositor at " + dir.Path() + "/wayland-0: No such file or directory");

  // An absolute display path reaches the full backlog; the probe's connect waits until its 500ms
  // limit, so this check takes about that long.
  MapEnvironment never(Vars{{"WAYLAND_DISPLAY", dir.Path() + "/wayland-stuck"}});
  EXPECT_EQ(ProbeWayland(&never).Message(),
            "wayland: the compositor at " + dir.Path() + "/wayland-stuck did not answer within 500ms");

  // A file that is not a socket.
  std::string plain = dir.Path() + "/plain";
  ::close(::creat(plain.c_str(), 0600));
  // A regular file at the path is expected to be reported as a refused connection, in DialUnix's
  // "dial unix <path>: connect:" form.
  EXPECT_EQ(DialUnix(plain, std::chrono::milliseconds(50)).Message(),
            "dial unix " + plain + ": connect: connection refused");
  // 200 bytes do not fit in sockaddr_un's sun_path; the message names an invalid path and has no
  // connect step.
  EXPECT_EQ(DialUnix(std::string(200, 'x'), std::chrono::milliseconds(50)).Message(),
            "dial unix " + std::string(200, 'x') + ": invalid socket path");
}

}  // namespace
}  // namespace lumelui::backend
