/*
 * Tests the Edit widget. They check its declared properties and events, and that SetText,
 * SelectAll and Wipe move the cursor without emitting OnChange. They check that a selection left
 * over after the Text property is replaced is clamped to the new text. Painting is checked by
 * comparing dumped display lists exactly: each paint case sets bounds, then text, then the cursor
 * through simulated keys, then properties, then focus, and paints under a theme taken at a given
 * time, with an optional face. The bullet face wraps the built-in face so that the secret-field
 * path for faces with a bullet glyph can be drawn.
 */
#include "framework/widgets/edit.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/base/utf8.h"
#include "framework/paint/testing/dump.h"
#include "framework/widget/testing/events.h"

namespace lumelui::widgets {
namespace {

using paint::testing::Dump;
using widget::testing::Key;

// The built-in face, but with a glyph for the bullet, as system faces have.
class bulletFace : public text::Face {
 public:
  // Everything except the bullet glyph and its measure passes straight to the wrapped face.
  int Ascent() const override { return base_->Ascent(); }
  const text::Atlas& Atlas() const override { return base_->Atlas(); }
  int CapHeight() const override { return base_->CapHeight(); }
  std::optional<text::Glyph> Glyph(char32_t r) const override {
    // The bullet is drawn with the '*' glyph, so the face reports a glyph for it while the
    // built-in face has none.
    return r == 0x2022 ? base_->Glyph('*') : base_->Glyph(r);
  }
  int LineHeight() const override { return base_->LineHeight(); }
  // Measure must agree with Glyph: each bullet is rewritten to '*' before measuring, so drawn and
  // measured widths match.
  int Measure(std::string_view s) const override {
    std::string stars;
    for (char32_t r : base::ToRunes(s)) stars += r == 0x2022 ? std::string("*") : base::EncodeRune(r);
    return base_->Measure(stars);
  }
  std::string Name() const override { return "bullets"; }

