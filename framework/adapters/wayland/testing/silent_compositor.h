// A compositor that takes every request and answers none beyond what libwayland-server does
// itself (the registry, round trips, shared memory): a toplevel made on it never gets its first
// configure. With kDropAtCommit it ends the client with a protocol error at its first surface
// commit instead; with kPlace it configures the toplevel at 0x0 at its first commit and, as a
// tiling compositor that places a window when it shows, at the placed size at its first commit
// with a buffer (none for a placed size of 0x0), releasing that buffer first when asked to, or
// ending the client there instead. With chatter it pings the client every 20 ms or so for that long
// once the client has bound xdg_wm_base: a compositor that keeps talking without configuring. It
// runs on a thread of the test process, on a socket in a folder of the caller's.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "xdg-shell-client-protocol.h"

namespace lumelui::wayland::testing {

// Where a kPlace compositor places the window when it shows, and whether it releases the buffer
// that showed it or ends the client at it.
struct Placed {
  int width = 0, height = 0;
  bool release = false;
  bool drop = false;
};

class SilentCompositor {
 public:
  enum Answer { kSilent, kDropAtCommit, kPlace };
  // Listens on dir/socket; Ready() tells whether it does.
  SilentCompositor(const std::string& dir, std::string socket, Answer answer, Placed placed = {},
                   std::chrono::milliseconds chatter = {})
      : socket_(std::move(socket)), answer_(answer), placed_(placed), chatter_(chatter) {
    display_ = wl_display_create();
    if (display_ == nullptr) return;
    const std::string path = dir + "/" + socket_;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
        wl_display_add_socket_fd(display_, fd) != 0) {
      ::close(fd);
      return;
    }
    if (wl_display_init_shm(display_) != 0) return;
    wl_global_create(display_, &wl_compositor_interface, 4, this, bind<&wl_compositor_interface>);
    wl_global_create(display_, &xdg_wm_base_interface, xdg_wm_base_interface.version, this,
                     bind<&xdg_wm_base_interface>);
    ready_ = true;
    thread_ = std::thread([this] {
      wl_event_loop* loop = wl_display_get_event_loop(display_);
      using Clock = std::chrono::steady_clock;
      Clock::time_point chatUntil{}, pinged{};
      while (!stop_) {
        wl_event_loop_dispatch(loop, 20);
        const Clock::time_point now = Clock::now();
        if (wmBase_ != nullptr && chatter_.count() > 0) {
          if (chatUntil == Clock::time_point{}) chatUntil = now + chatter_;
          if (now < chatUntil && now - pinged >= std::chrono::milliseconds(20)) {
            wl_resource_post_event(wmBase_, 0, ++serial_);  // xdg_wm_base.ping
            pinged = now;
          }
        }
        wl_display_flush_clients(display_);
      }
    });
  }
  ~SilentCompositor() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) {
      wl_display_destroy_clients(display_);
      wl_display_destroy(display_);
    }
  }
  SilentCompositor(const SilentCompositor&) = delete;
  SilentCompositor& operator=(const SilentCompositor&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Socket() const { return socket_; }
  // How many surface commits arrived.
  int Commits() const { return commits_; }
  // The size and first pixel of the last shared-memory buffer a commit showed (zero for none).
  int BufferWidth() const { return bufferWidth_; }
  int BufferHeight() const { return bufferHeight_; }
  uint32_t BufferPixel() const { return bufferPixel_; }
  uint32_t BufferFormat() const { return bufferFormat_; }

 private:
  // Every object gets one dispatcher: it makes the objects a request creates, destroys the object
  // a destructor request names, and answers nothing.
  template <const wl_interface* Iface>
  static void bind(wl_client* client, void* data, uint32_t version, uint32_t id) {
    wl_resource* r = adopt(wl_resource_create(client, Iface, static_cast<int>(version), id), data);
    if (Iface == &xdg_wm_base_interface) static_cast<SilentCompositor*>(data)->wmBase_ = r;
  }
  static wl_resource* adopt(wl_resource* r, void* data) {
    if (r != nullptr) wl_resource_set_dispatcher(r, dispatch, nullptr, data, forget);
    return r;
  }
  static void forget(wl_resource* r) {
    auto* self = static_cast<SilentCompositor*>(wl_resource_get_user_data(r));
    if (self->wmBase_ == r) self->wmBase_ = nullptr;
  }
  // A toplevel configure and the surface configure that closes it (each interface's first event).
  void configure(int width, int height) {
    if (toplevel_ == nullptr || xdgSurface_ == nullptr) return;
    wl_array states;
    wl_array_init(&states);
    wl_resource_post_event(toplevel_, 0, width, height, &states);
    wl_array_release(&states);
    wl_resource_post_event(xdgSurface_, 0, ++serial_);
  }
  // The commit of the surface: shows the attached buffer and answers as the compositor is told to.
  void commit(wl_resource* surface) {
    ++commits_;
    if (answer_ == kDropAtCommit) {
      wl_resource_post_error(surface, 0, "the test compositor ends the client at its first commit");
      return;
    }
    if (answer_ != kPlace) return;
    wl_resource* buffer = attached_;
    attached_ = nullptr;
    if (wl_shm_buffer* shm = buffer != nullptr ? wl_shm_buffer_get(buffer) : nullptr) {
      bufferWidth_ = wl_shm_buffer_get_width(shm);
      bufferHeight_ = wl_shm_buffer_get_height(shm);
      wl_shm_buffer_begin_access(shm);
      bufferPixel_ = *static_cast<const uint32_t*>(wl_shm_buffer_get_data(shm));
      bufferFormat_ = wl_shm_buffer_get_format(shm);
      wl_shm_buffer_end_access(shm);
      if (placed_.release) wl_buffer_send_release(buffer);
    }
    if (commits_ == 1) {
      configure(0, 0);
    } else if (buffer != nullptr && !shown_) {
      shown_ = true;
      if (placed_.drop) {
        wl_resource_post_error(surface, 0, "the test compositor ends the client when it shows");
        return;
      }
      if (placed_.width > 0 && placed_.height > 0) configure(placed_.width, placed_.height);
    }
  }
  static int dispatch(const void*, void* target, uint32_t, const wl_message* msg, wl_argument* args) {
    auto* r = static_cast<wl_resource*>(target);
    auto* self = static_cast<SilentCompositor*>(wl_resource_get_user_data(r));
    const std::string_view name = msg->name;
    const bool surface = std::strcmp(wl_resource_get_class(r), "wl_surface") == 0;
    if (surface && name == "attach") self->attached_ = reinterpret_cast<wl_resource*>(args[0].o);
    if (surface && name == "commit") {
      self->commit(r);
      if (self->answer_ == kDropAtCommit || (self->placed_.drop && self->shown_)) return 0;
    }
    int arg = 0;
    for (const char* c = msg->signature; *c != '\0'; ++c) {
      if (*c == '?' || (*c >= '0' && *c <= '9')) continue;
      if (*c == 'n') {
        wl_resource* made = adopt(
            wl_resource_create(wl_resource_get_client(r), msg->types[arg], wl_resource_get_version(r), args[arg].n),
            self);
        if (name == "get_xdg_surface") self->xdgSurface_ = made;
        if (name == "get_toplevel") self->toplevel_ = made;
      }
      ++arg;
    }
    if (name == "destroy") wl_resource_destroy(r);
    return 0;
  }

  std::string socket_;
  Answer answer_;
  Placed placed_;
  std::chrono::milliseconds chatter_;
  // The client's objects, as the compositor's thread sees them (one client at a time).
  wl_resource* xdgSurface_ = nullptr;
  wl_resource* toplevel_ = nullptr;
  wl_resource* attached_ = nullptr;
  wl_resource* wmBase_ = nullptr;
  uint32_t serial_ = 0;
  bool shown_ = false;
  std::atomic<int> bufferWidth_{0}, bufferHeight_{0};
  std::atomic<uint32_t> bufferPixel_{0}, bufferFormat_{0};
  wl_display* display_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> commits_{0};
  std::thread thread_;
};

}  // namespace lumelui::wayland::testing
