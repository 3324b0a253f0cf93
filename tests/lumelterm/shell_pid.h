// A shell for tests that must see it hung up: it writes its process id into the folder named by
// LUMELTERM_E2E_MARK (whole, by a rename) and stays, as a login shell does.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include <fmt/format.h>

#include "tests/lumelterm/program.h"
#include "tests/support/temp_dir.h"

namespace lumelterm::testing {

inline constexpr const char* kPidShell =
    "#!/bin/sh\n"
    "echo $$ > \"$LUMELTERM_E2E_MARK/shell.tmp\"\n"
    "mv \"$LUMELTERM_E2E_MARK/shell.tmp\" \"$LUMELTERM_E2E_MARK/shell.pid\"\n"
    "exec sleep 600\n";

// The shell's process id once it has written it into dir; nullopt before.
inline std::optional<pid_t> ShellPid(const lumelui::testing::TempDir& dir) {
  const std::string text = ReadFile(dir.File("shell.pid"));
  if (text.empty()) return std::nullopt;
  return std::stoi(text);
}

// Whether the process lives (a zombie, ended but not yet reaped by whoever adopted it, does not).
inline bool Alive(pid_t pid) {
  const std::string stat = ReadFile(fmt::format("/proc/{}/stat", pid));
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

}  // namespace lumelterm::testing
