// Heap allocations counted by the replaced global operator new of a benchmark binary that links
// lumelui_bench_alloc, so a benchmark can show that its steady state allocates nothing.
#pragma once

#include <atomic>

extern std::atomic<long long> gAllocs;
