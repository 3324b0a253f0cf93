/*
 * Tests the button's declarations, its signal sequences driven through Handle, and its painting,
 * checked against a text dump of the paint list. Also covers IconExtent, caption truncation, empty
 * bounds and the theme radius. Every table case builds a fresh button, so hover_ and active_ never
 * carry over from one case to the next.
 */
#include "framework/widgets/button.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/paint/testing/dump.h"
#include "framework/widget/testing/events.h"

namespace lumelui::widgets {
namespace {

using paint::testing::Dump;

// Records the signals a widget emits, as "name" lines.
struct recorder : widget::Handler {
  // Signal names in arrival order; signals keeps the whole signal so its Source and Input can be
  // compared.
  std::vector<std::string> got;
  std::vector<widget::Signal> signals;
  void Handle(const widget::Signal& s) override {
    got.push_back(s.Name);
    signals.push_back(s);
  }
};

// The button number defaults to 1, the primary button; wheel and other buttons are passed
// explicitly.
widget::InputEvent press(std::int64_t x, std::int64_t y, int button = 1) {
  return widget::testing::Pointer(widget::InputPress, x, y, button);
}
widget::InputEvent release(std::int64_t x, std::int64_t y, int button = 1) {
  return widget::testing::Pointer(widget::InputRelease, x, y, button);
}
widget::InputEvent motion(std::int64_t x, std::int64_t y) {
  return widget::testing::Pointer(widget::InputMotion, x, y);
}

// A button at (10, 20, 96, 26) with every event bound to one recorder.
struct boundButton {
  std::shared_ptr<Button> b = NewButton("ok");
  recorder rec;
  boundButton() {
    // Half-open bounds: x 10..105 and y 20..45 are inside, while x 106 or y 46 is outside.
    b->SetBounds({10, 20, 96, 26});
    for (const char* e : {"OnClick", "OnMouseDown", "OnMouseUp"}) b->Bind(e, &rec);
  }
};

TEST(Button, Declarations) {
  auto b = NewButton("next");
  EXPECT_EQ(b->Type(), "Button");
  EXPECT_EQ(b->Category(), "Standard");
  EXPECT_EQ(b->Bounds(), (backend::Rect{0, 0, 96, 26}));
  std::vector<std::string> names;
  for (const auto& p : b->Properties()) names.push_back(p.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"X", "Y", "Width", "Height", "Visible", "Enabled",
                                             "Caption", "Icon", "Flat", "Checked", "AlignLeft",
                                             "Primary", "IconFill", "IconMuted"}));
  EXPECT_EQ(widget::IntOf(*b, "Width", 0), 96);
  EXPECT_EQ(widget::StringOf(*b, "Caption", ""), "next");
  EXPECT_EQ(b->Events(), (std::vector<std::string>{"OnClick", "OnMouseDown", "OnMouseUp"}));
}

