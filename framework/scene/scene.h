// The widget scene: adapts a widget tree to the frame loop's panel::Scene. Each frame
// it draws the frosted plate over the whole surface, then has the root paint itself with the theme
// of this frame (time and backdrop luminance applied); it forwards input to the root; and on a
// resize it gives the root the whole surface and lets it lay itself out.
#pragma once

#include <memory>

#include "framework/backend/backend.h"
#include "framework/lumel/frame.h"
#include "framework/paint/paint.h"
#include "framework/panel/loop.h"
#include "framework/widget/input_event.h"
#include "framework/widget/theme.h"
#include "framework/widget/widget.h"

namespace lumelui::scene {

// The frame loop's scene contract.
using Scene = panel::Scene;

// Optional capability of the root: lay itself out with the stored theme after a resize.
class Layouter {
 public:
  virtual ~Layouter() = default;
  virtual void Layout(const widget::Theme& theme) = 0;
};

// Optional capability of the root: the colour it lays over the whole frosted plate (straight
// alpha: the plate's darkness). The ink of a frame is chosen against that plate, not the bare one.
class Plated {
 public:
  virtual ~Plated() = default;
  virtual paint::RGBA Plate() const = 0;
};

// The scene of a widget tree. The root is shared with the caller (it may be null).
class WidgetScene : public panel::Scene {
 public:
  WidgetScene(widget::WidgetPtr root, widget::Theme theme);

  // The plate (or, without lumelBG, a Surface-coloured rectangle) over {0, 0, surface W, H}, then
  // root->Paint with the theme at frame.TimeSeconds and with the Luminance of the plate as drawn
  // (FrameLuminance).
  void Build(paint::List* list, const lumel::Frame& frame) override;
  // root->Handle(ev); false without a root.
  bool Handle(const widget::InputEvent& ev) override;
  // surface = r; root bounds {0, 0, r.W, r.H}; sync its geometry properties; Layout(stored theme).
  void Resize(const backend::Rect& r) override;

  const widget::WidgetPtr& Root() const { return root_; }
  const widget::Theme& Theme() const { return theme_; }
  backend::Rect Surface() const { return surface_; }
  // Whether the background is the plate (true when made) or a plain Surface rectangle.
  void SetLumelBG(bool on) { lumelBG_ = on; }
  bool LumelBG() const { return lumelBG_; }

 private:
  widget::WidgetPtr root_;
  widget::Theme theme_;
  backend::Rect surface_;
  bool lumelBG_ = true;
};

// The luma of the frosted plate at height y of the surface (pixels from its top), halfway across,
// over a backdrop of one luma, frame.Luminance: the plate's own shading (lumel::shading) with the
// frame's clamped material parameters, field position, time, Live and Translucent; a translucent
// plate blended over that backdrop as the display server does.
float MaterialLuminance(const lumel::Frame& frame, double y);

// The luminance the ink of a frame is chosen by. With the plate as background: the lightest of
// MaterialLuminance at the top of the content (theme.TitleBarH down), the middle and as far up from
// the bottom, each with the root's own plate colour (when it has one) blended over it. Without:
// theme.Lumel blended over frame.Luminance (widget::PlateLuminance), then the root's plate.
float FrameLuminance(const lumel::Frame& frame, const widget::Theme& theme, const widget::Widget* root,
                     bool lumelBG);

// scene.New: the scene of root with theme, a zero surface and the plate as background.
std::unique_ptr<WidgetScene> New(widget::WidgetPtr root, widget::Theme theme);

}  // namespace lumelui::scene
