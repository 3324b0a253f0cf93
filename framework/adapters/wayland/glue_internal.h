// What the glue's files share among themselves: a read of the connection, and the parts of
// connecting and teardown that belong to input and to the clipboard.
#pragma once

#include <cstddef>

#include "framework/adapters/wayland/glue.h"

struct wl_event_queue;

namespace lumelui::wayland {

// One read of the connection for queue (null: the default queue), in turn with any other thread
// that reads it (libwayland's prepare/read protocol): dispatches what the queue holds already,
// flushes what waits to be sent, waits up to timeout_ms (-1: no limit) for events or for wake_fd
// (may be -1) to become readable, reads what came (each event onto its object's queue) and
// dispatches queue. The number of events dispatched, or -1 on a broken connection; *read tells
// whether events were read (not when woken or out of time).
int ReadTurn(wl_display* d, wl_event_queue* queue, int wake_fd, int timeout_ms, bool* read);
// Whether fd (may be -1) is readable now.
bool Readable(int fd);

// Copies at most size - 1 bytes of src (up to its NUL) into dst and terminates it.
void CopyText(char* dst, size_t size, const char* src);

// Listens for the seat's capabilities (glue_input.cpp).
void ListenToSeat(lumel_wl* g);
// Loads the cursor theme from XCURSOR_THEME and XCURSOR_SIZE and makes the cursor surface.
void LoadCursorTheme(lumel_wl* g);
// Cursor, pointer, keyboard, seat and xkb objects.
void ReleaseInput(lumel_wl* g);

// Creates the data device for the seat (glue_clipboard.cpp).
void MakeDataDevice(lumel_wl* g);
// Selection offer, source, owned text and the data device.
void ReleaseClipboard(lumel_wl* g);

}  // namespace lumelui::wayland
