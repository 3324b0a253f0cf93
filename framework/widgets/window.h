// The root window widget: the whole surface of an undecorated top-level window. It paints the
// window's chrome on the plate (an optional opaque surface, the tint plate, a title bar with the
// title and the minimise, maximise and close controls, the lit rim), clips its children to the
// area below the title bar, lays out its content through an Arranger, and moves and sizes its
// native surface through a SurfaceMover: by itself, or by handing the gesture to the compositor
// when the mover is also a CompositorMover.
//
// The interfaces declared here are served by the application: SurfaceMover and CompositorMover by
// the surface adapters over the display backend, Arranger by the shell window; Cursored
// (cursored.h) by any widget that wants its own pointer cursor (the terminal view over its
// scrollbar).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "framework/backend/backend.h"
#include "framework/base/error.h"
#include "framework/paint/paint.h"
#include "framework/plate/plate.h"
#include "framework/scene/scene.h"
#include "framework/widget/input_event.h"
#include "framework/widget/theme.h"
#include "framework/widget/widget.h"
#include "framework/widgets/cursored.h"

namespace lumelui::widgets {

// The surface's place on the screen. Under X11 the window computes moves and resizes itself and
// applies them through these operations.
class SurfaceMover {
 public:
  virtual ~SurfaceMover() = default;
  // Iconifies the window.
  virtual Error Minimise() = 0;
  // Moves the surface's top-left corner (screen coordinates).
  virtual Error Move(std::int64_t x, std::int64_t y) = 0;
  // The surface's rectangle on the screen.
  virtual backend::Rect Position() = 0;
  virtual Error Resize(std::int64_t w, std::int64_t h) = 0;
  // The whole screen.
  virtual backend::Rect Screen() = 0;
  // The pointer shape over the surface.
  virtual Error SetCursor(const backend::Cursor& cursor) = 0;
  // Maps or unmaps the surface (the window never calls it).
  virtual Error SetVisible(bool shown) = 0;
  // The rectangle a maximised window fills.
  virtual backend::Rect WorkArea() = 0;
};

// Optional capability of a mover, found at run time: the compositor moves, resizes and maximises
// the surface itself (Wayland), so the window only starts its interactive gestures.
class CompositorMover {
 public:
  virtual ~CompositorMover() = default;
  virtual Error BeginMove() = 0;
  virtual Error BeginResize(backend::Edge edges) = 0;
  virtual Error SetMaximised(bool on) = 0;
};

// Lays out the window's content below its content top; called at every Layout.
class Arranger {
 public:
  virtual ~Arranger() = default;
  virtual void Arrange(const widget::Theme& theme) = 0;
};

// A bar of menus under the title bar. The window gives every MenuBar child a band of the theme's
// MenuBarH under the title bar and starts its content below; nothing else in this build uses it.
class MenuBar : public widget::Base {
 public:
  explicit MenuBar(std::string_view id);
  // The index of the open menu, -1 when none is open.
  int Open() const { return open_; }

 private:
  int open_ = -1;
};

class Window : public widget::Base, public widget::Dragger, public scene::Layouter, public scene::Plated {
 public:
  // Kind "Window", category "Containers"; properties X, Y, Width, Height, Visible, Enabled,
  // "Title" ("LumelUI") and "OnLumel" (true); events "OnClose", "OnMinimise", "OnMaximise",
  // "OnPlate"; its own plate controller (no store, base 0); no mover, arranger or cursor source.
  explicit Window(std::string_view id);

  // The mover (not owned; null for none). It must outlive the window or be replaced first.
  // Whether it is also a CompositorMover is looked up here.
  void SetMover(SurfaceMover* mover);
  // The arranger (not owned; null for none).
  void SetArranger(Arranger* arranger) { arranger_ = arranger; }
  // A last-resort source of pointer cursors (not owned; null for none).
  void SetCursorSource(Cursored* cursors) { cursors_ = cursors; }

  // The tint painted over the whole window; alpha 0 paints none.
  void SetPlate(paint::RGBA colour) { plate_ = colour; }
  paint::RGBA Plate() const override { return plate_; }
  // Adopts a plate controller (a null one is ignored) and takes its colour as the plate colour.
  void SetPlateController(std::shared_ptr<plate::Controller> c);
  const std::shared_ptr<plate::Controller>& PlateController() const { return dimmer_; }

  // The y where the content starts, below the title bar and any menu bar; set by Layout.
  std::int64_t ContentTop() const { return contentTop_; }

  // A drag in flight that the window shows as a ghost under the pointer until cleared.
  void SetDrag(const widget::Drag& drag);
  void ClearDrag();

  // widget::Widget
  void Paint(paint::List* list, const widget::Theme& theme) override;
  bool Handle(const widget::InputEvent& ev) override;

