#include "framework/scene/scene.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "framework/lumel/shading.h"

namespace lumelui::scene {

float MaterialLuminance(const lumel::Frame& frame) {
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
  const sh::Fragment f = sh::Shade(u, w / 2, h / 2, [lum](const sh::BackdropRead&) { return sh::Vec3{lum, lum, lum}; });
  auto channel = [&](double c) { return std::clamp(c, 0.0, 1.0) * f.Alpha + (1 - f.Alpha) * lum; };
  return static_cast<float>(0.2126 * channel(f.Colour.R) + 0.7152 * channel(f.Colour.G) +
                            0.0722 * channel(f.Colour.B));
}

float FrameLuminance(const lumel::Frame& frame, const widget::Theme& theme, const widget::Widget* root,
                     bool lumelBG) {
  // The bare plate: the frosted material where it is the background. Measured over a white
  // wallpaper with the default material, it is about 0.6 of the backdrop's luma plus the colour
  // field's share, far darker than the theme's white Lumel at alpha 26/255 (0.10 + 0.90 x backdrop)
  // makes it; that blend picked dark ink for a plate the terminal had darkened further still.
  float lum = lumelBG ? MaterialLuminance(frame) : widget::PlateLuminance(theme.Lumel, frame.Luminance);
  if (const auto* plated = dynamic_cast<const Plated*>(root)) lum = widget::PlateLuminance(plated->Plate(), lum);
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
