// The single-line text field: a text with a caret and a selection, a placeholder shown while the
// text is empty, an optional icon, and a secret mode that shows one mask character per character
// and refuses copy and cut. A focused field takes keys (typing, editing and navigation keys,
// Control with a, c, x or v for select-all, copy, cut and paste); a press inside focuses it and
// places the caret, a press outside takes the focus away, a drag selects. The wheel (buttons 4 to
// 7) is not a press here: it changes neither the focus nor the caret. There is no horizontal
// scrolling: a text longer than the field is shown from its start and cut with "...".
//
// Text is UTF-8; the caret, the selection and deletion move by whole characters (code points). A
// byte that is not part of well-formed UTF-8 (only SetText or the Text property can bring one in:
// typed and pasted text is filtered) is one character, shown as U+FFFD and never split.
//
// Properties, in declaration order: X, Y, Width, Height (int), Visible, Enabled (bool), Text
// (string, empty at first), Secret (bool), Icon (string: an image id), Placeholder (string).
// Events: "OnChange" (the text was changed by editing: typing, deleting, cutting or pasting; never
// by SetText), "OnAccept" (Return was pressed); each signal carries the field as Source and the
// input event that caused it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "framework/paint/paint.h"
#include "framework/widget/input_event.h"
#include "framework/widget/theme.h"
#include "framework/widget/widget.h"
#include "framework/widgets/clipboard.h"
#include "framework/widgets/edit_text.h"

namespace lumelui::widgets {

class Edit : public widget::Base {
 public:
  // Type "Edit", category "Standard", bounds (0, 0, 140, 22); unfocused, caret at 0, no clipboard
  // of its own.
  explicit Edit(std::string_view id);

  // The Text property.
  std::string Text() const;
  // Sets the Text property and places the caret (and anchor) at its end. Emits nothing.
  void SetText(std::string_view text);
  // Sets the Text property to empty and the caret to 0. Emits nothing.
  void Wipe();
  std::string Placeholder() const;
  void SetPlaceholder(std::string_view text);
  bool Secret() const;
  void SetSecret(bool on);

  // Anchor at 0, caret at the end.
  void SelectAll();
  // The characters between caret and anchor.
  std::string SelectedText() const;
  // Caret and anchor as character indices (as stored: a text replaced through the property table
  // may leave them beyond its end, and every use clamps them).
  int Caret() const { return cursor_.Caret; }
  int Anchor() const { return cursor_.Anchor; }

  // Stores the focus flag and nothing else (the caret and selection stay).
  void SetFocused(bool on) { focused_ = on; }
  bool Focused() const { return focused_; }

  // A clipboard for this field alone; null falls back to the process-wide one.
  void SetClipboard(std::shared_ptr<TextClipboard> clipboard) { clip_ = std::move(clipboard); }

  void Paint(paint::List* list, const widget::Theme& theme) override;
  bool Handle(const widget::InputEvent& ev) override;

 private:
  // The text as stored in the property table, without a copy.
  std::string_view text() const;
  int count() const { return detail::CharCount(text()); }
  // What the field shows for the text: U+FFFD for invalid bytes; in secret mode one mask
  // character per character.
  std::string display(const text::Face* font) const;
  // The character index under the pointer's x.
  int offsetAt(std::int64_t x) const;

  // Input (edit_input.cpp).
  bool press(const widget::InputEvent& ev);
  bool drag(const widget::InputEvent& ev);
  bool typeKey(const widget::InputEvent& ev);
  bool runCommand(std::uint32_t keysym, const widget::InputEvent& ev);
  bool navigate(const widget::InputEvent& ev);
  bool typeText(const widget::InputEvent& ev);
  bool insertText(std::string_view typed, const widget::InputEvent& ev);
  bool remove(int direction, const widget::InputEvent& ev);
  void copySelection();
  void cutSelection(const widget::InputEvent& ev);
  void paste(const widget::InputEvent& ev);
  std::shared_ptr<TextClipboard> clipboard() const;

  bool focused_ = false;
  detail::TextCursor cursor_;
  bool dragging_ = false;
  std::shared_ptr<TextClipboard> clip_;
};

std::shared_ptr<Edit> NewEdit(std::string_view id);

namespace detail {
// Whether the caret is lit at the theme's TimeSeconds: always at or before 0, else for the first
// 0.636 s of every 1.06 s.
bool CaretVisible(float seconds);
}  // namespace detail

}  // namespace lumelui::widgets
