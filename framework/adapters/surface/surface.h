// The adapters through which the application joins the widget toolkit to the display backend: a
// surface mover for the window widget (or, where the compositor moves windows itself, one that
// hands it the gestures), a title setter, and a clipboard for the shell and the edit fields. They
// hold the backend and forward to it; the one decision of their own is the work area a maximised
// window fills.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "framework/backend/backend.h"
#include "framework/base/error.h"
#include "framework/widgets/clipboard.h"
#include "framework/widgets/window.h"

namespace lumelui::surface {

// Sets the desktop's title of the window.
class Titler {
 public:
  virtual ~Titler() = default;
  virtual Error SetTitle(std::string_view title) = 0;
};

// The desktop clipboard's text.
using Clipboard = widgets::TextClipboard;

// A mover over be: one that is also a widgets::CompositorMover when be offers
// backend::InteractiveMover (Wayland), else a plain one (the window computes moves itself).
std::unique_ptr<widgets::SurfaceMover> NewMover(std::shared_ptr<backend::Backend> be);

// Title and clipboard over be. With no backend every call succeeds (Read gives ""); an error that is
// backend::ErrNotImplemented itself counts as success; any other is returned unchanged.
std::unique_ptr<Titler> NewTitler(std::shared_ptr<backend::Backend> be);
std::shared_ptr<Clipboard> NewClipboard(std::shared_ptr<backend::Backend> be);

}  // namespace lumelui::surface
