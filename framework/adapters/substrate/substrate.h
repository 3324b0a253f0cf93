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
// environment.
Result<std::unique_ptr<backend::Registry>> NewRegistry();

// The same with the environment and the X11 factory given.
Result<std::unique_ptr<backend::Registry>> NewRegistryWith(std::shared_ptr<const backend::Environment> env,
                                                           std::shared_ptr<backend::Factory> x11);

// registry.Resolve(name); a failure is wrapped as `<error>: "<name>" (have [<names>])`.
Result<std::shared_ptr<backend::Backend>> Resolve(const backend::Registry& registry, std::string_view name);

}  // namespace lumelui::substrate
