// A selection owner for paste tests that stops halfway: a data source of the test's own on a
// backend window, which writes part of its text and then neither writes more nor closes the pipe.
#pragma once

#include <unistd.h>
#include <wayland-client.h>

#include <atomic>
#include <string>
#include <vector>

#include "framework/adapters/wayland/glue.h"

namespace lumelui::wayland::testing {

// Takes the selection for the window g with the serial of its last input, offering
// "text/plain;charset=utf-8"; each send writes `half` and keeps the pipe open until the object
// goes. The window's events must be pumped for the sends to be answered.
class HalfOwner {
 public:
  HalfOwner(lumel_wl* g, std::string half) : g_(g), half_(std::move(half)) {
    source_ = wl_data_device_manager_create_data_source(g_->ddm);
    wl_data_source_add_listener(source_, &kListener, this);
    wl_data_source_offer(source_, "text/plain;charset=utf-8");
    wl_data_device_set_selection(g_->data_device, source_, g_->input_serial);
    wl_display_flush(g_->display);
  }
  ~HalfOwner() {
    for (int fd : held_) close(fd);
    wl_data_source_destroy(source_);
  }
  int sends() const { return sends_; }

 private:
  static void target(void*, wl_data_source*, const char*) {}
  static void send(void* d, wl_data_source*, const char*, int32_t fd) {
    auto* self = static_cast<HalfOwner*>(d);
    self->sends_++;
    // Smaller than a pipe's buffer: the write never waits for the reader.
    (void)!write(fd, self->half_.data(), self->half_.size());
    self->held_.push_back(fd);
  }
  static void cancelled(void*, wl_data_source*) {}
  static void dropPerformed(void*, wl_data_source*) {}
  static void finished(void*, wl_data_source*) {}
  static void action(void*, wl_data_source*, uint32_t) {}
  static constexpr wl_data_source_listener kListener = {target, send, cancelled, dropPerformed, finished, action};

  lumel_wl* g_;
  std::string half_;
  wl_data_source* source_ = nullptr;
  std::vector<int> held_;
  std::atomic<int> sends_{0};
};

}  // namespace lumelui::wayland::testing