// Each case lists its events, Handle's return value for each event, and the signal names expected
// across the whole case.
TEST(Button, SignalSequences) {
  widget::InputEvent key;
  key.Kind = "key";
  key.Keysym = 0xFF0D;
  key.Pressed = true;
  struct Case {
    const char* name;
    std::vector<widget::InputEvent> events;
    std::vector<bool> taken;
    std::vector<std::string> signals;
    bool enabled = true;
    bool visible = true;
  };
  // In "a wheel step while held", the button-4 press and release are refused but leave active_
  // set, so the final primary release still clicks. In "enter, move within, leave, enter again",
  // only the two entries return true.
  const Case cases[] = {
      {"click", {press(50, 30), release(60, 40)}, {true, true}, {"OnMouseDown", "OnMouseUp", "OnClick"}},
      {"release outside", {press(50, 30), release(200, 40)}, {true, false}, {"OnMouseDown", "OnMouseUp"}},
      {"release without press", {release(50, 30)}, {false}, {}},
      {"press outside, release inside", {press(5, 30), release(50, 30)}, {false, false}, {}},
      {"half-open: right and bottom edges are outside",
       {press(106, 30), press(50, 46), press(105, 45), release(105, 45)},
       {false, false, true, true},
       {"OnMouseDown", "OnMouseUp", "OnClick"}},
      {"second release after a click", {press(50, 30), release(50, 30), release(50, 30)},
       {true, true, false}, {"OnMouseDown", "OnMouseUp", "OnClick"}},
      // Only the primary button works a button: the wheel arrives as presses and releases of
      // buttons 4 to 7, and a middle or right click is not a click either.
      {"wheel up over it", {press(50, 30, 4), release(50, 30, 4)}, {false, false}, {}},
      {"wheel down, left, right",
       {press(50, 30, 5), release(50, 30, 5), press(50, 30, 6), release(50, 30, 6),
        press(50, 30, 7), release(50, 30, 7)},
       {false, false, false, false, false, false}, {}},
      {"right and middle buttons", {press(50, 30, 3), release(50, 30, 3), press(50, 30, 2), release(50, 30, 2)},
       {false, false, false, false}, {}},
      {"a wheel step while held does not end the press",
       {press(50, 30), press(50, 30, 4), release(50, 30, 4), release(50, 30)},
       {true, false, false, true}, {"OnMouseDown", "OnMouseUp", "OnClick"}},
      {"disabled", {motion(50, 30), press(50, 30), release(50, 30)}, {false, false, false}, {}, false},
      {"invisible", {motion(50, 30), press(50, 30), release(50, 30)}, {false, false, false}, {}, true, false},
      {"enter, move within, leave, enter again",
       {motion(50, 30), motion(51, 31), motion(-1048576, -1048576), motion(50, 30)},
       {true, false, false, true}, {}},
      {"keys are not taken", {key}, {false}, {}},
  };
  // Enabled and Visible are set before any event, so the disabled and invisible cases refuse even
  // the motion.
  for (const auto& c : cases) {
    boundButton bb;
    bb.b->SetProperty("Enabled", form::BoolValue(c.enabled));
    bb.b->SetProperty("Visible", form::BoolValue(c.visible));
    std::vector<bool> taken;
    // Handle's results are collected for every event, so a sequence that only goes wrong partway
    // through still shows where.
    for (const auto& ev : c.events) taken.push_back(bb.b->Handle(ev));
    EXPECT_EQ(taken, c.taken) << c.name;
    EXPECT_EQ(bb.rec.got, c.signals) << c.name;
  }
}

// The first signal is OnMouseDown, carrying the press; the third is OnClick, carrying the release,
// not the press.
TEST(Button, SignalsCarryTheButtonAndTheEvent) {
  boundButton bb;
  const widget::InputEvent down = press(50, 30);
  const widget::InputEvent up = release(52, 31);
  bb.b->Handle(down);
  bb.b->Handle(up);
  ASSERT_EQ(bb.rec.signals.size(), 3u);
  EXPECT_EQ(bb.rec.signals[0].Source, bb.b.get());
  EXPECT_EQ(bb.rec.signals[0].Input, down);
  EXPECT_EQ(bb.rec.signals[2].Source, bb.b.get());
  EXPECT_EQ(bb.rec.signals[2].Input, up);
}

// A press taken while enabled stays active across being disabled. The release while disabled is
// refused with no signal, and a later release after re-enabling completes it with OnMouseUp and
// OnClick.
TEST(Button, APressOutlivesBeingDisabled) {
  boundButton bb;
  EXPECT_TRUE(bb.b->Handle(press(50, 30)));
  bb.b->SetProperty("Enabled", form::BoolValue(false));
  EXPECT_FALSE(bb.b->Handle(release(50, 30)));
  EXPECT_EQ(bb.rec.got, std::vector<std::string>{"OnMouseDown"});
  bb.b->SetProperty("Enabled", form::BoolValue(true));
  EXPECT_TRUE(bb.b->Handle(release(50, 30)));
  EXPECT_EQ(bb.rec.got, (std::vector<std::string>{"OnMouseDown", "OnMouseUp", "OnClick"}));
}

