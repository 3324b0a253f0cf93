// The X open as a hostile world makes it: a socket that takes the connection and never answers,
// answers a byte at a time or announces more than it sends, an authority file that a read never
// ends on; the program gives up within its five seconds with one line naming the display and what
// happened (status 1), and SIGTERM or SIGINT meanwhile ends it at once (status 0). And whatever the
// display's name or the server's answer holds, what the program says is one line of plain text.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/adapters/x11/testing/x_endpoints.h"
#include "tests/lumelterm/e2e.h"
#include "tests/support/displays.h"
#include "tests/support/temp_dir.h"

namespace lumelterm {
namespace {

using lumelui::x11::testing::Endpoint;

// What a loaded machine may add to the open's answer limit.
constexpr auto kSlack = 3s;
// Past this a run counts as hung.
constexpr auto kHung = 30s;

// The environment of a run in dir on display (the display variables are unset unless given).
std::map<std::string, std::string> runEnv(const lumelui::testing::TempDir& dir, const std::string& display) {
  return {{"DISPLAY", display}, {"HOME", dir.Path()}, {"XDG_CONFIG_HOME", dir.File("config")}};
}

// The program's line for a display it could not open, as each backend choice words it.
std::string cannotOpen(const std::string& backend, const std::string& display, const std::string& why) {
  const std::string line = fmt::format("x11: cannot open display {}: {}", display, why);
  if (backend == "x11") return "lumelterm: open surface: " + line + "\n";
  return "lumelterm: backend: no display server found: " + line + "; wayland: WAYLAND_DISPLAY is not set\n";
}

struct Silence {
  const char* setup;
  Endpoint::Mode mode;
  std::string authority;  // XAUTHORITY as it stands; "fifo": a FIFO made in the run's folder; empty: unset
  std::string why;        // the reason the line gives, with {} for the authority file
};

const Silence kSilences[] = {
    {"accepts and never answers", Endpoint::kSilent, "", "the X server did not answer"},
    {"answers a byte a second", Endpoint::kTrickle, "", "the X server did not answer"},
    {"announces more than it sends", Endpoint::kShort, "", "the X server did not answer"},
    // libXau reads the authority file before xcb sends its setup: the server is not asked at all.
    {"XAUTHORITY=/dev/zero", Endpoint::kSilent, "/dev/zero", "reading the authority file {} did not end"},
    {"XAUTHORITY a FIFO nobody writes", Endpoint::kSilent, "fifo", "reading the authority file {} did not end"},
};

// One run of the program on a stand-in server: it ends by itself (signal 0) or on the signal sent
// a second into the open.
void runOne(const Silence& s, const std::string& backend, int signal) {
  const std::string row = fmt::format("{} / -backend {} / {}", s.setup, backend,
                                      signal == 0 ? "no signal" : strsignal(signal));
  SCOPED_TRACE(row);
  lumelui::testing::TempDir dir("lumelterm-x11-open");
  auto server = Endpoint::OnFreeDisplay(300, s.mode);
  if (!server) {
    ADD_FAILURE() << "no display number free for the stand-in server";
    return;
  }
  auto env = runEnv(dir, server->Display());
  std::string authority = s.authority;
  if (authority == "fifo") {
    authority = dir.File("fifo");
    ASSERT_EQ(::mkfifo(authority.c_str(), 0600), 0);
  }
  if (!authority.empty()) env["XAUTHORITY"] = authority;
  testing::Program term(kBinary, {"-backend", backend, "-shell", "/bin/sh"}, env, dir.File("err"));
  ASSERT_TRUE(term.Started());
  const auto from = std::chrono::steady_clock::now();
  if (signal != 0) {
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(term.Running()) << "ended before the signal: " << term.Err();
    term.Signal(signal);
  }
  const auto signalled = std::chrono::steady_clock::now();
  const int status = term.Wait(kHung);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                          (signal != 0 ? signalled : from));
  std::printf("%s: status %d after %lld ms\n", row.c_str(), status, static_cast<long long>(took.count()));
  if (status < 0) ADD_FAILURE() << "still running; its threads:\n" << term.Threads();
  if (signal != 0) {
    EXPECT_EQ(status, 0) << term.Err();
    EXPECT_LE(took, kSignalBound);
    EXPECT_EQ(term.Err(), "");
  } else {
    EXPECT_EQ(status, 1);
    EXPECT_LE(took, kAnswerLimit + kSlack);
    EXPECT_EQ(term.Err(), cannotOpen(backend, server->Display(), fmt::format(fmt::runtime(s.why), authority)));
  }
}

// Each way the open can be held, under the automatic choice (the factory's probe opens the
// display) and -backend x11 (the warm-up opens it, and the window's open reports its failure without
// opening again): one line within the limit. The runs go on at once.
TEST(LumeltermX11Open, EveryWaitGivesUpInOneLine) {
  std::vector<std::jthread> runs;
  for (const Silence& s : kSilences) {
    for (const char* backend : {"x11", "auto"}) runs.emplace_back([&s, backend] { runOne(s, backend, 0); });
  }
}

// SIGTERM and SIGINT while the open waits end the program at once, silently, with status 0.
TEST(LumeltermX11Open, SignalsEndTheWait) {
  std::vector<std::jthread> runs;
  for (const char* backend : {"x11", "auto"}) {
    for (const int signal : {SIGTERM, SIGINT}) {
      runs.emplace_back([backend, signal] { runOne(kSilences[0], backend, signal); });
    }
  }
}

// Control characters in a display's name, in WAYLAND_DISPLAY and in a server's reason are shown
// escaped, a long reason is cut, an answer that is not X11 says so, and a screen the server lacks
// reads as that: each start's standard error is one line.
TEST(LumeltermX11Open, OneLineOfPlainText) {
  std::string why;
  auto x = lumelui::testing::XvfbServer::Start(false, &why);
  if (!x) GTEST_SKIP() << "no Xvfb: " << why;
  lumelui::testing::TempDir authDir("lumelterm-x11-open-auth");
  const std::string serverAuth = authDir.File("server-auth");
  ASSERT_EQ(std::system(fmt::format("xauth -f {} add :0 . 0123456789abcdef0123456789abcdef 2>/dev/null", serverAuth)
                            .c_str()),
            0);
  lumelui::x11::testing::AbstractOnlyXvfb refusing(serverAuth, &why);
  if (refusing.Display().empty()) GTEST_SKIP() << "no Xvfb: " << why;
  auto escapes =
      Endpoint::OnFreeDisplay(300, Endpoint::kReply, lumelui::x11::testing::RefusalReply("bad \x1b[31mred\x1b[0m\a tail"));
  auto longReason =
      Endpoint::OnFreeDisplay(300, Endpoint::kReply, lumelui::x11::testing::AuthenticateReply(std::string(262000, 'A')));
  auto notX11 = Endpoint::OnFreeDisplay(300, Endpoint::kReply, "HTTP/1.0 400 Bad Request\r\n\r\n");
  ASSERT_TRUE(escapes && longReason && notX11);

  const struct Case {
    const char* setup;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // beside HOME and XDG_CONFIG_HOME; {dir} is the run's folder
    std::string want;                        // the whole standard error; {dir} is the run's folder
  } cases[] = {
      {"a line break in DISPLAY",
       {"-backend", "x11"},
       {{"DISPLAY", ":99\nsecond line"}},
       "lumelterm: open surface: x11: cannot open display :99\\nsecond line: not a valid display name\n"},
      {"an escape in WAYLAND_DISPLAY",
       {"-backend", "wayland"},
       {{"WAYLAND_DISPLAY", "w\x1b[31mx"}, {"XDG_RUNTIME_DIR", "{dir}"}},
       "lumelterm: open surface: wayland: cannot connect to the compositor at {dir}/w\\x1b[31mx: No such file or "
       "directory\n"},
      {"control characters in the server's reason",
       {"-backend", "x11"},
       {{"DISPLAY", escapes->Display()}},
       cannotOpen("x11", escapes->Display(), "bad \\x1b[31mred\\x1b[0m\\a tail")},
      {"a reason of 262,000 bytes",
       {"-backend", "x11"},
       {{"DISPLAY", longReason->Display()}},
       cannotOpen("x11", longReason->Display(), std::string(200, 'A') + "\u2026")},
      {"an answer that is not X11",
       {"-backend", "x11"},
       {{"DISPLAY", notX11->Display()}},
       cannotOpen("x11", notX11->Display(), "the server answered with something unreadable")},
      {"a negative screen",
       {"-backend", "x11"},
       {{"DISPLAY", x->Display() + ".-1"}},
       cannotOpen("x11", x->Display() + ".-1", "the server has no screen -1")},
      {"a server on its abstract name only that refuses",
       {"-backend", "x11"},
       {{"DISPLAY", refusing.Display()}, {"XAUTHORITY", "{dir}/missing"}},
       cannotOpen("x11", refusing.Display(), "Authorization required, but no authorization protocol specified")},
      {"the same, chosen automatically",
       {"-backend", "auto"},
       {{"DISPLAY", refusing.Display()}, {"XAUTHORITY", "{dir}/missing"}},
       cannotOpen("auto", refusing.Display(), "Authorization required, but no authorization protocol specified")},
  };
  auto inDir = [](std::string s, const std::string& dir) {
    for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir);
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    lumelui::testing::TempDir dir("lumelterm-x11-open");
    auto env = runEnv(dir, "");
    env.erase("DISPLAY");
    for (const auto& [k, v] : c.env) env[k] = inDir(v, dir.Path());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-shell", "/bin/sh"});
    testing::Program term(kBinary, args, env, dir.File("err"));
    ASSERT_TRUE(term.Started());
    EXPECT_EQ(term.Wait(kHung), 1) << term.Err();
    EXPECT_EQ(term.Err(), inDir(c.want, dir.Path()));
  }
}

}  // namespace
}  // namespace lumelterm
