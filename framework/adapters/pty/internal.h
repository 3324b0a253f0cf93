// What the pseudo-terminal launcher's files share: system errors as the program's messages, the
// descriptor helpers, and the seams between the files (pty.cpp keeps the running terminal,
// spawn.cpp opens the pair and starts the child, reaper.cpp reaps what is left, shell.cpp finds
// the login shell and looks up PATH).
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "framework/base/error.h"
#include "framework/base/wakeup.h"
#include "framework/termsession/session.h"

namespace lumelui::pty::detail {

// The system's text for an errno value, in lower case as the program's messages read.
inline std::string errnoText(int err) {
  const char* d = strerrordesc_np(err);
  std::string s = d ? d : fmt::format("errno {}", err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

inline Error sysError(int err) { return Error::New(errnoText(err)); }

// "prefix: <system error>" as one error that wraps the system error.
inline Error wrapErrno(std::string_view prefix, int err) { return Wrap(sysError(err), prefix); }

// Moves a descriptor to 3 or above (close-on-exec), so that the child's dup2 onto 0, 1 and 2 can
// neither clobber it nor leave it marked close-on-exec. Closes the original when it moves.
inline int aboveStdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int saved = errno;
  close(fd);
  errno = saved;
  return moved;
}

// A descriptor that becomes readable when the child ends, or -1 (the C library has no wrapper).
inline int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// The running terminal over an open master, with the child and the eventfd that Close raises.
std::shared_ptr<termsession::PTY> newTerminal(int master, pid_t pid, base::Wakeup wake);

// Leaves pid to the process-wide reaper, which waits for it whenever it ends.
void reapWhenEnded(pid_t pid);

}  // namespace lumelui::pty::detail
