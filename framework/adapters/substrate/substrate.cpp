#include "framework/adapters/substrate/substrate.h"

#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "framework/adapters/wayland/wayland_backend.h"
#include "framework/adapters/x11/factory.h"
#include "framework/adapters/x11/x11_backend.h"
#include "framework/base/format.h"
#include "framework/base/utf8.h"

namespace lumelui::substrate {
namespace {

// The automatic choice, told in one line: what was tried and why each failed, then what was not
// tried and why. The automatic factory's own failure reads as several lines, the first asking to
// set variables that may well be set.
class oneLineAuto : public backend::Factory {
 public:
  explicit oneLineAuto(std::shared_ptr<backend::AutoFactory> inner) : inner_(std::move(inner)) {}

  std::string Name() const override { return inner_->Name(); }

  Result<std::shared_ptr<backend::Backend>> New() override {
    auto chosen = inner_->Choose();
    if (chosen) return *chosen;
    const std::vector<backend::Attempt>& attempts = chosen.error();
    // Nothing to try: the sentinel's own text asks for what is unset.
    if (attempts.empty()) return Fail(backend::ErrNoDisplay);
    std::vector<std::string> parts;
    std::vector<Error> causes{backend::ErrNoDisplay};
    for (const backend::Attempt& a : attempts) {
      // A backend's own errors begin with its name already ("wayland: ...", "x11: ...").
      const std::string& why = a.Why.Message();
      parts.push_back(why.starts_with(a.Name + ": ") ? why : fmt::format("{}: {}", a.Name, why));
      causes.push_back(a.Why);
    }
    return Fail(Error::Wrapping(fmt::format("backend: no display server found: {}", fmt::join(parts, "; ")),
                                Join(std::move(causes))));
  }

 private:
  std::shared_ptr<backend::AutoFactory> inner_;
};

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
  auto automatic = std::make_shared<oneLineAuto>(backend::NewAutoFactory(env, {x11, wayland}));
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
