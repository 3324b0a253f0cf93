// The program's end in forked children, each a process of its own as the program is: the last line
// written once whoever claims it first, and a fault taken for the X server's loss only inside a glue
// call on a connection whose server is gone, the program's among them.
#include "app/cmd/lumelterm/loss_end.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "app/cmd/lumelterm/watchdog.h"
#include "framework/adapters/x11/glue.h"
#include "framework/adapters/x11/testing/cutting_proxy.h"
#include "tests/support/displays.h"

namespace lumelterm::cmd {
namespace {

using namespace std::chrono_literals;
using lumelui::x11::testing::CuttingProxy;

constexpr const char* kLine = "lumelterm: x11: connection to the X server lost\n";

// How a child ended and what it wrote on descriptor 2.
struct Outcome {
  bool exited = false;
  int code = -1;
  int signal = 0;
  std::string said;
};

// Runs body in a forked child whose descriptor 2 is a pipe read here, its own lines going out
// through the program's copy of it (TakeStandardError). body may write one byte on `ready` when the
// parent's `meanwhile` is to run. The child that returns from body ends with status 0.
Outcome inChild(const std::function<void(int ready)>& body, const std::function<void(pid_t)>& meanwhile = {}) {
  int err[2], ready[2];
  if (::pipe(err) != 0 || ::pipe(ready) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], STDERR_FILENO);
    ::close(err[0]);
    ::close(err[1]);
    ::close(ready[0]);
    TakeStandardError();
    body(ready[1]);
    ::_exit(0);
  }
  ::close(err[1]);
  ::close(ready[1]);
  if (meanwhile) {
    char b = 0;
    pollfd p{ready[0], POLLIN, 0};
    if (::poll(&p, 1, 10000) == 1 && ::read(ready[0], &b, 1) == 1) meanwhile(pid);
  }
  Outcome out;
  char buf[512];
  for (;;) {
    pollfd p{err[0], POLLIN, 0};
    if (::poll(&p, 1, 15000) != 1) {
      ::kill(pid, SIGKILL);  // a child that does not end fails its row rather than hanging the test
      break;
    }
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    out.said.append(buf, static_cast<size_t>(n));
  }
  ::close(err[0]);
  ::close(ready[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.exited = WIFEXITED(status);
  out.code = out.exited ? WEXITSTATUS(status) : -1;
  out.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return out;
}

std::string describe(const Outcome& o) {
  return o.exited ? "exited with " + std::to_string(o.code) + ", said \"" + o.said + "\""
                  : "died by signal " + std::to_string(o.signal) + ", said \"" + o.said + "\"";
}

// The main thread claims the last line and is held past the grace before it writes it, while the
// end comes for either cause: the line gets out once, and the claimant's status holds. An end that
// claims first writes its own.
TEST(LumeltermLastLine, WrittenOnceWhoeverClaimsItFirst) {
  enum Cause { Signal, Loss };
  struct Case {
    const char* name;
    Cause cause;
    bool mainClaims;
    int wantCode;
    std::string wantSaid;
  };
  const Case cases[] = {
      {"the loss, the main thread held between its claim and its line", Loss, true, 1, kLine},
      {"a signal, the main thread held between its claim and its line", Signal, true, 1, kLine},
      {"the loss, nothing claimed", Loss, false, 1, kLine},
      {"a signal, nothing claimed", Signal, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = inChild([&c](int) {
      Watchdog dog(100ms, 50ms, EndWithLastLine);
      if (c.mainClaims && !ClaimLastLine(1)) ::_exit(3);
      if (c.cause == Loss) dog.OnLoss(kLine);
      if (c.cause == Signal) dog.OnSignal()();
      if (c.mainClaims) {
        std::this_thread::sleep_for(400ms);  // the grace passes meanwhile
        ProgramErr() << kLine;
        LastLineWritten();
      }
      std::this_thread::sleep_for(5s);  // the end comes first
    });
    EXPECT_TRUE(o.exited && o.code == c.wantCode && o.said == c.wantSaid) << describe(o);
  }
}

// A fault, with the loss end armed as the program arms it, on a connection of the child's own
// through a proxy that can cut it as a server that went away.
TEST(LumeltermLossFault, TakenForTheLossOnlyInsideAGlueCallOnTheLostConnection) {
  std::string why;
  auto x = lumelui::testing::XvfbServer::Start(false, &why);
  if (!x) GTEST_SKIP() << "no Xvfb: " << why;
  const std::string upstream = "/tmp/.X11-unix/X" + x->Display().substr(1);
  enum Cut { None, Main, Other };
  enum Fault { InCall, OutsideCalls, KilledInCall };
  struct Case {
    const char* name;
    Cut cut;
    Fault fault;
    bool wantLine;  // else death by SIGSEGV
  };
  const Case cases[] = {
      {"a fault inside a glue call on the lost connection", Main, InCall, true},
      {"a fault outside any glue call", Main, OutsideCalls, false},
      {"SIGSEGV sent by kill inside a glue call on the lost connection", Main, KilledInCall, false},
      {"a fault inside a glue call, the server well", None, InCall, false},
      {"a fault inside a glue call on another connection that was cut", Other, InCall, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sendKill = [](pid_t pid) {
      std::this_thread::sleep_for(300ms);  // inside the call, which waits for 5 s
      ::kill(pid, SIGSEGV);
    };
    const Outcome o = inChild(
        [&](int ready) {
          lumelui::x11::lumel_init_threads();
          CuttingProxy mainProxy(upstream, CuttingProxy::kNever), otherProxy(upstream, CuttingProxy::kNever);
          std::string why;
          bool lost = false;
          auto* main = lumelui::x11::lumel_open_display_named(mainProxy.Display(), &why, &lost);
          auto* other = lumelui::x11::lumel_open_display_named(otherProxy.Display(), &why, &lost);
          if (main == nullptr || other == nullptr) ::_exit(3);
          lumelui::x11::lumel_mark_main_display(main);
          Watchdog dog(10s, 50ms, EndWithLastLine);  // the grace does not end the child first
          EndOnDisplayLoss(kLine, dog);
          if (c.cut == Main) mainProxy.Cut();
          if (c.cut == Other) otherProxy.Cut();
          auto* on = c.cut == Other ? other : main;
          // Hung up, and no call met it yet.
          for (int i = 0; i < 100 && c.cut != None && !lumelui::x11::lumel_display_failed(on); ++i) {
            std::this_thread::sleep_for(10ms);
          }
          // An address no page is mapped at, hidden from the compiler.
          static volatile std::uintptr_t at = 16;
          auto* nowhere = reinterpret_cast<int64_t*>(at);
          int64_t h = 0;
          switch (c.fault) {
            case InCall:
              lumelui::x11::lumel_screen_size(on, lumelui::x11::lumel_default_screen(on), nowhere, &h);
              break;
            case OutsideCalls:
              *reinterpret_cast<volatile int64_t*>(nowhere) = 1;
              break;
            case KilledInCall: {
              (void)!::write(ready, "r", 1);
              std::string text;
              bool cut = false;
              (void)lumelui::x11::lumel_take_clipboard(on, 0, 0, 5000, &text, &cut);
              break;
            }
          }
          ::_exit(4);  // no fault came
        },
        c.fault == KilledInCall ? std::function<void(pid_t)>(sendKill) : nullptr);
    if (c.wantLine) {
      EXPECT_TRUE(o.exited && o.code == 1 && o.said == kLine) << describe(o);
    } else {
      EXPECT_EQ(o.signal, SIGSEGV) << describe(o);
      EXPECT_EQ(o.said, "");
    }
  }
}

}  // namespace
}  // namespace lumelterm::cmd
