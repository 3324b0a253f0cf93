/*
 * Turns backend events into the toolkit's InputEvent. TranslateEvent dispatches on the backend
 * kind and copies only the fields that kind carries; buttonEvent builds press and release records,
 * and TranslateMods reduces modifiers to four bits. CompressMotion thins a batch of backend events
 * by dropping each motion that another motion directly follows. ElapsedSeconds turns a time span
 * into float seconds.
 */
#include "framework/widget/input_event.h"

#include <chrono>
#include <utility>

namespace lumelui::widget {
namespace {

// Press or release is chosen by ev.Pressed alone, and key fields and text stay zero. A wheel step
// (buttons 4 to 7) therefore comes out as an ordinary press or release of that button.
InputEvent buttonEvent(const backend::Event& ev) {
  InputEvent out;
  out.Kind = ev.Pressed ? InputPress : InputRelease;
  out.X = ev.X;
  out.Y = ev.Y;
  out.RootX = ev.RootX;
  out.RootY = ev.RootY;
  out.Button = static_cast<int>(ev.Button);
  out.Millis = ev.Millis;
  out.Pressed = ev.Pressed;
  out.Mods = TranslateMods(ev.Mods);
  return out;
}

}  // namespace

// ORs in each toolkit bit whose backend bit is set and drops every other backend bit, so 0x25
// gives 5 (Shift and Alt).
Mods TranslateMods(backend::Mods m) {
  static constexpr std::pair<backend::Mods, Mods> kTable[] = {
      {backend::ModShift, ModShift},
      {backend::ModControl, ModControl},
      {backend::ModAlt, ModAlt},
      {backend::ModSuper, ModSuper},
  };
  Mods out;
  for (const auto& [from, to] : kTable) {
    if (m.Has(from)) out = out | to;
  }
  return out;
}

// The result is built locally and written to *out only on success, so a false return leaves *out
// as it was. A null out just asks whether ev translates. A drop copies no modifiers.
bool TranslateEvent(const backend::Event& ev, InputEvent* out) {
  InputEvent result;
  if (ev.Kind == backend::EventKey) {
    result.Kind = InputKey;
    result.Keysym = ev.Keysym;
    result.ShiftedKeysym = ev.ShiftedKeysym;
    result.Text = ev.Text;
    result.Pressed = ev.Pressed;
    result.Mods = TranslateMods(ev.Mods);
  } else if (ev.Kind == backend::EventButton) {
    result = buttonEvent(ev);
  } else if (ev.Kind == backend::EventMotion) {
    result.Kind = InputMotion;
    result.X = ev.X;
    result.Y = ev.Y;
    result.RootX = ev.RootX;
    result.RootY = ev.RootY;
    result.Mods = TranslateMods(ev.Mods);
  } else if (ev.Kind == backend::EventDrop) {
    result.Kind = InputDrop;
    result.Text = ev.Text;
    result.X = ev.X;
    result.Y = ev.Y;
    result.RootX = ev.RootX;
    result.RootY = ev.RootY;
  } else {
    return false;
  }
  if (out) *out = std::move(result);
  return true;
}

// A first pass looks for any two adjacent motions; without one, the vector comes back as passed
// in, storage included. Otherwise each motion directly followed by another is skipped, so a run
// keeps its last member and other kinds keep their order.
std::vector<backend::Event> CompressMotion(std::vector<backend::Event> events) {
  auto isMotion = [](const backend::Event& e) { return e.Kind == backend::EventMotion; };
  bool adjacent = false;
  for (std::size_t i = 0; i + 1 < events.size() && !adjacent; ++i) {
    adjacent = isMotion(events[i]) && isMotion(events[i + 1]);
  }
  if (!adjacent) return events;

  std::vector<backend::Event> out;
  out.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (isMotion(events[i]) && i + 1 < events.size() && isMotion(events[i + 1])) continue;
    out.push_back(std::move(events[i]));
  }
  return out;
}

// Whole seconds and the remainder are converted to double separately, so the fraction keeps its
// precision for long spans: 1500 ms gives 1 + 0.5 = 1.5. A negative span gives 0.
float ElapsedSeconds(base::TimePoint start, base::TimePoint now) {
  const auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start);
  if (d.count() < 0) return 0;
  const std::int64_t ns = d.count();
  const double seconds =
      static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
  return static_cast<float>(seconds);
}

}  // namespace lumelui::widget
