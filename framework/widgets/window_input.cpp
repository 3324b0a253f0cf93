// The window's input: overlays, the plate keys, a gesture in progress, the children and the window
// frame, in that order; the title-bar controls, the double click on the title bar, moving by the
// title bar and resizing by the 8-pixel border, maximising and the pointer cursor.
#include <algorithm>

#include "framework/widgets/window.h"

namespace lumelui::widgets {

namespace detail {

unsigned EdgeAt(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  unsigned e = 0;
  if (x <= Border) e |= EdgeLeft;
  if (x >= w - Border) e |= EdgeRight;
  if (y <= Border) e |= EdgeTop;
  if (y >= h - Border) e |= EdgeBottom;
  return e;
}

std::optional<std::string_view> EdgeCursor(unsigned edges) {
  switch (edges) {
    case EdgeLeft:
      return backend::CursorResizeLeft;
    case EdgeRight:
      return backend::CursorResizeRight;
    case EdgeTop:
      return backend::CursorResizeTop;
    case EdgeBottom:
      return backend::CursorResizeBottom;
    case EdgeTop | EdgeLeft:
    case EdgeBottom | EdgeRight:
      return backend::CursorResizeNWSE;
    case EdgeTop | EdgeRight:
    case EdgeBottom | EdgeLeft:
      return backend::CursorResizeNESW;
    default:
      return std::nullopt;
  }
}

backend::Edge ToPortEdges(unsigned edges) {
  // The backend numbers the edges with the same bits.
  static_assert(EdgeLeft == backend::EdgeLeft && EdgeRight == backend::EdgeRight &&
                EdgeTop == backend::EdgeTop && EdgeBottom == backend::EdgeBottom);
  return static_cast<backend::Edge>(edges & (EdgeLeft | EdgeRight | EdgeTop | EdgeBottom));
}

backend::Rect ResizedRect(const backend::Rect& origin, unsigned edges, std::int64_t dx,
                          std::int64_t dy) {
  backend::Rect r = origin;
  if (edges & EdgeLeft) {
    r.W = std::max(origin.W - dx, MinWidth);
    r.X = origin.X + origin.W - r.W;
  }
  if (edges & EdgeRight) r.W = std::max(origin.W + dx, MinWidth);
  if (edges & EdgeTop) {
    r.H = std::max(origin.H - dy, MinHeight);
    r.Y = origin.Y + origin.H - r.H;
  }
  if (edges & EdgeBottom) r.H = std::max(origin.H + dy, MinHeight);
  return r;
}

backend::Rect KeepOnScreen(backend::Rect r, const backend::Rect& screen, std::int64_t tbh) {
  if (backend::IsEmpty(screen)) return r;
  r.X = std::min(r.X, screen.X + screen.W - Border);
  if (r.X + r.W < screen.X + Border) r.X = screen.X + Border - r.W;
  r.Y = std::max(r.Y, screen.Y);
  r.Y = std::min(r.Y, screen.Y + screen.H - tbh);
  return r;
}

std::optional<backend::Cursor> CursorUnder(const widget::Widget& parent, std::int64_t x,
                                           std::int64_t y) {
  for (const widget::WidgetPtr& child : parent.Children()) {
    if (!child || !widget::Visible(*child) || !paint::Contains(child->Bounds(), x, y)) continue;
    if (std::optional<backend::Cursor> c = CursorUnder(*child, x, y)) return c;
    if (auto* cursored = dynamic_cast<Cursored*>(child.get())) {
      if (std::optional<backend::Cursor> c = cursored->CursorAt(x, y)) return c;
    }
  }
  return std::nullopt;
}

}  // namespace detail

backend::Rect Window::local() const {
  const backend::Rect b = Bounds();
  return {0, 0, b.W, b.H};
}

bool Window::Handle(const widget::InputEvent& ev) {
  if (!widget::Visible(*this) || !widget::Enabled(*this)) return false;
  if (widget::DispatchFloating(this, ev)) return true;
  if (dimmer_ && dimmer_->Handle(ev)) {
    plate_ = dimmer_->Colour();
    Emit("OnPlate", this, ev);
    return true;
  }
  // A drag keeps going over any child: while a gesture is active no child sees the pointer.
  if (gesture_.active) return handleFrame(ev);
  if (ev.Kind == widget::InputMotion) updateCursor(ev);
  if (HandleChildren(ev)) return true;
  return handleFrame(ev);
}

bool Window::handleFrame(const widget::InputEvent& ev) {
  if (ev.Kind == widget::InputPress) return press(ev);
  if (ev.Kind == widget::InputMotion) return motion(ev);
  if (ev.Kind == widget::InputRelease) return release(ev);
  return false;
}

bool Window::press(const widget::InputEvent& ev) {
  // Only the primary button works the frame. A wheel step arrives as a press and release at one
  // spot: one notch over the close control must not quit, two on the title bar must not maximise.
  if (ev.Button != widget::ButtonPrimary) {
    clicks_.Forget();
    return false;
  }
  const backend::Rect b = local();
  const widget::Theme theme = Theme();
  for (int i = 0; i < 3; ++i) {
    if (paint::Contains(ControlRect(b, theme.TitleBarH, i), ev.X, ev.Y)) {
      controls_[i].active = true;
      clicks_.Forget();
      return true;
    }
  }
  if (!paint::Contains(TitleBarRect(b, theme.TitleBarH), ev.X, ev.Y)) {
    clicks_.Forget();
  } else if (clicks_.Press(ev)) {
    toggleMaximise();
    Emit("OnMaximise", this, ev);
    return true;
  }
  return beginGesture(ev);
}

bool Window::beginGesture(const widget::InputEvent& ev) {
  if (mover_ == nullptr) return false;
  const backend::Rect b = local();
  const unsigned edges = detail::EdgeAt(ev.X, ev.Y, b.W, b.H);
  const bool inTitle = paint::Contains(TitleBarRect(b, Theme().TitleBarH), ev.X, ev.Y);
  if (edges == 0 && !inTitle) return false;
  if (compositor_ != nullptr) {
    // The compositor drives the move or resize; the window sees only the resulting resizes.
    if (edges == 0) {
      (void)compositor_->BeginMove();
    } else {
      (void)compositor_->BeginResize(detail::ToPortEdges(edges));
    }
    return true;
  }
  gesture_ = gesture{true, edges != 0, edges, ev.RootX, ev.RootY, mover_->Position()};
  return true;
}

bool Window::motion(const widget::InputEvent& ev) {
  if (gesture_.active) {
    // Under X11 a fast drag can leave the surface before it catches up; that report carries no
    // screen position, and taking it for one would fling the window toward the screen's origin.
    if (!widget::LeftSurface(ev)) applyGesture(ev);
    return true;
  }
  updateCursor(ev);
  const backend::Rect b = local();
  const std::int64_t tbh = Theme().TitleBarH;
  bool changed = false;
  for (int i = 0; i < 3; ++i) {
    const bool hot = paint::Contains(ControlRect(b, tbh, i), ev.X, ev.Y);
    changed |= hot != controls_[i].hover;
    controls_[i].hover = hot;
  }
  return changed;
}

void Window::applyGesture(const widget::InputEvent& ev) {
  // Screen coordinates: the surface moves under the pointer while it is dragged.
  const std::int64_t dx = ev.RootX - gesture_.rootX;
  const std::int64_t dy = ev.RootY - gesture_.rootY;
  if (gesture_.resizing) {
    applyRect(detail::ResizedRect(gesture_.origin, gesture_.edges, dx, dy));
  } else {
    applyRect(detail::KeepOnScreen(paint::Offset(gesture_.origin, dx, dy), mover_->Screen(),
                                   Theme().TitleBarH));
  }
}

void Window::applyRect(const backend::Rect& r) {
  const backend::Rect cur = mover_->Position();
  if (r.X != cur.X || r.Y != cur.Y) (void)mover_->Move(r.X, r.Y);
  if (r.W == cur.W && r.H == cur.H) return;
  (void)mover_->Resize(r.W, r.H);
  backend::Rect b = Bounds();
  b.W = r.W;
  b.H = r.H;
  SetBounds(b);
  SyncPropertiesFromBounds();
  Layout(Theme());
}

bool Window::release(const widget::InputEvent& ev) {
  if (ev.Button != widget::ButtonPrimary) return false;
  if (gesture_.active) {
    gesture_ = gesture{};
    return true;
  }
  // A control fires only when the press began on it: a selection dragged from the terminal and
  // released over the close control does not quit.
  const backend::Rect b = local();
  const std::int64_t tbh = Theme().TitleBarH;
  for (int i = 0; i < 3; ++i) {
    const bool wasActive = controls_[i].active;
    controls_[i].active = false;
    if (wasActive && paint::Contains(ControlRect(b, tbh, i), ev.X, ev.Y)) {
      fire(static_cast<std::size_t>(i), ev);
      return true;
    }
  }
  return false;
}

void Window::fire(std::size_t slot, const widget::InputEvent& ev) {
  const std::string_view event = controls_[slot].event;
  if (event == "OnMaximise") {
    toggleMaximise();
  } else if (event == "OnMinimise" && mover_ != nullptr) {
    (void)mover_->Minimise();
  }
  // Last: the close handler may end the program.
  Emit(event, this, ev);
}

void Window::toggleMaximise() {
  if (mover_ == nullptr) return;
  if (compositor_ != nullptr) {
    // The window's own belief; the compositor answers with a configure.
    maximised_ = !maximised_;
    (void)compositor_->SetMaximised(maximised_);
    return;
  }
  if (maximised_) {
    applyRect(restore_);
    maximised_ = false;
    return;
  }
  const backend::Rect area = mover_->WorkArea();
  // An empty work area (the screen not known yet) would collapse the window to nothing.
  if (backend::IsEmpty(area)) return;
  restore_ = mover_->Position();
  applyRect(area);
  maximised_ = true;
}

void Window::updateCursor(const widget::InputEvent& ev) {
  if (mover_ == nullptr || gesture_.active) return;
  (void)mover_->SetCursor(cursorFor(ev.X, ev.Y));
}

backend::Cursor Window::cursorFor(std::int64_t x, std::int64_t y) {
  const backend::Rect b = local();
  if (std::optional<std::string_view> c = detail::EdgeCursor(detail::EdgeAt(x, y, b.W, b.H))) {
    return backend::Cursor(*c);
  }
  if (std::optional<backend::Cursor> c = detail::CursorUnder(*this, x, y)) return *std::move(c);
  if (cursors_ != nullptr) {
    if (std::optional<backend::Cursor> c = cursors_->CursorAt(x, y)) return *std::move(c);
  }
  return backend::Cursor(backend::CursorDefault);
}

}  // namespace lumelui::widgets
