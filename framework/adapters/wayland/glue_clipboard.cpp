// The clipboard over the seat's data device: owning the selection with a text served from here,
// and handing out a pipe that another client's selection is written into.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "framework/adapters/wayland/glue.h"
#include "framework/adapters/wayland/glue_internal.h"

namespace lumelui::wayland {
namespace {

// kReadType is the one type asked for when reading another client's selection; every type in
// kOfferTypes is answered by sourceSend with the same UTF-8 bytes.
constexpr const char* kReadType = "text/plain;charset=utf-8";
constexpr const char* kOfferTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"};
// How long serving our selection to one reader may take in all: a reader that never reads must
// not hold the event loop for longer.
constexpr int kServeTimeoutMs = 1000;

// Leaves both fields null, so a second call does nothing; it runs before a new selection is taken,
// on cancel of the current source, and at release.
void forgetSource(lumel_wl* g) {
  if (g->selection_source != nullptr) wl_data_source_destroy(g->selection_source);
  g->selection_source = nullptr;
  std::free(g->selection_text);
  g->selection_text = nullptr;
}

// --- data source ------------------------------------------------------------------------------

void sourceTarget(void*, wl_data_source*, const char*) {}
// The requested type is ignored. A missing text sends zero bytes, and lumel_wl_serve_selection
// closes fd in every case. This listener can hold the dispatching thread for up to
// kServeTimeoutMs.
void sourceSend(void* d, wl_data_source*, const char*, int32_t fd) {
  auto* g = static_cast<lumel_wl*>(d);
  const char* text = g->selection_text != nullptr ? g->selection_text : "";
  lumel_wl_serve_selection(fd, text, static_cast<long>(std::strlen(text)), kServeTimeoutMs);
}
// Only the current source clears the stored text; a source that is no longer current is just
// destroyed, leaving the current selection in place.
void sourceCancelled(void* d, wl_data_source* source) {
  auto* g = static_cast<lumel_wl*>(d);
  if (g->selection_source == source) {
    forgetSource(g);
  } else {
    wl_data_source_destroy(source);
  }
}
void sourceDropPerformed(void*, wl_data_source*) {}
void sourceFinished(void*, wl_data_source*) {}
void sourceAction(void*, wl_data_source*, uint32_t) {}
const wl_data_source_listener kSourceListener = {
    .target = sourceTarget,
    .send = sourceSend,
    .cancelled = sourceCancelled,
    .dnd_drop_performed = sourceDropPerformed,
    .dnd_finished = sourceFinished,
    .action = sourceAction,
};

// --- offers and the data device -----------------------------------------------------------------

void offerOffer(void*, wl_data_offer*, const char*) {}
void offerSourceActions(void*, wl_data_offer*, uint32_t) {}
void offerAction(void*, wl_data_offer*, uint32_t) {}
const wl_data_offer_listener kOfferListener = {
    .offer = offerOffer,
    .source_actions = offerSourceActions,
    .action = offerAction,
};

// Every offer gets a listener that ignores its types. It is then kept only as the selection by
// deviceSelection or destroyed at once by deviceEnter.
void deviceDataOffer(void* d, wl_data_device*, wl_data_offer* offer) {
  wl_data_offer_add_listener(offer, &kOfferListener, d);
}
// Drags are refused: the drag's offer is given up at once.
void deviceEnter(void*, wl_data_device*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t, wl_data_offer* offer) {
  // The protocol allows a null offer here, which is why it is checked.
  if (offer != nullptr) wl_data_offer_destroy(offer);
}
void deviceLeave(void*, wl_data_device*) {}
void deviceMotion(void*, wl_data_device*, uint32_t, wl_fixed_t, wl_fixed_t) {}
void deviceDrop(void*, wl_data_device*) {}
// A null offer means the clipboard is empty, and lumel_wl_selection_fd then returns 0. The
// comparison keeps the same proxy from being destroyed when it is announced again.
void deviceSelection(void* d, wl_data_device*, wl_data_offer* offer) {
  auto* g = static_cast<lumel_wl*>(d);
  if (g->selection_offer != nullptr && g->selection_offer != offer) wl_data_offer_destroy(g->selection_offer);
  g->selection_offer = offer;
}
const wl_data_device_listener kDeviceListener = {
    .data_offer = deviceDataOffer,
    .enter = deviceEnter,
    .leave = deviceLeave,
    .motion = deviceMotion,
    .drop = deviceDrop,
    .selection = deviceSelection,
};

}  // namespace

void MakeDataDevice(lumel_wl* g) {
  // A reader that closes its end early must cost a failed write, not the process: the pseudo-
  // terminal launcher restores the default for the shell it starts.
  std::signal(SIGPIPE, SIG_IGN);
  // Needs ddm and seat already bound, and the listener's user data is g, so g must outlive the
  // device.
  g->data_device = wl_data_device_manager_get_data_device(g->ddm, g->seat);
  wl_data_device_add_listener(g->data_device, &kDeviceListener, g);
}

// The offer and the source go first, then the device they came through.
void ReleaseClipboard(lumel_wl* g) {
  if (g->selection_offer != nullptr) wl_data_offer_destroy(g->selection_offer);
  g->selection_offer = nullptr;
  forgetSource(g);
  if (g->data_device != nullptr) wl_data_device_destroy(g->data_device);
  g->data_device = nullptr;
}

// Returns 1 once the requests are sent; the compositor may still refuse them, for example when the
// serial is stale.
int lumel_wl_set_selection(lumel_wl* g, const char* text) {
  if (g->data_device == nullptr) return 0;
  forgetSource(g);
  // If the copy fails, the previous selection has already been given up, and nothing is offered.
  g->selection_text = strdup(text);
  if (g->selection_text == nullptr) return 0;
  g->selection_source = wl_data_device_manager_create_data_source(g->ddm);
  wl_data_source_add_listener(g->selection_source, &kSourceListener, g);
  for (const char* type : kOfferTypes) wl_data_source_offer(g->selection_source, type);
  // input_serial comes from the latest keyboard enter, key event or pointer button.
  wl_data_device_set_selection(g->data_device, g->selection_source, g->input_serial);
  // The flush lets the compositor see the new selection without waiting for the next pump.
  wl_display_flush(g->display);
  return 1;
}

// Each call creates a new pipe and sends a new receive request. The caller owns the returned read
// end.
int lumel_wl_selection_fd(lumel_wl* g, int* fd) {
  if (g->selection_offer == nullptr) return 0;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 0;
  wl_data_offer_receive(g->selection_offer, kReadType, fds[1]);
  // Only the owner's copy of the write end may stay open; otherwise reading would never reach end
  // of file.
  close(fds[1]);
  wl_display_flush(g->display);
  // The read end is non-blocking, so a read returns EAGAIN, not a stall, while the owner has not
  // written yet.
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  *fd = fds[0];
  return 1;
}

long lumel_wl_serve_selection(int fd, const char* text, long len, int timeout_ms) {
  // A non-blocking fd lets a full pipe return EAGAIN instead of stalling, so the deadline can be
  // kept.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  long done = 0;
  // Example: 100000 bytes whose first write takes 65536 bytes. The second write gets EAGAIN, then
  // poll waits for the reader with the time still left.
  while (done < len) {
    const ssize_t n = write(fd, text + done, static_cast<size_t>(len - done));
    if (n > 0) {
      done += n;
      continue;
    }
    // EPIPE from a reader that closed early ends the loop here, because SIGPIPE is ignored.
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLOUT, 0};
    // A poll timeout also ends the loop, while EINTR goes round again.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0 && errno != EINTR) break;
  }
  // The returned count can be less than len when the loop ends early.
  close(fd);
  return done;
}

}  // namespace lumelui::wayland
