// Connection, globals, outputs, the toplevel and its configure handling, pumping and teardown;
// the EGL surface, paced swaps and the background blur.
#include "framework/adapters/wayland/glue.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-cursor.h>
#include <wayland-egl.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "ext-background-effect-v1-client-protocol.h"
#include "framework/adapters/wayland/glue_internal.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace lumelui::wayland {
namespace {

// --- libwayland's own log -----------------------------------------------------------------------

// libwayland-client writes its errors to standard error in its own words ("error: XDG_RUNTIME_DIR
// is invalid or not set in the environment.", "wl_surface@3: error 0: ..."), a second voice beside
// the program's one line, which says the same. Its lines are kept here instead: the last one gives
// the compositor's own words for a protocol error it ended the client for.
std::mutex logMu;
std::string lastLog;

void keepLog(const char* format, va_list args) {
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  std::string_view text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::lock_guard lock(logMu);
  lastLog.assign(text);
}

// --- xdg_wm_base, outputs, background effect --------------------------------------------------

void wmPing(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBaseListener = {.ping = wmPing};

lumel_wl_output_slot* slotOf(lumel_wl* g, wl_output* o) {
  for (int i = 0; i < g->output_count; ++i) {
    if (g->outputs[i].output == o) return &g->outputs[i];
  }
  return nullptr;
}

void outputGeometry(void* data, wl_output* o, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*,
                    const char*, int32_t) {
  if (auto* s = slotOf(static_cast<lumel_wl*>(data), o)) {
    s->x = x;
    s->y = y;
  }
}
void outputMode(void* data, wl_output* o, uint32_t flags, int32_t width, int32_t height, int32_t) {
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  if (auto* s = slotOf(static_cast<lumel_wl*>(data), o)) {
    s->width = width;
    s->height = height;
  }
}
void outputName(void* data, wl_output* o, const char* name) {
  if (auto* s = slotOf(static_cast<lumel_wl*>(data), o)) CopyText(s->name, sizeof s->name, name);
}
void outputDone(void*, wl_output*) {}
void outputScale(void*, wl_output*, int32_t) {}
void outputDescription(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener = {
    .geometry = outputGeometry,
    .mode = outputMode,
    .done = outputDone,
    .scale = outputScale,
    .name = outputName,
    .description = outputDescription,
};

void effectCapabilities(void* data, ext_background_effect_manager_v1*, uint32_t flags) {
  static_cast<lumel_wl*>(data)->blur_capable = (flags & EXT_BACKGROUND_EFFECT_MANAGER_V1_CAPABILITY_BLUR) != 0;
}
const ext_background_effect_manager_v1_listener kEffectListener = {.capabilities = effectCapabilities};

void* bindAt(wl_registry* r, uint32_t name, const wl_interface* iface, uint32_t version, uint32_t cap) {
  return wl_registry_bind(r, name, iface, std::min(version, cap));
}

void registryGlobal(void* data, wl_registry* r, uint32_t name, const char* iface, uint32_t version) {
  auto* g = static_cast<lumel_wl*>(data);
  const std::string_view i = iface;
  if (i == wl_compositor_interface.name) {
    if (g->compositor == nullptr) {
      g->compositor = static_cast<wl_compositor*>(bindAt(r, name, &wl_compositor_interface, version, 4));
    }
  } else if (i == xdg_wm_base_interface.name) {
    if (g->wm_base == nullptr) {
      g->wm_base = static_cast<xdg_wm_base*>(bindAt(r, name, &xdg_wm_base_interface, version, 5));
      xdg_wm_base_add_listener(g->wm_base, &kWmBaseListener, g);
    }
  } else if (i == wl_seat_interface.name) {
    if (g->seat == nullptr) {
      g->repeat_rate = 25;
      g->repeat_delay = 600;
      if (g->xkb == nullptr) g->xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
      g->seat = static_cast<wl_seat*>(bindAt(r, name, &wl_seat_interface, version, 7));
      ListenToSeat(g);
    }
  } else if (i == wl_output_interface.name) {
    if (g->output_count < kMaxOutputs) {
      lumel_wl_output_slot& s = g->outputs[g->output_count++];
      s = lumel_wl_output_slot{};
      s.global = name;
      s.output = static_cast<wl_output*>(bindAt(r, name, &wl_output_interface, version, 4));
      wl_output_add_listener(s.output, &kOutputListener, g);
    }
  } else if (i == wl_data_device_manager_interface.name) {
    if (g->ddm == nullptr) {
      g->ddm = static_cast<wl_data_device_manager*>(bindAt(r, name, &wl_data_device_manager_interface, version, 3));
    }
  } else if (i == wl_shm_interface.name) {
    if (g->shm == nullptr) g->shm = static_cast<wl_shm*>(bindAt(r, name, &wl_shm_interface, version, 1));
  } else if (i == ext_background_effect_manager_v1_interface.name) {
    if (g->effect_manager == nullptr) {
      g->effect_manager = static_cast<ext_background_effect_manager_v1*>(
          bindAt(r, name, &ext_background_effect_manager_v1_interface, version, 1));
      ext_background_effect_manager_v1_add_listener(g->effect_manager, &kEffectListener, g);
    }
  } else if (i == zxdg_decoration_manager_v1_interface.name) {
    if (g->decoration_manager == nullptr) {
      g->decoration_manager = static_cast<zxdg_decoration_manager_v1*>(
          bindAt(r, name, &zxdg_decoration_manager_v1_interface, version, 1));
    }
  }
}
void registryGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {.global = registryGlobal, .global_remove = registryGlobalRemove};

// --- toplevel ------------------------------------------------------------------------------

void toplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array* states) {
  int maximised = 0;
  const auto* s = static_cast<const uint32_t*>(states->data);
  for (size_t k = 0; k < states->size / sizeof(uint32_t); ++k) {
    if (s[k] == XDG_TOPLEVEL_STATE_MAXIMIZED) maximised = 1;
  }
  lumel_wl_toplevel_configure(static_cast<lumel_wl*>(data), width, height, maximised);
}
void toplevelClose(void* data, xdg_toplevel*) {
  lumel_wl_record rec{};
  rec.kind = kRecordClose;
  lumel_wl_push(static_cast<lumel_wl*>(data), rec);
}
void toplevelBounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void toplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevelListener = {
    .configure = toplevelConfigure,
    .close = toplevelClose,
    .configure_bounds = toplevelBounds,
    .wm_capabilities = toplevelCapabilities,
};

void surfaceConfigure(void* data, xdg_surface*, uint32_t serial) {
  auto* g = static_cast<lumel_wl*>(data);
  if (g->egl_window == nullptr) {
    lumel_wl_apply_configure(g, serial);
    return;
  }
  g->pending_serial = serial;
  g->has_pending_configure = 1;
}
const xdg_surface_listener kXdgSurfaceListener = {.configure = surfaceConfigure};

// The region the compositor blurs behind the window: the whole surface.
void setBlurRegion(lumel_wl* g) {
  if (g->effect == nullptr || g->compositor == nullptr) return;
  wl_region* region = wl_compositor_create_region(g->compositor);
  wl_region_add(region, 0, 0, g->width, g->height);
  ext_background_effect_surface_v1_set_blur_region(g->effect, region);
  wl_region_destroy(region);
}

// Steps 4 and 5 of applying a configure, shared with a client resize.
void takeSize(lumel_wl* g, int width, int height) {
  g->width = g->pending_width = width;
  g->height = g->pending_height = height;
  if (!g->maximised) {
    g->float_width = width;
    g->float_height = height;
  }
  if (g->egl_window != nullptr) wl_egl_window_resize(g->egl_window, width, height, 0, 0);
  setBlurRegion(g);
  lumel_wl_record rec{};
  rec.kind = kRecordConfigure;
  rec.width = width;
  rec.height = height;
  lumel_wl_push(g, rec);
}

// --- frame callbacks ---------------------------------------------------------------------------

void frameDone(void* data, wl_callback* cb, uint32_t) {
  auto* g = static_cast<lumel_wl*>(data);
  if (g->frame == cb) g->frame = nullptr;
  wl_callback_destroy(cb);
}
const wl_callback_listener kFrameListener = {.done = frameDone};

template <typename T>
void destroyWith(T*& p, void (*destroy)(T*)) {
  if (p != nullptr) destroy(p);
  p = nullptr;
}

void releaseEGL(lumel_wl* g) {
  if (g->egl_display != nullptr) {
    EGLDisplay d = g->egl_display;
    eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (g->egl_surface != nullptr) eglDestroySurface(d, g->egl_surface);
    if (g->egl_context != nullptr) eglDestroyContext(d, g->egl_context);
    destroyWith(g->egl_window, wl_egl_window_destroy);
    eglTerminate(d);
  }
  destroyWith(g->egl_window, wl_egl_window_destroy);
  g->egl_display = g->egl_context = g->egl_surface = nullptr;
}

int readOnce(lumel_wl* g, int wake_fd, int timeout_ms, bool* read) {
  return ReadTurn(g->display, nullptr, wake_fd, timeout_ms, read);
}

// Reads and dispatches until done(g) (0), the connection breaks (kGlueConnectionLost), or wake_fd
// becomes readable or timeout_ms passes first (-1). The limit is for the whole wait, not for each
// read: a compositor that keeps sending other events (pings, output changes) does not extend it,
// nor keep a wake-up from being seen.
int awaitUntil(lumel_wl* g, bool (*done)(const lumel_wl*), int wake_fd, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    // What is queued already is dispatched first: a wait for more would not end.
    if (wl_display_dispatch_pending(g->display) < 0) return kGlueConnectionLost;
    if (done(g)) return 0;
    int left = -1;
    if (timeout_ms >= 0) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      left = static_cast<int>(std::clamp<int64_t>(ms, 0, timeout_ms));
    }
    bool read = false;
    if (readOnce(g, wake_fd, left, &read) < 0) return kGlueConnectionLost;
    if (done(g)) return 0;
    // Woken, or out of time: the caller decides whether to wait on.
    if (!read || left == 0 || Readable(wake_fd)) return -1;
  }
}

