#include "framework/widgets/find_strip_keys.h"

#include <gtest/gtest.h>

namespace lumelui::widgets::detail {
namespace {

widget::InputEvent key(std::uint32_t keysym, widget::Mods mods = {}, bool pressed = true) {
  widget::InputEvent ev;
  ev.Kind = std::string(widget::InputKey);
  ev.Keysym = keysym;
  ev.Mods = mods;
  ev.Pressed = pressed;
  return ev;
}

TEST(FindKeysTest, KeyTable) {
  struct Case {
    const char* name;
    widget::InputEvent ev;
    FindKey want;
  };
  const Case cases[] = {
      {"Escape", key(0xff1b), FindKey::Close},
      {"Return", key(0xff0d), FindKey::StepForward},
      {"Shift+Return", key(0xff0d, widget::ModShift), FindKey::StepBack},
      {"keypad Enter", key(0xff8d), FindKey::StepForward},
      {"Shift+keypad Enter", key(0xff8d, widget::ModShift), FindKey::StepBack},
      {"Control+Return still steps forward", key(0xff0d, widget::ModControl), FindKey::StepForward},
      {"Control+Shift+Return", key(0xff0d, widget::ModControl | widget::ModShift),
       FindKey::StepBack},
      {"Up", key(0xff52), FindKey::RecallOlder},
      {"Down", key(0xff54), FindKey::RecallNewer},
      {"letter", key('a'), FindKey::Type},
      {"Tab", key(0xff09), FindKey::Type},
      {"Control+d", key('d', widget::ModControl), FindKey::Type},
      {"Left", key(0xff51), FindKey::Type},
      {"Page Up", key(0xff55), FindKey::Type},
      {"F1", key(0xffbe), FindKey::Type},
      {"keypad 5 is not Enter", key(0xff9d), FindKey::Type},
      {"0x0d alone is not Return", key(0x0d), FindKey::Type},
      {"release of Escape", key(0xff1b, {}, false), FindKey::Swallow},
      {"release of Return", key(0xff0d, {}, false), FindKey::Swallow},
      {"release of a letter", key('a', {}, false), FindKey::Swallow},
      {"release of an unknown key", key(0x1008ff13, {}, false), FindKey::Swallow},
  };
  for (const auto& c : cases) EXPECT_EQ(FindKeyOf(c.ev), c.want) << c.name;
}

}  // namespace
}  // namespace lumelui::widgets::detail
