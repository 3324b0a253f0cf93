// Which program the terminal runs: the user's login shell when no command is given, and the
// program file for a command's name from PATH.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "framework/adapters/pty/pty.h"
#include "framework/base/utf8.h"

namespace lumelui::pty::detail {

namespace {

// Accepts only a regular file (stat follows links, so a link to one counts) that access finds
// executable for the real user; a directory fails even though it has X_OK.
bool isExecutable(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return access(path.c_str(), X_OK) == 0;
}

}  // namespace

// Gathers $SHELL and the user's name from the account database; if the entry does not fit the
// 16384-byte buffer or is missing, user stays unset and the other fields keep their defaults.
ShellSources currentShellSources() {
  ShellSources s;
  if (const char* v = getenv("SHELL")) s.shellEnv = v;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    s.user = std::string(found->pw_name);
  }
  return s;
}

// Scans passwd-format text line by line and splits each on ':'; the first line with at least seven
// fields whose first field equals name decides. For example, "bob:x:1000:1000::/home/bob:/bin/zsh"
// gives "/bin/zsh", while an empty seventh field ends the search with no shell.
std::optional<std::string> shellOf(std::string_view passwdText, std::string_view name) {
  while (!passwdText.empty()) {
    const auto nl = passwdText.find('\n');
    std::string_view line = passwdText.substr(0, nl);
    passwdText.remove_prefix(nl == std::string_view::npos ? passwdText.size() : nl + 1);
    std::vector<std::string_view> fields;
    for (;;) {
      const auto colon = line.find(':');
      fields.push_back(line.substr(0, colon));
      if (colon == std::string_view::npos) break;
      line.remove_prefix(colon + 1);
    }
    if (fields.size() < 7 || fields[0] != name) continue;
    const std::string_view shell = base::TrimSpace(fields[6]);
    if (shell.empty()) return std::nullopt;
    return std::string(shell);
  }
  return std::nullopt;
}

// Tries, in order, a non-blank $SHELL, the user's passwd entry, then the fallback if stat finds it
// (it is not checked for being executable).
std::optional<std::string> loginShell(const ShellSources& sources) {
  if (auto s = base::TrimSpace(sources.shellEnv); !s.empty()) return std::string(s);
  if (sources.user) {
    std::ifstream in(sources.passwdPath, std::ios::binary);
    if (in) {
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (auto shell = shellOf(text, *sources.user)) return shell;
    }
  }
  struct stat st{};
  if (!sources.fallback.empty() && stat(sources.fallback.c_str(), &st) == 0) return sources.fallback;
  return std::nullopt;
}

Result<std::vector<std::string>> resolveCommand(const std::vector<std::string>& command,
                                                const ShellSources& sources) {
  // A given command is returned unchanged; only an empty one falls back to the login shell.
  if (!command.empty()) return command;
  if (auto shell = loginShell(sources)) return std::vector<std::string>{*shell};
  return Fail(termsession::ErrNoShell);
}

Result<std::string> lookPath(std::string_view file, std::string_view pathEnv) {
  // A name with a slash is returned unchecked; an empty name matches nothing and fails.
  if (file.find('/') != std::string_view::npos) return std::string(file);
  if (!file.empty()) {
    while (true) {
      const auto colon = pathEnv.find(':');
      const std::string_view dir = pathEnv.substr(0, colon);
      // Relative entries (an empty one is the current directory) are skipped: which program runs
      // must not depend on where the terminal was started.
      if (!dir.empty() && dir.front() == '/') {
        std::string candidate(dir);
        // "/usr/bin" and "/usr/bin/" both give "/usr/bin/ls" for "ls".
        if (candidate.back() != '/') candidate += '/';
        candidate += file;
        if (isExecutable(candidate)) return candidate;
      }
      if (colon == std::string_view::npos) break;
      pathEnv.remove_prefix(colon + 1);
    }
  }
  return Fail(Error::New(fmt::format("exec: \"{}\": executable file not found in $PATH", file)));
}

}  // namespace lumelui::pty::detail
