/*
 * Paints the window's chrome and children and lays out its content. Paint draws, from bottom to
 * top, an opaque surface when OnLumel is false, the plate tint, the title bar with its title and
 * controls, the children clipped to the client area, and then overlays, the drag ghost and the
 * rim. Layout stacks each MenuBar child under the title bar, records where the content starts and
 * then hands the rest to the arranger, so the arranger always sees the new content top.
 */
#include "framework/widgets/window.h"

#include <algorithm>
#include <string>

#include "framework/form/value.h"
#include "framework/text/face.h"
#include "framework/widgets/edge.h"
#include "framework/widgets/ghost.h"

namespace lumelui::widgets {

namespace {

// The tint of a control's icon while it is neither hovered nor pressed.
constexpr paint::RGBA kDimWhite = widget::WithAlpha(widget::OpaqueWhite, 0.72f);

// The tint of a hovered or pressed control: each control has its own rim colour.
paint::RGBA hoverColour(const widget::Theme& theme, std::string_view event) {
  if (event == "OnClose") return theme.RimTop;
  if (event == "OnMaximise") return theme.RimLeft;
  if (event == "OnMinimise") return theme.RimBottom;
  return theme.Hover;
}

}  // namespace

MenuBar::MenuBar(std::string_view id) : Base(id, "MenuBar", widget::CategoryContainers) {
  DeclareGeometry();
}

Window::Window(std::string_view id) : Base(id, "Window", widget::CategoryContainers) {
  DeclareGeometry();
  Declare("Title", form::StringValue("LumelUI"));
  Declare("OnLumel", form::BoolValue(true));
  // SetPlateController ignores null, so this default controller stays until a real one is adopted.
  dimmer_ = plate::New(nullptr, 0);
  for (std::string_view e : {"OnClose", "OnMinimise", "OnMaximise", "OnPlate"}) DeclareEvent(e);
  // The order matches ControlRect's index: slot 0 (minimise) is leftmost and slot 2 (close) is
  // rightmost.
  controls_ = {buttonSlot{"minimise", "minimise", "OnMinimise"},
               buttonSlot{"maximise", "maximise", "OnMaximise"},
               buttonSlot{"close", "close", "OnClose"}};
}

std::shared_ptr<Window> NewWindow(std::string_view id) { return std::make_shared<Window>(id); }

void Window::SetMover(SurfaceMover* mover) {
  mover_ = mover;
  // A mover that is not a CompositorMover, or a null mover, leaves compositor_ null, so the window
  // runs its gestures itself.
  compositor_ = dynamic_cast<CompositorMover*>(mover);
}

void Window::SetPlateController(std::shared_ptr<plate::Controller> c) {
  if (!c) return;
  dimmer_ = std::move(c);
  // The plate takes the new controller's colour at once instead of waiting for its first key.
  plate_ = dimmer_->Colour();
}

void Window::SetDrag(const widget::Drag& drag) {
  drag_ = drag;
  dragLive_ = true;
}

void Window::ClearDrag() {
  drag_ = widget::Drag{};
  dragLive_ = false;
}

std::optional<widget::Drag> Window::DragInFlight() const {
  if (!dragLive_) return std::nullopt;
  return drag_;
}

backend::Rect TitleBarRect(const backend::Rect& b, std::int64_t tbh) {
  return {b.X, b.Y, b.W, tbh};
}

backend::Rect ClientRect(const backend::Rect& b, std::int64_t tbh) {
  return {b.X, b.Y + tbh, b.W, b.H - tbh};
}

backend::Rect ControlRect(const backend::Rect& b, std::int64_t tbh, int i) {
  // With b.W 820 and tbh 28, the controls start at x 736, 764 and 792 and are 27 wide, so maximise
  // ends before 791, which belongs to the title bar.
  return {b.X + b.W - (3 - i) * tbh, b.Y, tbh - 1, tbh - 1};
}

void Window::Paint(paint::List* list, const widget::Theme& theme) {
  RememberTheme(theme);
  // The theme is kept even while the window is hidden, because input reads it back through
  // Theme().
  if (!widget::Visible(*this)) return;
  const backend::Rect b = Bounds();
  if (!widget::BoolOf(*this, "OnLumel", true))
    list->RoundRect(b, theme.Surface, theme.CornerRadius);
  if (plate_.A > 0) list->RoundRect(b, plate_, theme.CornerRadius);

  const backend::Rect bar = TitleBarRect(b, theme.TitleBarH);
  if (theme.TitleBar.A > 0) list->Rect(bar, theme.TitleBar);
  paintTitle(list, theme, bar);
  paintControls(list, theme);

  // Menu bars also lie in this area, since Layout places them below the title bar.
  list->PushClip(ClientRect(b, theme.TitleBarH));
  PaintChildren(list, theme);
  list->PopClip();

  // Overlays, the drag ghost and the rim lie over everything, outside the content clip.
  for (widget::Floating* f : widget::CollectFloating(this)) f->PaintFloating(list, theme);
  if (std::optional<widget::Drag> drag = widget::CollectDrag(this))
    PaintDragGhost(list, theme, *drag);
  PaintEdge(list, theme, b);
}

void Window::paintTitle(paint::List* list, const widget::Theme& theme,
                        const backend::Rect& bar) const {
  const form::Value* title = Find("Title");
  if (title == nullptr || title->Kind != form::KindString || title->Str.empty()) return;
  const std::int64_t left = bar.X + theme.Padding;
  // Room is kept for the three controls: with bar.X 0, W 820, tbh 28 and Padding 8, the title fits
  // between 8 and 728.
  const std::int64_t right = bar.X + bar.W - 3 * std::int64_t{theme.TitleBarH} - theme.Padding;
  if (right <= left) return;
  // A title that fits is drawn as it stands, so a steady frame does not copy it.
  std::string_view shown = title->Str;
  std::int64_t width = text::Width(theme.Font, shown);
  std::string cut;
  if (width > right - left) {
    // cut owns the shortened text, because shown only views it.
    cut = text::Truncate(theme.Font, shown, static_cast<int>(right - left));
    shown = cut;
    width = text::Width(theme.Font, shown);
  }
  // Centred on the whole bar, so the title sits in the middle of the window; pushed to the left
  // end when the centred text would run under the controls.
  std::int64_t x = bar.X + (bar.W - width) / 2;
  // For a 300-wide title in that bar, x is 260; if it crossed 728, it would start at 8 instead.
  if (x < left || x + width > right) x = left;
  // A transparent title bar over a light theme needs the colours meant for light backgrounds.
  const bool lightPlate = theme.TitleBar.A == 0 && theme.Luminance >= widget::LightThreshold;
  const paint::RGBA ink = lightPlate ? theme.TextOnLight : theme.TitleText;
  const paint::RGBA halo = lightPlate ? theme.Glow : theme.Shadow;
  const std::int64_t y = bar.Y + text::CentreY(theme.Font, static_cast<int>(bar.H));
  list->TextShadow({x, y, 0, 0}, ink, halo, shown);
}

void Window::paintControls(paint::List* list, const widget::Theme& theme) const {
  const backend::Rect b = Bounds();
  for (int i = 0; i < 3; ++i) {
    const buttonSlot& slot = controls_[i];
    const backend::Rect r = ControlRect(b, theme.TitleBarH, i);
    const bool lit = slot.hover || slot.active;
    if (lit) {
      const float alpha = slot.active ? 0.95f : 0.70f;
      list->RoundRect(r, widget::WithAlpha(hoverColour(theme, slot.event), alpha), 3);
    }
    // With tbh 28 the icon side is 17; it is never under 10 and never wider than the control.
    const std::int64_t side = std::min<std::int64_t>(std::max(theme.TitleBarH - 11, 10), r.W);
    const paint::RGBA tint = lit ? widget::OpaqueWhite : kDimWhite;
    list->ImageShadow(paint::Square(r, side), slot.icon, tint, theme.Shadow, 1, 1);
  }
}

void Window::Layout(const widget::Theme& theme) {
  const backend::Rect b = Bounds();
  std::int64_t y = b.Y + theme.TitleBarH;
  for (const widget::WidgetPtr& child : Children()) {
    if (dynamic_cast<MenuBar*>(child.get()) == nullptr) continue;
    child->SetBounds({b.X, y, b.W, theme.MenuBarH});
    y += theme.MenuBarH;
  }
  // With no menu bar and tbh 28, the content top is 28.
  contentTop_ = y;
  if (arranger_ != nullptr) arranger_->Arrange(theme);
}

}  // namespace lumelui::widgets
