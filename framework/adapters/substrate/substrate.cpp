#include "framework/adapters/substrate/substrate.h"

#include <cstdlib>

#include <fmt/format.h>

#include "framework/adapters/wayland/wayland_backend.h"
#include "framework/adapters/x11/factory.h"
#include "framework/adapters/x11/x11_backend.h"
#include "framework/base/format.h"

namespace lumelui::substrate {
namespace {

// The error within err whose text begins with the sentinel's, the outermost one: the sentinel
// with the cause its backend added, without the steps that carried it up.
Error toldAs(const Error& err, const Error& sentinel) {
  if (!errors::Is(err, sentinel)) return Error();
  if (err.Message().starts_with(sentinel.Message())) return err;
  for (const Error& inner : err.Unwrap()) {
    if (Error found = toldAs(inner, sentinel)) return found;
  }
  return Error();
}

}  // namespace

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
  auto env = std::make_shared<ProcessEnvironment>();
  return NewRegistryWith(env, std::make_shared<x11::Factory>(env));
}

Result<std::shared_ptr<backend::Backend>> Resolve(const backend::Registry& registry, std::string_view name) {
  auto b = registry.Resolve(name);
  if (b) return b;
  Error err = b.error();
  // The automatic choice's line already says what it tried; the list of names is for a name that
  // the registry does not hold.
  if (errors::Is(err, backend::ErrNoDisplay)) return Fail(err);
  return Fail(Error::Wrapping(
      fmt::format("{}: {} (have {})", err.Message(), base::Quote(name), base::FormatList(registry.Names())), err));
}

Error DisplayServerFault(const Error& err) {
  for (const Error& sentinel : {wayland::ErrConnectionLost, x11::ErrConnectionLost, wayland::ErrNoAnswer}) {
    if (Error told = toldAs(err, sentinel)) return told;
  }
  return Error();
}

}  // namespace lumelui::substrate