 private:
  // Scale 2 matches the face the paint expectations are computed for (12-pixel advance).
  text::FacePtr base_ = text::NewBitmapFace(2);
};

TEST(Edit, Declarations) {
  auto e = NewEdit("query");
  EXPECT_EQ(e->Type(), "Edit");
  EXPECT_EQ(e->Category(), "Standard");
  // The default size, 140 by 22, is the same one the paint cases set explicitly.
  EXPECT_EQ(e->Bounds(), (backend::Rect{0, 0, 140, 22}));
  std::vector<std::string> names;
  for (const auto& p : e->Properties()) names.push_back(p.Name);
  // The order of the properties is checked as well as their names.
  EXPECT_EQ(names, (std::vector<std::string>{"X", "Y", "Width", "Height", "Visible", "Enabled",
                                             "Text", "Secret", "Icon", "Placeholder"}));
  EXPECT_EQ(e->Text(), "");
  EXPECT_EQ(e->Events(), (std::vector<std::string>{"OnChange", "OnAccept"}));
  EXPECT_FALSE(e->Focused());
  EXPECT_EQ(e->Caret(), 0);
}

TEST(Edit, SetTextPlacesTheCaretAtTheEndAndEmitsNothing) {
  auto e = NewEdit("e");
  int changes = 0;
  widget::HandlerFunc count([&](const widget::Signal&) { ++changes; });
  e->Bind("OnChange", &count);
  // The caret counts characters, not bytes: "é" takes two bytes, so six bytes give a caret at 5.
  e->SetText("h\xc3\xa9llo");  // five characters, six bytes
  EXPECT_EQ(e->Caret(), 5);
  EXPECT_EQ(e->Anchor(), 5);
  EXPECT_EQ(changes, 0);
  e->SelectAll();
  EXPECT_EQ(e->SelectedText(), "h\xc3\xa9llo");
  // Wipe empties the text and resets the caret to 0, also without emitting OnChange.
  e->Wipe();
  EXPECT_EQ(e->Text(), "");
  EXPECT_EQ(e->Caret(), 0);
  EXPECT_EQ(changes, 0);
}

TEST(Edit, ACursorBeyondAReplacedTextIsClamped) {
  auto e = NewEdit("e");
  e->SetText("hello world");
  e->SelectAll();
  // Replacing Text through the property leaves the cursor at 0..11; every use clamps it to the new
  // count 2, so the selection becomes "hi".
  e->SetProperty("Text", form::StringValue("hi"));
  EXPECT_EQ(e->SelectedText(), "hi");
  e->SetFocused(true);
  paint::List list;
  // Painting must not index with the stale caret 11 into a two-character text.
  e->Paint(&list, widget::DefaultTheme());  // must not read beyond the text
  EXPECT_EQ(paint::testing::DumpKind(list, "text"),
            std::vector<std::string>{"text 4 4 0 0 (0.11 0.125 0.18 1) \"hi\""});
}

// A field at (10, 20, 140, 22) in the default theme: the built-in face at scale 2 (characters
// advance 12 pixels, "hello" measures 58), text 4 pixels in from the left and 4 below the top.
constexpr const char* kFrame =
    "rect 6 18 148 30 (0 0 0 0.027) r=7\n"
    "rect 7 19 146 28 (0 0 0 0.027) r=6\n"
    "rect 8 20 144 26 (0 0 0 0.027) r=5\n"
    "rect 9 21 142 24 (0 0 0 0.027) r=4\n"
    "rect 10 20 140 22 (0.976 0.976 0.976 1) r=3\n";

// Puts the anchor and the caret where asked, as a user would: Home, Right to the anchor, then
// Shift with Right to the caret, or Shift with Left.
void placeCursor(Edit& e, int anchor, int caret) {
  e.SetFocused(true);
  // Home sends both ends to 0, whatever SetText left them at (the end).
  e.Handle(Key(0xFF50));
  for (int i = 0; i < anchor; ++i) e.Handle(Key(0xFF53));
  // At most one of these two loops runs, depending on which side of the anchor the caret lies.
  for (int i = anchor; i < caret; ++i) e.Handle(Key(0xFF53, widget::ModShift));
  for (int i = anchor; i > caret; --i) e.Handle(Key(0xFF51, widget::ModShift));
  // Keys cannot move past the last character, so the expected positions are clamped to the
  // character count.
  ASSERT_EQ(e.Anchor(), std::min(anchor, detail::CharCount(e.Text())));
  ASSERT_EQ(e.Caret(), std::min(caret, detail::CharCount(e.Text())));
}

struct paintCase {
  const char* name;
  std::string text;
  std::vector<std::pair<const char*, form::Value>> props;
  bool focused;
  int caret, anchor;
  std::string want;
  // Time 0 falls in the lit phase of the blink, so the caret shows unless a case asks otherwise.
  float seconds = 0;
  // Null keeps the theme's own face.
  text::FacePtr font = nullptr;
};

TEST(Edit, Paints) {
  const form::Value on = form::BoolValue(true);
  const std::string ink = "(0.11 0.125 0.18 1)";
  const paintCase cases[] = {
      {"unfocused: no caret", "hello", {}, false, 5, 5,
       std::string(kFrame) + "text 14 24 0 0 " + ink + " \"hello\"\n"},
      {"focused: caret after the text", "hello", {}, true, 5, 5,
       std::string(kFrame) + "text 14 24 0 0 " + ink + " \"hello\"\n" +
           "rect 73 25 2 12 " + ink + "\n"},
      {"selection wash under the text", "hello", {}, true, 4, 1,
       std::string(kFrame) + "rect 24 24 36 14 (0.494 0.424 0.769 0.32)\n" +
           "text 14 24 0 0 " + ink + " \"hello\"\n" + "rect 61 25 2 12 " + ink + "\n"},
      {"unfocused: no selection either", "hello", {}, false, 4, 1,
       std::string(kFrame) + "text 14 24 0 0 " + ink + " \"hello\"\n"},
      {"placeholder, caret at its left edge", "", {{"Placeholder", form::StringValue("search")}}, true, 0, 0,
       std::string(kFrame) + "text 14 24 0 0 (0.11 0.125 0.18 0.45) \"search\"\n" +
           "rect 15 25 2 12 " + ink + "\n"},
      {"empty without a placeholder", "", {}, true, 0, 0,
       std::string(kFrame) + "rect 15 25 2 12 " + ink + "\n"},
      {"caret hidden in the blink's dark phase", "hello", {}, true, 5, 5,
       std::string(kFrame) + "text 14 24 0 0 " + ink + " \"hello\"\n", 0.7f},
      {"caret back in the next period", "hello", {}, true, 5, 5,
       std::string(kFrame) + "text 14 24 0 0 " + ink + " \"hello\"\n" +
           "rect 73 25 2 12 " + ink + "\n", 1.1f},
      // Room 132: 16 characters (190 pixels) become 8 and "...". The caret at 16 stands at the
      // end of the shortened text, the wash covers it all.
      {"long text is cut at the end", "abcdefghijklmnop", {}, true, 16, 0,
       std::string(kFrame) + "rect 14 24 130 14 (0.494 0.424 0.769 0.32)\n" +
           "text 14 24 0 0 " + ink + " \"abcdefgh...\"\n" + "rect 145 25 2 12 " + ink + "\n"},
      {"secret without a bullet in the face", "a\xc3\xa9z", {{"Secret", on}}, true, 1, 1,
       std::string(kFrame) + "text 14 24 0 0 " + ink + " \"***\"\n" + "rect 25 25 2 12 " + ink + "\n"},
      {"secret with a bullet in the face", "a\xc3\xa9z", {{"Secret", on}}, false, 0, 0,
       std::string(kFrame) + "text 14 24 0 0 " + ink + " \"\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\"\n",
       0, std::make_shared<bulletFace>()},
      // An invalid byte shows as U+FFFD, one character (which the built-in face lacks: it
      // takes no room).
      {"invalid byte", "a\xff" "b", {}, true, 2, 2,
       std::string(kFrame) + "text 14 24 0 0 " + ink + " \"a\xef\xbf\xbd" "b\"\n" +
           "rect 25 25 2 12 " + ink + "\n"},
      {"disabled face", "", {{"Enabled", form::BoolValue(false)}}, false, 0, 0,
       "rect 6 18 148 30 (0 0 0 0.027) r=7\n"
       "rect 7 19 146 28 (0 0 0 0.027) r=6\n"
       "rect 8 20 144 26 (0 0 0 0.027) r=5\n"
       "rect 9 21 142 24 (0 0 0 0.027) r=4\n"
       "rect 10 20 140 22 (0.956 0.959 0.975 0.835) r=3\n"},
      // Height 22: a 12-pixel icon 4 pixels in; the text starts 12 + 5 + 4 pixels in.
      {"icon", "hi", {{"Icon", form::StringValue("search")}}, false, 0, 0,
       std::string(kFrame) + "image 14 25 12 12 (1 1 1 1) img=search\n" +
           "text 31 24 0 0 " + ink + " \"hi\"\n"},
      {"invisible", "hello", {{"Visible", form::BoolValue(false)}}, true, 0, 0, ""},
  };
  for (const auto& c : cases) {
    auto e = NewEdit("e");
    e->SetBounds({10, 20, 140, 22});
    e->SetText(c.text);
    // The text is set before the keys are sent, so Right moves across real characters.
    placeCursor(*e, c.anchor, c.caret);
    for (const auto& [name, v] : c.props) ASSERT_TRUE(e->SetProperty(name, v)) << name;
    // placeCursor leaves the field focused; this sets the focus the case asks for, after the
    // cursor is placed.
    e->SetFocused(c.focused);
    widget::Theme theme = widget::DefaultTheme().AtTime(c.seconds);
    if (c.font) theme = theme.WithFont(c.font);
    paint::List list;
    // The caret rect stands at the text's x plus the measured prefix plus 1. For example, "hell"
    // measures 46, so 14 + 46 + 1 gives 61.
    e->Paint(&list, theme);
    // The whole dump is compared, so draw order matters too: frame, then selection wash, then
    // text, then caret.
    EXPECT_EQ(Dump(list), c.want) << c.name;
  }
}

TEST(Edit, CaretBlink) {
  struct Case {
    float seconds;
    bool lit;
  };
  // A period of 1.06 s, lit for its first 0.636 s.
  const Case cases[] = {
      {-1, true}, {0, true}, {0.3f, true}, {0.635f, true}, {0.637f, false}, {0.7f, false},
      {1.05f, false}, {1.07f, true}, {1.1f, true}, {2.12f + 0.7f, false}, {1000.f * 1.06f + 0.1f, true},
  };
  // Negative times count as lit, like the start of a period.
  for (const auto& c : cases) EXPECT_EQ(detail::CaretVisible(c.seconds), c.lit) << c.seconds;
}

TEST(Edit, AShortFieldHasNoCaretAndNoIconButKeepsTheIconRoom) {
  auto e = NewEdit("e");
  // A height of 8 leaves too little room for the icon and the caret.
  e->SetBounds({0, 0, 140, 8});
  e->SetText("hi");
  e->SetProperty("Icon", form::StringValue("search"));
  e->SetFocused(true);
  paint::List list;
  e->Paint(&list, widget::DefaultTheme());
  // Icon room 8 - 5 = 3, so the text starts 3 + 4 pixels in.
  EXPECT_TRUE(paint::testing::DumpKind(list, "image").empty());
  EXPECT_EQ(paint::testing::DumpKind(list, "text"),
            std::vector<std::string>{"text 7 0 0 0 (0.11 0.125 0.18 1) \"hi\""});
  // The last rect is the field fill, so no caret rect was drawn after it.
  EXPECT_EQ(paint::testing::DumpKind(list, "rect").back(), "rect 0 0 140 8 (0.976 0.976 0.976 1) r=3");
}

}  // namespace
}  // namespace lumelui::widgets
