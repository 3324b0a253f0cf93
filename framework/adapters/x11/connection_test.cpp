// Connections whose server goes away: a proxy in front of a private Xvfb cuts them. Xlib's own
// handling would print and end the test process; here the loss is a mark on the connection, on
// whichever thread met it, and every thread's calls on it return. And connections a server
// refuses: the reason of the failed open is the server's, while what other threads write on
// standard error meanwhile reaches it whole; it is asked only where xcb's own open went, and with
// the user's cookie only when xcb was refused.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <future>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/adapters/x11/glue.h"
#include "framework/adapters/x11/testing/cutting_proxy.h"
#include "framework/adapters/x11/testing/x_endpoints.h"
#include "framework/base/scope.h"
#include "tests/support/displays.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_fixture.h"

namespace lumelui::x11 {
namespace {

using namespace std::chrono_literals;
using testing::CuttingProxy;

// Whether fn returns within a bound (a call held up for good fails the test rather than hanging it).
bool returns(std::function<void()> fn) {
  auto done = std::async(std::launch::async, std::move(fn));
  const bool ok = done.wait_for(10s) == std::future_status::ready;
  if (!ok) new std::future<void>(std::move(done));  // left running: waiting for it would hang the test
  return ok;
}

class X11ConnectionLoss : public lumelui::testing::XvfbTest {
 protected:
  std::string Upstream() const { return "/tmp/.X11-unix/X" + DisplayName().substr(1); }
};

TEST_F(X11ConnectionLoss, TheThreadThatMeetsItAndEveryOtherGoOn) {
  StartXvfb(false);
  if (IsSkipped()) return;
  lumel_init_threads();
  CuttingProxy proxy(Upstream(), CuttingProxy::kNever);
  ASSERT_TRUE(proxy.Ready());
  std::string why;
  bool lost = true;
  XDisplay* dpy = lumel_open_display_named(proxy.Display(), &why, &lost);
  ASSERT_NE(dpy, nullptr) << why;
  EXPECT_FALSE(lost);
  static std::atomic<int> told{0};
  told = 0;
  lumel_on_display_lost(dpy, [](void*) { ++told; }, nullptr);
  EXPECT_FALSE(lumel_display_lost(dpy));

  proxy.Cut();
  // A round trip on another thread meets the loss and returns; then, while that thread still
  // lives, another thread's calls return too, though Xlib locked the display for the first as it
  // met the loss.
  std::promise<void> met, release;
  std::thread meeter([&] {
    lumel_sync(dpy);
    met.set_value();
    release.get_future().wait();
  });
  const bool returned = met.get_future().wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the round trip that met the loss did not return";
  EXPECT_TRUE(lumel_display_lost(dpy));
  if (returned) {
    EXPECT_TRUE(returns([dpy] {
      lumel_sync(dpy);
      lumel_flush(dpy);
    }));
  }
  release.set_value();
  if (returned) {
    meeter.join();
  } else {
    meeter.detach();
  }
  EXPECT_EQ(told, 1) << "told once";
  // Asked after the loss: told at once.
  static std::atomic<int> late{0};
  late = 0;
  lumel_on_display_lost(dpy, [](void*) { ++late; }, nullptr);
  EXPECT_EQ(late, 1);
  // Closing a lost connection closes its socket, and keeps its number taken (by /dev/null) while
  // Xlib still holds it.
  const int fd = lumel_connection_fd(dpy);
  const std::string before = std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", fd)).string();
  EXPECT_TRUE(before.starts_with("socket:")) << before;
  EXPECT_TRUE(returns([dpy] { lumel_close_display(dpy); }));
  EXPECT_EQ(std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", fd)), "/dev/null");
}

// The server gone right after the connection setup: within XOpenDisplay's own requests, before the
// connection has a handling of its own.
TEST_F(X11ConnectionLoss, WhileTheDisplayOpens) {
  StartXvfb(false);
  if (IsSkipped()) return;
  lumel_init_threads();
  CuttingProxy proxy(Upstream(), 0);
  ASSERT_TRUE(proxy.Ready());
  std::string why;
  bool lost = false;
  XDisplay* dpy = lumel_open_display_named(proxy.Display(), &why, &lost);
  EXPECT_EQ(dpy, nullptr);
  EXPECT_TRUE(lost);
  EXPECT_TRUE(proxy.HasCut());
  // The process goes on: another display opens.
  XDisplay* direct = lumel_open_display_named(DisplayName(), &why, &lost);
  ASSERT_NE(direct, nullptr) << why;
  EXPECT_FALSE(lost);
  lumel_close_display(direct);
}

// Descriptor 2 pointed at a file until Restore, or the end of the object.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (file < 0) return;
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_ >= 0) ::dup2(file, STDERR_FILENO);
    ::close(file);
  }
  ~StderrToFile() { Restore(); }
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

