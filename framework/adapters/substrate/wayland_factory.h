// The factory registered as "wayland" until a Wayland backend is part of the build: it probes
// the compositor's socket exactly as the real one will, and its New fails with a clear error.
#pragma once

#include <memory>
#include <string>

#include "framework/backend/registry.h"

namespace lumelui::substrate {

class WaylandFactory : public backend::Factory, public backend::Prober {
 public:
  explicit WaylandFactory(std::shared_ptr<const backend::Environment> env) : Env(std::move(env)) {}
  std::string Name() const override { return "wayland"; }
  Result<std::shared_ptr<backend::Backend>> New() override;
  Error Available() override;

  std::shared_ptr<const backend::Environment> Env;
};

// What the stand-in's New fails with.
inline const Error ErrWaylandNotBuilt = Error::New("this build has no Wayland backend");

}  // namespace lumelui::substrate
