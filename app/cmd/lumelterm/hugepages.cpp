#include "app/cmd/lumelterm/hugepages.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace lumelterm::cmd {

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
// 1: large blocks are given to the kernel's transparent huge pages with madvise.
constexpr std::string_view kHugePages = "glibc.malloc.hugetlb=1";

void setOrUnset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

std::optional<TunablesPlan> PlanHugePages(const char* tunables) {
  if (tunables == nullptr || *tunables == '\0') {
    return TunablesPlan{std::string(kHugePages), tunables == nullptr ? "-" : "="};
  }
  const std::string_view have(tunables);
  if (have.find("glibc.malloc.hugetlb") != std::string_view::npos) return std::nullopt;
  return TunablesPlan{std::string(have) + ":" + std::string(kHugePages), "=" + std::string(have)};
}

Restored RestoreForm(const char* saved) {
  if (saved == nullptr) return {};
  const std::string_view s(saved);
  if (s == "-") return {true, std::nullopt};
  if (s.starts_with('=')) return {true, std::string(s.substr(1))};
  return {};
}

void StartWithHugePages(char** argv) {
  if (const char* saved = std::getenv(kSavedTunables)) {
    const Restored r = RestoreForm(saved);
    if (r.ok) setOrUnset(kTunables, r.tunables);
    ::unsetenv(kSavedTunables);
    return;
  }
  const char* before = std::getenv(kTunables);
  const std::optional<std::string> original = before ? std::optional<std::string>(before) : std::nullopt;
  const std::optional<TunablesPlan> plan = PlanHugePages(before);
  if (!plan) return;
  // The program's own file by its real name (the process is named after the file it runs, so
  // "/proc/self/exe" itself would show as "exe").
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  ::setenv(kSavedTunables, plan->saved.c_str(), 1);
  ::setenv(kTunables, plan->tunables.c_str(), 1);
  ::execv(self, argv);
  // No /proc, or the program file is gone or replaced: carry on as we are.
  setOrUnset(kTunables, original);
  ::unsetenv(kSavedTunables);
}

}  // namespace lumelterm::cmd