  bool Ok() const { return saved_ >= 0; }
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(std::exchange(saved_, -1));
  }

 private:
  int saved_ = -1;
};

// A server that asks for a cookie (Xvfb -auth), opened at each row's display name with each row's
// authority file while another thread writes numbered lines on descriptor 2 (pointed at a file for
// the row). The server is stopped while the open waits for its answer, until that thread has
// written a row's worth of lines into the capture; it goes on writing until the open returns, so
// its lines also meet xcb's own writes and the hand-back of descriptor 2.
TEST(X11ConnectionRefusal, TheServersReasonAndEveryOtherLine) {
  lumelui::testing::TempDir dir("x11-refusal");
  const std::string kCookie = "0123456789abcdef0123456789abcdef";
  const std::string serverAuth = dir.File("server-auth");
  // Xvfb admits the cookies of its file whatever display number they name.
  ASSERT_EQ(std::system(fmt::format("xauth -f {} add :0 . {} 2>/dev/null", serverAuth, kCookie).c_str()), 0);
  std::string why;
  auto x = lumelui::testing::XvfbServer::Start(false, &why, serverAuth);
  if (!x) GTEST_SKIP() << "no Xvfb: " << why;
  const std::string right = dir.File("right"), wrong = dir.File("wrong");
  ASSERT_EQ(std::system(fmt::format("xauth -f {} add {} . {} 2>/dev/null", right, x->Display(), kCookie).c_str()), 0);
  ASSERT_EQ(std::system(fmt::format("xauth -f {} add {} . {} 2>/dev/null", wrong, x->Display(),
                                    "ffffffffffffffffffffffffffffffff")
                            .c_str()),
            0);
  const char* oldAuth = std::getenv("XAUTHORITY");
  const std::string savedAuth = oldAuth != nullptr ? oldAuth : "";
  base::Defer putAuthBack([&] {
    if (oldAuth != nullptr) {
      ::setenv("XAUTHORITY", savedAuth.c_str(), 1);
    } else {
      ::unsetenv("XAUTHORITY");
    }
  });

  const struct Case {
    const char* setup;
    std::string name;
    std::string authority;
    size_t noise;  // bytes written while the open waits for the server
    std::string want;
  } cases[] = {
      {"no cookie", x->Display(), dir.File("missing"), 100,
       "Authorization required, but no authorization protocol specified"},
      {"a wrong cookie", x->Display(), wrong, 100, "Invalid MIT-MAGIC-COOKIE-1 key"},
      {"a screen the server lacks", x->Display() + ".7", right, 100, "the server has no screen 7"},
      {"no cookie, more lines than a pipe holds", x->Display(), dir.File("missing"), 200 << 10,
       "Authorization required, but no authorization protocol specified"},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    ::setenv("XAUTHORITY", c.authority.c_str(), 1);
    const std::string errPath = dir.File(fmt::format("err{}", row++));
    StderrToFile toFile(errPath);
    ASSERT_TRUE(toFile.Ok());

    ASSERT_EQ(::kill(x->Pid(), SIGSTOP), 0);
    base::Defer wake([&] { ::kill(x->Pid(), SIGCONT); });
    std::atomic<bool> opened{false};
    int lines = 0;
    std::thread writer([&] {
      size_t written = 0;
      auto line = [&] {
        const std::string text = fmt::format("another thread's line {}\n", lines++);
        (void)!::write(STDERR_FILENO, text.data(), text.size());
        written += text.size();
      };
      // Descriptor 2 becomes a pipe when the capture begins; a capture that never begins fails the
      // row rather than holding it up.
      const auto giveUp = std::chrono::steady_clock::now() + 10s;
      for (struct stat st; std::chrono::steady_clock::now() < giveUp; std::this_thread::sleep_for(1ms)) {
        if (::fstat(STDERR_FILENO, &st) == 0 && S_ISFIFO(st.st_mode)) break;
      }
      while (written < c.noise) line();
      ::kill(x->Pid(), SIGCONT);
      while (!opened.load()) {
        line();
        std::this_thread::yield();
      }
    });
    std::string reason;
    bool lost = true;
    XDisplay* dpy = lumel_open_display_named(c.name, &reason, &lost);
    opened = true;
    writer.join();
    toFile.Restore();

    EXPECT_EQ(dpy, nullptr);
    if (dpy != nullptr) lumel_close_display(dpy);
    EXPECT_FALSE(lost);
    EXPECT_EQ(reason, c.want);
    // Every line of the other thread once, and nothing else: not the server's reason, which xcb
    // wrote on descriptor 2 too.
    std::ifstream in(errPath);
    std::vector<int> seen(static_cast<size_t>(lines), 0);
    int strangers = 0;
    for (std::string l; std::getline(in, l);) {
      int n = -1;
      if (std::sscanf(l.c_str(), "another thread's line %d", &n) == 1 && n >= 0 && n < lines &&
          l == fmt::format("another thread's line {}", n)) {
        ++seen[static_cast<size_t>(n)];
      } else if (++strangers <= 3) {
        ADD_FAILURE() << "a line on standard error that the other thread did not write: " << l;
      }
    }
    EXPECT_EQ(strangers, 0);
    int missing = 0, twice = 0;
    for (int count : seen) {
      missing += count == 0;
      twice += count > 1;
    }
    EXPECT_EQ(missing, 0) << "of " << lines << " lines";
    EXPECT_EQ(twice, 0) << "of " << lines << " lines";
  }
}

