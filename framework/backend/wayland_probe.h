// Whether a Wayland compositor can be reached, without speaking its protocol: the socket that
// WAYLAND_DISPLAY names must accept a connection within a time limit.
#pragma once

#include <string>
#include <string_view>

#include "framework/backend/registry.h"
#include "framework/base/duration.h"

namespace lumelui::backend {

// How long the probe waits for the compositor's socket to accept.
inline constexpr base::Duration kWaylandProbeTimeout = std::chrono::milliseconds(500);

// The socket that WAYLAND_DISPLAY names: used unchanged when absolute, else joined to
// XDG_RUNTIME_DIR, which must then be absolute. Fails with "wayland: WAYLAND_DISPLAY is not set"
// or "wayland: XDG_RUNTIME_DIR is not an absolute path".
Result<std::string> WaylandSocketPath(const Environment& env);

// Connects a Unix stream socket to path within timeout and closes it again. The errors name the
// path and the system's reason; a socket that does not accept in time fails with a timeout.
Error DialUnix(const std::string& path, base::Duration timeout);

// No error when a Wayland compositor can be used: always with WAYLAND_SOCKET set, else when the
// socket found by WaylandSocketPath accepts within kWaylandProbeTimeout. A null env fails with
// "wayland: factory has no environment".
Error ProbeWayland(const Environment* env);

}  // namespace lumelui::backend