// --- placeholder picture and round trips -------------------------------------------------------

// The largest side of a placeholder picture: beyond it the window is left without one (the
// compositor then sizes it at the first frame, as without a placeholder).
constexpr int kPlaceholderMax = 8192;

void placeholderRelease(void* data, wl_buffer* buffer) {
  auto* g = static_cast<lumel_wl*>(data);
  if (g->placeholder == buffer) g->placeholder = nullptr;
  wl_buffer_destroy(buffer);
}
const wl_buffer_listener kPlaceholderListener = {.release = placeholderRelease};

void syncDone(void* data, wl_callback* cb, uint32_t) {
  auto* g = static_cast<lumel_wl*>(data);
  if (g->sync == cb) g->sync = nullptr;
  wl_callback_destroy(cb);
}
const wl_callback_listener kSyncListener = {.done = syncDone};

}  // namespace

void CopyText(char* dst, size_t size, const char* src) {
  if (size == 0) return;
  size_t n = src == nullptr ? 0 : strnlen(src, size - 1);
  if (n > 0) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

int ReadTurn(wl_display* d, wl_event_queue* queue, int wake_fd, int timeout_ms, bool* read) {
  auto dispatch = [d, queue] {
    return queue != nullptr ? wl_display_dispatch_queue_pending(d, queue) : wl_display_dispatch_pending(d);
  };
  *read = false;
  while ((queue != nullptr ? wl_display_prepare_read_queue(d, queue) : wl_display_prepare_read(d)) != 0) {
    if (dispatch() < 0) return -1;
  }
  // A full socket buffer (EAGAIN) is flushed at a later read; anything else is a dead connection.
  if (wl_display_flush(d) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(d);
    return -1;
  }
  pollfd p[2] = {{wl_display_get_fd(d), POLLIN, 0}, {wake_fd, POLLIN, 0}};
  int n;
  do {
    n = poll(p, 2, timeout_ms);
  } while (n < 0 && errno == EINTR);
  // A prepared read is read or cancelled at once: another thread's read waits for every prepared
  // reader.
  if (n > 0 && (p[0].revents & POLLIN) != 0) {
    if (wl_display_read_events(d) < 0) return -1;
    *read = true;
  } else {
    wl_display_cancel_read(d);
    // A hung-up socket never becomes readable: report it rather than polling forever.
    if (n > 0 && (p[0].revents & (POLLHUP | POLLERR)) != 0) return -1;
  }
  return dispatch();
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return fd >= 0 && poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

lumel_wl* lumel_wl_new() {
  static std::once_flag logOnce;
  std::call_once(logOnce, [] { wl_log_set_handler_client(keepLog); });
  return static_cast<lumel_wl*>(std::calloc(1, sizeof(lumel_wl)));
}

int lumel_wl_connect(lumel_wl* g) {
  g->display = wl_display_connect(nullptr);
  if (g->display == nullptr) return kGlueNoConnection;
  g->registry = wl_display_get_registry(g->display);
  wl_registry_add_listener(g->registry, &kRegistryListener, g);
  // The request goes out now; the answer is awaited where the wait can be bounded and cancelled.
  return wl_display_flush(g->display) < 0 && errno != EAGAIN ? kGlueNoConnection : 0;
}

int lumel_wl_take_globals(lumel_wl* g) {
  if (g->compositor == nullptr || g->wm_base == nullptr) return kGlueMissingGlobals;
  if (g->ddm != nullptr && g->seat != nullptr) MakeDataDevice(g);
  if (g->shm != nullptr) LoadCursorTheme(g);
  return 0;
}

int lumel_wl_answers(int fd, int timeout_ms) {
  lumel_wl* g = lumel_wl_new();
  if (g == nullptr) {
    close(fd);
    return 0;
  }
  // A bare connection: no registry, so that the compositor makes nothing for the question.
  g->display = wl_display_connect_to_fd(fd);
  const int answered = g->display != nullptr && lumel_wl_await_round_trip(g, -1, timeout_ms) == 0 ? 1 : 0;
  lumel_wl_close(g);
  return answered;
}

int lumel_wl_create_toplevel(lumel_wl* g, const char* title, const char* app_id, int width, int height,
                             int min_width, int min_height) {
  g->width = g->pending_width = g->float_width = width;
  g->height = g->pending_height = g->float_height = height;
  g->surface = wl_compositor_create_surface(g->compositor);
  g->xdg_surface_ = xdg_wm_base_get_xdg_surface(g->wm_base, g->surface);
  xdg_surface_add_listener(g->xdg_surface_, &kXdgSurfaceListener, g);
  g->toplevel = xdg_surface_get_toplevel(g->xdg_surface_);
  xdg_toplevel_add_listener(g->toplevel, &kToplevelListener, g);
  xdg_toplevel_set_title(g->toplevel, title);
  if (app_id != nullptr && app_id[0] != '\0') xdg_toplevel_set_app_id(g->toplevel, app_id);
  if (min_width > 0 && min_height > 0) xdg_toplevel_set_min_size(g->toplevel, min_width, min_height);
  if (g->decoration_manager != nullptr) {
    g->decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(g->decoration_manager, g->toplevel);
    zxdg_toplevel_decoration_v1_set_mode(g->decoration, ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE);
  }
  wl_surface_commit(g->surface);
  return wl_display_flush(g->display) < 0 && errno != EAGAIN ? kGlueConnectionLost : 0;
}

int lumel_wl_await_configure(lumel_wl* g, int wake_fd, int timeout_ms) {
  return awaitUntil(g, [](const lumel_wl* w) { return w->configured != 0; }, wake_fd, timeout_ms);
}

int lumel_wl_commit_placeholder(lumel_wl* g, uint32_t argb) {
  if (g->shm == nullptr || g->surface == nullptr || g->width <= 0 || g->height <= 0) return -1;
  if (g->width > kPlaceholderMax || g->height > kPlaceholderMax) return -1;
  const int32_t stride = g->width * 4;
  const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(g->height);
  const int fd = memfd_create("lumelui-placeholder", MFD_CLOEXEC);
  if (fd < 0) return -1;
  void* pixels = MAP_FAILED;
  if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
    pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (pixels == MAP_FAILED) {
    close(fd);
    return -1;
  }
  std::fill_n(static_cast<uint32_t*>(pixels), size / 4, argb);
  munmap(pixels, size);
  // The buffer keeps the pool's memory: the pool and the descriptor go at once.
  wl_shm_pool* pool = wl_shm_create_pool(g->shm, fd, static_cast<int32_t>(size));
  close(fd);
  // With alpha whatever the window's own frames have: a transparent placeholder shows nothing.
  g->placeholder = wl_shm_pool_create_buffer(pool, 0, g->width, g->height, stride, WL_SHM_FORMAT_ARGB8888);
  wl_shm_pool_destroy(pool);
  wl_buffer_add_listener(g->placeholder, &kPlaceholderListener, g);
  wl_surface_attach(g->surface, g->placeholder, 0, 0);
  wl_surface_damage(g->surface, 0, 0, g->width, g->height);
  wl_surface_commit(g->surface);
  return wl_display_flush(g->display) < 0 && errno != EAGAIN ? kGlueConnectionLost : 0;
}

int lumel_wl_await_round_trip(lumel_wl* g, int wake_fd, int timeout_ms) {
  if (g->sync == nullptr) {
    g->sync = wl_display_sync(g->display);
    wl_callback_add_listener(g->sync, &kSyncListener, g);
  }
  return awaitUntil(g, [](const lumel_wl* w) { return w->sync == nullptr; }, wake_fd, timeout_ms);
}

void lumel_wl_toplevel_configure(lumel_wl* g, int width, int height, int maximised) {
  g->configure_unsized = width <= 0 || height <= 0;
  g->pending_width = width > 0 ? width : g->float_width;
  g->pending_height = height > 0 ? height : g->float_height;
  g->pending_maximised = maximised;
}

void lumel_wl_apply_configure(lumel_wl* g, uint32_t serial) {
  if (g->xdg_surface_ != nullptr) xdg_surface_ack_configure(g->xdg_surface_, serial);
  g->configured = 1;
  g->configures++;
  g->maximised = g->pending_maximised;
  if (g->pending_width <= 0 || g->pending_height <= 0) return;
  if (g->pending_width == g->width && g->pending_height == g->height) return;
  takeSize(g, g->pending_width, g->pending_height);
}

void lumel_wl_drop_configure_records(lumel_wl* g) {
  int kept = g->queue_head;
  for (int i = g->queue_head; i < g->queue_len; ++i) {
    if (g->queue[i].kind != kRecordConfigure) g->queue[kept++] = g->queue[i];
  }
  g->queue_len = kept;
}

int lumel_wl_pump_wait(lumel_wl* g, int timeout_ms) {
  bool read = false;
  return readOnce(g, -1, timeout_ms, &read);
}

int lumel_wl_pump(lumel_wl* g) {
  const int n = lumel_wl_pump_wait(g, 0);
  if (n < 0) return n;
  // The configure is acknowledged here, at the start of a frame, and the frame drawn next is at
  // its size: the acknowledgement reaches the compositor with that frame's commit. Acknowledged
  // anywhere else (during a swap's wait for its frame callback, say), it would go out ahead of
  // the commit of a frame already drawn at the old size, and weston ends a client whose committed
  // size does not match an acknowledged maximised or fullscreen state.
  if (g->has_pending_configure) {
    g->has_pending_configure = 0;
    lumel_wl_apply_configure(g, g->pending_serial);
  }
  return n;
}

int lumel_wl_wait_fd(lumel_wl* g) {
  (void)wl_display_flush(g->display);
  return wl_display_get_fd(g->display);
}

int lumel_wl_queued(lumel_wl* g) {
  // A configure taken in during a swap's wait is applied by the next pump: the loop must not
  // sleep on the connection, which has nothing more to say, before it.
  if (g->queue_head < g->queue_len || g->has_pending_configure) return 1;
  // Preparing to read fails while the default queue holds events not yet dispatched.
  if (wl_display_prepare_read(g->display) != 0) return 1;
  wl_display_cancel_read(g->display);
  return 0;
}

void lumel_wl_set_title(lumel_wl* g, const char* title) {
  if (g->toplevel != nullptr) xdg_toplevel_set_title(g->toplevel, title);
}

void lumel_wl_minimise(lumel_wl* g) {
  if (g->toplevel != nullptr) xdg_toplevel_set_minimized(g->toplevel);
}

void lumel_wl_set_maximised(lumel_wl* g, int on) {
  if (g->toplevel == nullptr) return;
  if (on) {
    xdg_toplevel_set_maximized(g->toplevel);
  } else {
    xdg_toplevel_unset_maximized(g->toplevel);
  }
}

void lumel_wl_resize(lumel_wl* g, int width, int height) { takeSize(g, width, height); }

void lumel_wl_begin_move(lumel_wl* g) {
  if (g->seat != nullptr && g->toplevel != nullptr) xdg_toplevel_move(g->toplevel, g->seat, g->button_serial);
}

void lumel_wl_begin_resize(lumel_wl* g, uint32_t xdg_edges) {
  if (g->seat != nullptr && g->toplevel != nullptr) {
    xdg_toplevel_resize(g->toplevel, g->seat, g->button_serial, xdg_edges);
  }
}

void lumel_wl_output_at(const lumel_wl* g, int i, int32_t* x, int32_t* y, int32_t* width, int32_t* height,
                        char* name, int name_size) {
  if (i < 0 || i >= g->output_count) return;
  const lumel_wl_output_slot& s = g->outputs[i];
  *x = s.x;
  *y = s.y;
  *width = s.width;
  *height = s.height;
  if (name_size > 0) CopyText(name, static_cast<size_t>(name_size), s.name);
}

// --- drawing surface ----------------------------------------------------------------------------

void lumel_wl_attach_blur(lumel_wl* g) {
  if (!g->translucent || !g->blur_capable || g->effect_manager == nullptr || g->surface == nullptr) return;
  g->effect = ext_background_effect_manager_v1_get_background_effect(g->effect_manager, g->surface);
  setBlurRegion(g);
}

int lumel_wl_egl_open(lumel_wl* g) {
  EGLDisplay d = EGL_NO_DISPLAY;
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay != nullptr) {
    d = getPlatformDisplay(EGL_PLATFORM_WAYLAND_EXT, g->display, nullptr);
  } else {
    d = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(g->display));
  }
  if (d == EGL_NO_DISPLAY) return kGlueEGLDisplay;
  if (!eglInitialize(d, nullptr, nullptr)) return kGlueEGLDisplay;
  g->egl_display = d;
  if (!eglBindAPI(EGL_OPENGL_API)) return kGlueEGLDisplay;

  // Exactly 8 bits per channel: asked for alpha 0, some compositors list a 10-bit configuration
  // first, which the renderer's 8-bit read-backs and blending do not expect.
  const EGLint alpha = g->translucent ? 8 : 0;
  const EGLint want[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8,
                         EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, alpha, EGL_NONE};
  EGLint count = 0;
  if (!eglChooseConfig(d, want, nullptr, 0, &count) || count <= 0) return kGlueEGLConfig;
  EGLConfig configs[64];
  count = std::min<EGLint>(count, 64);
  if (!eglChooseConfig(d, want, configs, count, &count)) return kGlueEGLConfig;
  EGLConfig config = nullptr;
  for (EGLint k = 0; k < count && config == nullptr; ++k) {
    EGLint r = 0, gr = 0, b = 0, a = 0;
    eglGetConfigAttrib(d, configs[k], EGL_RED_SIZE, &r);
    eglGetConfigAttrib(d, configs[k], EGL_GREEN_SIZE, &gr);
    eglGetConfigAttrib(d, configs[k], EGL_BLUE_SIZE, &b);
    eglGetConfigAttrib(d, configs[k], EGL_ALPHA_SIZE, &a);
    if (r == 8 && gr == 8 && b == 8 && a == alpha) config = configs[k];
  }
  if (config == nullptr) return kGlueEGLConfig;

  const EGLint ctxAttrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                             EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  g->egl_context = eglCreateContext(d, config, EGL_NO_CONTEXT, ctxAttrs);
  if (g->egl_context == EGL_NO_CONTEXT) {
    g->egl_context = nullptr;
    return kGlueEGLContext;
  }
  g->egl_window = wl_egl_window_create(g->surface, g->width, g->height);
  if (g->egl_window == nullptr) return kGlueEGLSurface;
  g->egl_surface =
      eglCreateWindowSurface(d, config, reinterpret_cast<EGLNativeWindowType>(g->egl_window), nullptr);
  if (g->egl_surface == EGL_NO_SURFACE) {
    g->egl_surface = nullptr;
    return kGlueEGLSurface;
  }
  if (!eglMakeCurrent(d, g->egl_surface, g->egl_surface, g->egl_context)) return kGlueEGLSurface;
  eglSwapInterval(d, 0);
  return 0;
}

