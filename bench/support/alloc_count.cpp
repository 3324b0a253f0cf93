// Replaces the global operator new to count heap allocations made by the benchmarks.
#include "bench/support/alloc_count.h"

#include <cstdlib>
#include <new>

std::atomic<long long> gAllocs{0};

void* operator new(std::size_t n) {
  gAllocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
