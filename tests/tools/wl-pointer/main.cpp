// wl-pointer: drives a virtual pointer in a wlroots compositor's seat (sway) for tests. Clients of
// that compositor, a nested compositor's window included, see it as an ordinary pointer.
//
// Commands, one a line on standard input; each is answered "ok" (or "error: ...") on standard
// output once the compositor has received it (a round trip):
//   move X Y      the pointer to (X, Y) in the first output's pixels
//   down | up     the left button pressed or released
//   click         down, then up
//   dclick        two clicks 60 ms apart (a double click for any toolkit's 400 ms window)
//   sleep MS      waits MS milliseconds
// The pointer device lives as long as the program: it ends at the end of its input.
#include <linux/input-event-codes.h>
#include <time.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "virtual-pointer-unstable-v1-client-protocol.h"

namespace {

struct State {
  wl_seat* seat = nullptr;
  wl_output* output = nullptr;
  zwlr_virtual_pointer_manager_v1* manager = nullptr;
  int width = 0, height = 0;
};

void outputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
                    int32_t) {}
void outputMode(void* data, wl_output*, uint32_t flags, int32_t w, int32_t h, int32_t) {
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  auto* s = static_cast<State*>(data);
  s->width = w;
  s->height = h;
}
void outputDone(void*, wl_output*) {}
void outputScale(void*, wl_output*, int32_t) {}
const wl_output_listener kOutputListener = {outputGeometry, outputMode, outputDone, outputScale, nullptr, nullptr};

void global(void* data, wl_registry* r, uint32_t name, const char* iface, uint32_t) {
  auto* s = static_cast<State*>(data);
  const std::string_view i = iface;
  if (i == wl_seat_interface.name && s->seat == nullptr) {
    s->seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
  } else if (i == wl_output_interface.name && s->output == nullptr) {
    s->output = static_cast<wl_output*>(wl_registry_bind(r, name, &wl_output_interface, 2));
    wl_output_add_listener(s->output, &kOutputListener, s);
  } else if (i == zwlr_virtual_pointer_manager_v1_interface.name && s->manager == nullptr) {
    s->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(r, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {global, globalRemove};

uint32_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

void sleepMs(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void button(zwlr_virtual_pointer_v1* p, bool pressed) {
  zwlr_virtual_pointer_v1_button(p, nowMs(), BTN_LEFT,
                                 pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(p);
}

}  // namespace

int main() {
  wl_display* d = wl_display_connect(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "wl-pointer: cannot connect to the compositor\n");
    return 1;
  }
  State s;
  wl_registry* registry = wl_display_get_registry(d);
  wl_registry_add_listener(registry, &kRegistryListener, &s);
  wl_display_roundtrip(d);
  wl_display_roundtrip(d);
  if (s.manager == nullptr || s.output == nullptr || s.width <= 0) {
    std::fprintf(stderr, "wl-pointer: the compositor offers no virtual pointers or no output\n");
    return 1;
  }
  zwlr_virtual_pointer_v1* p = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(s.manager, s.seat);
  if (wl_display_roundtrip(d) < 0) return 1;

  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd.empty()) continue;
    std::string err;
    if (cmd == "move") {
      long x = -1, y = -1;
      in >> x >> y;
      if (!in || x < 0 || y < 0 || x > s.width || y > s.height) {
        err = "move needs X and Y inside the output";
      } else {
        zwlr_virtual_pointer_v1_motion_absolute(p, nowMs(), static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                                static_cast<uint32_t>(s.width), static_cast<uint32_t>(s.height));
        zwlr_virtual_pointer_v1_frame(p);
      }
    } else if (cmd == "down" || cmd == "up") {
      button(p, cmd == "down");
    } else if (cmd == "click" || cmd == "dclick") {
      for (int k = 0; k < (cmd == "click" ? 1 : 2); ++k) {
        if (k > 0) {
          wl_display_flush(d);
          sleepMs(60);
        }
        button(p, true);
        button(p, false);
      }
    } else if (cmd == "sleep") {
      long ms = -1;
      in >> ms;
      if (!in || ms < 0) {
        err = "sleep needs milliseconds";
      } else {
        sleepMs(ms);
      }
    } else {
      err = "unknown command " + cmd;
    }
    if (wl_display_roundtrip(d) < 0) {
      std::fprintf(stderr, "wl-pointer: connection lost\n");
      return 1;
    }
    std::cout << (err.empty() ? "ok" : "error: " + err) << std::endl;
  }
  zwlr_virtual_pointer_v1_destroy(p);
  wl_display_roundtrip(d);
  wl_display_disconnect(d);
  return 0;
}