int lumel_wl_egl_swap(lumel_wl* g) {
  // Wait at most 34 ms of wall time, in polls of 2 ms at most, for the compositor to show the last
  // frame (a count of polls would wait longer on a loaded machine, where each poll returns late).
  // A callback still outstanding after that (a hidden window gets none) is given up, so that the
  // next swap waits for this frame's callback and not once more for a stale one. The frame to
  // commit is already drawn: a configure arriving meanwhile only waits for the next frame's pump.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(34);
  while (g->frame != nullptr) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    if (lumel_wl_pump_wait(g, static_cast<int>(std::min<int64_t>(left, 2))) < 0) return 0;
  }
  if (g->frame != nullptr) g->frames_given_up++;
  destroyWith(g->frame, wl_callback_destroy);
  g->frame = wl_surface_frame(g->surface);
  wl_callback_add_listener(g->frame, &kFrameListener, g);
  return eglSwapBuffers(g->egl_display, g->egl_surface) ? 1 : 0;
}

int lumel_wl_egl_make_current(lumel_wl* g) {
  if (g->egl_display == nullptr || g->egl_surface == nullptr) return 0;
  return eglMakeCurrent(g->egl_display, g->egl_surface, g->egl_surface, g->egl_context) ? 1 : 0;
}

// --- teardown -------------------------------------------------------------------------------------

