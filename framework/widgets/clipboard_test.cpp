/*
 * Checks the process-wide clipboard through its two functions: first a sequence of installing,
 * replacing and uninstalling, then a race in which the main thread reads while another thread
 * installs and uninstalls adapters in a loop.
 */
#include "framework/widgets/clipboard.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lumelui::widgets {
namespace {

class memoryClipboard : public TextClipboard {
 public:
  explicit memoryClipboard(std::string text) : text_(std::move(text)) {}
  Result<std::string> Read() override { return text_; }
  Error Write(std::string_view text) override {
    text_ = text;
    return {};
  }

 private:
  std::string text_;
};

TEST(ProcessClipboard, InstallReplaceUninstall) {
  // The clipboard is process state, so each test clears it at its start and end.
  UseClipboard(nullptr);
  EXPECT_EQ(InstalledClipboard(), nullptr);
  auto first = std::make_shared<memoryClipboard>("first");
  UseClipboard(first);
  EXPECT_EQ(InstalledClipboard(), first);
  auto second = std::make_shared<memoryClipboard>("second");
  UseClipboard(second);
  EXPECT_EQ(InstalledClipboard()->Read().value(), "second");
  UseClipboard(nullptr);
  EXPECT_EQ(InstalledClipboard(), nullptr);
}

TEST(ProcessClipboard, AUserKeepsItsClipboardWhileAnotherThreadUninstallsIt) {
  std::atomic<bool> stop = false;
  std::thread installer([&] {
    while (!stop) {
      UseClipboard(std::make_shared<memoryClipboard>("text"));
      UseClipboard(nullptr);
    }
  });
  int reads = 0;
  for (int i = 0; i < 20000; ++i) {
    // The copied pointer keeps its adapter alive, so Read succeeds even after the installer thread
    // has uninstalled it.
    if (auto clip = InstalledClipboard()) {
      EXPECT_EQ(clip->Read().value(), "text");
      ++reads;
    }
  }
  stop = true;
  installer.join();
  UseClipboard(nullptr);
  RecordProperty("reads", reads);
}

}  // namespace
}  // namespace lumelui::widgets