// XAUTHORITY pointed at a file for the life of the object; put back afterwards.
class AuthorityEnv {
 public:
  AuthorityEnv() {
    if (const char* v = std::getenv("XAUTHORITY")) saved_ = v;
  }
  ~AuthorityEnv() {
    if (saved_) {
      ::setenv("XAUTHORITY", saved_->c_str(), 1);
    } else {
      ::unsetenv("XAUTHORITY");
    }
  }
  AuthorityEnv(const AuthorityEnv&) = delete;
  AuthorityEnv& operator=(const AuthorityEnv&) = delete;
  void Use(const std::string& path) { ::setenv("XAUTHORITY", path.c_str(), 1); }

 private:
  std::optional<std::string> saved_;
};

// A server that refuses, reachable only on its abstract socket name, with a stranger's listener on
// the display's socket file (any user can make it in /tmp/.X11-unix) and another on its TCP port:
// the reason is the server's own whatever the name's form, and the strangers are reached by
// nobody, the user's cookie least of all.
TEST(X11ConnectionRefusal, OnlyWhereXcbWent) {
  lumelui::testing::TempDir dir("x11-refusal-where");
  const std::string kCookie = "0123456789abcdef0123456789abcdef";
  const std::string serverAuth = dir.File("server-auth");
  ASSERT_EQ(std::system(fmt::format("xauth -f {} add :0 . {} 2>/dev/null", serverAuth, kCookie).c_str()), 0);
  // A display number whose socket file is free: the stranger's listener takes the file first,
  // then the server the abstract name.
  std::unique_ptr<testing::Endpoint> stranger;
  std::unique_ptr<testing::AbstractOnlyXvfb> server;
  std::string file, why;
  base::Defer unlinkFile([&] {
    if (stranger) ::unlink(file.c_str());
  });
  for (int n = 700; n < 1000 && !server; ++n) {
    file = fmt::format("/tmp/.X11-unix/X{}", n);
    sockaddr_un fileAddr{};
    fileAddr.sun_family = AF_UNIX;
    std::memcpy(fileAddr.sun_path, file.c_str(), file.size() + 1);
    if (std::filesystem::exists(file)) continue;
    const int taken = testing::ListenAbstract(n);
    if (taken < 0) continue;
    ::close(taken);
    stranger = std::make_unique<testing::Endpoint>(
        testing::ListenOn(AF_UNIX, reinterpret_cast<const sockaddr*>(&fileAddr), sizeof fileAddr),
        testing::Endpoint::kCount);
    if (!stranger->Ready()) {
      stranger.reset();
      continue;
    }
    server = std::make_unique<testing::AbstractOnlyXvfb>(serverAuth, &why, n);
    if (server->Display().empty()) {
      server.reset();
      stranger.reset();
      ::unlink(file.c_str());
    }
  }
  if (!server) GTEST_SKIP() << "no Xvfb: " << why;
  testing::AbstractOnlyXvfb& x = *server;
  const int n = x.Number();
  sockaddr_in tcpAddr{};
  tcpAddr.sin_family = AF_INET;
  tcpAddr.sin_port = htons(static_cast<uint16_t>(6000 + n));
  tcpAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  testing::Endpoint port(testing::ListenOn(AF_INET, reinterpret_cast<const sockaddr*>(&tcpAddr), sizeof tcpAddr),
                         testing::Endpoint::kCount);
  if (!port.Ready()) GTEST_SKIP() << "port " << 6000 + n << " is taken";

  const std::string wrong = dir.File("wrong"), right = dir.File("right");
  ASSERT_EQ(std::system(fmt::format("xauth -f {} add {} . {} 2>/dev/null", wrong, x.Display(),
                                    "ffffffffffffffffffffffffffffffff")
                            .c_str()),
            0);
  ASSERT_EQ(std::system(fmt::format("xauth -f {} add {} . {} 2>/dev/null", right, x.Display(), kCookie).c_str()), 0);
  AuthorityEnv authority;
  const struct Case {
    std::string name;
    std::string authority;
    std::string want;  // empty: it opens
  } cases[] = {
      {x.Display(), dir.File("missing"), "Authorization required, but no authorization protocol specified"},
      {x.Display(), wrong, "Invalid MIT-MAGIC-COOKIE-1 key"},
      {fmt::format("unix:{}", n), wrong, "Invalid MIT-MAGIC-COOKIE-1 key"},
      // "unix/" is the local socket, whatever the host: never TCP to it.
      {fmt::format("unix/localhost:{}", n), wrong, "Invalid MIT-MAGIC-COOKIE-1 key"},
      {fmt::format("unix/localhost:{}", n), dir.File("missing"),
       "Authorization required, but no authorization protocol specified"},
      {x.Display(), right, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " with " + c.authority);
    authority.Use(c.authority);
    std::string reason;
    bool lost = true;
    XDisplay* dpy = lumel_open_display_named(c.name, &reason, &lost);
    EXPECT_FALSE(lost);
    if (c.want.empty()) {
      EXPECT_NE(dpy, nullptr) << reason;
    } else {
      EXPECT_EQ(dpy, nullptr);
      EXPECT_EQ(reason, c.want);
    }
    if (dpy != nullptr) lumel_close_display(dpy);
  }
  std::this_thread::sleep_for(100ms);  // the listeners' threads take what reached them
  EXPECT_EQ(stranger->Received().size(), 0u) << "connections to the socket file " << file;
  EXPECT_EQ(port.Received().size(), 0u) << "connections to TCP port " << 6000 + n;
}

