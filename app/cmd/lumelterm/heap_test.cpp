#include "app/cmd/lumelterm/heap.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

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

}  // namespace
}  // namespace lumelterm::cmd
