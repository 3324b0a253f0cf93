// Where a framework warning goes: the object's own sink, else the process's sink the program
// installed, else standard error in the framework's name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/backend/backend.h"

namespace lumelui::backend {
namespace {

TEST(Warnings, OwnSinkThenProcessSinkThenStandardError) {
  std::vector<std::string> own, process;
  const std::function<void(const Error&)> mine = [&own](const Error& e) { own.push_back(e.Message()); };
  const Error err = Error::New("backdrop cannot be read, using plain lumel: backend: backdrop unavailable");

  ::testing::internal::CaptureStderr();
  Warn(nullptr, err);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "lumelui: backdrop cannot be read, using plain lumel: backend: backdrop unavailable\n");

  UseWarn([&process](const Error& e) { process.push_back(e.Message()); });
  ::testing::internal::CaptureStderr();
  Warn(nullptr, err);
  Warn(mine, Error::New("clipboard text cut at 16 MiB"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing of the framework's own on standard error";
  EXPECT_EQ(process, std::vector<std::string>{err.Message()});
  EXPECT_EQ(own, std::vector<std::string>{"clipboard text cut at 16 MiB"});

  // Removed: back to standard error.
  UseWarn(nullptr);
  ::testing::internal::CaptureStderr();
  Warn(nullptr, Error::New("x"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "lumelui: x\n");
  EXPECT_EQ(process.size(), 1u);
}

}  // namespace
}  // namespace lumelui::backend
