// The heap at start-up. The first frame needs tens of megabytes that nothing has touched yet:
// textures, the captured screen and its mipmaps, the image sheet. Each fresh 4 KiB page costs a
// page fault, and on a virtual machine those faults were a fifth of the time to the first frame.
// The program therefore takes one large block of the heap as it starts, backs it with transparent
// huge pages, touches it on another thread while the start goes on, and frees it again: what the
// start allocates next finds memory already in place.
#pragma once

#include <cstddef>

namespace lumelterm::cmd {

// The block warmed at start-up.
inline constexpr std::size_t kWarmHeap = std::size_t{48} << 20;

// From now on large blocks come from the heap rather than from fresh mappings, and freed ones
// stay there; a block of `bytes` is taken, given huge pages, touched and freed on a thread of its
// own. Call once, early in main.
void WarmHeap(std::size_t bytes);

// After the start: large blocks above glibc's own ceiling for them (32 MiB) go back to fresh
// mappings, the heap gives memory back once 16 MiB lie free at its top, and what lies free now is
// given back at once. Only the first call after WarmHeap does anything.
void SettleHeap();

}  // namespace lumelterm::cmd
