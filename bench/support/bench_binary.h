// The program a benchmark runs: the one this build made, or another build named by
// LUMELTERM_BENCH_BINARY, so that a "before" can be measured beside an "after" in one run.
#pragma once

#include <cstdlib>
#include <string>

namespace lumelui::bench {

inline std::string BenchBinary(const char* built) {
  const char* other = std::getenv("LUMELTERM_BENCH_BINARY");
  return other != nullptr ? other : built;
}

}  // namespace lumelui::bench
