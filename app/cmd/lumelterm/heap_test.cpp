#include "app/cmd/lumelterm/heap.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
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

}  // namespace
}  // namespace lumelterm::cmd
