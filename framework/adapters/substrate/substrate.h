// Wires the concrete display backends and the automatic choice into a registry, and resolves
// the backend name given on the command line.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "framework/backend/registry.h"

namespace lumelui::substrate {

// Reads the process environment.
class ProcessEnvironment : public backend::Environment {
 public:
  std::string Getenv(std::string_view name) const override;
};

// A registry holding "x11", "wayland" and "auto", registered in that order, over the process
// environment. "auto" that finds no display server fails in one line that names each backend
// tried and why it failed, then each left untried and why ("backend: no display server found:
// wayland: ...; x11: DISPLAY is not set"), or with backend::ErrNoDisplay's own text when it had
// nothing to try.
Result<std::unique_ptr<backend::Registry>> NewRegistry();

// The same with the environment and the X11 factory given.
Result<std::unique_ptr<backend::Registry>> NewRegistryWith(std::shared_ptr<const backend::Environment> env,
                                                           std::shared_ptr<backend::Factory> x11);

// registry.Resolve(name); a name the registry does not hold fails as
// `backend: no such backend: "<name>" (have [<names>])`, the automatic choice with its own line.
Result<std::shared_ptr<backend::Backend>> Resolve(const backend::Registry& registry, std::string_view name);

// The display server's fault within err, as its backend told it (with the cause when it knew
// one): the connection lost, or the server silent. No error for any other failure. Either reads
// the same whichever step of the start or of the frame loop met it.
Error DisplayServerFault(const Error& err);

}  // namespace lumelui::substrate
