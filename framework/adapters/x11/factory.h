// The factory registered as "x11".
#pragma once

#include <memory>
#include <string>

#include "framework/backend/registry.h"

namespace lumelui::x11 {

// Name "x11"; New returns a new, unconnected X11 backend and never fails. It has no probe: the
// display named by DISPLAY is opened only when the surface is.
class Factory : public backend::Factory {
 public:
  std::string Name() const override { return "x11"; }
  Result<std::shared_ptr<backend::Backend>> New() override;
};

}  // namespace lumelui::x11