  // scene::Layouter: gives menu bars their band, sets the content top and calls the arranger.
  void Layout(const widget::Theme& theme) override;

  // widget::Dragger
  std::optional<widget::Drag> DragInFlight() const override;
  // The window is never a floating overlay itself.
  bool FloatingActive() const { return false; }

 private:
  struct buttonSlot {
    std::string_view label;
    std::string_view icon;
    std::string_view event;  // the signal it emits
    bool hover = false;      // the pointer is over it
    bool active = false;     // pressed and not yet released
  };
  struct gesture {
    bool active = false;
    bool resizing = false;
    unsigned edges = 0;
    std::int64_t rootX = 0, rootY = 0;  // the pointer on the screen when it began
    backend::Rect origin;               // the surface rectangle when it began
  };

  void paintTitle(paint::List* list, const widget::Theme& theme, const backend::Rect& bar) const;
  void paintControls(paint::List* list, const widget::Theme& theme) const;

  bool handleFrame(const widget::InputEvent& ev);
  bool press(const widget::InputEvent& ev);
  bool motion(const widget::InputEvent& ev);
  bool release(const widget::InputEvent& ev);
  bool beginGesture(const widget::InputEvent& ev);
  void applyGesture(const widget::InputEvent& ev);
  void applyRect(const backend::Rect& r);
  void fire(std::size_t slot, const widget::InputEvent& ev);
  void toggleMaximise();
  void updateCursor(const widget::InputEvent& ev);
  backend::Cursor cursorFor(std::int64_t x, std::int64_t y);
  // The bounds moved to the surface origin: input arrives in surface coordinates.
  backend::Rect local() const;

  SurfaceMover* mover_ = nullptr;
  CompositorMover* compositor_ = nullptr;  // mover_ as a CompositorMover, when it is one
  std::array<buttonSlot, 3> controls_;
  paint::RGBA plate_;
  std::shared_ptr<plate::Controller> dimmer_;
  widget::Drag drag_;
  bool dragLive_ = false;
  bool maximised_ = false;
  std::int64_t contentTop_ = 0;
  gesture gesture_;
  Arranger* arranger_ = nullptr;
  backend::Rect restore_;
  widget::ClickTracker clicks_;
  Cursored* cursors_ = nullptr;
};

// widgets.NewWindow: a new window with the given id.
std::shared_ptr<Window> NewWindow(std::string_view id);

// Geometry shared by painting and input. b is the window's bounds, tbh the theme's TitleBarH.
// The title bar: (b.X, b.Y, b.W, tbh).
backend::Rect TitleBarRect(const backend::Rect& b, std::int64_t tbh);
// The client area below the title bar: (b.X, b.Y + tbh, b.W, b.H - tbh).
backend::Rect ClientRect(const backend::Rect& b, std::int64_t tbh);
// Control i (0 minimise, 1 maximise, 2 close): a square one pixel smaller than the tbh pitch,
// (b.X + b.W - (3 - i) * tbh, b.Y, tbh - 1, tbh - 1), the close control rightmost.
backend::Rect ControlRect(const backend::Rect& b, std::int64_t tbh, int i);

namespace detail {

// Window edges as a bit set; corners are unions (5 top-left, 6 top-right, 9 bottom-left, 10
// bottom-right).
inline constexpr unsigned EdgeLeft = 1, EdgeRight = 2, EdgeTop = 4, EdgeBottom = 8;
// The border within which a press resizes, both bounds included.
inline constexpr std::int64_t Border = 8;
// The smallest size a resize gives.
inline constexpr std::int64_t MinWidth = 220, MinHeight = 120;

// The edges under (x, y) of a w x h window: left x <= 8, right x >= w - 8, top y <= 8, bottom
// y >= h - 8, their union.
unsigned EdgeAt(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h);
// The resize cursor of an edge set; nothing for a set without one (none, or opposite edges).
std::optional<std::string_view> EdgeCursor(unsigned edges);
// The backend's edge bits of an edge set.
backend::Edge ToPortEdges(unsigned edges);
// origin resized by dragging its edges by (dx, dy); the opposite edges stay, and the size stops
// at 220 x 120.
backend::Rect ResizedRect(const backend::Rect& origin, unsigned edges, std::int64_t dx,
                          std::int64_t dy);
// r kept on screen: at least 8 pixels across, its top between the top of the screen and tbh above
// its bottom. An empty screen changes nothing.
backend::Rect KeepOnScreen(backend::Rect r, const backend::Rect& screen, std::int64_t tbh);
// The first cursor a visible child containing (x, y) wants, its own children asked first.
std::optional<backend::Cursor> CursorUnder(const widget::Widget& parent, std::int64_t x,
                                           std::int64_t y);

}  // namespace detail

}  // namespace lumelui::widgets
