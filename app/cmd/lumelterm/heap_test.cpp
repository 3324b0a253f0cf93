#include "app/cmd/lumelterm/heap.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lumelterm::cmd {
namespace {

// Bytes in blocks that malloc mapped on their own rather than took from the heap.
std::size_t mapped() { return mallinfo2().hblkhd; }

// Whether a block of this size comes from its own mapping.
bool mapsOnItsOwn(std::size_t bytes) {
  const std::size_t before = mapped();
  void* p = std::malloc(bytes);
  std::memset(p, 1, 64);
  asm volatile("" : : "r"(p) : "memory");  // the compiler may not drop the block
  const bool own = mapped() > before;
  std::free(p);
  return own;
}

TEST(Heap, LargeStartUpBlocksComeFromTheHeapUntilItIsSettled) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator stands in for glibc's";
#endif
  constexpr std::size_t k40MiB = std::size_t{40} << 20;  // above glibc's ceiling for the heap
  ASSERT_TRUE(mapsOnItsOwn(k40MiB));
  SettleHeap();  // without a warm heap: nothing to settle
  ASSERT_TRUE(mapsOnItsOwn(k40MiB));

  BeginStartUpHeap();
  int asked = 0;
  WarmHeap(std::size_t{8} << 20, [&asked] { return ++asked > 2; });
  EXPECT_EQ(asked, 3) << "asked before each 2 MiB step, and stopped when told";
  EXPECT_FALSE(mapsOnItsOwn(k40MiB)) << "during the start the heap serves it, and keeps it when freed";
  EXPECT_GE(mallinfo2().fordblks, k40MiB);

  SettleHeap();
  EXPECT_TRUE(mapsOnItsOwn(k40MiB));
  EXPECT_LT(mallinfo2().keepcost, std::size_t{16} << 20) << "the free top of the heap was given back";
}

// The kernel's count of huge-page memory in the heap, in KiB (the part asked for huge pages is a
// mapping of its own).
long heapHugeKiB() {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool inHeap = false;
  long sum = 0;
  while (std::getline(in, line)) {
    const bool header = !line.empty() && line.find(':') > line.find(' ');
    if (header) {
      inHeap = line.ends_with(" [heap]");
    } else if (inHeap && line.starts_with("AnonHugePages:")) {
      std::istringstream fields(line.substr(14));
      long kib = 0;
      fields >> kib;
      sum += kib;
    }
  }
  return sum;
}

// Whether the kernel backs memory with huge pages where a program asks for them.
bool hugePagesOnRequest() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(in, modes);
  return modes.find("[always]") != std::string::npos || modes.find("[madvise]") != std::string::npos;
}

// Free memory between blocks in use stays in its huge pages when the start settles: giving it back
// splits each huge page it lies in, and under software GL the frame buffers that share those pages
// then cost about twice as much to draw until the kernel collapses them again, seconds or minutes
// later (an idle focused terminal at twice the CPU).
TEST(Heap, SettlingKeepsTheHugePagesOfBlocksInUse) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator stands in for glibc's";
#endif
  if (!hugePagesOnRequest()) GTEST_SKIP() << "the kernel gives no huge pages on request";
  BeginStartUpHeap();
  WarmHeap(std::size_t{40} << 20, [] { return false; });
  if (heapHugeKiB() < 16 << 10) GTEST_SKIP() << "the kernel gave the warmed heap no huge pages";

  // The start's blocks as the warmed heap serves them, with every other one freed again: holes
  // between blocks in use, and the last block in use keeps the free top small.
  constexpr std::size_t kBlock = std::size_t{3} << 20;
  std::vector<char*> blocks;
  for (int i = 0; i < 11; i++) {
    auto* b = static_cast<char*>(std::malloc(kBlock));
    ASSERT_NE(b, nullptr);
    std::memset(b, 1, kBlock);
    blocks.push_back(b);
  }
  for (std::size_t i = 0; i < blocks.size(); i += 2) {
    std::free(blocks[i]);
    blocks[i] = nullptr;
  }
  blocks.back() = static_cast<char*>(std::malloc(kBlock));
  ASSERT_NE(blocks.back(), nullptr);
  std::memset(blocks.back(), 1, kBlock);
  const long before = heapHugeKiB();

  SettleHeap();
  const long after = heapHugeKiB();
  EXPECT_GE(after, before) << "huge pages of the heap were split when the start settled (KiB before and after)";
  for (char* b : blocks) std::free(b);
}

// A loader that holds until released, as a GL driver's start on a server that fell silent does.
class HeldLoader : public lumelui::backend::Preloader {
 public:
  void Preload() override {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return released_; });
  }
  void Release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

// The wait for the warm-up asks the display for an answer while the loader takes long: it goes on
// while the display answers, ends with the display's error (as the window's open words it) when
// it does not, and ends as soon as the loader does even while an answer is awaited.
TEST(Warmup, TheWaitForTheLoaderEndsWhenTheDisplayDoesNot) {
  using namespace std::chrono_literals;
  const lumelui::Error silent = lumelui::Error::New("x11: cannot open display :9: the X server did not answer");
  const struct Case {
    const char* setup;
    std::chrono::milliseconds releaseAfter;  // when the loader ends (a long time: not in the row)
    int answersBeforeSilence;                // asks answered before the display falls silent (-1: never)
    std::chrono::milliseconds askTakes;      // how long each ask takes
    std::string want;                        // Finish's error; empty: none
    std::chrono::milliseconds bound;         // Finish returns within this
  } cases[] = {
      {"the display answers until the loader ends", 2500ms, -1, 0ms, "", 10s},
      {"the display stops answering", 600s, 1, 0ms, "open surface: " + silent.Message(), 10s},
      {"the loader ends while an ask waits", 1500ms, -1, 20s, "", 8s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    auto loader = std::make_shared<HeldLoader>();
    auto asked = std::make_shared<std::atomic<int>>(0);
    std::thread releaser;
    {
      // An ask left waiting outlives the row: it holds copies only.
      Warmup warmup(loader, loader.get(), [takes = c.askTakes, before = c.answersBeforeSilence, asked, silent] {
        const int n = (*asked)++;
        std::this_thread::sleep_for(takes);
        return before >= 0 && n >= before ? silent : lumelui::Error();
      });
      releaser = std::thread([loader, after = c.releaseAfter] {
        if (after < 60s) {
          std::this_thread::sleep_for(after);
          loader->Release();
        }
      });
      const auto from = std::chrono::steady_clock::now();
      auto finished = std::async(std::launch::async, [&warmup] { return warmup.Finish(); });
      ASSERT_EQ(finished.wait_for(c.bound), std::future_status::ready) << "Finish did not return";
      const lumelui::Error err = finished.get();
      EXPECT_EQ(err ? err.Message() : std::string(), c.want);
      EXPECT_LE(std::chrono::steady_clock::now() - from, c.bound);
      if (c.answersBeforeSilence < 0) {
        EXPECT_GE(*asked, 1) << "the display was never asked";
      }
    }
    releaser.join();
    loader->Release();  // a loader left behind ends with the test
  }
}

}  // namespace
}  // namespace lumelterm::cmd