void lumel_wl_close(lumel_wl* g) {
  if (g == nullptr) return;
  releaseEGL(g);
  destroyWith(g->effect, ext_background_effect_surface_v1_destroy);
  destroyWith(g->effect_manager, ext_background_effect_manager_v1_destroy);
  ReleaseClipboard(g);
  ReleaseInput(g);
  destroyWith(g->frame, wl_callback_destroy);
  destroyWith(g->sync, wl_callback_destroy);
  destroyWith(g->placeholder, wl_buffer_destroy);
  destroyWith(g->decoration, zxdg_toplevel_decoration_v1_destroy);
  destroyWith(g->toplevel, xdg_toplevel_destroy);
  destroyWith(g->xdg_surface_, xdg_surface_destroy);
  destroyWith(g->surface, wl_surface_destroy);
  for (int i = 0; i < g->output_count; ++i) destroyWith(g->outputs[i].output, wl_output_destroy);
  destroyWith(g->decoration_manager, zxdg_decoration_manager_v1_destroy);
  destroyWith(g->ddm, wl_data_device_manager_destroy);
  destroyWith(g->shm, wl_shm_destroy);
  destroyWith(g->wm_base, xdg_wm_base_destroy);
  destroyWith(g->compositor, wl_compositor_destroy);
  destroyWith(g->registry, wl_registry_destroy);
  if (g->display != nullptr) wl_display_disconnect(g->display);
  std::free(g->queue);
  std::free(g);
}

