// Picking a backend by name: factories, the registry that maps names to them, and the automatic
// factory that chooses from the session's environment variables.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/backend/backend.h"

namespace lumelui::backend {

// Makes one kind of backend.
class Factory {
 public:
  virtual ~Factory() = default;
  virtual std::string Name() const = 0;
  virtual Result<std::shared_ptr<Backend>> New() = 0;
};

// Optional on a factory (found with dynamic_cast): no error when the backend can be used here.
// Only the automatic choice asks it, before New.
class Prober {
 public:
  virtual ~Prober() = default;
  virtual Error Available() = 0;
};

// Environment lookup; "" when unset.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::string Getenv(std::string_view name) const = 0;
};

// An environment held in a map, for tests and for callers that build one by hand.
class MapEnvironment : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string, std::less<>> vars) : vars_(std::move(vars)) {}
  std::string Getenv(std::string_view name) const override;
  void Set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

// Name to factory. Safe for use from several threads: Register takes the write lock, Resolve and
// Names the read lock; a factory's New runs with no lock held.
class Registry {
 public:
  virtual ~Registry() = default;
  // The registered names, in registration order.
  virtual std::vector<std::string> Names() const = 0;
  // Fails with ErrAlreadyRegistered, changing nothing, when the name is taken. A null factory
  // fails with ErrNoSuchBackend.
  virtual Error Register(std::shared_ptr<Factory> f) = 0;
  // The named factory's New(), unchanged; ErrNoSuchBackend for a name not registered.
  virtual Result<std::shared_ptr<Backend>> Resolve(std::string_view name) const = 0;
};

// An empty registry.
std::unique_ptr<Registry> NewRegistry();

// The backend names that the automatic choice tries, in order: just the trimmed value of
// LUMELUI_BACKEND when it is neither empty nor "auto"; otherwise "wayland" when WAYLAND_SOCKET or
// WAYLAND_DISPLAY is set, then "x11" when DISPLAY is set.
std::vector<std::string> PreferredSubstrates(const Environment& env);

// One backend the automatic choice tried and why it failed, or left untried and why (Tried false:
// the variable that would name its display server is unset).
struct Attempt {
  std::string Name;
  Error Why;
  bool Tried = true;
};

// The factory named "auto": it tries the held factories named by PreferredSubstrates (asking a
// Prober's Available first) and makes the first backend it can. A later factory with the same
// name replaces an earlier one; null factories are ignored.
class AutoFactory : public Factory {
 public:
  std::string Name() const override { return "auto"; }
  // The first backend made, or what was tried and why each failed, then what was left untried and
  // why (nothing at all when no display variable is set).
  virtual std::expected<std::shared_ptr<Backend>, std::vector<Attempt>> Choose() = 0;
  // Choose's backend. When there is none, one line that names each backend tried and why it
  // failed, then each left untried and why, in the words each backend uses on its own
  // ("backend: no display server found: wayland: ...; x11: DISPLAY is not set"), wrapping
  // ErrNoDisplay and every cause; with nothing to try, ErrNoDisplay itself.
  Result<std::shared_ptr<Backend>> New() override;
};

std::shared_ptr<AutoFactory> NewAutoFactory(std::shared_ptr<const Environment> env,
                                            std::vector<std::shared_ptr<Factory>> factories);

}  // namespace lumelui::backend
