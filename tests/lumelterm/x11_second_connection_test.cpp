// The program's start against two things that are not the loss of its X server:
// another client killing the short-lived connection the start opens beside the
// window's (the screen's snapshot), and SIGTERM at any moment from main's first
// line. Neither is a failure: the first goes on to a window and a shell, the
// second ends the program with status 0, silently, the shell hung up.
#include <dirent.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/format.h"
#include "tests/lumelterm/e2e.h"
#include "tests/lumelterm/shell_pid.h"
#include "tests/support/displays.h"
#include "tests/support/temp_dir.h"

// Last: Xlib's internal header (for a request Xlib has no call for) defines min
// and max.
// clang-format off
#include <X11/Xlibint.h>
#include <X11/extensions/XResproto.h>
// clang-format on
#undef min
#undef max

namespace lumelterm {
namespace {

// One run of the program on display, its shell writing its process id into the
// run's folder.
struct TermRun {
  explicit TermRun(const std::string &display)
      : dir("lumelterm-second"),
        term(kBinary, {"-backend", "x11", "-shell", dir.WriteExecutable("shell", testing::kPidShell)},
             {{"DISPLAY", display},
              {"LUMELTERM_E2E_MARK", dir.Path()},
              {"HOME", dir.Path()},
              {"XDG_CONFIG_HOME", dir.File("config")}},
             dir.File("err")) {}
  lumelui::testing::TempDir dir;
  testing::Program term;
};

// Whether cond holds within limit, asked every step: the moments looked for
// here last milliseconds.
template <class Cond>
bool pollUntil(Cond cond, std::chrono::milliseconds limit, std::chrono::microseconds step) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(step);
  }
  return cond();
}

bool windowShown(const std::string &display) {
  return !Sh(fmt::format("DISPLAY={} xdotool search --name ' - LumelUI Term$' "
                         "2>/dev/null",
                         display))
              .empty();
}

// The resource bases of the clients of process pid on dpy, in the server's
// order, through the X-Resource extension's QueryClientIds (version 1.2) asked
// for every client's process id.
std::vector<uint32_t> clientsOf(Display *dpy, int opcode, pid_t pid) {
  std::vector<uint32_t> out;
  LockDisplay(dpy);
  xXResQueryClientIdsReq *req = nullptr;
  GetReqExtra(XResQueryClientIds, sz_xXResClientIdSpec, req);
  req->reqType = static_cast<CARD8>(opcode);
  req->XResReqType = X_XResQueryClientIds;
  req->numSpecs = 1;
  auto *spec = reinterpret_cast<xXResClientIdSpec *>(req + 1);
  spec->client = 0;  // every client
  spec->mask = X_XResLocalClientPIDMask;
  xXResQueryClientIdsReply rep{};
  if (_XReply(dpy, reinterpret_cast<xReply *>(&rep), 0, xFalse)) {
    std::vector<CARD32> body(rep.length);
    _XRead(dpy, reinterpret_cast<char *>(body.data()), static_cast<long>(rep.length) * 4);
    // Each value: the client, the mask, the value's length in bytes, then the
    // value.
    size_t at = 0;
    for (CARD32 i = 0; i < rep.numIds && at + 3 <= body.size(); ++i) {
      const CARD32 client = body[at], mask = body[at + 1], bytes = body[at + 2];
      at += 3;
      if (mask == X_XResLocalClientPIDMask && bytes == 4 && at < body.size() && static_cast<pid_t>(body[at]) == pid) {
        out.push_back(client);
      }
      at += (bytes + 3) / 4;
    }
  }
  UnlockDisplay(dpy);
  SyncHandle();
  return out;
}

