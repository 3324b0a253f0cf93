// The answer watch: whether the compositor still answers, judged on the connection itself by a
// thread other than the one that holds it in a wait of its own (EGL's start on the window).
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>

#include "framework/adapters/wayland/glue.h"
#include "framework/adapters/wayland/glue_internal.h"

namespace lumelui::wayland {

// libwayland lets several threads read one connection: each prepares a read for its own queue,
// polls, and reads or cancels; the last of the prepared readers takes what the socket holds, sorts
// each event onto the queue of the object it is for, and wakes the others, so no answer is lost
// whichever thread reads it. The watch asks through a wrapper of the display that sends on its
// own queue, so its answers are dispatched on the watch's thread only and the driver's queue and
// the default queue are left to their owners.
struct lumel_wl_watch {
  wl_display* display = nullptr;  // the connection (not owned)
  wl_event_queue* queue = nullptr;
  wl_display* wrapper = nullptr;  // the display, sending on queue
  wl_callback* sync = nullptr;    // the round trip awaiting its answer, or null
  bool asked = false;             // a round trip has been sent
  std::chrono::steady_clock::time_point sent;  // when the last round trip was sent
};

namespace {

using Clock = std::chrono::steady_clock;

void answered(void* data, wl_callback* cb, uint32_t) {
  auto* w = static_cast<lumel_wl_watch*>(data);
  if (w->sync == cb) w->sync = nullptr;
  wl_callback_destroy(cb);
}
const wl_callback_listener kAnsweredListener = {.done = answered};

int msUntil(Clock::time_point t, Clock::time_point now) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, INT32_MAX));
}

}  // namespace

lumel_wl_watch* lumel_wl_watch_new(lumel_wl* g) {
  auto* w = new (std::nothrow) lumel_wl_watch;
  if (w == nullptr) return nullptr;
  w->display = g->display;
  w->queue = wl_display_create_queue(g->display);
  w->wrapper = w->queue != nullptr ? static_cast<wl_display*>(wl_proxy_create_wrapper(g->display)) : nullptr;
  if (w->wrapper == nullptr) {
    lumel_wl_watch_free(w);
    return nullptr;
  }
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(w->wrapper), w->queue);
  return w;
}

int lumel_wl_watch_await(lumel_wl_watch* w, int wake_fd, int limit_ms, int every_ms, int timeout_ms) {
  wl_display* d = w->display;
  const auto limit = std::chrono::milliseconds(limit_ms), every = std::chrono::milliseconds(every_ms);
  const Clock::time_point end = timeout_ms < 0 ? Clock::time_point::max()
                                               : Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (w->sync == nullptr && (!w->asked || now - w->sent >= every)) {
      w->sync = wl_display_sync(w->wrapper);
      if (w->sync == nullptr) return -1;
      wl_callback_add_listener(w->sync, &kAnsweredListener, w);
      w->asked = true;
      w->sent = now;
    }
    const Clock::time_point next = w->sync != nullptr ? w->sent + limit : w->sent + every;
    const int wait = msUntil(std::min(next, end), now);

    bool read = false;
    if (ReadTurn(d, w->queue, wake_fd, wait, &read) < 0) return -1;
    // Judged after a read, so that an answer that came in time is never missed for being unread.
    const Clock::time_point after = Clock::now();
    if (w->sync != nullptr && after - w->sent >= limit) return 1;
    if (after >= end || Readable(wake_fd)) return 0;
  }
}

void lumel_wl_watch_free(lumel_wl_watch* w) {
  if (w == nullptr) return;
  // An answer still to come is for an object no longer there: libwayland drops it.
  if (w->sync != nullptr) wl_callback_destroy(w->sync);
  if (w->wrapper != nullptr) wl_proxy_wrapper_destroy(w->wrapper);
  if (w->queue != nullptr) wl_event_queue_destroy(w->queue);
  delete w;
}

}  // namespace lumelui::wayland
