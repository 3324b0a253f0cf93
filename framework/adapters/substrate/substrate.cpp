#include "framework/adapters/substrate/substrate.h"

#include <cstdlib>

#include <fmt/format.h>

#include "framework/adapters/wayland/wayland_backend.h"
#include "framework/adapters/x11/factory.h"
#include "framework/adapters/x11/x11_backend.h"
#include "framework/base/format.h"
#include "framework/base/utf8.h"

namespace lumelui::substrate {
namespace {

// The automatic choice, told in one line. The joined failures of the automatic factory read as
// several lines, the first asking to set variables that may well be set, and a probe's own
// "wayland: " after the name "wayland: ": this says what was tried and why each failed, once.
class oneLineAuto : public backend::Factory {
 public:
  oneLineAuto(std::shared_ptr<const backend::Environment> env, std::shared_ptr<backend::Factory> inner)
      : env_(std::move(env)), inner_(std::move(inner)) {}

  std::string Name() const override { return inner_->Name(); }

  Result<std::shared_ptr<backend::Backend>> New() override {
    auto made = inner_->New();
    if (made) return made;
    return Fail(OneLine(made.error()));
  }

  // The automatic factory's failure (the sentinel, then one "<name>: <error>" per backend tried)
  // as one line; nothing tried leaves the sentinel's own text, which then asks for what is unset.
  Error OneLine(const Error& err) const {
    const auto& parts = err.Unwrap();
    if (parts.size() < 2 || parts.front() != backend::ErrNoDisplay) return err;
    std::string text = "backend: no display server found: ";
    bool x11Tried = false;
    for (size_t i = 1; i < parts.size(); ++i) {
      const Error& tried = parts[i];
      if (i > 1) text += "; ";
      // "<name>: <why>", the why once more prefixed by "<name>: " when it names its backend itself.
      const Error why = tried.Unwrap().empty() ? tried : tried.Unwrap().front();
      const std::string_view name = std::string_view(tried.Message()).substr(
          0, tried.Message().size() - std::min(tried.Message().size(), why.Message().size() + 2));
      x11Tried = x11Tried || name == "x11";
      if (why.Message().starts_with(fmt::format("{}: ", name))) {
        text += why.Message();
      } else {
        text += tried.Message();
      }
    }
    // X11 is tried only with DISPLAY set (and LUMELUI_BACKEND not naming another).
    const std::string forced(env_ != nullptr ? base::TrimSpace(env_->Getenv("LUMELUI_BACKEND")) : "");
    if (!x11Tried && env_ != nullptr && env_->Getenv("DISPLAY").empty() && (forced.empty() || forced == "auto")) {
      text += "; x11: DISPLAY is not set";
    }
    return Error::Wrapping(std::move(text), err);
  }

 private:
  std::shared_ptr<const backend::Environment> env_;
  std::shared_ptr<backend::Factory> inner_;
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
  auto automatic = std::make_shared<oneLineAuto>(env, backend::NewAutoFactory(env, {x11, wayland}));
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
  // The automatic choice's line already says what it tried; the list of names is for a name that
  // the registry does not hold.
  if (errors::Is(err, backend::ErrNoDisplay)) return Fail(err);
  return Fail(Error::Wrapping(
      fmt::format("{}: {} (have {})", err.Message(), base::Quote(name), base::FormatList(registry.Names())), err));
}

Error LostDisplay(const Error& err) {
  for (const Error& sentinel : {wayland::ErrConnectionLost, x11::ErrConnectionLost}) {
    if (Error lost = toldAs(err, sentinel)) return lost;
  }
  return Error();
}

}  // namespace lumelui::substrate