// Another client kills the program's second connection (the start's snapshot of
// the screen, which the program opens after its first and drops within the
// start) at a few moments of its short life, while the server stays well: the
// start goes on to its window and its shell, says nothing, and ends as the
// README says at SIGTERM.
TEST(LumeltermX11SecondConnection, KilledByAnotherClientTheStartGoesOn) {
  std::string why;
  auto x = lumelui::testing::XvfbServer::Start(false, &why);
  if (!x) GTEST_SKIP() << "no Xvfb: " << why;
  Display *dpy = XOpenDisplay(x->Display().c_str());
  ASSERT_NE(dpy, nullptr);
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(dpy, XRES_NAME, &opcode, &event, &error)) GTEST_SKIP() << "the server has no X-Resource";
  static bool refused = false;  // a kill of a client that was gone already
  XSetErrorHandler([](Display *, XErrorEvent *) {
    refused = true;
    return 0;
  });

  const std::chrono::milliseconds afterSeen[] = {0ms, 0ms, 0ms, 1ms, 1ms, 2ms, 2ms, 3ms, 4ms, 5ms, 6ms};
  int killed = 0;
  for (const auto after : afterSeen) {
    SCOPED_TRACE(fmt::format("killed {} ms after it was seen", after.count()));
    TermRun run(x->Display());
    ASSERT_TRUE(run.term.Started());
    // The program's first connection is the one its window will live on; the
    // next one seen is the snapshot's. A run whose first sight shows both
    // cannot tell them apart and is not judged.
    std::optional<uint32_t> first, second;
    bool ambiguous = false;
    pollUntil(
        [&] {
          const std::vector<uint32_t> now = clientsOf(dpy, opcode, run.term.Pid());
          if (!first && now.size() > 1) ambiguous = true;
          if (!first && now.size() == 1) first = now[0];
          for (uint32_t c : now) {
            if (first && c != *first) second = c;
          }
          return ambiguous || second.has_value() || !run.term.Running();
        },
        kFirstFrame, 500us);
    if (ambiguous || !second) {
      std::printf("not judged: %s\n", ambiguous ? "both connections at first sight" : "no second connection seen");
      continue;
    }
    std::this_thread::sleep_for(after);
    refused = false;
    XKillClient(dpy, *second);
    XSync(dpy, False);
    if (refused) {
      std::printf("not judged: the second connection had ended before the kill\n");
      continue;
    }
    ++killed;
    ASSERT_TRUE(Eventually([&] { return windowShown(x->Display()) || !run.term.Running(); }, kFirstFrame));
    EXPECT_TRUE(Eventually([&] { return testing::ShellPid(run.dir).has_value() || !run.term.Running(); }, 10s));
    std::this_thread::sleep_for(300ms);  // a loss taken for the program's ends it within this
    ASSERT_TRUE(run.term.Running()) << "ended with status " << run.term.Wait(0ms) << ", printed "
                                    << lumelui::base::Quote(run.term.Err());
    run.term.Signal(SIGTERM);
    EXPECT_EQ(run.term.Wait(10s), 0);
    EXPECT_EQ(run.term.Err(), "");
  }
  std::printf("%d of %zu starts had their second connection killed\n", killed, std::size(afterSeen));
  EXPECT_GE(killed, 5) << "too few kills reached the second connection to judge";
  XCloseDisplay(dpy);
}

// Whether the program has made its own copy of standard error: a descriptor
// past 2 on the file its descriptor 2 is. main does that after it has set up
// its signal handling, so a signal sent once the copy is seen reaches a program
// that can catch it; one sent before may land while the dynamic loader or the
// static constructors run, where no program can.
bool standardErrorCopied(pid_t pid, const std::string &errPath) {
  const std::string fds = fmt::format("/proc/{}/fd", pid);
  DIR *d = ::opendir(fds.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (const dirent *e = ::readdir(d)) {
    const int fd = std::atoi(e->d_name);
    if (fd <= 2) continue;
    char target[4096];
    const ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == errPath) found = true;
  }
  ::closedir(d);
  return found;
}

// SIGTERM at moments from main's first lines on through the start (the X open,
// the warm-up, the window): status 0 within the grace and what a loaded machine
// adds, nothing printed, no shell left behind.
TEST(LumeltermEarlySignal, SigtermFromTheFirstLineOfMainEndsWithStatusZero) {
  std::string why;
  auto x = lumelui::testing::XvfbServer::Start(false, &why);
  if (!x) GTEST_SKIP() << "no Xvfb: " << why;
  // Main's first lines to the lifetime's own watch take about a millisecond on
  // an idle machine.
  const std::chrono::microseconds delays[] = {0us,   0us, 0us, 0us, 0us,  100us, 200us, 300us,
                                              500us, 1ms, 2ms, 5ms, 10ms, 20ms,  50ms};
  for (const auto delay : delays) {
    SCOPED_TRACE(fmt::format("SIGTERM {} us after main's first lines", delay.count()));
    TermRun run(x->Display());
    ASSERT_TRUE(run.term.Started());
    ASSERT_TRUE(pollUntil(
        [&] { return standardErrorCopied(run.term.Pid(), run.dir.File("err")) || !run.term.Running(); }, 10s, 100us));
    std::this_thread::sleep_for(delay);
    run.term.Signal(SIGTERM);
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(run.term.Wait(10s), 0);
    // The grace is a second; a loaded machine adds to it.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s);
    EXPECT_EQ(run.term.Err(), "");
    if (const auto shell = testing::ShellPid(run.dir)) {
      EXPECT_TRUE(Eventually([&] { return !testing::Alive(*shell); }, 5s)) << "the shell outlived the program";
    }
  }
}

}  // namespace
}  // namespace lumelterm