// An open that xcb was not refused (the server closed the connection, or answered with something
// that is not X11): the reason is asked without the user's cookie. xcb's own setup carries it;
// every later one carries no authorization at all.
TEST(X11ConnectionRefusal, NoCookieWithoutARefusal) {
  lumelui::testing::TempDir dir("x11-refusal-cookie");
  AuthorityEnv authority;
  const struct Case {
    const char* setup;
    testing::Endpoint::Mode mode;
    std::string reply;
    std::string want;
  } cases[] = {
      {"closes at once", testing::Endpoint::kReply, "", "the server closed the connection"},
      {"answers in another protocol", testing::Endpoint::kReply, "HTTP/1.0 400 Bad Request\r\n\r\n",
       "the server answered with something unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    auto server = testing::Endpoint::OnFreeDisplay(600, c.mode, c.reply);
    ASSERT_TRUE(server);
    const std::string auth = dir.File(c.setup);
    ASSERT_EQ(std::system(fmt::format("xauth -f '{}' add {} . 0123456789abcdef0123456789abcdef 2>/dev/null", auth,
                                      server->Display())
                              .c_str()),
              0);
    authority.Use(auth);
    std::string reason;
    bool lost = true;
    EXPECT_EQ(lumel_open_display_named(server->Display(), &reason, &lost), nullptr);
    EXPECT_EQ(reason, c.want);
    std::this_thread::sleep_for(100ms);
    const std::vector<std::string> got = server->Received();
    ASSERT_GE(got.size(), 1u);
    EXPECT_NE(got[0].find("MIT-MAGIC-COOKIE-1"), std::string::npos) << "xcb's own setup";
    for (size_t i = 1; i < got.size(); ++i) {
      // Bytes 6-7 of a setup request: the authorization's name length.
      ASSERT_GE(got[i].size(), 12u) << "connection " << i;
      EXPECT_EQ(got[i][6] | got[i][7], 0) << "connection " << i << " carries an authorization";
      EXPECT_EQ(got[i].find("MIT-MAGIC-COOKIE-1"), std::string::npos) << "connection " << i;
    }
  }
}

// Two connections of one process: only the one marked as the program's is the program's loss. The
// other one cut leaves the program's well; the program's cut is its loss, seen on its socket before
// any call met it. Every glue call on a lost connection then asks nothing and fails, and Xlib prints
// nothing of its own about requests on a dead connection.
TEST_F(X11ConnectionLoss, OnlyTheProgramsConnectionIsItsLossAndCallsOnALostOneAskNothing) {
  StartXvfb(false);
  if (IsSkipped()) return;
  lumel_init_threads();
  lumelui::testing::TempDir dir("x11-loss");
  const std::string said = dir.Path() + "/stderr";
  CuttingProxy mainProxy(Upstream(), CuttingProxy::kNever), otherProxy(Upstream(), CuttingProxy::kNever);
  ASSERT_TRUE(mainProxy.Ready() && otherProxy.Ready());
  std::string why;
  bool lost = false;
  XDisplay* main = lumel_open_display_named(mainProxy.Display(), &why, &lost);
  ASSERT_NE(main, nullptr) << why;
  XDisplay* other = lumel_open_display_named(otherProxy.Display(), &why, &lost);
  ASSERT_NE(other, nullptr) << why;
  lumel_mark_main_display(main);
  const int screen = lumel_default_screen(main);
  GLXConfigHandle config = nullptr;
  ASSERT_TRUE(lumel_choose_fbconfig(main, screen, &config));
  void* visual = nullptr;
  int depth = 0;
  ASSERT_TRUE(lumel_fbconfig_visual(main, config, &visual, &depth));
  const XWindow win = lumel_create_window(main, screen, visual, depth, 0, 0, 320, 200, false);
  ASSERT_NE(win, 0u);
  lumel_sync(main);

  otherProxy.Cut();
  lumel_sync(other);
  EXPECT_TRUE(lumel_display_lost(other));
  EXPECT_FALSE(lumel_main_display_failed()) << "another connection's loss taken for the program's";

  mainProxy.Cut();
  EXPECT_TRUE(lumel_main_display_failed()) << "the program's socket hung up, not seen";
  EXPECT_FALSE(lumel_display_lost(main));
  lumel_sync(main);
  ASSERT_TRUE(lumel_display_lost(main));
  {
    StderrToFile capture(said);
    ASSERT_TRUE(capture.Ok());
    for (int i = 0; i < 3; ++i) {
      lumel_set_wm_name(main, win, std::string(4000, 'x'));
      EXPECT_EQ(lumel_create_window(main, screen, visual, depth, 0, 0, 320, 200, false), 0u);
      EXPECT_EQ(lumel_register_delete(main, win), 0u);
      EXPECT_FALSE(lumel_choose_fbconfig(main, screen, &config));
      EXPECT_EQ(lumel_create_context(main, config), nullptr);
      EXPECT_EQ(lumel_pending(main), 0);
      int64_t x = 0, y = 0;
      EXPECT_FALSE(lumel_window_origin(main, win, &x, &y));
      lumel_flush(main);
    }
  }
  std::ifstream in(said);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "") << "a call on the lost connection reached Xlib";
  lumel_close_display(other);
  lumel_close_display(main);
}

}  // namespace
}  // namespace lumelui::x11
