// The plate controller: the darkness of the window's tint plate, the base the reset
// key returns to and the tint colour; it takes the darkness keys (Control+Shift with + = - _ 0)
// and writes every change to a store (not owned) so that it survives restarts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "framework/base/error.h"
#include "framework/paint/paint.h"
#include "framework/widget/input_event.h"

namespace lumelui::plate {

// Where the darkness is kept (the settings file). Not owned by the controller.
class Store {
 public:
  virtual ~Store() = default;
  // The stored number, or def when there is none.
  virtual double Float(std::string_view key, double def) = 0;
  virtual Error SetFloat(std::string_view key, double value) = 0;
};

// The one key the controller uses.
inline constexpr std::string_view DarknessKey = "plate.darkness";
// The step of one darkness key.
inline constexpr double Step = 0.06;
// The base darkness used in place of a base that is not finite (the `opacity` option's default).
inline constexpr double DefaultBase = 0.72;

class Controller {
 public:
  // base = clamp01(base), darkness = base, tint zero; with a store, darkness =
  // clamp01(store->Float("plate.darkness", base)). The NaN rule: a value that is not finite (a
  // hand-edited "nan" in the settings file, `-opacity nan`) reads as the default instead: a stored
  // one as the base, a base as DefaultBase.
  Controller(Store* store, double base);

  // Whether ev is a darkness key (pressed, Control and Shift held); it is then applied and, with a
  // store, saved (a store error is ignored).
  bool Handle(const widget::InputEvent& ev);
  // {tint R, G, B, A = darkness}.
  paint::RGBA Colour() const;
  void SetTint(paint::RGBA c) { tint_ = c; }
  // base = clamp01(b) (DefaultBase for b not finite); the darkness follows only when it still
  // equalled the old base.
  void SetBase(double b);

  double Darkness() const { return darkness_; }
  double Base() const { return base_; }
  paint::RGBA Tint() const { return tint_; }

 private:
  Store* store_;
  double darkness_;
  double base_;
  paint::RGBA tint_;
};

// plate.New: a shared controller (the window holds it; the application keeps it to re-tint).
inline std::shared_ptr<Controller> New(Store* store, double base) {
  return std::make_shared<Controller>(store, base);
}

// One key of the table: a step to add to the darkness, or a reset to the base.
struct KeyStep {
  double Step = 0;
  bool Reset = false;
  bool operator==(const KeyStep&) const = default;
};
// The darkness key table: "+"/"=" -0.06, "-"/"_" +0.06, "0" reset; nothing for any other keysym.
std::optional<KeyStep> StepFor(std::uint32_t keysym);

// min(1, max(v, 0)); NaN stays NaN.
double Clamp01(double v);

}  // namespace lumelui::plate
