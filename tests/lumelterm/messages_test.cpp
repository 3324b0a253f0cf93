// What the program says when its start fails, as a user sees it: for each setup, the whole of
// standard error is one line that begins "lumelterm: " and says what failed and why, and the status
// is 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/adapters/wayland/testing/mute_socket.h"
#include "framework/adapters/wayland/testing/silent_compositor.h"
#include "tests/lumelterm/e2e.h"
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
         return kNoneFound + "wayland: dial unix " + dir +
                "/wayland-missing: connect: no such file or directory; x11: DISPLAY is not set\n";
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

}  // namespace
}  // namespace lumelterm