// The motion outside is ignored while disabled, so the hover from the first motion remains.
TEST(Button, DisabledKeepsItsHover) {
  boundButton bb;
  bb.b->Handle(motion(50, 30));
  bb.b->SetProperty("Enabled", form::BoolValue(false));
  bb.b->Handle(motion(500, 30));
  EXPECT_TRUE(bb.b->Hovered());
}

// The default theme draws with the built-in 5x7 face at scale 2: "OK" measures 22 pixels and
// text sits 6 pixels below the top of a 26-pixel box.
constexpr const char* kSoftShadow =
    "rect 6 18 104 34 (0 0 0 0.027) r=7\n"
    "rect 7 19 102 32 (0 0 0 0.027) r=6\n"
    "rect 8 20 100 30 (0 0 0 0.027) r=5\n"
    "rect 9 21 98 28 (0 0 0 0.027) r=4\n";

// luminance is copied into the theme before painting. It is 0 unless a case sets it; "flat on a
// light backdrop" sets 0.55 and gets dark ink with a light halo.
struct paintCase {
  const char* name;
  std::vector<std::pair<const char*, form::Value>> props;
  std::vector<widget::InputEvent> events;  // handled before painting
  std::string want;
  float luminance = 0;
};

// Caption is set to "OK" before the case's own properties, so a case may still override it, as
// "icon fill" does with an empty caption.
void runPaintCases(const std::vector<paintCase>& cases) {
  for (const auto& c : cases) {
    boundButton bb;
    bb.b->SetProperty("Caption", form::StringValue("OK"));
    // ASSERT stops the run if a property name is not accepted, rather than comparing a dump of the
    // wrong button.
    for (const auto& [name, v] : c.props) ASSERT_TRUE(bb.b->SetProperty(name, v)) << name;
    for (const auto& ev : c.events) bb.b->Handle(ev);
    widget::Theme theme = widget::DefaultTheme();
    theme.Luminance = c.luminance;
    paint::List list;
    bb.b->Paint(&list, theme);
    EXPECT_EQ(Dump(list), c.want) << c.name;
  }
}

// The caption's x of 47 is 10 + (96 - 22) / 2; with AlignLeft it is 10 + 6 = 16. Its y of 26 is
// the box top 20 plus 6.
TEST(Button, PaintsRaised) {
  const form::Value on = form::BoolValue(true);
  runPaintCases({
      {"raised", {}, {},
       std::string(kSoftShadow) +
           "rect 10 20 96 26 (0.98 0.984 1 0.769) r=3\n"
           "text 47 26 0 0 (0.11 0.125 0.18 1) \"OK\"\n"},
      {"hovered", {}, {motion(50, 30)},
       std::string(kSoftShadow) +
           "rect 10 20 96 26 (0.776 0.824 0.957 0.922) r=3\n"
           "text 47 26 0 0 (0.11 0.125 0.18 1) \"OK\"\n"},
      {"pressed wins over checked", {{"Checked", on}}, {press(50, 30)},
       std::string(kSoftShadow) +
           "rect 10 20 96 26 (0.588 0.675 0.886 0.961) r=3\n"
           "text 47 26 0 0 (0.11 0.125 0.18 1) \"OK\"\n"},
      {"checked wins over hover", {{"Checked", on}}, {motion(50, 30)},
       std::string(kSoftShadow) +
           "rect 10 20 96 26 (0.494 0.424 0.769 1) r=3\n"
           "text 47 26 0 0 (0.11 0.125 0.18 1) \"OK\"\n"},
      {"disabled", {{"Enabled", form::BoolValue(false)}}, {},
       std::string(kSoftShadow) +
           "rect 10 20 96 26 (0.925 0.933 0.973 0.588) r=3\n"
           "text 47 26 0 0 (0.376 0.408 0.502 1) \"OK\"\n"},
      // Primary (45, 22, 80) lightened toward white: by 18 % pressed, 10 % hovered.
      {"primary", {{"Primary", on}}, {},
       std::string(kSoftShadow) +
           "rect 10 20 96 26 (0.176 0.086 0.314 1) r=3\n"
           "text 47 26 0 0 (1 1 1 1) \"OK\"\n"},
      {"primary pressed", {{"Primary", on}}, {press(50, 30)},
       std::string(kSoftShadow) +
           "rect 10 20 96 26 (0.325 0.251 0.437 1) r=3\n"
           "text 47 26 0 0 (1 1 1 1) \"OK\"\n"},
      {"primary disabled falls back to the plain faces", {{"Primary", on}, {"Enabled", form::BoolValue(false)}}, {},
       std::string(kSoftShadow) +
           "rect 10 20 96 26 (0.925 0.933 0.973 0.588) r=3\n"
           "text 47 26 0 0 (0.376 0.408 0.502 1) \"OK\"\n"},
      {"left aligned", {{"AlignLeft", on}}, {},
       std::string(kSoftShadow) +
           "rect 10 20 96 26 (0.98 0.984 1 0.769) r=3\n"
           "text 16 26 0 0 (0.11 0.125 0.18 1) \"OK\"\n"},
  });
}

