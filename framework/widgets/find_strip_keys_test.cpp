/*
 * Checks FindKeyOf's mapping from a single key event to a find-strip action, one table row per
 * key. The rows cover modifiers, near-miss keysyms and releases.
 */
#include "framework/widgets/find_strip_keys.h"

#include <gtest/gtest.h>

#include "framework/widget/testing/events.h"

namespace lumelui::widgets::detail {
namespace {

using widget::testing::Key;

TEST(FindKeysTest, KeyTable) {
  struct Case {
    const char* name;
    widget::InputEvent ev;
    FindKey want;
  };
  // The bit trick matches whole keysyms only: keypad 5 (0xff9d) already has bit 0x80 and stays
  // 0xff9d, and 0x0d becomes 0x8d, so neither equals 0xff8d. Control is ignored and Shift alone
  // picks the direction.
  const Case cases[] = {
      {"Escape", Key(0xff1b), FindKey::Close},
      {"Return", Key(0xff0d), FindKey::StepForward},
      {"Shift+Return", Key(0xff0d, widget::ModShift), FindKey::StepBack},
      {"keypad Enter", Key(0xff8d), FindKey::StepForward},
      {"Shift+keypad Enter", Key(0xff8d, widget::ModShift), FindKey::StepBack},
      {"Control+Return still steps forward", Key(0xff0d, widget::ModControl), FindKey::StepForward},
      {"Control+Shift+Return", Key(0xff0d, widget::ModControl | widget::ModShift),
       FindKey::StepBack},
      {"Up", Key(0xff52), FindKey::RecallOlder},
      {"Down", Key(0xff54), FindKey::RecallNewer},
      {"letter", Key('a'), FindKey::Type},
      {"Tab", Key(0xff09), FindKey::Type},
      {"Control+d", Key('d', widget::ModControl), FindKey::Type},
      {"Left", Key(0xff51), FindKey::Type},
      {"Page Up", Key(0xff55), FindKey::Type},
      {"F1", Key(0xffbe), FindKey::Type},
      {"keypad 5 is not Enter", Key(0xff9d), FindKey::Type},
      {"0x0d alone is not Return", Key(0x0d), FindKey::Type},
      {"release of Escape", Key(0xff1b, {}, false), FindKey::Swallow},
      {"release of Return", Key(0xff0d, {}, false), FindKey::Swallow},
      {"release of a letter", Key('a', {}, false), FindKey::Swallow},
      {"release of an unknown key", Key(0x1008ff13, {}, false), FindKey::Swallow},
  };
  for (const auto& c : cases) EXPECT_EQ(FindKeyOf(c.ev), c.want) << c.name;
}

}  // namespace
}  // namespace lumelui::widgets::detail
