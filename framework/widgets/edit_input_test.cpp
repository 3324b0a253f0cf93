/*
 * Drives an edit field through Handle and checks the text, anchor, caret, focus, signal counts and
 * clipboard contents that result. A fake clipboard records reads and writes and can refuse them.
 * The field helper builds a focused field on that clipboard and reaches each starting position
 * with Home, Right and Shift-arrow keys, so the setup goes through the navigation code being
 * tested. Table-driven cases cover typing, deletion, navigation, shortcuts and pointer mapping.
 * Separate tests cover signals, paste filtering, clipboard failure, secret mode, the process-wide
 * clipboard and a very long text.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/widget/testing/events.h"
#include "framework/widgets/clipboard.h"
#include "framework/widgets/edit.h"

namespace lumelui::widgets {
namespace {

// A clipboard in memory whose reads and writes can be made to fail.
class fakeClipboard : public TextClipboard {
 public:
  // The last text written, or the text a test presets for a paste to read.
  std::string text;
  bool failRead = false;
  bool failWrite = false;
  // Counts every Write call, failed ones included, so a test can tell a refused write from no
  // attempt.
  int writes = 0;

  Result<std::string> Read() override {
    // The field turns this failure into an empty string, and so into no insertion.
    if (failRead) return Fail(Error::New("clipboard: no owner"));
    return text;
  }
  Error Write(std::string_view t) override {
    ++writes;
    // A refused write leaves text as it was, and the field's cut then keeps the selection.
    if (failWrite) return Error::New("clipboard: refused");
    text = t;
    return {};
  }
};

using widget::testing::Key;
using widget::testing::Pointer;

constexpr widget::Mods kNone{};
constexpr widget::Mods kShift = widget::ModShift;
constexpr widget::Mods kCtrl = widget::ModControl;

// A pressed key carrying text, with the text's first byte as its keysym; an empty string gives
// keysym 0.
widget::InputEvent typed(std::string text) {
  return Key(text.empty() ? 0 : text[0], kNone, true, text);
}
widget::InputEvent ctrl(char letter) { return Key(static_cast<std::uint32_t>(letter), kCtrl); }

// The same keysym values the field matches in its key handling.
constexpr std::uint32_t kLeft = 0xFF51, kRight = 0xFF53, kHome = 0xFF50, kEnd = 0xFF57;
constexpr std::uint32_t kReturn = 0xFF0D, kBackSpace = 0xFF08, kDelete = 0xFFFF, kEscape = 0xFF1B;

// A focused field holding text with the anchor and the caret where asked, bound to count its
// signals, with a fake clipboard of its own.
struct field {
  std::shared_ptr<Edit> e = NewEdit("e");
  std::shared_ptr<fakeClipboard> clip = std::make_shared<fakeClipboard>();
  int changes = 0, accepts = 0;
  widget::HandlerFunc onChange{[this](const widget::Signal&) { ++changes; }};
  widget::HandlerFunc onAccept{[this](const widget::Signal&) { ++accepts; }};

  // SetText leaves the caret at the end, so Home resets it. Right then moves anchor and caret
  // together to anchor, and Shift arrows move only the caret: for anchor 1 and caret 4 that is one
  // Right and three Shift-Right.
  field(std::string_view text, int anchor, int caret) {
    // At x 10 with the 4-pixel inset and no icon the text starts at x 14, which the pointer cases
    // rely on.
    e->SetBounds({10, 20, 300, 22});
    e->SetClipboard(clip);
    e->SetText(text);
    e->SetFocused(true);
    e->Handle(Key(kHome));
    for (int i = 0; i < anchor; ++i) e->Handle(Key(kRight));
    for (int i = anchor; i < caret; ++i) e->Handle(Key(kRight, kShift));
    for (int i = anchor; i > caret; --i) e->Handle(Key(kLeft, kShift));
    // The handlers are bound after the setup keys, so the counters see only the case's own events.
    e->Bind("OnChange", &onChange);
    e->Bind("OnAccept", &onAccept);
  }
};

// "é" is two bytes, "€" three, "😀" four; "\xff" is an invalid byte, one character of its own.
TEST(EditInput, Commands) {
  // One row of the table: the starting text and positions, the events fed in order with each one's
  // expected return, then the expected text, positions, change count and clipboard text.
  struct Case {
    const char* name;
    std::string text;
    int anchor, caret;
    std::vector<widget::InputEvent> events;
    std::vector<bool> taken;
    std::string wantText;
    int wantAnchor, wantCaret;
    int changes = 0;
    std::string clipboard = "(untouched)";  // the clipboard's text afterwards
    std::string clipIn = "(untouched)";     // and before
  };
  // Worked example: "hello" with anchor 1 and caret 4 selects "ell", and typing "x" replaces it,
  // giving "hxo" with caret 2 = 1 + one character. Positions count characters, so typing the
  // two-byte character after "a" ends at 2.
  const Case cases[] = {
      // Typing.
      {"type over a selection", "hello", 1, 4, {typed("x")}, {true}, "hxo", 2, 2, 1},
      {"type at the end", "hello", 5, 5, {typed("!")}, {true}, "hello!", 6, 6, 1},
      {"type a two-byte character", "ab", 1, 1, {typed("\xc3\xa9")}, {true}, "a\xc3\xa9" "b", 2, 2, 1},
      {"type an emoji after an invalid byte", "a\xff", 2, 2, {typed("\xf0\x9f\x98\x80")}, {true},
       "a\xff\xf0\x9f\x98\x80", 3, 3, 1},
      {"same text over a selection still changes", "hello", 2, 3, {typed("l")}, {true}, "hello", 3, 3, 1},
      {"a key without text types its printable keysym", "", 0, 0, {Key(0x41)}, {true}, "A", 1, 1, 1},
      {"a key without text and a function keysym", "", 0, 0, {Key(0xFF0A)}, {false}, "", 0, 0},
      {"a carriage return as text is not typed", "ab", 1, 1, {Key(0xFF8D, kNone, true, "\r")}, {false}, "ab", 1, 1},
      {"controls, DEL and C1 are filtered out", "", 0, 0, {typed("a\x7f" "b\x1b" "c\xc2\x85" "d")}, {true},
       "abcd", 4, 4, 1},
      {"control letters fall through", "ab", 1, 1, {Key('b', kCtrl, true, "\x02")}, {false}, "ab", 1, 1},
      {"a release types nothing", "ab", 1, 1, {[] { auto k = typed("x"); k.Pressed = false; return k; }()},
       {false}, "ab", 1, 1},
      // Deleting.
      {"backspace", "hello", 3, 3, {Key(kBackSpace)}, {true}, "helo", 2, 2, 1},
      {"delete", "hello", 3, 3, {Key(kDelete)}, {true}, "helo", 3, 3, 1},
      {"backspace at the start", "hello", 0, 0, {Key(kBackSpace)}, {false}, "hello", 0, 0},
      {"delete at the end", "hello", 5, 5, {Key(kDelete)}, {false}, "hello", 5, 5},
      {"backspace takes a selection whole", "hello", 4, 1, {Key(kBackSpace)}, {true}, "ho", 1, 1, 1},
      {"delete takes a selection whole", "hello", 1, 4, {Key(kDelete)}, {true}, "ho", 1, 1, 1},
      {"backspace over an emoji", "a\xf0\x9f\x98\x80" "b", 2, 2, {Key(kBackSpace)}, {true}, "ab", 1, 1, 1},
      {"backspace over an invalid byte", "a\xff" "b", 2, 2, {Key(kBackSpace)}, {true}, "ab", 1, 1, 1},
      {"delete before invalid bytes keeps the next", "\xff\xfe", 0, 0, {Key(kDelete)}, {true}, "\xfe", 0, 0, 1},
      {"delete a three-byte character", "a\xe2\x82\xac" "b", 1, 1, {Key(kDelete)}, {true}, "ab", 1, 1, 1},
      // Navigation.
      {"shift left extends", "hello", 3, 3, {Key(kLeft, kShift)}, {true}, "hello", 3, 2},
      {"left collapses a selection to its start", "hello", 1, 4, {Key(kLeft)}, {true}, "hello", 1, 1},
      {"right collapses a selection to its end", "hello", 4, 1, {Key(kRight)}, {true}, "hello", 4, 4},
      {"left at the start is not taken", "hello", 0, 0, {Key(kLeft)}, {false}, "hello", 0, 0},
      {"right at the end is not taken", "hello", 5, 5, {Key(kRight)}, {false}, "hello", 5, 5},
      {"left over a multi-byte character", "a\xe2\x82\xac" "b", 2, 2, {Key(kLeft)}, {true}, "a\xe2\x82\xac" "b", 1, 1},
      {"home and end", "hello", 2, 2, {Key(kHome), Key(kEnd)}, {true, true}, "hello", 5, 5},
      {"shift home selects to the start", "hello", 3, 3, {Key(kHome, kShift)}, {true}, "hello", 3, 0},
      {"shift end selects to the end", "hello", 1, 1, {Key(kEnd, kShift)}, {true}, "hello", 1, 5},
      {"control is ignored by the arrows", "hello", 2, 2, {Key(kRight, kCtrl)}, {true}, "hello", 3, 3},
      // Return and Escape.
      {"escape leaves the focus", "hello", 2, 2, {Key(kEscape), typed("x")}, {true, false}, "hello", 2, 2},
      // Control shortcuts.
      {"select all", "h\xc3\xa9llo", 2, 2, {ctrl('a')}, {true}, "h\xc3\xa9llo", 0, 5},
      {"select all with shift held too", "hello", 2, 2, {Key('a', kCtrl | kShift)}, {true}, "hello", 0, 5},
      {"copy", "h\xc3\xa9llo", 0, 2, {ctrl('c')}, {true}, "h\xc3\xa9llo", 0, 2, 0, "h\xc3\xa9"},
      {"copy keeps invalid bytes", "a\xff" "b", 0, 3, {ctrl('c')}, {true}, "a\xff" "b", 0, 3, 0, "a\xff" "b"},
      {"copy without a selection", "hello", 2, 2, {ctrl('c')}, {true}, "hello", 2, 2},
      {"cut", "hello", 1, 4, {ctrl('x')}, {true}, "ho", 1, 1, 1, "ell"},
      {"cut without a selection", "hello", 2, 2, {ctrl('x')}, {true}, "hello", 2, 2},
      {"paste", "ab", 1, 1, {ctrl('v')}, {true}, "aPASTEDb", 7, 7, 1, "PASTED", "PASTED"},
      {"paste over a selection", "hello", 1, 4, {ctrl('v')}, {true}, "hPASTEDo", 7, 7, 1, "PASTED", "PASTED"},
      {"upper-case keysyms are no shortcut", "", 0, 0, {Key('C', kCtrl)}, {true}, "C", 1, 1, 1},
  };
  for (const auto& c : cases) {
    field f(c.text, c.anchor, c.caret);
    // Set before any event, so a paste case reads clipIn, and a case that never writes leaves the
    // sentinel in place for the comparison below.
    f.clip->text = c.clipIn;
    std::vector<bool> taken;
    // Every event's return value is kept, so a case checks which events were taken and not only
    // the final state.
    for (const auto& ev : c.events) taken.push_back(f.e->Handle(ev));
    const std::string where = c.name;
    EXPECT_EQ(taken, c.taken) << where;
    EXPECT_EQ(f.e->Text(), c.wantText) << where;
    EXPECT_EQ(f.e->Anchor(), c.wantAnchor) << where;
    EXPECT_EQ(f.e->Caret(), c.wantCaret) << where;
    EXPECT_EQ(f.changes, c.changes) << where;
    EXPECT_EQ(f.clip->text, c.clipboard) << where;
  }
}

TEST(EditInput, ReturnAccepts) {
  field f("", 0, 0);
  // Return emits OnAccept without touching the text, so there is no OnChange.
  EXPECT_TRUE(f.e->Handle(Key(kReturn)));
  EXPECT_EQ(f.accepts, 1);
  EXPECT_EQ(f.changes, 0);
  // Keypad Enter is not Return.
  EXPECT_FALSE(f.e->Handle(Key(0xFF8D, kNone, true, "\r")));
  // The "\r" text is filtered out and the keysym is not Return, so the key is refused and accepts
  // stays 1.
  EXPECT_EQ(f.accepts, 1);
}

TEST(EditInput, ChangeSignalCarriesTheFieldAndTheEvent) {
  field f("ab", 2, 2);
  std::vector<widget::Signal> got;
  widget::HandlerFunc rec([&](const widget::Signal& s) { got.push_back(s); });
  // A second handler on the same event, bound after the field's own counter.
  f.e->Bind("OnChange", &rec);
  const widget::InputEvent ev = typed("c");
  f.e->Handle(ev);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Name, "OnChange");
  EXPECT_EQ(got[0].Source, f.e.get());
  EXPECT_EQ(got[0].Input, ev);
}

TEST(EditInput, PasteIsFilteredToOneLine) {
  field f("", 0, 0);
  f.clip->text = "one\ntwo\tthree\r\n";
  EXPECT_TRUE(f.e->Handle(ctrl('v')));
  // Newline, tab and carriage return are dropped, not replaced, so the three words join.
  EXPECT_EQ(f.e->Text(), "onetwothree");
  EXPECT_EQ(f.changes, 1);
}

TEST(EditInput, ClipboardFailures) {
  {
    field f("hello", 1, 4);
    f.clip->failWrite = true;
    // The key is still taken: a shortcut returns true whatever its outcome.
    EXPECT_TRUE(f.e->Handle(ctrl('x')));
    EXPECT_EQ(f.e->Text(), "hello");  // nothing lost when the clipboard refuses the text
    EXPECT_EQ(f.changes, 0);
    EXPECT_TRUE(f.e->Handle(ctrl('c')));
    // Two writes: the failed cut and the copy that followed it, which also tried to write.
    EXPECT_EQ(f.clip->writes, 2);
  }
  {
    field f("ab", 1, 1);
    f.clip->failRead = true;
    f.clip->text = "never";
    // The failed read gives an empty string, which inserts nothing, so "never" is not pasted.
    EXPECT_TRUE(f.e->Handle(ctrl('v')));
    EXPECT_EQ(f.e->Text(), "ab");
    EXPECT_EQ(f.changes, 0);
  }
}

TEST(EditInput, SecretRefusesCopyAndCutButPastes) {
  field f("pass", 0, 4);
  f.e->SetSecret(true);
  f.clip->text = "keep";
  EXPECT_TRUE(f.e->Handle(ctrl('c')));
  EXPECT_TRUE(f.e->Handle(ctrl('x')));
  // Neither shortcut reached Write, because the secret check comes before the clipboard is
  // fetched.
  EXPECT_EQ(f.clip->writes, 0);
  EXPECT_EQ(f.e->Text(), "pass");
  EXPECT_EQ(f.changes, 0);
  EXPECT_TRUE(f.e->Handle(ctrl('v')));
  // The paste replaced the whole selection, 0 to 4.
  EXPECT_EQ(f.e->Text(), "keep");
  EXPECT_EQ(f.changes, 1);
}

TEST(EditInput, ProcessWideClipboard) {
  auto e = NewEdit("e");
  e->SetText("hello");
  e->SetFocused(true);
  e->SelectAll();
  // Without any clipboard copy, cut and paste take the key and change nothing.
  UseClipboard(nullptr);
  EXPECT_TRUE(e->Handle(ctrl('x')));
  EXPECT_TRUE(e->Handle(ctrl('v')));
  EXPECT_EQ(e->Text(), "hello");

  auto shared = std::make_shared<fakeClipboard>();
  UseClipboard(shared);
  EXPECT_TRUE(e->Handle(ctrl('x')));
  // With no clipboard of its own, the field falls back to the installed one.
  EXPECT_EQ(shared->text, "hello");
  EXPECT_EQ(e->Text(), "");
  EXPECT_TRUE(e->Handle(ctrl('v')));
  EXPECT_EQ(e->Text(), "hello");

  // The field's own clipboard wins.
  auto own = std::make_shared<fakeClipboard>();
  own->text = "mine";
  // SetClipboard takes precedence over the installed clipboard for this field.
  e->SetClipboard(own);
  e->SelectAll();
  EXPECT_TRUE(e->Handle(ctrl('v')));
  EXPECT_EQ(e->Text(), "mine");
  // Uninstalls so that later tests start without a process-wide clipboard.
  UseClipboard(nullptr);
}

// The field at (10, 20, 300, 22): text starts at x = 14, characters advance 12 pixels and their
// ink is 10 wide, so character i spans 14 + 12 i to 14 + 12 i + 10, plus its gap.
TEST(EditInput, Pointer) {
  struct Case {
    const char* name;
    std::vector<widget::InputEvent> events;
    std::vector<bool> taken;
    int wantAnchor, wantCaret;
    bool focused;
  };
  // The caret column changes at a character's ink right edge, not at its middle: x 23 gives rel 9
  // and column 0, x 24 gives 1, and x 46, inside character 2's ink, still gives 2. Presses at x 5
  // or y 42 fall outside (10, 20, 300, 22), so they drop the focus and keep the caret at 3. A
  // press at 38 is character 2's left edge, so dragging from there to x 0 leaves anchor 2 and
  // caret 0.
  const Case cases[] = {
      {"a press 1 pixel left of the first character's right edge", {Pointer("press", 23, 30)}, {true}, 0, 0, true},
      {"a press on its right edge", {Pointer("press", 24, 30)}, {true}, 1, 1, true},
      {"a press in the right half of a character", {Pointer("press", 14 + 12 * 2 + 8, 30)}, {true}, 2, 2, true},
      {"a press left of the text", {Pointer("press", 11, 30)}, {true}, 0, 0, true},
      {"a press right of the text", {Pointer("press", 250, 30)}, {true}, 5, 5, true},
      {"a press outside", {Pointer("press", 5, 30)}, {false}, 3, 3, false},
      {"a press below", {Pointer("press", 50, 42)}, {false}, 3, 3, false},
      {"a drag to the left of the text",
       {Pointer("press", 38, 30), Pointer("motion", 0, 500), Pointer("release", 0, 500)},
       {true, true, true}, 2, 0, true},
      {"a release ends the drag",
       {Pointer("press", 38, 30), Pointer("release", 38, 30), Pointer("motion", 80, 30), Pointer("release", 80, 30)},
       {true, true, false, false}, 2, 2, true},
      {"motion without a drag", {Pointer("motion", 50, 30)}, {false}, 3, 3, true},
      {"shift press extends", {Pointer("press", 14, 30, 1, kShift)}, {true}, 3, 0, true},
      {"a right press places the caret too", {Pointer("press", 20, 30, 3)}, {true}, 0, 0, true},
      // The wheel is not a click: it neither moves the caret nor takes or leaves the focus, and
      // a wheel step during a drag does not end it.
      {"a wheel step over the field", {Pointer("press", 20, 30, 4), Pointer("release", 20, 30, 4)},
       {false, false}, 3, 3, true},
      {"a wheel step elsewhere keeps the focus", {Pointer("press", 500, 30, 5), Pointer("release", 500, 30, 5)},
       {false, false}, 3, 3, true},
      {"a wheel step during a drag",
       {Pointer("press", 38, 30), Pointer("press", 38, 30, 6), Pointer("release", 38, 30, 6),
        Pointer("motion", 14, 30)},
       {true, false, false, true}, 2, 0, true},
      // Leaving the window mid-drag reports no position: the selection keeps its end.
      {"the pointer leaving the window during a drag",
       {Pointer("press", 38, 30), Pointer("motion", 62, 30),
        Pointer("motion", backend::PointerLeft, backend::PointerLeft)},
       {true, true, true}, 2, 4, true},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh focused field with caret and anchor at 3, so a case that moves
    // nothing expects 3, 3.
    field f("hello", 3, 3);
    std::vector<bool> taken;
    for (const auto& ev : c.events) taken.push_back(f.e->Handle(ev));
    EXPECT_EQ(taken, c.taken) << c.name;
    EXPECT_EQ(f.e->Anchor(), c.wantAnchor) << c.name;
    EXPECT_EQ(f.e->Caret(), c.wantCaret) << c.name;
    EXPECT_EQ(f.e->Focused(), c.focused) << c.name;
    EXPECT_EQ(f.changes, 0) << c.name;
  }
}

TEST(EditInput, APressOutsideTakesTheFocusAndLaterKeysAreRefused) {
  field f("hello", 5, 5);
  // The press outside is refused but still clears the focus, so the next typed key is refused too.
  EXPECT_FALSE(f.e->Handle(Pointer("press", 500, 30)));
  EXPECT_FALSE(f.e->Handle(typed("x")));
  EXPECT_EQ(f.e->Text(), "hello");
  // x 20 is inside the first character's ink, so the caret goes to 0 and "x" lands before "hello".
  EXPECT_TRUE(f.e->Handle(Pointer("press", 20, 30)));
  EXPECT_TRUE(f.e->Handle(typed("x")));
  EXPECT_EQ(f.e->Text(), "xhello");
}

TEST(EditInput, SecretPointerFollowsTheMask) {
  // The built-in face has no bullet: the mask is "*", as wide as any character.
  field f("h\xc3\xa9llo", 0, 0);
  f.e->SetSecret(true);
  // x 50 is the left edge of the fourth mask character. The two-byte character counts as one, so
  // the caret is 3 in character terms, matching the text's own indices.
  EXPECT_TRUE(f.e->Handle(Pointer("press", 14 + 12 * 3, 30)));
  EXPECT_EQ(f.e->Caret(), 3);
}

TEST(EditInput, DisabledOrInvisibleTakesNothing) {
  for (const char* prop : {"Enabled", "Visible"}) {
    field f("hello", 5, 5);
    f.e->SetProperty(prop, form::BoolValue(false));
    EXPECT_FALSE(f.e->Handle(typed("x"))) << prop;
    EXPECT_FALSE(f.e->Handle(Pointer("press", 20, 30))) << prop;
    EXPECT_EQ(f.e->Text(), "hello") << prop;
  }
}

TEST(EditInput, ALongTextMapsThePointerWithoutMeasuringEveryPrefix) {
  field f(std::string(200000, 'a'), 0, 0);
  // x 101 is inside character 7's ink (98 to 108), which gives column 7.
  EXPECT_TRUE(f.e->Handle(Pointer("press", 14 + 12 * 7 + 3, 30)));
  EXPECT_EQ(f.e->Caret(), 7);
  // An x far to the right of the field maps to the text's end, giving caret 200000 with the anchor
  // still at 7.
  EXPECT_TRUE(f.e->Handle(Pointer("motion", 1 << 30, 30)));
  EXPECT_EQ(f.e->Caret(), 200000);
  paint::List list;
  f.e->Paint(&list, widget::DefaultTheme());
  // Room 292: 21 characters and "..." (24 characters, 286 pixels).
  ASSERT_EQ(list.Len(), 8u);
  // Op 6 is the text. 25 characters would measure 12 * 24 + 10 = 298, over the room, so 21
  // characters plus "..." is the most that fits.
  EXPECT_EQ(list.Ops()[6].Text, std::string(21, 'a') + "...");
}

}  // namespace
}  // namespace lumelui::widgets
