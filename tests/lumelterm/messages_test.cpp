// What the program says when its start fails, as a user sees it: for each setup, the whole of
// standard error is one line that begins "lumelterm: " and says what failed and why, and the status
// is 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "framework/adapters/wayland/testing/mute_socket.h"
#include "framework/adapters/wayland/testing/silent_compositor.h"
#include "tests/lumelterm/e2e.h"
#include "tests/support/displays.h"
#include "tests/support/temp_dir.h"

namespace lumelterm {
namespace {

using lumelui::wayland::testing::MuteSocket;
using lumelui::wayland::testing::SilentCompositor;

// Generous: a start on a loaded machine; only a failure waits it out.
constexpr auto kEnd = 60s;

// A Unix socket file that nothing listens on any more (a compositor that died without removing
// its socket): whether it could be made.
bool deadSocket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return bound;
}

// A local display that no server has: its socket file is absent.
std::string unusedDisplay() {
  for (int n = 9000; n < 9100; ++n) {
    if (!std::filesystem::exists(fmt::format("/tmp/.X11-unix/X{}", n))) return fmt::format(":{}", n);
  }
  return "";
}

// A display on the loopback address whose port nothing listens on: one the kernel gave and took
// back.
std::string unusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  const bool got = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                   ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && ntohs(addr.sin_port) > 6000;
  if (fd >= 0) ::close(fd);
  return got ? fmt::format("127.0.0.1:{}", ntohs(addr.sin_port) - 6000) : "";
}

