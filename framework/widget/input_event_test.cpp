/*
 * Tests backend-to-InputEvent translation, modifier masking, Mods::Has, motion compression and
 * ElapsedSeconds. Translations are compared as whole InputEvent values against an expectation
 * built from zero, starting from full(), which sets every backend field, so a field copied for the
 * wrong kind fails the comparison. The compression tests tag each event's X with its input index,
 * so the kept events read back as a list of indices.
 */
#include "framework/widget/input_event.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumelui::widget {
namespace {

// A backend event with only its kind set.
backend::Event event(std::string_view kind) {
  backend::Event e;
  e.Kind = std::string(kind);
  return e;
}

// Every field set, so that a translation that copies too much or too little shows.
backend::Event full(std::string_view kind) {
  backend::Event e;
  e.Kind = std::string(kind);
  e.Keysym = 0x61;
  e.ShiftedKeysym = 0x41;
  e.Text = "A";
  e.Mods = backend::ModShift | backend::ModControl;
  e.Button = 3;
  e.X = 11;
  e.Y = 22;
  e.Width = 640;
  e.Height = 480;
  e.Pressed = true;
  e.RootX = 111;
  e.RootY = 222;
  e.Millis = 4000000000u;
  return e;
}

// Keysym, shifted keysym, text, modifiers and Pressed pass through; the position, button and time
// that full() sets must stay zero.
TEST(TranslateEvent, Key) {
  InputEvent got;
  ASSERT_TRUE(TranslateEvent(full("key"), &got));
  InputEvent want;
  want.Kind = "key";
  want.Keysym = 0x61;
  want.ShiftedKeysym = 0x41;
  want.Text = "A";
  want.Mods = ModShift | ModControl;
  want.Pressed = true;
  EXPECT_EQ(got, want);  // no position, button or time
}

// full() sets Pressed, so the first translation is a press; flipping Pressed alone turns it into a
// release with the same button and time.
TEST(TranslateEvent, ButtonPressAndRelease) {
  InputEvent got;
  ASSERT_TRUE(TranslateEvent(full("button"), &got));
  InputEvent want;
  want.Kind = "press";
  want.X = 11;
  want.Y = 22;
  want.RootX = 111;
  want.RootY = 222;
  want.Button = 3;
  want.Millis = 4000000000u;
  want.Pressed = true;
  want.Mods = ModShift | ModControl;
  EXPECT_EQ(got, want);  // no key fields, no text

  backend::Event release = full("button");
  release.Pressed = false;
  ASSERT_TRUE(TranslateEvent(release, &got));
  EXPECT_EQ(got.Kind, "release");
  EXPECT_EQ(got.Button, 3);
  EXPECT_EQ(got.Millis, 4000000000u);
  EXPECT_FALSE(got.Pressed);
}

// Wheel buttons get no special case: each notch is a press then a release of the same button, with
// Pressed false on up by default.
TEST(TranslateEvent, WheelStepIsPressThenRelease) {
  for (int button : {4, 5, 6, 7}) {
    backend::Event down = event("button"), up = event("button");
    down.Button = up.Button = button;
    down.Pressed = true;
    InputEvent a, b;
    ASSERT_TRUE(TranslateEvent(down, &a));
    ASSERT_TRUE(TranslateEvent(up, &b));
    EXPECT_EQ(a.Kind, "press");
    EXPECT_EQ(b.Kind, "release");
    EXPECT_EQ(a.Button, button);
    EXPECT_EQ(b.Button, button);
  }
}

TEST(TranslateEvent, Motion) {
  InputEvent got;
  ASSERT_TRUE(TranslateEvent(full("motion"), &got));
  InputEvent want;
  want.Kind = "motion";
  want.X = 11;
  want.Y = 22;
  want.RootX = 111;
  want.RootY = 222;
  want.Mods = ModShift | ModControl;
  EXPECT_EQ(got, want);

  backend::Event leave = event("motion");  // the pointer leaving is passed on like any motion
  leave.X = leave.Y = backend::PointerLeft;
  ASSERT_TRUE(TranslateEvent(leave, &got));
  // The test pins backend::PointerLeft at -1048576 (-2^20), passed through unchanged.
  EXPECT_EQ(got.X, -1048576);
  EXPECT_EQ(got.Y, -1048576);
}

// Mods of 0xFF still give empty modifiers because the drop branch copies none; Button, Pressed and
// Millis from full() also stay zero.
TEST(TranslateEvent, DropCarriesNoModifiers) {
  backend::Event drop = full("drop");
  drop.Text = "/tmp/a file\n/tmp/b";
  drop.Mods = 0xFF;
  InputEvent got;
  ASSERT_TRUE(TranslateEvent(drop, &got));
  InputEvent want;
  want.Kind = "drop";
  want.Text = "/tmp/a file\n/tmp/b";
  want.X = 11;
  want.Y = 22;
  want.RootX = 111;
  want.RootY = 222;
  EXPECT_EQ(got, want);
}

// Other kinds, including an empty string and a differently cased "Key", return false and leave the
// output's Kind as it was.
TEST(TranslateEvent, LoopEventsDoNotTranslate) {
  for (const char* kind : {"focus", "resize", "expose", "quit", "", "Key", "bogus"}) {
    InputEvent got;
    got.Kind = "untouched";
    EXPECT_FALSE(TranslateEvent(full(kind), &got)) << kind;
    EXPECT_EQ(got.Kind, "untouched") << kind;
  }
}

// 0x25 has bits 0x20, 0x04 and 0x01; only Alt and Shift survive, giving 5. Each case also goes
// through a key event to check that TranslateEvent applies the same mask.
TEST(TranslateMods, KeepsOnlyTheFourBits) {
  struct Case {
    std::uint8_t in, want;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {4, 4}, {8, 8}, {15, 15},
                        {0x10, 0}, {0xF0, 0}, {0xFF, 15}, {0x25, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(TranslateMods(backend::Mods(c.in)).Bits, c.want) << int(c.in);
    InputEvent got;
    backend::Event key = event("key");
    key.Mods = c.in;
    ASSERT_TRUE(TranslateEvent(key, &got));
    EXPECT_EQ(got.Mods.Bits, c.want) << int(c.in);
  }
}

// Has(0) is true because no bits are asked for.
TEST(Mods, Has) {
  const Mods cs = ModControl | ModShift;
  EXPECT_EQ(cs.Bits, 3);
  EXPECT_TRUE(cs.Has(3));
  EXPECT_TRUE(cs.Has(ModShift));
  EXPECT_TRUE(cs.Has(0));
  EXPECT_FALSE(Mods(ModControl).Has(3));  // both are needed
  EXPECT_FALSE(cs.Has(ModAlt));
  EXPECT_TRUE(Mods(15).Has(ModSuper | ModAlt));
}

// X holds each event's index so places() can read back which inputs survived.
std::vector<backend::Event> sequence(const std::vector<std::string>& kinds) {
  std::vector<backend::Event> out;
  for (size_t i = 0; i < kinds.size(); ++i) {
    backend::Event e = event(kinds[i]);
    e.X = static_cast<std::int64_t>(i);  // remembers its place in the input
    out.push_back(e);
  }
  return out;
}

std::vector<std::int64_t> places(const std::vector<backend::Event>& events) {
  std::vector<std::int64_t> out;
  for (const backend::Event& e : events) out.push_back(e.X);
  return out;
}

// In the first case, motions 0 and 3 are each followed by a motion and dropped, leaving 1, 2 and
// 4. The fourth case drops only motion 1.
TEST(CompressMotion, Table) {
  struct Case {
    std::vector<std::string> kinds;
    std::vector<std::int64_t> kept;
  };
  const Case cases[] = {
      {{"motion", "motion", "key", "motion", "motion"}, {1, 2, 4}},
      {{"motion", "key", "motion"}, {0, 1, 2}},
      {{"motion", "motion", "motion"}, {2}},
      {{"button", "motion", "motion", "button", "motion"}, {0, 2, 3, 4}},
      {{"motion"}, {0}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(places(CompressMotion(sequence(c.kinds))), c.kept)
        << testing::PrintToString(c.kinds);
  }
}

// Comparing data pointers shows that the moved-in buffer came back without a copy.
TEST(CompressMotion, ListWithoutAdjacentMotionsComesBackAsIs) {
  std::vector<backend::Event> in = sequence({"motion", "key", "motion", "button"});
  const backend::Event* storage = in.data();
  std::vector<backend::Event> out = CompressMotion(std::move(in));
  EXPECT_EQ(out.data(), storage);  // the same list, not a copy
  EXPECT_EQ(out.size(), 4u);
}

// Exact float comparisons hold: 1.5 and 108000 (30 hours in seconds) are representable exactly,
// and 1 ns converts to the float nearest 1e-9.
TEST(ElapsedSeconds, Table) {
  const base::TimePoint start{std::chrono::seconds(1000)};
  EXPECT_EQ(ElapsedSeconds(start, start), 0.0f);
  EXPECT_EQ(ElapsedSeconds(start, start + std::chrono::milliseconds(1500)), 1.5f);
  EXPECT_EQ(ElapsedSeconds(start, start - std::chrono::seconds(3)), 0.0f);  // start after now
  EXPECT_EQ(ElapsedSeconds(start, start + std::chrono::nanoseconds(1)), 1e-9f);
  EXPECT_EQ(ElapsedSeconds(start, start + std::chrono::hours(30)), 108000.0f);
}

}  // namespace
}  // namespace lumelui::widget
