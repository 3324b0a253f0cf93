/*
 * Checks the plate controller against a recording store: the key table, how construction clamps
 * and prefers a stored darkness, that each step clamps and is written once, which events are
 * refused, that a failing store still keeps the change, how SetBase moves only an untouched
 * darkness, the colour, and that values that are not finite read as defaults.
 */
#include "framework/plate/plate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "framework/widget/testing/events.h"

namespace lumelui::plate {
namespace {

using widget::testing::Key;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A store that records every write; Float answers from the map.
class RecordingStore : public Store {
 public:
  // Answers def for a key never written, like a settings file without the entry.
  double Float(std::string_view key, double def) override {
    auto it = values.find(std::string(key));
    return it == values.end() ? def : it->second;
  }
  // The write is recorded and kept before the failure is reported, so a failing store still
  // changes values.
  Error SetFloat(std::string_view key, double value) override {
    writes.push_back({std::string(key), value});
    values[std::string(key)] = value;
    return fail ? Error::New("disk full") : Error();
  }
  std::map<std::string, double> values;
  std::vector<std::pair<std::string, double>> writes;
  bool fail = false;
};

// Both modifiers the controller requires together.
const widget::Mods kCS = widget::ModControl | widget::ModShift;

TEST(StepFor, KeyTable) {
  struct Case {
    std::uint32_t keysym;
    std::optional<KeyStep> want;
  };
  // '+' and '=' lighten by Step, '-' and '_' darken, '0' resets; any other keysym gives nothing.
  const Case cases[] = {
      {'+', KeyStep{-0.06, false}}, {'=', KeyStep{-0.06, false}}, {'-', KeyStep{0.06, false}},
      {'_', KeyStep{0.06, false}},  {'0', KeyStep{0, true}},      {'1', std::nullopt},
      {'a', std::nullopt},          {0xFFAB, std::nullopt},  // keypad plus is not in the table
  };
  for (const Case& c : cases) EXPECT_EQ(StepFor(c.keysym), c.want) << c.keysym;
}

TEST(Controller, MakingClampsAndAStoredDarknessWins) {
  // 1.5 clamps to 1; no tint was set, so the colour is black with alpha 1.
  auto p = New(nullptr, 1.5);
  EXPECT_EQ(p->Base(), 1);
  EXPECT_EQ(p->Darkness(), 1);
  EXPECT_EQ(p->Colour(), (paint::RGBA{0, 0, 0, 1}));

  RecordingStore s;
  s.values["plate.darkness"] = 0.4;
  Controller c(&s, 0.72);
  EXPECT_EQ(c.Darkness(), 0.4);
  EXPECT_EQ(c.Base(), 0.72);
  // Reset returns to the base, not to the stored 0.4, and is the only write.
  EXPECT_TRUE(c.Handle(Key('0', kCS)));
  EXPECT_EQ(c.Darkness(), 0.72);
  ASSERT_EQ(s.writes.size(), 1u);
  EXPECT_EQ(s.writes[0], (std::pair<std::string, double>{"plate.darkness", 0.72}));

  // A stored value below 0 clamps to 0 rather than being ignored.
  s.values["plate.darkness"] = -3;
  EXPECT_EQ(Controller(&s, 0.72).Darkness(), 0);
}

TEST(Controller, StepsClampAndAreStored) {
  struct Case {
    const char* name;
    double start;
    std::uint32_t keysym;
    double want;
  };
  // 0.03 - 0.06 clamps to 0 and 0.98 + 0.06 to 1; the other two move by exactly one Step.
  const Case cases[] = {
      {"lighter to the floor", 0.03, '=', 0},
      {"darker to the ceiling", 0.98, '-', 1},
      {"lighter", 0.5, '+', 0.44},
      {"darker", 0.5, '_', 0.56},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingStore s;
    s.values["plate.darkness"] = c.start;
    Controller p(&s, 0.72);
    EXPECT_TRUE(p.Handle(Key(c.keysym, kCS)));
    // Near, not equal: 0.5 - 0.06 is not exact in binary.
    EXPECT_NEAR(p.Darkness(), c.want, 1e-12);
    ASSERT_EQ(s.writes.size(), 1u);
    // What is written is the clamped darkness, not the unclamped sum.
    EXPECT_EQ(s.writes[0].second, p.Darkness());
  }
}

TEST(Controller, OtherEventsAreNotTaken) {
  RecordingStore s;
  Controller p(&s, 0.5);
  const widget::InputEvent refused[] = {
      Key('=', widget::ModControl),       // Control without Shift
      Key('=', widget::ModShift),         // Shift without Control
      Key('=', kCS, false),               // a release
      Key('x', kCS),                      // not a darkness key
  };
  for (const auto& ev : refused) EXPECT_FALSE(p.Handle(ev));
  widget::InputEvent press = Key('=', kCS);
  // Same keysym and modifiers, but the kind is not InputKey, so it is refused.
  press.Kind = widget::InputPress;
  EXPECT_FALSE(p.Handle(press));
  // None of the refused events changed the darkness or reached the store.
  EXPECT_EQ(p.Darkness(), 0.5);
  EXPECT_TRUE(s.writes.empty());
  // Extra modifiers besides both do not matter.
  EXPECT_TRUE(p.Handle(Key('=', kCS | widget::ModAlt)));
}

TEST(Controller, AStoreThatCannotSaveKeepsTheChangeInMemory) {
  RecordingStore s;
  s.fail = true;
  // Handle still returns true and the darkness moves although SetFloat reports an error.
  Controller p(&s, 0.5);
  EXPECT_TRUE(p.Handle(Key('-', kCS)));
  EXPECT_NEAR(p.Darkness(), 0.56, 1e-12);
}

TEST(Controller, SetBaseMovesAnUntouchedDarknessOnly) {
  Controller p(nullptr, 0.72);
  // Darkness 0.72 still equals the old base, so it follows to 0.5.
  p.SetBase(0.5);
  EXPECT_EQ(p.Darkness(), 0.5);
  EXPECT_TRUE(p.Handle(Key('-', kCS)));
  // Darkness 0.56 no longer equals base 0.5, so only the base moves.
  p.SetBase(0.2);
  EXPECT_EQ(p.Base(), 0.2);
  EXPECT_NEAR(p.Darkness(), 0.56, 1e-12);
  EXPECT_TRUE(p.Handle(Key('0', kCS)));
  EXPECT_EQ(p.Darkness(), 0.2);
}

TEST(Controller, TintAndColour) {
  Controller p(nullptr, 0.25);
  p.SetTint(paint::RGBA{0.1f, 0.2f, 0.3f, 0.9f});
  // The tint's own alpha 0.9 is replaced by the darkness 0.25.
  EXPECT_EQ(p.Colour(), (paint::RGBA{0.1f, 0.2f, 0.3f, 0.25f}));
}

TEST(Clamp01, NaNStaysNaN) {
  EXPECT_TRUE(std::isnan(Clamp01(kNaN)));
  EXPECT_EQ(Clamp01(-0.5), 0);
  EXPECT_EQ(Clamp01(2), 1);
  EXPECT_EQ(Clamp01(0.3), 0.3);
}

// A darkness that is not finite would make the plate alpha NaN for ever: it reads as the default.
TEST(Controller, ValuesThatAreNotFiniteReadAsTheDefault) {
  // Each value that is not finite is tried in the store, as the base and through SetBase.
  for (double bad : {kNaN, kInf, -kInf}) {
    SCOPED_TRACE(bad);
    RecordingStore s;
    s.values["plate.darkness"] = bad;
    Controller stored(&s, 0.6);
    // The stored value falls back to the base 0.6, and a step then works from it: 0.66.
    EXPECT_EQ(stored.Darkness(), 0.6);
    EXPECT_TRUE(stored.Handle(Key('-', kCS)));
    EXPECT_NEAR(stored.Darkness(), 0.66, 1e-12);

    // A base that is not finite falls back to DefaultBase, and the darkness with it.
    Controller base(nullptr, bad);
    EXPECT_EQ(base.Base(), DefaultBase);
    EXPECT_EQ(base.Darkness(), DefaultBase);
    EXPECT_FALSE(std::isnan(base.Colour().A));

    Controller later(nullptr, 0.3);
    later.SetBase(bad);
    // Darkness 0.3 equalled the old base, so it follows the fallback.
    EXPECT_EQ(later.Base(), DefaultBase);
    EXPECT_EQ(later.Darkness(), DefaultBase);
  }
}

}  // namespace
}  // namespace lumelui::plate
