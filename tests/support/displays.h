// Real display servers for tests: a private Xvfb (optionally with openbox), a headless weston and
// a headless sway. Each Start() either returns a running server or null with *why set, so a test
// can report GTEST_SKIP() << why. A server is stopped, by process group, when its object is
// destroyed, also when the test that made it fails.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/base/scope.h"

namespace lumelui::testing {

// A child process in its own process group; Stop() ends the whole group and reaps the child.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Stop(); }

  pid_t Pid() const { return pid_; }
  // True while the child has not exited (it is not reaped by this check).
  bool Running() const;
  // SIGTERM to the group, a bounded wait, then SIGKILL to the group; reaps the child.
  void Stop();

 private:
  pid_t pid_ = -1;
};

class XvfbServer {
 public:
  // Starts Xvfb on a free display chosen by the server itself (-displayfd), 1280x800x24 with GLX,
  // -noreset -nolisten tcp. With with_openbox, openbox runs on it and Start returns once it has
  // announced itself on the root window (_NET_SUPPORTING_WM_CHECK).
  // With auth, the server admits only clients with a cookie from that authority file (Xvfb's -auth).
  static std::unique_ptr<XvfbServer> Start(bool with_openbox, std::string* why, const std::string& auth = "");
  ~XvfbServer();

  // The display name, as in ":7".
  const std::string& Display() const { return display_; }
  // The server's process id.
  pid_t Pid() const { return xvfb_->Pid(); }
  // Sends sig to the server and, once it is gone, keeps its display number from other servers
  // until this object goes. A server started with -displayfd takes the first number whose socket
  // name it can bind, so on a machine running other tests a freed number is taken again within
  // milliseconds, and a program still starting would reach that stranger's server instead of
  // finding its own gone. The number is held as a server holds it: its abstract socket name, bound
  // here and never listened on, so a client is refused. Returns false when another server took
  // the number first (or the server did not end within seconds).
  bool Kill(int sig);

 private:
  XvfbServer() = default;

  std::string display_;
  std::string log_dir_;
  base::Fd held_;  // the display's socket name, once Kill holds it
  std::unique_ptr<ChildProcess> xvfb_;
  std::unique_ptr<ChildProcess> wm_;
};

class WestonServer {
 public:
  // Starts weston's headless backend with a private XDG_RUNTIME_DIR (mode 0700) and a unique
  // socket name; returns once a client can connect.
  static std::unique_ptr<WestonServer> Start(std::string* why);
  ~WestonServer();

  const std::string& RuntimeDir() const { return runtime_dir_; }
  // The WAYLAND_DISPLAY name (relative to RuntimeDir()).
  const std::string& Socket() const { return socket_; }
  // The compositor's process id.
  pid_t Pid() const { return weston_->Pid(); }

 private:
  WestonServer() = default;
  std::string runtime_dir_;
  std::string socket_;
  std::unique_ptr<ChildProcess> weston_;
};

class SwayServer {
 public:
  // Starts sway headless as the unprivileged user 65534 (sway refuses root) with a minimal
  // config, in a runtime folder owned by that user; returns once the Wayland socket and the IPC
  // socket exist and a client can connect.
  static std::unique_ptr<SwayServer> Start(std::string* why);
  // The same with Xwayland on when xwayland is set, and extra lines at the end of the config.
  static std::unique_ptr<SwayServer> Start(std::string* why, bool xwayland, const std::string& extraConfig);
  ~SwayServer();

  const std::string& RuntimeDir() const { return runtime_dir_; }
  // The WAYLAND_DISPLAY name (relative to RuntimeDir()).
  const std::string& Socket() const { return socket_; }
  // The full path of sway's IPC socket (SWAYSOCK).
  const std::string& SwaySock() const { return swaysock_; }
  // The compositor's process id.
  pid_t Pid() const { return sway_->Pid(); }

  // Runs a tool (wtype, wl-copy, wl-paste, swaymsg, grim) as the compositor's user with its
  // environment. Returns the exit status (128+N when killed by signal N, -1 when it could not run
  // or took longer than 20 s); the tool's stdout goes to *out when out is not null.
  int RunAsUser(const std::vector<std::string>& argv, std::string* out = nullptr) const;
  // Starts a tool as the compositor's user with its environment and returns at once; the tool is
  // stopped when the result goes. Null when it could not start.
  std::unique_ptr<ChildProcess> SpawnAsUser(const std::vector<std::string>& argv) const;

 private:
  SwayServer() = default;
  std::string runtime_dir_;
  std::string socket_;
  std::string swaysock_;
  std::unique_ptr<ChildProcess> sway_;
  // Process groups of tools started by RunAsUser (wl-copy keeps a child serving the clipboard).
  mutable std::vector<pid_t> tool_groups_;
};

}  // namespace lumelui::testing
