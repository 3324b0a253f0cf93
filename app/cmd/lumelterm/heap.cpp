#include "app/cmd/lumelterm/heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "framework/adapters/x11/glue.h"
#include "framework/adapters/x11/x11_backend.h"

namespace lumelterm::cmd {

namespace {

// glibc's own upper bound for its sliding mmap threshold on 64-bit systems.
constexpr int kMmapCeiling = 32 << 20;
constexpr int kTrimAfterStart = 16 << 20;
// glibc looks at the size of the heap's free top, and gives it back beyond the trim threshold, when
// a block of at least this size is freed.
constexpr std::size_t kTopTrimTrigger = std::size_t{64} << 10;
constexpr std::uintptr_t kPage = 4096;
constexpr std::size_t kStep = std::size_t{2} << 20;  // one huge page

// How often a wait for the loader asks the display whether it answers.
constexpr auto kAskEvery = std::chrono::seconds(1);

// Set by BeginStartUpHeap, cleared by the SettleHeap that follows it.
std::atomic<bool> starting{false};

}  // namespace

void BeginStartUpHeap() {
  ::mallopt(M_MMAP_THRESHOLD, 256 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 512 << 20);
  // One arena for every thread. The session's parser fills the scrollback with a few megabytes of
  // rows while the shell's first output pours in; from an arena of its own each of those pages
  // would be fresh, and faulting them in slowed the reading of the output by a third.
  ::mallopt(M_ARENA_MAX, 1);
  starting = true;
}

void WarmHeap(std::size_t bytes, const std::function<bool()>& stop) {
  if (bytes == 0 || stop()) return;
  auto* block = static_cast<char*>(std::malloc(bytes));
  if (block == nullptr) return;
  // The heap is an ordinary mapping, which the kernel backs with huge pages only where asked (its
  // "madvise" mode); the request stays with the heap as it grows beyond the block.
  const auto first = (reinterpret_cast<std::uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kPage - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  for (std::size_t at = 0; at < bytes && !stop(); at += kStep) {
    std::memset(block + at, 0, std::min(kStep, bytes - at));
  }
  std::free(block);
}

namespace {

// Whether the X server that DISPLAY names answers: a connection to it opens (within
// OpenDisplay's limit) and is closed again.
lumelui::Error xServerAnswers() {
  const char* name = std::getenv("DISPLAY");
  auto dpy = lumelui::x11::OpenDisplay(name != nullptr ? name : "");
  if (!dpy) return dpy.error();
  lumelui::x11::lumel_close_display(*dpy);
  return lumelui::Error();
}

}  // namespace

Warmup::Warmup(std::shared_ptr<lumelui::backend::Backend> be)
    : Warmup(be, dynamic_cast<lumelui::backend::Preloader*>(be.get()),
             dynamic_cast<lumelui::x11::X11Backend*>(be.get()) != nullptr ? xServerAnswers
                                                                          : std::function<lumelui::Error()>()) {}

Warmup::Warmup(std::shared_ptr<void> owner, lumelui::backend::Preloader* p, std::function<lumelui::Error()> answers)
    : answers_(std::move(answers)) {
  if (p == nullptr) return;
  preload_ = std::thread([loading = loading_, owner = std::move(owner), p] {
    p->Preload();
    std::lock_guard lk(loading->mu);
    loading->loaded = true;
    loading->cv.notify_all();
  });
}

Warmup::~Warmup() {
  if (preload_.joinable()) (void)wait();
}

lumelui::Error Warmup::Finish() {
  if (!preload_.joinable()) return lumelui::Error();
  WarmHeap(kWarmHeap, [this] {
    std::lock_guard lk(loading_->mu);
    return loading_->loaded;
  });
  return wait();
}

lumelui::Error Warmup::wait() {
  std::unique_lock lk(loading_->mu);
  for (;;) {
    if (loading_->cv.wait_for(lk, kAskEvery, [this] { return loading_->loaded; })) break;
    if (!answers_) continue;
    // Asked on a thread of its own, so that a loader that ends meanwhile (its own open bounded
    // as this one is) is not kept waiting for the answer.
    loading_->asking = true;
    loading_->silent = lumelui::Error();
    std::thread([loading = loading_, answers = answers_] {
      lumelui::Error silent = answers();
      std::lock_guard l(loading->mu);
      loading->silent = std::move(silent);
      loading->asking = false;
      loading->cv.notify_all();
    }).detach();
    loading_->cv.wait(lk, [this] { return loading_->loaded || !loading_->asking; });
    if (loading_->loaded) break;
    if (loading_->silent) {
      // The loader waits on a server that does not answer: it is left to end with the process.
      preload_.detach();
      return lumelui::Wrap(loading_->silent, "open surface");
    }
  }
  lk.unlock();
  preload_.join();
  return lumelui::Error();
}

void SettleHeap() {
  if (!starting.exchange(false)) return;
  ::mallopt(M_MMAP_THRESHOLD, kMmapCeiling);
  ::mallopt(M_TRIM_THRESHOLD, kTrimAfterStart);
  // Only the free top is given back, never the free pages between blocks in use: malloc_trim
  // hands those back one by one, which splits every huge page they lie in, and the GL driver's
  // buffers in the same 2 MiB then sit behind 4 KiB pages until the kernel's background
  // collapsing gets to them, seconds to minutes later. Measured under Xvfb with Mesa's software
  // GL: each caret frame of an idle focused terminal took 3.9-4.7 ms of GL time (one raster
  // thread) until then and 2.0-2.5 ms after, and the idle terminal 102-116 against 65-70 ticks of
  // CPU in 30 s. Freeing a block this large makes glibc give back a top beyond the trim threshold.
  void* block = std::malloc(kTopTrimTrigger);
  asm volatile("" : : "r"(block) : "memory");  // the compiler may not drop the pair
  std::free(block);
}

}  // namespace lumelterm::cmd
