#include "framework/adapters/x11/factory.h"

#include "framework/adapters/x11/x11_backend.h"

namespace lumelui::x11 {

Result<std::shared_ptr<backend::Backend>> Factory::New() { return std::make_shared<X11Backend>(); }

}  // namespace lumelui::x11
