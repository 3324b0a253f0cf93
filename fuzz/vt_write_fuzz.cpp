// libFuzzer target: arbitrary bytes into Terminal::Write, with the engine's invariants checked
// after every write (framework/vt/testing/fuzz_harness.h). Inputs that once failed are kept in
// framework/vt/testdata/fuzz and replayed by the vt tests.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "framework/vt/testing/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = lumelui::vt::fuzz::RunInput(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "invariant broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
