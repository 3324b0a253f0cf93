// The find strip's input: keys while shown and hidden, what reaches the widgets behind it, the
// close cross and presses in its empty parts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/paint/testing/dump.h"
#include "framework/widgets/find_strip.h"
#include "framework/widgets/find_strip_keys.h"
#include "framework/widgets/testing/find_strip_host.h"

namespace lumelui::widgets {
namespace {

using testhost::Host;
using testhost::Key;
using testhost::Pointer;

// Routes input the way the shell window does: the widget tree first (children last first), and
// whatever no widget takes goes to the terminal's encoder, recorded here.
struct Shell {
  // A bare container standing in for the window; whatever is added to it gets events only through
  // its HandleChildren.
  widget::Base window{"window", "Window", widget::CategoryContainers};
  // Every event the widget tree did not take, in arrival order; the tests clear it after each
  // check.
  std::vector<widget::InputEvent> encoder;

  void Route(const widget::InputEvent& ev) {
    // False from HandleChildren means no child took the event, which here counts as reaching the
    // terminal.
    if (!window.HandleChildren(ev)) encoder.push_back(ev);
  }
};

TEST(FindStripInputTest, KeysTheFieldRefusesNeverReachTheShell) {
  Host host;
  host.lines = {"text"};
  auto strip = host.Make();
  Shell shell;
  shell.window.Add(strip);

  struct Case {
    const char* name;
    widget::InputEvent ev;
  };
  const Case cases[] = {
      {"Control+D", Key('d', widget::ModControl, true, "\x04")},
      {"Tab", Key(0xff09, {}, true, "\t")},
      {"Control+U", Key('u', widget::ModControl, true, "\x15")},
      {"Control+W", Key('w', widget::ModControl, true, "\x17")},
      {"Left at the start", Key(0xff51)},
      {"Page Up", Key(0xff55)},
      {"F5", Key(0xffc2)},
      {"Control+C", Key('c', widget::ModControl, true, "\x03")},
      {"release of a letter", Key('x', {}, false, "x")},
  };

  // Shown, the strip is expected to take every key press and release, including those its field
  // refuses.
  strip->Show();
  for (const auto& c : cases) {
    shell.Route(c.ev);
    // Both checks matter: a control key the strip swallows must neither pass through nor turn into
    // text in the query.
    EXPECT_TRUE(shell.encoder.empty()) << c.name << " reached the shell";
    EXPECT_EQ(strip->Query(), "") << c.name << " changed the query";
    // Cleared so that each case is judged on its own.
    shell.encoder.clear();
  }

  // Hidden, the strip takes nothing and every key goes on to the terminal.
  strip->Close();
  // Closed, the strip fails the visibility check at the top of FindStrip::Handle, so each key
  // reaches the encoder exactly once.
  for (const auto& c : cases) {
    shell.Route(c.ev);
    EXPECT_EQ(shell.encoder.size(), 1u) << c.name << " did not reach the shell";
    shell.encoder.clear();
  }
  // A printable key while hidden also passes on and leaves the query untouched.
  shell.Route(Key('a', {}, true, "a"));
  EXPECT_EQ(shell.encoder.size(), 1u);
  EXPECT_EQ(strip->Query(), "");
}

// Each case starts from a fresh host whose two lines both match "o", then checks what one key does
// to visibility, the status and the host's log. From 2/2 with two matches, both Return and
// Shift+Return land on 1/2, since forward wraps from the last match and back goes to the previous
// one.
TEST(FindStripInputTest, KeyTable) {
  struct Case {
    const char* name;
    widget::InputEvent ev;
    bool showing;     // after the key
    const char* status;
    std::vector<std::string> log;
  };
  // Closing logs an empty Jump and an OnChange before OnClose and Closed, and the status keeps its
  // last count of 2/2.
  const Case cases[] = {
      {"Escape closes", Key(detail::kKeyEscape), false, "2/2",
       {"Jump()", "OnChange", "OnClose", "Closed"}},
      {"Return steps forward", Key(detail::kKeyReturn), true, "1/2", {"Jump(o) 1/2", "OnChange"}},
      {"Shift+Return steps back", Key(detail::kKeyReturn, widget::ModShift), true, "1/2",
       {"Jump(o) 1/2", "OnChange"}},
      {"keypad Enter steps forward", Key(detail::kKeyKeypadEnter), true, "1/2",
       {"Jump(o) 1/2", "OnChange"}},
      {"typing goes to the field", Key('n', {}, true, "n"), true, "No matches",
       {"Jump(on) No matches", "OnChange"}},
      {"release of Escape does nothing", Key(detail::kKeyEscape, {}, false), true, "2/2", {}},
      {"release of Return does nothing", Key(detail::kKeyReturn, {}, false), true, "2/2", {}},
      {"release of an unknown key", Key(0x1008ff13, {}, false), true, "2/2", {}},
      {"Up recalls the query stepped with", Key(detail::kKeyUp), true, "2/2",
       {"Jump(o) 2/2", "OnChange"}},
      {"Down from a rewound history recalls the newest", Key(detail::kKeyDown), true, "2/2",
       {"Jump(o) 2/2", "OnChange"}},
  };
  for (const auto& c : cases) {
    Host host;
    host.lines = {"o", "o"};
    auto strip = host.Make();
    strip->Show();
    Host::Type(*strip, "o");
    strip->Step(1);
    strip->Step(-1);  // back at 2/2, with "o" in the history
    // Clearing drops the calls made during setup, so a case's log lists only what its own key
    // caused.
    host.log.clear();
    // Every case expects true: presses and releases alike are taken while the strip is shown.
    EXPECT_TRUE(strip->Handle(c.ev)) << c.name;
    EXPECT_EQ(strip->Showing(), c.showing) << c.name;
    EXPECT_EQ(Host::Status(*strip), c.status) << c.name;
    EXPECT_EQ(host.log, c.log) << c.name;
  }
}

// Handle's first check refuses every event, key or pointer, while the strip is hidden or disabled;
// Closable is on so that a press that could hit the cross is covered as well.
TEST(FindStripInputTest, HiddenOrDisabledTakesNothing) {
  Host host;
  auto strip = host.Make();
  strip->SetProperty("Closable", form::BoolValue(true));
  const widget::InputEvent events[] = {
      Key(detail::kKeyEscape), Key('a', {}, true, "a"), Key('a', {}, false),
      Pointer(widget::InputPress, 10, 10), Pointer(widget::InputPress, 385, 15),
      Pointer(widget::InputMotion, 10, 10),
  };
  // Nothing is shown yet, so every event must be refused.
  for (const auto& ev : events) EXPECT_FALSE(strip->Handle(ev)) << ev.Kind << " while hidden";
  strip->Show();
  // Shown but disabled, the same events must be refused, with nothing logged and the query left
  // empty.
  strip->SetProperty("Enabled", form::BoolValue(false));
  host.log.clear();
  for (const auto& ev : events) EXPECT_FALSE(strip->Handle(ev)) << ev.Kind << " while disabled";
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(strip->Query(), "");
}

TEST(FindStripInputTest, TypingFocusesTheFieldWhateverWasClickedLast) {
  Host host;
  host.lines = {"zeta"};
  auto strip = host.Make();
  // At 820 wide every first-row control keeps its rectangle, the toggles included, so find-word
  // has somewhere to be clicked.
  strip->SetBounds({0, 0, 820, 34});
  strip->Layout(widget::DefaultTheme());
  strip->Show();
  // A press outside the strip (on the terminal) takes the focus from the field...
  EXPECT_FALSE(strip->Handle(Pointer(widget::InputPress, 100, 200)));
  strip->Handle(Pointer(widget::InputRelease, 100, 200));
  EXPECT_FALSE(Host::Field(*strip)->Focused());
  // ...and so does a click on a toggle; typing still lands in the field.
  Host::Click(*strip, "find-word");
  // Typing reaches the field through handleKey, which focuses the search field before passing the
  // key on, unless the replacement field has the keys.
  Host::Type(*strip, "zeta");
  EXPECT_TRUE(Host::Field(*strip)->Focused());
  EXPECT_EQ(strip->Query(), "zeta");
  // The single line "zeta" gives exactly one match.
  EXPECT_EQ(Host::Status(*strip), "1/1");
}

TEST(FindStripInputTest, Pointer) {
  struct Case {
    const char* name;
    bool closable;
    widget::InputEvent ev;
    // What Handle returns: any press inside the bounds is taken even when it closes nothing, while
    // releases and motions that no child takes are not.
    bool taken;
    // Whether the strip is hidden after the event; only a primary-button press on the cross closes
    // it, so wheel notches 4 and 5 and the other buttons leave it open.
    bool closed;
  };
  // A 400 x 34 strip at the origin: the cross is {379, 9, 16, 16}.
  const Case cases[] = {
      {"press on the cross closes", true, Pointer(widget::InputPress, 379, 9), true, true},
      {"press on the cross's last pixel", true, Pointer(widget::InputPress, 394, 24), true, true},
      {"press right of the cross", true, Pointer(widget::InputPress, 395, 9), true, false},
      {"press below the cross", true, Pointer(widget::InputPress, 380, 25), true, false},
      {"wheel step up on the cross", true, Pointer(widget::InputPress, 385, 15, 4), true, false},
      {"wheel step down on the cross", true, Pointer(widget::InputPress, 385, 15, 5), true, false},
      {"right press on the cross", true, Pointer(widget::InputPress, 385, 15, 3), true, false},
      {"middle press on the cross", true, Pointer(widget::InputPress, 385, 15, 2), true, false},
      {"release on the cross", true, Pointer(widget::InputRelease, 385, 15), false, false},
      {"motion on the cross", true, Pointer(widget::InputMotion, 385, 15), false, false},
      {"no cross without Closable", false, Pointer(widget::InputPress, 385, 15), true, false},
      {"press in an empty part", true, Pointer(widget::InputPress, 2, 2), true, false},
      {"motion in an empty part", true, Pointer(widget::InputMotion, 2, 2), false, false},
      {"press outside", true, Pointer(widget::InputPress, 385, 34), false, false},
      {"press left of the strip", true, Pointer(widget::InputPress, -1, 10), false, false},
  };
  for (const auto& c : cases) {
    Host host;
    auto strip = host.Make();
    strip->SetProperty("Closable", form::BoolValue(c.closable));
    // Layout runs before any event so that the cross and the child controls have their rectangles.
    strip->Layout(widget::DefaultTheme());
    strip->Show();
    host.log.clear();
    EXPECT_EQ(strip->Handle(c.ev), c.taken) << c.name;
    EXPECT_EQ(!strip->Showing(), c.closed) << c.name;
    // A closing press must cause the same calls, in the same order, as Escape in the key table.
    if (c.closed) {
      EXPECT_EQ(host.log, (std::vector<std::string>{"Jump()", "OnChange", "OnClose", "Closed"}))
          << c.name;
    }
  }
}

// The operation painted just before the cross's two lines: its wash while hot, else the end of
// the controls' clip.
std::string beforeCrossLines(FindStrip& strip) {
  paint::List list;
  strip.Paint(&list, widget::DefaultTheme());
  const auto lines = paint::testing::DumpLines(list);
  // An empty string when fewer than three operations were painted, so a short list is never
  // indexed out of range.
  return lines.size() >= 3 ? lines[lines.size() - 3] : "";
}

// takeCross sets crossHot_ from every motion, inside the cross or not, and returns false so the
// controls still see the motion.
TEST(FindStripInputTest, CrossHoverFollowsThePointer) {
  Host host;
  auto strip = host.Make();
  strip->SetProperty("Closable", form::BoolValue(true));
  strip->Layout(widget::DefaultTheme());
  strip->Show();
  // The hover wash drawn over exactly the cross's rectangle, with corner radius 3.
  const std::string wash = "rect 379 9 16 16 (0.11 0.125 0.18 0.12) r=3";

  EXPECT_NE(beforeCrossLines(*strip), wash);
  strip->Handle(Pointer(widget::InputMotion, 380, 10));
  EXPECT_EQ(beforeCrossLines(*strip), wash);
  strip->Handle(Pointer(widget::InputMotion, 395, 10));  // just right of it
  EXPECT_NE(beforeCrossLines(*strip), wash);
  // 394, 24 is the cross's last pixel, so the wash comes back.
  strip->Handle(Pointer(widget::InputMotion, 394, 24));
  EXPECT_EQ(beforeCrossLines(*strip), wash);

  // The press that closes the strip resets the hover: shown again, the cross is cold.
  EXPECT_TRUE(strip->Handle(Pointer(widget::InputPress, 394, 24)));
  // takeCross clears crossHot_ before Close, so no motion is needed for the cross to paint cold
  // once the strip is shown again.
  strip->Show();
  EXPECT_NE(beforeCrossLines(*strip), wash);
}

}  // namespace
}  // namespace lumelui::widgets
