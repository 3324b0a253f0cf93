// The pseudo-terminal launcher: runs the requested program, or the user's login shell, on a new
// pseudo-terminal pair from /dev/ptmx, as the leader of a new session whose controlling terminal is
// the pair's slave side.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.h"
#include "framework/termsession/session.h"

namespace lumelui::pty {

// The launcher the application uses.
std::shared_ptr<termsession::Launcher> NewLauncher();

// The steps of a launch, exposed so that they can be checked on their own.
namespace detail {

// Where the login shell is looked for, in order.
struct ShellSources {
  std::string shellEnv;                      // the value of SHELL
  std::optional<std::string> user;           // the current user's name, when the database knows it
  std::string passwdPath = "/etc/passwd";
  std::string fallback = "/bin/sh";          // used when it exists
};

// The sources of this process: SHELL, the user database, /etc/passwd and /bin/sh.
ShellSources currentShellSources();

// The seventh field of the first line of a passwd file with at least 7 fields whose first field is
// name, trimmed; nothing when there is no such line or the field is empty.
std::optional<std::string> shellOf(std::string_view passwdText, std::string_view name);

std::optional<std::string> loginShell(const ShellSources& sources);

// The command unchanged, or the login shell as a one-element command, or ErrNoShell.
Result<std::vector<std::string>> resolveCommand(const std::vector<std::string>& command,
                                                const ShellSources& sources);

// The child's environment: base then extra, without TERM, COLORTERM, TERM_PROGRAM, LINES and
// COLUMNS, then TERM=xterm-256color, COLORTERM=truecolor and TERM_PROGRAM=lumelterm. Of entries
// with the same name only the last is kept.
std::vector<std::string> childEnv(std::span<const std::string> base,
                                  std::span<const std::string> extra);

// The program file for a command's first element: itself when it holds a slash, else the first
// executable regular file of that name in the absolute directories of pathEnv.
Result<std::string> lookPath(std::string_view file, std::string_view pathEnv);

// Sets the window size of a pseudo-terminal.
Error setSize(int fd, int cols, int rows);

}  // namespace detail
}  // namespace lumelui::pty
