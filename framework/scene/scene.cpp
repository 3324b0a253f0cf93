#include "framework/scene/scene.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "framework/lumel/shading.h"

namespace lumelui::scene {

float MaterialLuminance(const lumel::Frame& frame, double y) {
  namespace sh = lumel::shading;
  const double w = static_cast<double>(frame.Surface.W), h = static_cast<double>(frame.Surface.H);
  sh::Uniforms u;
  u.Params = lumel::ClampParams(frame.Params);  // as the plate operation clamps them
  u.RectSize = u.SurfaceSize = {w, h};
  u.ScreenSize = {static_cast<double>(frame.Screen.W), static_cast<double>(frame.Screen.H)};
  u.SurfaceOrigin = {static_cast<double>(frame.Origin.X), static_cast<double>(frame.Origin.Y)};
  u.Time = frame.TimeSeconds;
  const lumel::FieldPlacement place = lumel::PlaceInField(frame.Surface, frame.Screen);
  u.FieldOrigin = {place.Origin.X, place.Origin.Y};
  u.FieldScale = {place.Scale.X, place.Scale.Y};
  u.Live = frame.Live;
  u.Translucent = frame.Translucent;
  const double lum = std::clamp<double>(std::isnan(frame.Luminance) ? 0 : frame.Luminance, 0, 1);
  // The shading works in GL window coordinates, y up.
  const sh::Fragment f =
      sh::Shade(u, w / 2, h - y, [lum](const sh::BackdropRead&) { return sh::Vec3{lum, lum, lum}; });
  auto channel = [&](double c) { return std::clamp(c, 0.0, 1.0) * f.Alpha + (1 - f.Alpha) * lum; };
  return static_cast<float>(0.2126 * channel(f.Colour.R) + 0.7152 * channel(f.Colour.G) +
                            0.0722 * channel(f.Colour.B));
}

float FrameLuminance(const lumel::Frame& frame, const widget::Theme& theme, const widget::Widget* root,
                     bool lumelBG) {
  const auto* plated = dynamic_cast<const Plated*>(root);
  auto tinted = [&](float lum) { return plated != nullptr ? widget::PlateLuminance(plated->Plate(), lum) : lum; };
  if (!lumelBG) return tinted(widget::PlateLuminance(theme.Lumel, frame.Luminance));
  // The frosted plate is darkest at its middle and lighter toward its top and bottom, where the
  // slab thins and its rim lights up: over a white root window under Xvfb, with the default
  // material and no tint, (212, 204, 238) at the first text row against (188, 169, 197) at
  // the middle. The ink must hold where the plate is lightest, so the lightest of the text's rows
  // (just below the title bar, the middle, as far from the bottom) is the plate's luminance.
  const double h = static_cast<double>(frame.Surface.H);
  const double inset = std::min<double>(theme.TitleBarH, h / 2);
  float lum = 0;
  for (const double y : {inset, h / 2, h - inset}) lum = std::max(lum, tinted(MaterialLuminance(frame, y)));
  return lum;
}

WidgetScene::WidgetScene(widget::WidgetPtr root, widget::Theme theme)
    : root_(std::move(root)), theme_(std::move(theme)) {}

std::unique_ptr<WidgetScene> New(widget::WidgetPtr root, widget::Theme theme) {
  return std::make_unique<WidgetScene>(std::move(root), std::move(theme));
}

void WidgetScene::Build(paint::List* list, const lumel::Frame& frame) {
  const backend::Rect all{0, 0, frame.Surface.W, frame.Surface.H};
  if (lumelBG_) {
    list->Lumel(all, frame.Params);
  } else {
    list->Rect(all, theme_.Surface);
  }
  if (!root_) return;
  // The frame's copy of the theme: the stored one is never changed by a frame.
  widget::Theme t = theme_;
  t.TimeSeconds = frame.TimeSeconds;
  t.Luminance = FrameLuminance(frame, theme_, root_.get(), lumelBG_);
  root_->Paint(list, t);
}

bool WidgetScene::Handle(const widget::InputEvent& ev) { return root_ ? root_->Handle(ev) : false; }

void WidgetScene::Resize(const backend::Rect& r) {
  surface_ = r;
  if (!root_) return;
  root_->SetBounds({0, 0, r.W, r.H});
  if (auto* s = dynamic_cast<widget::BoundsSyncer*>(root_.get())) s->SyncPropertiesFromBounds();
  if (auto* l = dynamic_cast<Layouter*>(root_.get())) l->Layout(theme_);
}

}  // namespace lumelui::scene