TEST(LumeltermMessages, EachFailedStartIsOneLine) {
  struct Case {
    const char* setup;
    std::vector<std::string> args;
    // The environment for a run in dir (the display variables are unset unless given here).
    std::function<std::map<std::string, std::string>(const std::string& dir)> env;
    // The whole standard error for a run in dir.
    std::function<std::string(const std::string& dir)> want;
  };
  const std::string kCannot = "lumelterm: open surface: wayland: cannot connect to the compositor at ";
  const std::string kNoneFound = "lumelterm: backend: no display server found: ";
  const std::string noServer = unusedDisplay();
  ASSERT_FALSE(noServer.empty());
  const std::string noListener = unusedPort();
  ASSERT_FALSE(noListener.empty());
  const Case cases[] = {
      {"-backend wayland, WAYLAND_DISPLAY a regular file",
       {"-backend", "wayland"},
       [](const std::string& dir) {
         std::ofstream(dir + "/regular") << "not a socket";
         return std::map<std::string, std::string>{{"WAYLAND_DISPLAY", dir + "/regular"}, {"XDG_RUNTIME_DIR", dir}};
       },
       [&](const std::string& dir) { return kCannot + dir + "/regular: Connection refused\n"; }},
      {"-backend wayland, WAYLAND_DISPLAY a missing path",
       {"-backend", "wayland"},
       [](const std::string& dir) {
         return std::map<std::string, std::string>{{"WAYLAND_DISPLAY", "wayland-missing"}, {"XDG_RUNTIME_DIR", dir}};
       },
       [&](const std::string& dir) { return kCannot + dir + "/wayland-missing: No such file or directory\n"; }},
      {"-backend wayland, WAYLAND_DISPLAY a dead socket",
       {"-backend", "wayland"},
       [](const std::string& dir) {
         EXPECT_TRUE(deadSocket(dir + "/wayland-dead"));
         return std::map<std::string, std::string>{{"WAYLAND_DISPLAY", "wayland-dead"}, {"XDG_RUNTIME_DIR", dir}};
       },
       [&](const std::string& dir) { return kCannot + dir + "/wayland-dead: Connection refused\n"; }},
      // libwayland's own line on this is not printed beside the program's.
      {"-backend wayland, no XDG_RUNTIME_DIR",
       {"-backend", "wayland"},
       [](const std::string&) {
         return std::map<std::string, std::string>{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", ""}};
       },
       [](const std::string&) {
         return std::string(
             "lumelterm: open surface: wayland: cannot connect to the compositor wayland-1: XDG_RUNTIME_DIR is not "
             "set\n");
       }},
      {"-backend wayland, XDG_RUNTIME_DIR relative",
       {"-backend", "wayland"},
       [](const std::string&) {
         return std::map<std::string, std::string>{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "run/user"}};
       },
       [](const std::string&) {
         return std::string(
             "lumelterm: open surface: wayland: cannot connect to the compositor wayland-1: XDG_RUNTIME_DIR is not "
             "an absolute path\n");
       }},
      // LUMELUI_BACKEND names the one backend tried, which reads as -backend does (after the
      // automatic choice's prefix): the same socket, the same words.
      {"-backend wayland, WAYLAND_DISPLAY unset",
       {"-backend", "wayland"},
       [](const std::string& dir) { return std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", dir}}; },
       [&](const std::string& dir) { return kCannot + dir + "/wayland-0: No such file or directory\n"; }},
      {"LUMELUI_BACKEND wayland, WAYLAND_DISPLAY unset",
       {"-backend", "auto"},
       [](const std::string& dir) {
         return std::map<std::string, std::string>{{"LUMELUI_BACKEND", "wayland"}, {"XDG_RUNTIME_DIR", dir}};
       },
       [&](const std::string& dir) {
         return kNoneFound + "wayland: cannot connect to the compositor at " + dir +
                "/wayland-0: No such file or directory\n";
       }},
      {"LUMELUI_BACKEND wayland, WAYLAND_DISPLAY a missing path",
       {"-backend", "auto"},
       [](const std::string& dir) {
         return std::map<std::string, std::string>{
             {"LUMELUI_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", "wayland-missing"}, {"XDG_RUNTIME_DIR", dir}};
       },
       [&](const std::string& dir) {
         return kNoneFound + "wayland: cannot connect to the compositor at " + dir +
                "/wayland-missing: No such file or directory\n";
       }},
      {"LUMELUI_BACKEND wayland, no XDG_RUNTIME_DIR",
       {"-backend", "auto"},
       [](const std::string&) {
         return std::map<std::string, std::string>{
             {"LUMELUI_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", ""}};
       },
       [&](const std::string&) {
         return kNoneFound + "wayland: cannot connect to the compositor wayland-1: XDG_RUNTIME_DIR is not set\n";
       }},
      {"-backend auto, nothing at all",
       {"-backend", "auto"},
       [](const std::string&) { return std::map<std::string, std::string>{}; },
       [](const std::string&) {
         return std::string(
             "lumelterm: backend: no display server found (set WAYLAND_DISPLAY or DISPLAY, or pass -backend)\n");
       }},
      {"-backend auto, WAYLAND_DISPLAY a missing path, no DISPLAY",
       {"-backend", "auto"},
       [](const std::string& dir) {
         return std::map<std::string, std::string>{{"WAYLAND_DISPLAY", "wayland-missing"}, {"XDG_RUNTIME_DIR", dir}};
       },
       [&](const std::string& dir) {
         return kNoneFound + "wayland: cannot connect to the compositor at " + dir +
                "/wayland-missing: No such file or directory; x11: DISPLAY is not set\n";
       }},
      {"-backend x11, no DISPLAY",
       {"-backend", "x11"},
       [](const std::string&) { return std::map<std::string, std::string>{}; },
       [](const std::string&) {
         return std::string("lumelterm: open surface: x11: cannot open display: DISPLAY is not set\n");
       }},
      {"-backend x11, no server at the display",
       {"-backend", "x11"},
       [&](const std::string&) { return std::map<std::string, std::string>{{"DISPLAY", noServer}}; },
       [&](const std::string&) {
         return "lumelterm: open surface: x11: cannot open display " + noServer + ": No such file or directory\n";
       }},
      {"-backend x11, nothing listening on the display's port",
       {"-backend", "x11"},
       [&](const std::string&) { return std::map<std::string, std::string>{{"DISPLAY", noListener}}; },
       [&](const std::string&) {
         return "lumelterm: open surface: x11: cannot open display " + noListener + ": Connection refused\n";
       }},
      {"-backend x11, DISPLAY not a display name",
       {"-backend", "x11"},
       [](const std::string&) { return std::map<std::string, std::string>{{"DISPLAY", "nohost:abc"}}; },
       [](const std::string&) {
         return std::string("lumelterm: open surface: x11: cannot open display nohost:abc: not a valid display name\n");
       }},
      // The X11 backend's own words, once: "x11: cannot open display ...", never "x11: x11: ...".
      {"LUMELUI_BACKEND x11, no DISPLAY",
       {"-backend", "auto"},
       [](const std::string&) { return std::map<std::string, std::string>{{"LUMELUI_BACKEND", "x11"}}; },
       [&](const std::string&) { return kNoneFound + "x11: cannot open display: DISPLAY is not set\n"; }},
      {"LUMELUI_BACKEND x11, no server at the display",
       {"-backend", "auto"},
       [&](const std::string&) {
         return std::map<std::string, std::string>{{"LUMELUI_BACKEND", "x11"}, {"DISPLAY", noServer}};
       },
       [&](const std::string&) {
         return kNoneFound + "x11: cannot open display " + noServer + ": No such file or directory\n";
       }},
      {"-backend auto, both fail",
       {"-backend", "auto"},
       [&](const std::string& dir) {
         return std::map<std::string, std::string>{
             {"WAYLAND_DISPLAY", "wayland-missing"}, {"XDG_RUNTIME_DIR", dir}, {"DISPLAY", noServer}};
       },
       [&](const std::string& dir) {
         return kNoneFound + "wayland: cannot connect to the compositor at " + dir +
                "/wayland-missing: No such file or directory; x11: cannot open display " + noServer +
                ": No such file or directory\n";
       }},
      {"-backend nope",
       {"-backend", "nope"},
       [](const std::string&) { return std::map<std::string, std::string>{}; },
       [](const std::string&) {
         return std::string("lumelterm: backend: no such backend: \"nope\" (have [x11 wayland auto])\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    lumelui::testing::TempDir dir("lumelterm-messages");
    auto env = c.env(dir.Path());
    env["HOME"] = dir.Path();
    env["XDG_CONFIG_HOME"] = dir.File("config");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-shell", "/bin/sh"});
    testing::Program term(kBinary, args, env, dir.File("err"));
    ASSERT_TRUE(term.Started());
    EXPECT_EQ(term.Wait(kEnd), 1) << term.Err();
    EXPECT_EQ(term.Err(), c.want(dir.Path()));
  }
}

// An X server that refuses the client (it asks for a cookie the client lacks): the server's own
// reason in the program's one line, and none of the lines Xlib and xcb print themselves.
TEST(LumeltermMessages, AnXServerThatRefusesTheClient) {
  lumelui::testing::TempDir dir("lumelterm-messages");
  const std::string auth = dir.File("server-auth");
  testing::Sh(fmt::format("xauth -f {} add :0 . 0123456789abcdef0123456789abcdef 2>&1", auth));
  std::string why;
  auto x = lumelui::testing::XvfbServer::Start(false, &why, auth);
  if (!x) GTEST_SKIP() << "no Xvfb: " << why;
  const std::string refused = "cannot open display " + x->Display() +
                              ": Authorization required, but no authorization protocol specified";
  const struct {
    const char* backend;
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {"x11", {}, "lumelterm: open surface: x11: " + refused + "\n"},
      {"auto", {}, "lumelterm: backend: no display server found: x11: " + refused +
                       "; wayland: WAYLAND_DISPLAY is not set\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backend);
    std::map<std::string, std::string> env{{"DISPLAY", x->Display()}, {"XAUTHORITY", dir.File("no-cookies")},
                                           {"HOME", dir.Path()}, {"XDG_CONFIG_HOME", dir.File("config")}};
    testing::Program term(kBinary, {"-backend", c.backend, "-shell", "/bin/sh"}, env, dir.File("err"));
    ASSERT_TRUE(term.Started());
    EXPECT_EQ(term.Wait(kEnd), 1) << term.Err();
    EXPECT_EQ(term.Err(), c.want);
  }
}

// -backend auto with a socket whose compositor takes the connection and never answers, and no
// DISPLAY: one line that names the socket and why X11 was not tried.
TEST(LumeltermMessages, AutoWithASilentCompositorAndNoDisplay) {
  lumelui::testing::TempDir dir("lumelterm-messages");
  MuteSocket mute(dir.Path(), "wayland-mute");
  ASSERT_TRUE(mute.Ready());
  testing::Program term(kBinary, {"-backend", "auto", "-shell", "/bin/sh"},
                        {{"WAYLAND_DISPLAY", mute.Socket()}, {"XDG_RUNTIME_DIR", dir.Path()},
                         {"HOME", dir.Path()}, {"XDG_CONFIG_HOME", dir.File("config")}},
                        dir.File("err"));
  ASSERT_TRUE(term.Started());
  EXPECT_EQ(term.Wait(kEnd), 1) << term.Err();
  EXPECT_EQ(term.Err(), "lumelterm: backend: no display server found: wayland: the compositor at " + dir.Path() +
                            "/wayland-mute did not answer within 500ms; x11: DISPLAY is not set\n");
}

// A compositor lost during the start reads the same at whichever step: closed while the program
// waits for its first answers, or ending the client with a protocol error at its first commit
// (told with the compositor's own words when the program read them before the socket closed).
TEST(LumeltermMessages, ACompositorLostDuringTheStart) {
  const std::string kLost = "lumelterm: wayland: connection to the compositor lost";
  {
    SCOPED_TRACE("closed while the program waits for the globals");
    lumelui::testing::TempDir dir("lumelterm-messages");
    auto mute = std::make_unique<MuteSocket>(dir.Path(), "wayland-mute");
    ASSERT_TRUE(mute->Ready());
    testing::Program term(kBinary, {"-backend", "wayland", "-shell", "/bin/sh"},
                          {{"WAYLAND_DISPLAY", mute->Socket()}, {"XDG_RUNTIME_DIR", dir.Path()},
                           {"HOME", dir.Path()}, {"XDG_CONFIG_HOME", dir.File("config")}},
                          dir.File("err"));
    ASSERT_TRUE(Eventually([&] { return mute->Asked() || !term.Running(); }, kEnd)) << term.Err();
    ASSERT_TRUE(term.Running()) << term.Err();
    mute.reset();  // closes the program's connection, its request unread
    EXPECT_EQ(term.Wait(kEnd), 1) << term.Err();
    EXPECT_EQ(term.Err(), kLost + ": Broken pipe\n");
  }
  {
    SCOPED_TRACE("ended with a protocol error at the first commit");
    lumelui::testing::TempDir dir("lumelterm-messages");
    SilentCompositor comp(dir.Path(), "wayland-drop", SilentCompositor::kDropAtCommit);
    ASSERT_TRUE(comp.Ready());
    testing::Program term(kBinary, {"-backend", "wayland", "-shell", "/bin/sh"},
                          {{"WAYLAND_DISPLAY", comp.Socket()}, {"XDG_RUNTIME_DIR", dir.Path()},
                           {"HOME", dir.Path()}, {"XDG_CONFIG_HOME", dir.File("config")}},
                          dir.File("err"));
    ASSERT_TRUE(term.Started());
    EXPECT_EQ(term.Wait(kEnd), 1) << term.Err();
    const std::string err = term.Err();
    if (err != kLost + ": Broken pipe\n") {
      EXPECT_THAT(err, ::testing::MatchesRegex(kLost +
                                               ": protocol error 0 on wl_surface@[0-9]+ \\(the test compositor ends "
                                               "the client at its first commit\\)\n"));
    }
  }
}

// Every line of standard error that does not begin "lumelterm: ".
std::vector<std::string> foreignLines(const std::string& err) {
  std::vector<std::string> out;
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);) {
    if (!l.starts_with("lumelterm: ")) out.push_back(l);
  }
  return out;
}

// A Wayland start where the compositor gives no picture to put behind the plate (weston headless:
// no wallpaper, no blur): the note that says so is the program's, as is every other line, whether
// the run ends by a signal or by the compositor going away after the note.
TEST(LumeltermMessages, AWaylandStartWithoutAPictureSpeaksInTheProgramsName) {
  const std::string kNote =
      "lumelterm: backdrop cannot be read, using plain lumel: backend: backdrop unavailable\n";
  for (const bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "the compositor goes away" : "SIGTERM");
    std::string why;
    auto weston = lumelui::testing::WestonServer::Start(&why);
    if (!weston) GTEST_SKIP() << "no weston: " << why;
    lumelui::testing::TempDir dir("lumelterm-messages");
    testing::Program term(kBinary, {"-backend", "wayland", "-shell", "/bin/sh"},
                          {{"WAYLAND_DISPLAY", weston->Socket()}, {"XDG_RUNTIME_DIR", weston->RuntimeDir()},
                           {"HOME", dir.Path()}, {"XDG_CONFIG_HOME", dir.File("config")}},
                          dir.File("err"));
    ASSERT_TRUE(term.Started());
    // The note comes with the first backdrop, once the window is open (looked for in any voice, so
    // that a line in another's name fails below, not by a wait that runs out).
    ASSERT_TRUE(Eventually(
        [&] { return term.Err().find("backdrop cannot be read") != std::string::npos || !term.Running(); },
        kFirstFrame))
        << term.Err();
    ASSERT_TRUE(term.Running()) << term.Err();
    if (lost) {
      weston.reset();
      EXPECT_EQ(term.Wait(kEnd), 1) << term.Err();
    } else {
      term.Signal(SIGTERM);
      EXPECT_EQ(term.Wait(kEnd), 0) << term.Err();
    }
    const std::string err = term.Err();
    EXPECT_THAT(foreignLines(err), ::testing::IsEmpty()) << err;
    EXPECT_NE(err.find(kNote), std::string::npos) << err;
    EXPECT_EQ(err.find(kNote), err.rfind(kNote)) << "the note once: " << err;
    if (lost) {
      EXPECT_THAT(err, ::testing::HasSubstr("\nlumelterm: wayland: connection to the compositor lost")) << err;
    }
  }
}

}  // namespace
}  // namespace lumelterm
