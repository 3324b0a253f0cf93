#include "framework/adapters/substrate/substrate.h"

#include <cstdlib>

#include <fmt/format.h>

#include "framework/adapters/wayland/wayland_backend.h"
#include "framework/adapters/x11/factory.h"
#include "framework/base/format.h"

namespace lumelui::substrate {

std::string ProcessEnvironment::Getenv(std::string_view name) const {
  const char* v = std::getenv(std::string(name).c_str());
  return v == nullptr ? std::string() : std::string(v);
}

Result<std::unique_ptr<backend::Registry>> NewRegistryWith(std::shared_ptr<const backend::Environment> env,
                                                           std::shared_ptr<backend::Factory> x11) {
  auto wayland = std::make_shared<wayland::Factory>(env);
  auto automatic = backend::NewAutoFactory(env, {x11, wayland});
  auto reg = backend::NewRegistry();
  for (auto& f : std::vector<std::shared_ptr<backend::Factory>>{x11, wayland, automatic}) {
    if (Error err = reg->Register(f)) return Fail(err);
  }
  return reg;
}

Result<std::unique_ptr<backend::Registry>> NewRegistry() {
  return NewRegistryWith(std::make_shared<ProcessEnvironment>(), std::make_shared<x11::Factory>());
}

Result<std::shared_ptr<backend::Backend>> Resolve(const backend::Registry& registry, std::string_view name) {
  auto b = registry.Resolve(name);
  if (b) return b;
  Error err = b.error();
  return Fail(Error::Wrapping(
      fmt::format("{}: {} (have {})", err.Message(), base::Quote(name), base::FormatList(registry.Names())), err));
}

}  // namespace lumelui::substrate
