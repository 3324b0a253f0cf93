// The heap at start-up. The first frame needs tens of megabytes that nothing has touched yet:
// textures, the captured screen and its mipmaps, the image sheet. Each fresh 4 KiB page costs a
// page fault, and on a virtual machine those faults were a fifth of the time to the first frame.
// While the start waits for the display's driver to load, the program therefore touches a large
// block of the heap, backed by transparent huge pages, and frees it again: what the start
// allocates next finds memory already in place.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/backend/backend.h"
#include "framework/base/error.h"

namespace lumelterm::cmd {

// The most that is warmed.
inline constexpr std::size_t kWarmHeap = std::size_t{48} << 20;

// From now on large blocks come from the heap rather than from fresh mappings, freed ones stay
// there, and every thread allocates from that one heap. Call once, as the start begins, before
// the program's threads start.
void BeginStartUpHeap();

// Takes a block of `bytes` from the heap, asks for huge pages for it, and touches it 2 MiB at a
// time until all is touched or `stop` says so (it is asked between steps); then frees it.
void WarmHeap(std::size_t bytes, const std::function<bool()>& stop);

// The speed work of the start in one owner: the display's GL driver loads on another thread
// (backend::Preloader) while the start makes the faces and the artwork, each a good part of the
// start with a software driver, and the heap is warmed while the start then waits for it.
class Warmup {
 public:
  // Starts loading be's driver when be is a Preloader; else does nothing. The loader shares be:
  // one that is given up on keeps it.
  explicit Warmup(std::shared_ptr<lumelui::backend::Backend> be);
  // The same for loader p, kept alive by owner, with answers telling whether the display answers
  // (none: the wait is not bounded).
  Warmup(std::shared_ptr<void> owner, lumelui::backend::Preloader* p, std::function<lumelui::Error()> answers);
  // Waits for the loader when Finish was not called (a start that failed before the shell), as
  // Finish waits.
  ~Warmup();
  Warmup(const Warmup&) = delete;
  Warmup& operator=(const Warmup&) = delete;

  // Warms up to kWarmHeap of the heap while the driver still loads, then waits for it. Call before
  // the shell is forked: a child forked while another thread is inside the dynamic loader could
  // find its locks held. An X server is asked for an answer every second the wait goes on (a new
  // connection to it, opened within OpenDisplay's five seconds): one that gives none ends the wait
  // with OpenDisplay's error, wrapped in "open surface", and the loader is left where it stands.
  lumelui::Error Finish();

 private:
  struct Loading {
    std::mutex mu;
    std::condition_variable cv;
    bool loaded = false;
    bool asking = false;     // the display is being asked for an answer
    lumelui::Error silent;   // why the display did not answer, once asked
  };
  lumelui::Error wait();

  std::shared_ptr<Loading> loading_ = std::make_shared<Loading>();
  std::function<lumelui::Error()> answers_;  // whether the display answers; none: not asked
  std::thread preload_;
};

// After the start: large blocks above glibc's own ceiling for them (32 MiB) go back to fresh
// mappings, the heap gives memory back once 16 MiB lie free at its top, and what lies free at its
// top now is given back at once (free memory between blocks in use stays, in its huge pages). Only
// the first call after BeginStartUpHeap does anything.
void SettleHeap();

}  // namespace lumelterm::cmd
