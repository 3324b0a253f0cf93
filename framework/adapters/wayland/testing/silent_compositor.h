// A compositor that takes every request and answers none beyond what libwayland-server does
// itself (the registry, round trips): a toplevel made on it never gets its first configure. With
// dropAtCommit it ends the client with a protocol error at its first surface commit instead. It
// runs on a thread of the test process, on a socket in a folder of the caller's.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <atomic>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "xdg-shell-client-protocol.h"

namespace lumelui::wayland::testing {

class SilentCompositor {
 public:
  // Listens on dir/socket; Ready() tells whether it does.
  SilentCompositor(const std::string& dir, std::string socket, bool dropAtCommit)
      : socket_(std::move(socket)), dropAtCommit_(dropAtCommit) {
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
    wl_global_create(display_, &wl_compositor_interface, 4, this, bind<&wl_compositor_interface>);
    wl_global_create(display_, &xdg_wm_base_interface, xdg_wm_base_interface.version, this,
                     bind<&xdg_wm_base_interface>);
    ready_ = true;
    thread_ = std::thread([this] {
      wl_event_loop* loop = wl_display_get_event_loop(display_);
      while (!stop_) {
        wl_event_loop_dispatch(loop, 20);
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

 private:
  // Every object gets one dispatcher: it makes the objects a request creates, destroys the object
  // a destructor request names, and answers nothing.
  template <const wl_interface* Iface>
  static void bind(wl_client* client, void* data, uint32_t version, uint32_t id) {
    adopt(wl_resource_create(client, Iface, static_cast<int>(version), id), data);
  }
  static void adopt(wl_resource* r, void* data) {
    if (r != nullptr) wl_resource_set_dispatcher(r, dispatch, nullptr, data, nullptr);
  }
  static int dispatch(const void*, void* target, uint32_t, const wl_message* msg, wl_argument* args) {
    auto* r = static_cast<wl_resource*>(target);
    auto* self = static_cast<SilentCompositor*>(wl_resource_get_user_data(r));
    const std::string_view name = msg->name;
    if (name == "commit" && std::strcmp(wl_resource_get_class(r), "wl_surface") == 0) {
      ++self->commits_;
      if (self->dropAtCommit_) {
        wl_resource_post_error(r, 0, "the test compositor ends the client at its first commit");
        return 0;
      }
    }
    int arg = 0;
    for (const char* c = msg->signature; *c != '\0'; ++c) {
      if (*c == '?' || (*c >= '0' && *c <= '9')) continue;
      if (*c == 'n') {
        adopt(wl_resource_create(wl_resource_get_client(r), msg->types[arg], wl_resource_get_version(r), args[arg].n),
              self);
      }
      ++arg;
    }
    if (name == "destroy") wl_resource_destroy(r);
    return 0;
  }

  std::string socket_;
  bool dropAtCommit_;
  wl_display* display_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> commits_{0};
  std::thread thread_;
};

}  // namespace lumelui::wayland::testing