// The flat ink is drawn twice: first the halo one pixel right and down, then the text. A rect
// appears only when hovered or checked, with alpha 0.55 or 0.75.
TEST(Button, PaintsFlat) {
  const form::Value on = form::BoolValue(true);
  const form::Value flat = on;
  runPaintCases({
      // On a dark backdrop: light ink with a dark halo one pixel right and down.
      {"flat adds no background", {{"Flat", flat}}, {},
       "text 48 27 0 0 (0 0 0 0.4) \"OK\"\n"
       "text 47 26 0 0 (0.949 0.957 0.98 1) \"OK\"\n"},
      {"flat on a light backdrop", {{"Flat", flat}}, {},
       "text 48 27 0 0 (1 1 1 0.588) \"OK\"\n"
       "text 47 26 0 0 (0.11 0.125 0.18 1) \"OK\"\n",
       0.55f},
      {"flat hovered", {{"Flat", flat}}, {motion(50, 30)},
       "rect 10 20 96 26 (0.776 0.824 0.957 0.55) r=3\n"
       "text 48 27 0 0 (0 0 0 0.4) \"OK\"\n"
       "text 47 26 0 0 (0.949 0.957 0.98 1) \"OK\"\n"},
      {"flat checked wins over hover", {{"Flat", flat}, {"Checked", on}}, {motion(50, 30)},
       "rect 10 20 96 26 (0.494 0.424 0.769 0.75) r=3\n"
       "text 48 27 0 0 (0 0 0 0.4) \"OK\"\n"
       "text 47 26 0 0 (0.949 0.957 0.98 1) \"OK\"\n"},
      {"flat primary hovered", {{"Flat", flat}, {"Primary", on}}, {motion(50, 30)},
       "rect 10 20 96 26 (0.259 0.178 0.382 0.55) r=3\n"
       "text 48 27 0 0 (0 0 0 0.4) \"OK\"\n"
       "text 47 26 0 0 (0.949 0.957 0.98 1) \"OK\"\n"},
      {"flat disabled dims the ink", {{"Flat", flat}, {"Enabled", form::BoolValue(false)}}, {},
       "text 48 27 0 0 (0 0 0 0.4) \"OK\"\n"
       "text 47 26 0 0 (0.949 0.957 0.98 0.68) \"OK\"\n"},
  });
}

