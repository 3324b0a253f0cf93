#include "app/cmd/lumelterm/heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace lumelterm::cmd {

namespace {

// glibc's own upper bound for its sliding mmap threshold on 64-bit systems.
constexpr int kMmapCeiling = 32 << 20;
constexpr int kTrimAfterStart = 16 << 20;
constexpr std::uintptr_t kPage = 4096;

// Set by WarmHeap, cleared by the SettleHeap that follows it.
std::atomic<bool> warm{false};

}  // namespace

void WarmHeap(std::size_t bytes) {
  // Every start-up buffer from the heap, and nothing given back while the start runs.
  ::mallopt(M_MMAP_THRESHOLD, 256 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 512 << 20);
  warm = true;
  if (bytes == 0) return;
  auto* block = static_cast<char*>(std::malloc(bytes));
  if (block == nullptr) return;
  // Huge pages for the block's whole pages: the heap is an ordinary mapping, and the kernel backs
  // it with huge pages only where asked (its "madvise" mode). Growth of the heap beyond the block
  // keeps the request.
  const auto first = (reinterpret_cast<std::uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kPage - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  std::thread([block, bytes] {
    std::memset(block, 0, bytes);
    std::free(block);
  }).detach();
}

void SettleHeap() {
  if (!warm.exchange(false)) return;
  ::mallopt(M_MMAP_THRESHOLD, kMmapCeiling);
  ::mallopt(M_TRIM_THRESHOLD, kTrimAfterStart);
  ::malloc_trim(0);
}

}  // namespace lumelterm::cmd
