/*
 * Keeps a thread-shared map from backend name to factory, and builds the automatic factory that
 * picks a backend from the environment. The registry guards its map and its list of names in
 * registration order with one shared mutex, and releases the lock before a factory's New runs. The
 * automatic factory keeps its own map of the factories it was given. It walks the names
 * PreferredSubstrates returns, asking a Prober factory first and then calling New, and it stops at
 * the first backend made. AutoFactory::New turns Choose's list of attempts into one error that
 * wraps ErrNoDisplay and every cause.
 */
#include "framework/backend/registry.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "framework/base/utf8.h"

namespace lumelui::backend {

// A missing variable gives an empty string, so an unset variable and one set to "" look the same
// to every caller.
std::string MapEnvironment::Getenv(std::string_view name) const {
  auto it = vars_.find(name);
  return it == vars_.end() ? std::string() : it->second;
}

namespace {

// The automatic choice's failure, before what it tried and left untried.
constexpr std::string_view kNoDisplayFound = "backend: no display server found";

// Whether LUMELUI_BACKEND names the one backend to try.
bool forced(const Environment& env) {
  const std::string v = env.Getenv("LUMELUI_BACKEND");
  const std::string_view name = base::TrimSpace(v);
  // The match is exact after trimming: " auto " means automatic, while "AUTO" or "Wayland" is
  // forced and passed on unchanged.
  return !name.empty() && name != "auto";
}

class registry : public Registry {
 public:
  std::vector<std::string> Names() const override {
    std::shared_lock lock(mu_);
    // Returns a copy taken under the read lock, so the caller can iterate it without holding the
    // lock.
    return order_;
  }

  Error Register(std::shared_ptr<Factory> f) override {
    if (!f) return ErrNoSuchBackend;
    // Name() is called before the lock is taken, so a factory's Name never runs under the registry
    // lock.
    std::string name = f->Name();
    std::unique_lock lock(mu_);
    // The check and both inserts happen under one write lock. Two threads registering the same
    // name cannot both succeed, and order_ and factories_ stay in step.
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
      // The shared_ptr is copied out so the lock can be dropped before New. A slow or reentrant
      // New then never blocks Register, and the copy keeps the factory alive while it runs.
      f = it->second;
    }
    return f->New();
  }

 private:
  mutable std::shared_mutex mu_;
  // std::less<> lets find take the string_view without building a std::string.
  std::map<std::string, std::shared_ptr<Factory>, std::less<>> factories_;
  std::vector<std::string> order_;
};

class autoFactory : public AutoFactory {
 public:
  autoFactory(std::shared_ptr<const Environment> env, std::vector<std::shared_ptr<Factory>> factories)
      : env_(std::move(env)) {
    for (auto& f : factories) {
      // Assignment rather than emplace, so a later factory with a taken name replaces the earlier
      // one.
      if (f) factories_[f->Name()] = std::move(f);
    }
  }

  std::expected<std::shared_ptr<Backend>, std::vector<Attempt>> Choose() override {
    std::vector<std::string> names;
    if (env_) names = PreferredSubstrates(*env_);
    std::vector<Attempt> failures;
    for (const std::string& name : names) {
      Error err;
      auto it = factories_.find(name);
      if (it == factories_.end()) {
        err = ErrNoSuchBackend;
      } else {
        Factory& f = *it->second;
        // Only factories that also derive from Prober are asked. A failed probe skips New
        // entirely.
        if (auto* p = dynamic_cast<Prober*>(&f)) err = p->Available();
        if (!err) {
          auto made = f.New();
          // A success that holds a null pointer is still counted as a failure, with its own
          // message.
          if (made && *made) return *made;
          err = made ? Error::New(fmt::format("{}: factory returned no backend", name)) : made.error();
        }
      }
      failures.push_back({name, err});
    }
    // What PreferredSubstrates left out for want of its variable, when it chose by them at all.
    if (env_ && !failures.empty() && !forced(*env_)) {
      for (const auto& [name, var] : {std::pair{"wayland", "WAYLAND_DISPLAY"}, std::pair{"x11", "DISPLAY"}}) {
        if (std::ranges::find(names, name) == names.end()) {
          failures.push_back({name, Error::New(fmt::format("{} is not set", var)), false});
        }
      }
    }
    return std::unexpected(std::move(failures));
  }

 private:
  std::shared_ptr<const Environment> env_;
  std::map<std::string, std::shared_ptr<Factory>, std::less<>> factories_;
};

}  // namespace

std::unique_ptr<Registry> NewRegistry() { return std::make_unique<registry>(); }

Result<std::shared_ptr<Backend>> AutoFactory::New() {
  auto chosen = Choose();
  if (chosen) return *chosen;
  const std::vector<Attempt>& attempts = chosen.error();
  // Nothing to try: the sentinel's own text asks for what is unset.
  if (attempts.empty()) return Fail(ErrNoDisplay);
  std::vector<std::string> parts;
  std::vector<Error> causes{ErrNoDisplay};
  for (const Attempt& a : attempts) {
    // A backend's own errors begin with its name already ("wayland: ...", "x11: ..."): they are
    // told as they stand, in the words the backend uses when it is named on its own.
    const std::string& why = a.Why.Message();
    // Name "x11" with "no x" becomes "x11: no x". The text "x11: cannot open display :3: ..." is
    // kept as it is, so the name is not doubled.
    parts.push_back(why.starts_with(a.Name + ": ") ? why : fmt::format("{}: {}", a.Name, why));
    causes.push_back(a.Why);
  }
  // The causes start with ErrNoDisplay and then each attempt's Why, so the wrapped error still
  // matches ErrNoDisplay and every backend's own error.
  return Fail(Error::Wrapping(fmt::format("{}: {}", kNoDisplayFound, fmt::join(parts, "; ")), Join(std::move(causes))));
}

std::vector<std::string> PreferredSubstrates(const Environment& env) {
  // A forced name is trimmed but keeps its case. It may name a backend that is not held, which
  // Choose then reports as ErrNoSuchBackend.
  if (forced(env)) return {std::string(base::TrimSpace(env.Getenv("LUMELUI_BACKEND")))};
  std::vector<std::string> names;
  // Wayland comes first whenever either of its variables is set. DISPLAY only adds x11 after it.
  if (!env.Getenv("WAYLAND_SOCKET").empty() || !env.Getenv("WAYLAND_DISPLAY").empty()) names.push_back("wayland");
  if (!env.Getenv("DISPLAY").empty()) names.push_back("x11");
  return names;
}

std::shared_ptr<AutoFactory> NewAutoFactory(std::shared_ptr<const Environment> env,
                                            std::vector<std::shared_ptr<Factory>> factories) {
  return std::make_shared<autoFactory>(std::move(env), std::move(factories));
}

}  // namespace lumelui::backend
