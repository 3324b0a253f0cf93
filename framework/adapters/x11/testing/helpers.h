// Helpers shared by the X11 backend's display tests: the display fixture, pumping until an event
// arrives, and running the X tools (xdotool, wmctrl, import) against the server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/adapters/x11/x11_backend.h"
#include "tests/support/xvfb_fixture.h"

namespace lumelui::x11::testutil {

using lumelui::testing::DisplayEnv;
using lumelui::testing::XvfbTest;

// Runs a shell command line and returns its standard output; *status gets the exit status.
inline std::string Shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (status) *status = rc;
  return out;
}

// Pumps b until pred has seen a matching event or the time runs out; returns every event pumped.
inline std::vector<backend::Event> PumpUntil(backend::Backend& b,
                                             const std::function<bool(const backend::Event&)>& pred,
                                             std::chrono::milliseconds limit = std::chrono::milliseconds(3000),
                                             bool* found = nullptr) {
  std::vector<backend::Event> all;
  auto end = std::chrono::steady_clock::now() + limit;
  bool hit = false;
  while (!hit && std::chrono::steady_clock::now() < end) {
    auto evs = b.PumpEvents();
    if (!evs) break;
    for (auto& e : *evs) {
      if (pred(e)) hit = true;
      all.push_back(std::move(e));
    }
    if (!hit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (found) *found = hit;
  return all;
}

// Pumps b until cond holds (checked after every pump, so a change of the backend's state that
// yields no event is seen at once) or the time runs out; returns every event pumped.
inline std::vector<backend::Event> PumpUntilState(backend::Backend& b, const std::function<bool()>& cond,
                                                  std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  std::vector<backend::Event> all;
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto evs = b.PumpEvents();
    if (!evs) break;
    all.insert(all.end(), evs->begin(), evs->end());
    if (cond()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return all;
}

// Pumps for a while and returns what arrived.
inline std::vector<backend::Event> Drain(backend::Backend& b, std::chrono::milliseconds d) {
  return PumpUntil(b, [](const backend::Event&) { return false; }, d);
}

// A private Xvfb started with extra arguments, for the failures that need a crippled server.
class CustomXvfb {
 public:
  explicit CustomXvfb(const std::vector<std::string>& extra, const std::string& size = "640x480x24") {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      ::setpgid(0, 0);
      std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", size,
                                    "-noreset", "-nolisten", "tcp"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      ::execvp("Xvfb", argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string num;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    ::close(fds[0]);
    if (!num.empty()) display_ = ":" + num;
  }
  ~CustomXvfb() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

inline backend::SurfaceSpec TerminalSpec() {
  backend::SurfaceSpec spec;
  spec.Title = "LumelUI Terminal";
  spec.AppID = "lumelterm";
  spec.Undecorated = true;
  spec.CornerRadius = 8;
  spec.Rect = backend::Rect{200, 160, 400, 300};
  return spec;
}

}  // namespace lumelui::x11::testutil
