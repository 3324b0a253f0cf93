#include "framework/scene/scene.h"

#include <utility>

namespace lumelui::scene {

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
  t.Luminance = widget::PlateLuminance(t.Lumel, frame.Luminance);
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
