// Transparent huge pages for the program's large buffers. Textures, captured screens and the
// session's ring are touched for the first time at start-up, one page fault per 4 KiB; on a
// virtual machine that was a sixth of the time to the first frame. glibc gives large blocks huge
// pages only when its glibc.malloc.hugetlb tunable is set as the process starts, so the program
// starts itself again once with the tunable added, and then puts the variable back as it was, so
// that the shell and everything it runs see the user's own environment.
#pragma once

#include <optional>
#include <string>

namespace lumelterm::cmd {

// Holds GLIBC_TUNABLES as it was before the re-start: "-" when it was unset, "=" and the value
// when it was set.
inline constexpr const char* kSavedTunables = "LUMELTERM_SAVED_TUNABLES";

// What to set before the re-start: the tunables with huge pages added, and the saved form of
// what was there. None when the user's tunables already say how to use huge pages.
struct TunablesPlan {
  std::string tunables;
  std::string saved;
};
std::optional<TunablesPlan> PlanHugePages(const char* tunables);

// GLIBC_TUNABLES as a saved form says it was: unset (nullopt) or a value; a form that is neither
// "-" nor "=..." is not ours and restores nothing (nullopt with ok false).
struct Restored {
  bool ok = false;
  std::optional<std::string> tunables;
};
Restored RestoreForm(const char* saved);

// Called first in main. The first start re-executes the program with the tunable added and does
// not return; the second restores the variable and returns. Any failure leaves the environment as
// it was and simply goes on without huge pages.
void StartWithHugePages(char** argv);

}  // namespace lumelterm::cmd
