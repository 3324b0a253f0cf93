// Replays every input the parser fuzzer once failed on (testdata/fuzz), through the same harness.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "framework/vt/testing/fuzz_harness.h"

namespace lumelui::vt {
namespace {

TEST(FuzzRegressionTest, KeptInputsHoldTheInvariants) {
  const std::filesystem::path dir = std::filesystem::path(LUMELUI_VT_TESTDATA) / "fuzz";
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fuzz::RunInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), "")
        << entry.path().filename();
    n++;
  }
  EXPECT_GT(n, 0);
}

}  // namespace
}  // namespace lumelui::vt
