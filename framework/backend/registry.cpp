#include "framework/backend/registry.h"

#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "framework/base/utf8.h"

namespace lumelui::backend {

std::string MapEnvironment::Getenv(std::string_view name) const {
  auto it = vars_.find(name);
  return it == vars_.end() ? std::string() : it->second;
}

namespace {

class registry : public Registry {
 public:
  std::vector<std::string> Names() const override {
    std::shared_lock lock(mu_);
    return order_;
  }

  Error Register(std::shared_ptr<Factory> f) override {
    if (!f) return ErrNoSuchBackend;
    std::string name = f->Name();
    std::unique_lock lock(mu_);
    if (factories_.contains(name)) return ErrAlreadyRegistered;
    factories_.emplace(name, std::move(f));
    order_.push_back(std::move(name));
    return Error();
  }

  Result<std::shared_ptr<Backend>> Resolve(std::string_view name) const override {
    std::shared_ptr<Factory> f;
    {
      std::shared_lock lock(mu_);
      auto it = factories_.find(name);
      if (it == factories_.end()) return Fail(ErrNoSuchBackend);
      f = it->second;
    }
    return f->New();
  }

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<Factory>, std::less<>> factories_;
  std::vector<std::string> order_;
};

class autoFactory : public Factory {
 public:
  autoFactory(std::shared_ptr<const Environment> env, std::vector<std::shared_ptr<Factory>> factories)
      : env_(std::move(env)) {
    for (auto& f : factories) {
      if (f) factories_[f->Name()] = std::move(f);
    }
  }

  std::string Name() const override { return "auto"; }

  Result<std::shared_ptr<Backend>> New() override {
    std::vector<std::string> names;
    if (env_) names = PreferredSubstrates(*env_);
    std::vector<Error> failures{ErrNoDisplay};
    for (const std::string& name : names) {
      Error err;
      auto it = factories_.find(name);
      if (it == factories_.end()) {
        err = ErrNoSuchBackend;
      } else {
        Factory& f = *it->second;
        if (auto* p = dynamic_cast<Prober*>(&f)) err = p->Available();
        if (!err) {
          auto made = f.New();
          if (made && *made) return made;
          err = made ? Error::New(fmt::format("{}: factory returned no backend", name)) : made.error();
        }
      }
      failures.push_back(Error::Wrapping(fmt::format("{}: {}", name, err.Message()), err));
    }
    return Fail(Join(std::move(failures)));
  }

 private:
  std::shared_ptr<const Environment> env_;
  std::map<std::string, std::shared_ptr<Factory>, std::less<>> factories_;
};

}  // namespace

std::unique_ptr<Registry> NewRegistry() { return std::make_unique<registry>(); }

std::vector<std::string> PreferredSubstrates(const Environment& env) {
  std::string v(base::TrimSpace(env.Getenv("LUMELUI_BACKEND")));
  if (!v.empty() && v != "auto") return {v};
  std::vector<std::string> names;
  if (!env.Getenv("WAYLAND_SOCKET").empty() || !env.Getenv("WAYLAND_DISPLAY").empty()) names.push_back("wayland");
  if (!env.Getenv("DISPLAY").empty()) names.push_back("x11");
  return names;
}

std::shared_ptr<Factory> NewAutoFactory(std::shared_ptr<const Environment> env,
                                        std::vector<std::shared_ptr<Factory>> factories) {
  return std::make_shared<autoFactory>(std::move(env), std::move(factories));
}

}  // namespace lumelui::backend