int lumel_wl_connection_error(lumel_wl* g, char* iface, int iface_size, uint32_t* object, uint32_t* code) {
  if (iface_size > 0) iface[0] = 0;
  *object = 0;
  *code = 0;
  const int err = wl_display_get_error(g->display);
  if (err != EPROTO) return err;
  const wl_interface* in = nullptr;
  *code = wl_display_get_protocol_error(g->display, &in, object);
  if (in != nullptr && in->name != nullptr && iface_size > 0) {
    std::strncpy(iface, in->name, static_cast<size_t>(iface_size) - 1);
    iface[iface_size - 1] = 0;
  }
  return err;
}

int lumel_wl_protocol_message(const char* iface, uint32_t object, uint32_t code, char* message, int size) {
  if (size <= 0) return 0;
  message[0] = 0;
  // libwayland logs a protocol error as "<interface>@<id>: error <code>: <message>".
  char prefix[128];
  std::snprintf(prefix, sizeof prefix, "%s@%u: error %u: ", iface, object, code);
  std::lock_guard lock(logMu);
  if (!lastLog.starts_with(prefix)) return 0;
  const std::string_view text = std::string_view(lastLog).substr(std::strlen(prefix));
  const size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(message, text.data(), n);
  message[n] = 0;
  return static_cast<int>(n);
}

}  // namespace lumelui::wayland
