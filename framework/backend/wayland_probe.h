// Whether a Wayland compositor can be reached: the socket that WAYLAND_DISPLAY names must accept a
// connection within a time limit, and the caller may ask more of it on the connected socket (the
// Wayland backend asks for a round trip, which this package cannot speak).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "framework/backend/registry.h"
#include "framework/base/duration.h"
#include "framework/base/scope.h"

namespace lumelui::backend {

// How long the probe waits for the compositor's socket to accept, and to answer.
inline constexpr base::Duration kWaylandProbeTimeout = std::chrono::milliseconds(500);

// A Wayland socket that cannot be reached, told with the socket and why: "wayland: cannot connect
// to the compositor at /run/user/1000/wayland-1: Connection refused" (the Wayland backend's
// ErrNoConnection; its probe words it the same).
inline const Error ErrNoCompositor = Error::New("wayland: cannot connect to the compositor");

// The socket that libwayland connects to when told nothing else: the one WAYLAND_DISPLAY names,
// "wayland-0" when it is unset, used unchanged when absolute, else joined to XDG_RUNTIME_DIR,
// which must then be absolute. Fails with ErrNoCompositor as "... wayland-1: XDG_RUNTIME_DIR is not
// set" (or "is not an absolute path"). Both the probe and the Wayland backend's connection find
// their socket here, so that a socket either cannot reach reads the same.
Result<std::string> WaylandSocketPath(const Environment& env);

// ErrNoCompositor told with where a connection was tried and the system's reason (why, an errno
// value; 0 when none was given): "... at PATH: Connection refused" for the socket
// WaylandSocketPath finds, "... on WAYLAND_SOCKET N: ..." when WAYLAND_SOCKET is set, or
// WaylandSocketPath's own failure.
Error CannotConnect(const Environment& env, int why);

// Connects a Unix stream socket to path within timeout: the connected socket. The errors name the
// path and the system's reason; a socket that does not accept in time fails with a timeout.
Result<base::Fd> ConnectUnix(const std::string& path, base::Duration timeout);
// ConnectUnix, then closes the socket again.
Error DialUnix(const std::string& path, base::Duration timeout);

// "wayland: the compositor at PATH did not answer within 500ms": a socket that did not accept, or
// a compositor that did not answer a round trip, within kWaylandProbeTimeout.
Error CompositorSilent(const std::string& path);

// What else a probe asks of the connected socket (taken over), with the probe's time left: no
// error when the compositor is usable.
using SocketCheck = std::function<Error(base::Fd socket, base::Duration left)>;

// No error when a Wayland compositor can be used: always with WAYLAND_SOCKET set, else when the
// socket found by WaylandSocketPath accepts within kWaylandProbeTimeout and passes check (when
// given) in the time left. A socket that refuses fails as CannotConnect tells it; one that does
// not accept in time with "wayland: the compositor at PATH did not answer within 500ms". A null env
// fails with "wayland: factory has no environment".
Error ProbeWayland(const Environment* env, const SocketCheck& check = nullptr);

}  // namespace lumelui::backend
