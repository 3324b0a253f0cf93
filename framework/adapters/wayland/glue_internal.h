// What the glue's files share among themselves: the parts of connecting and teardown that belong
// to input and to the clipboard.
#pragma once

#include <cstddef>

#include "framework/adapters/wayland/glue.h"

namespace lumelui::wayland {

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