// In "icon fill", the extent is 20 and the gap still counts without a caption: (96 - 26) / 2 = 35,
// so x = 45, and y = 20 + (26 - 20) / 2 = 23.
TEST(Button, PaintsIcons) {
  const form::Value on = form::BoolValue(true);
  const form::Value search = form::StringValue("search");
  // Height 26, padding 6: a 14-pixel icon, then 6 pixels, then the caption; 42 pixels in all.
  runPaintCases({
      {"raised with an icon", {{"Icon", search}}, {},
       std::string(kSoftShadow) +
           "rect 10 20 96 26 (0.98 0.984 1 0.769) r=3\n"
           "image 37 26 14 14 (1 1 1 1) img=search\n"
           "text 57 26 0 0 (0.11 0.125 0.18 1) \"OK\"\n"},
      {"flat icons get the halo too", {{"Icon", search}, {"Flat", on}}, {},
       "image 38 27 14 14 (0 0 0 0.4) img=search\n"
       "image 37 26 14 14 (1 1 1 1) img=search\n"
       "text 58 27 0 0 (0 0 0 0.4) \"OK\"\n"
       "text 57 26 0 0 (0.949 0.957 0.98 1) \"OK\"\n"},
      {"muted and disabled", {{"Icon", search}, {"IconMuted", on}, {"Enabled", form::BoolValue(false)}}, {},
       std::string(kSoftShadow) +
           "rect 10 20 96 26 (0.925 0.933 0.973 0.588) r=3\n"
           "image 37 26 14 14 (0.376 0.408 0.502 0.4) img=search\n"
           "text 57 26 0 0 (0.376 0.408 0.502 1) \"OK\"\n"},
      // IconFill: h - 6 = 20.
      {"icon fill", {{"Icon", search}, {"IconFill", on}, {"Caption", form::StringValue("")}}, {},
       std::string(kSoftShadow) +
           "rect 10 20 96 26 (0.98 0.984 1 0.769) r=3\n"
           "image 45 23 20 20 (1 1 1 1) img=search\n"},
  });
}

TEST(Button, IconExtent) {
  struct Case {
    int h, pad;
    bool fill;
    int want;
  };
  // h - pad - 6 for h = 10 is -2, raised to 12; for h = 80 it is 68, capped at 32.
  const Case cases[] = {
      {26, 6, false, 14}, {10, 6, false, 12}, {80, 6, false, 32}, {80, 6, true, 74}, {10, 6, true, 12},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::IconExtent(c.h, c.pad, c.fill), c.want) << c.h;
}

TEST(Button, LongCaptionIsShortenedAndCentredByItsShortWidth) {
  auto b = NewButton("b");
  // The bounds start at the origin, so the dumped x is the centring offset itself.
  b->SetBounds({0, 0, 60, 26});
  b->SetProperty("Caption", form::StringValue("Whole word"));
  b->SetProperty("Flat", form::BoolValue(true));
  paint::List list;
  b->Paint(&list, widget::DefaultTheme());
  // Room 60 - 6 = 54: "Wh..." measures 58, "W..." 46; centred: (60 - 46) / 2 = 7.
  EXPECT_EQ(Dump(list),
            "text 8 7 0 0 (0 0 0 0.4) \"W...\"\n"
            "text 7 6 0 0 (0.949 0.957 0.98 1) \"W...\"\n");
}

// The same list is reused for the second Paint; an invisible button returns before drawing, so
// nothing is added.
TEST(Button, EmptyBoundsAndInvisible) {
  auto b = NewButton("b");
  b->SetBounds({5, 5, 0, 26});
  b->SetProperty("Caption", form::StringValue(""));
  paint::List list;
  b->Paint(&list, widget::DefaultTheme());
  EXPECT_EQ(Dump(list), "");

  b->SetBounds({5, 5, 96, 26});
  b->SetProperty("Visible", form::BoolValue(false));
  b->Paint(&list, widget::DefaultTheme());
  EXPECT_EQ(Dump(list), "");
}

// DumpKind's last rect is the face, since the shadow rects are added first; the default bounds are
// (0, 0, 96, 26).
TEST(Button, RadiusFromTheTheme) {
  auto b = NewButton("b");
  b->SetProperty("Caption", form::StringValue(""));
  widget::Theme theme = widget::DefaultTheme();
  theme.ButtonRadius = 8;
  paint::List list;
  b->Paint(&list, theme);
  EXPECT_EQ(paint::testing::DumpKind(list, "rect").back(), "rect 0 0 96 26 (0.98 0.984 1 0.769) r=8");
}

}  // namespace
}  // namespace lumelui::widgets
