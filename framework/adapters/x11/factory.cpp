/*
 * Available opens the display that DISPLAY names, only once, and keeps it in probed_; New passes
 * that connection to a backend, and the destructor closes whatever connection is still held.
 */
#include "framework/adapters/x11/factory.h"

#include <cstdlib>
#include <utility>

#include "framework/adapters/x11/x11_backend.h"

namespace lumelui::x11 {

Factory::~Factory() { lumel_close_display(probed_); }

Result<std::shared_ptr<backend::Backend>> Factory::New() {
  // std::exchange gives the probed connection to the first New only; later backends start
  // unconnected.
  return std::make_shared<X11Backend>(std::exchange(probed_, nullptr));
}

Error Factory::Available() {
  if (probed_ != nullptr) return Error();
  lumel_init_threads();
  std::string name;
  if (env_ != nullptr) {
    name = env_->Getenv("DISPLAY");
  } else if (const char* v = std::getenv("DISPLAY")) {
    name = v;
  }
  auto opened = OpenDisplay(name);
  if (!opened) return opened.error();
  probed_ = *opened;
  return Error();
}

}  // namespace lumelui::x11
