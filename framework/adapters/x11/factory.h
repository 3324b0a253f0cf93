// The factory registered as "x11".
#pragma once

#include <memory>
#include <string>

#include "framework/adapters/x11/glue.h"
#include "framework/backend/registry.h"

namespace lumelui::x11 {

// Name "x11"; New returns a new X11 backend and never fails: unconnected, or holding the
// connection that Available made. The probe, which only the automatic choice asks, opens the
// display that DISPLAY names in env (the process environment when env is null), failing as
// OpenDisplay does with the display and why, and keeps the connection for the next backend, so
// that the display is not opened twice.
class Factory : public backend::Factory, public backend::Prober {
 public:
  explicit Factory(std::shared_ptr<const backend::Environment> env = nullptr) : env_(std::move(env)) {}
  ~Factory() override;
  Factory(const Factory&) = delete;
  Factory& operator=(const Factory&) = delete;

  std::string Name() const override { return "x11"; }
  Result<std::shared_ptr<backend::Backend>> New() override;
  Error Available() override;

 private:
  std::shared_ptr<const backend::Environment> env_;
  XDisplay* probed_ = nullptr;
};

}  // namespace lumelui::x11
