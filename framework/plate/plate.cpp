/*
 * Holds the tint plate's darkness in 0..1. The constructor seeds it from the base, then from the
 * store when one is given. Handle maps each Control+Shift key through StepFor to a step or a reset
 * and saves the result. SetBase moves the darkness only when it was untouched.
 */
#include "framework/plate/plate.h"

#include <cmath>

namespace lumelui::plate {

double Clamp01(double v) {
  if (std::isnan(v)) return v;
  if (v < 0) return 0;
  if (v > 1) return 1;
  return v;
}

std::optional<KeyStep> StepFor(std::uint32_t keysym) {
  switch (keysym) {
    case 0x2B:  // +
    case 0x3D:  // =
      return KeyStep{-Step, false};
    case 0x2D:  // -
    case 0x5F:  // _
      return KeyStep{+Step, false};
    case 0x30:  // 0
      return KeyStep{0, true};
    default:
      return std::nullopt;
  }
}

namespace {
// A value that is not finite would make the plate alpha NaN for ever (and the redraw comparison
// never equal); it reads as the default instead.
double finiteOr(double v, double def) { return std::isfinite(v) ? v : def; }
}  // namespace

Controller::Controller(Store* store, double base)
    : store_(store), darkness_(0), base_(0), tint_{} {
  base_ = Clamp01(finiteOr(base, DefaultBase));
  darkness_ = base_;
  if (store_ != nullptr) {
    // A stored NaN or infinity reads as base_; a stored -3 clamps to 0.
    darkness_ = Clamp01(finiteOr(store_->Float(DarknessKey, base_), base_));
  }
}

bool Controller::Handle(const widget::InputEvent& ev) {
  if (ev.Kind != widget::InputKey || !ev.Pressed) return false;
  if (!ev.Mods.Has(widget::ModControl | widget::ModShift)) return false;
  const std::optional<KeyStep> step = StepFor(ev.Keysym);
  if (!step) return false;
  if (step->Reset) {
    darkness_ = base_;
  } else {
    // Clamped after stepping: 0.03 with "=" gives -0.03, which is kept and stored as 0.
    darkness_ = Clamp01(darkness_ + step->Step);
  }
  if (store_ != nullptr) (void)store_->SetFloat(DarknessKey, darkness_);
  return true;
}

paint::RGBA Controller::Colour() const {
  return paint::RGBA{tint_.R, tint_.G, tint_.B, static_cast<float>(darkness_)};
}

void Controller::SetBase(double b) {
  const double old = base_;
  base_ = Clamp01(finiteOr(b, DefaultBase));
  // Exact equality: a darkness moved by a key (0.56 over base 0.5) stays where it is.
  if (darkness_ == old) darkness_ = base_;
}

}  // namespace lumelui::plate
