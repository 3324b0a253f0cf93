// What the settings package's tests share: reading and writing whole files, the header every
// saved file begins with, and running a piece of a test as an ordinary user (nobody) in a child
// process, with the system's account databases swapped for a test's own when asked.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "framework/adapters/settings/settings.h"
#include "tests/support/temp_dir.h"

namespace lumelui::settings::testing {

// Every file a test writes goes under one of these.
using lumelui::testing::TempDir;

// The file's first line as every save writes it.
inline const std::string kHead = std::string(kHeader) + "\n";

// The ordinary user the tests run as when they run as root.
inline constexpr uid_t kNobody = 65534;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Runs fn in a child process as an ordinary user (nobody, when this runs as root, who reads and
// writes everything; with the given supplementary groups) and returns what it printed, or a note
// of how it failed. prepare, when given, runs first, as root; what it returns when it fails is the
// whole output, after "prepare: ".
inline std::string AsOrdinaryUser(const std::function<std::string()>& fn, const std::vector<gid_t>& groups = {},
                           const std::function<std::optional<std::string>()>& prepare = nullptr) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    if (auto failed = prepare ? prepare() : std::nullopt) {
      out = "prepare: " + *failed;
    } else {
      if (::geteuid() == 0 && (::setgroups(groups.size(), groups.data()) != 0 ||
                               ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) {
        ::_exit(2);
      }
      out = fn();
    }
    [[maybe_unused]] auto n = ::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + std::to_string(status);
  return out;
}

// Puts <dir>/passwd and <dir>/group in place of the system's, in a mount namespace of the calling
// process's own (a test's child); why not, when that cannot be done.
inline std::optional<std::string> AccountsInOwnNamespace(const lumelui::testing::TempDir& dir) {
  if (::unshare(CLONE_NEWNS) != 0) return fmt::format("unshare: errno {}", errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return fmt::format("mount: errno {}", errno);
  }
  for (const char* f : {"passwd", "group"}) {
    if (::mount(dir.File(f).c_str(), fmt::format("/etc/{}", f).c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return fmt::format("bind /etc/{}: errno {}", f, errno);
    }
  }
  return std::nullopt;
}

}  // namespace lumelui::settings::testing
