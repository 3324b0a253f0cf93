#include "framework/adapters/substrate/wayland_factory.h"

#include "framework/backend/wayland_probe.h"

namespace lumelui::substrate {

// Fails every time, whatever the environment holds.
Result<std::shared_ptr<backend::Backend>> WaylandFactory::New() { return Fail(ErrWaylandNotBuilt); }

Error WaylandFactory::Available() { return backend::ProbeWayland(Env.get()); }

}  // namespace lumelui::substrate
