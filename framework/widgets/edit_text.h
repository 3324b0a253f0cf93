// The edit field's text model, tested on its own: the caret and selection, splicing and deleting
// by whole characters, and the filter of typable characters. Texts are UTF-8; a character is a
// code point, and a byte that is not part of a well-formed sequence is one character of its own
// (shown as U+FFFD), never split and kept as it is unless it is deleted.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "framework/text/face.h"

namespace lumelui::widgets::detail {

// Caret and anchor, character indices into the text; the selection lies between them. Every use
// clamps them to 0..n, so a cursor left beyond the end of a replaced text does no harm.
struct TextCursor {
  int Caret = 0;
  int Anchor = 0;

  // The selection (smaller end, larger end), both clamped to 0..n.
  std::pair<int, int> Range(int n) const;
  bool Empty(int n) const;
  // Caret and anchor both at i, clamped to 0..n.
  void Place(int i, int n);
  // Caret at i clamped to 0..n; the anchor re-clamped to 0..n.
  void Extend(int i, int n);
  // Anchor 0, caret n.
  void SelectAll(int n);

  bool operator==(const TextCursor&) const = default;
};

// Number of characters of s (each invalid byte one).
int CharCount(std::string_view s);

// Byte offset in s where character i starts (s.size() for i >= the count; 0 for i <= 0).
size_t ByteOffset(std::string_view s, int i);

// Characters lo..hi of s, both clamped to 0..n.
std::string_view SliceChars(std::string_view s, int lo, int hi);

// The first lo characters of s, then inserted, then the characters from hi on; lo is clamped to
// 0..n and hi to lo..n.
std::string SpliceChars(std::string_view s, int lo, int hi, std::string_view inserted);

// The result of deleting around the cursor.
struct Deletion {
  std::string Text;
  int Caret = 0;  // where the cursor goes: the start of what was deleted
  bool Deleted = false;
};

// Deletes the selection between caret and anchor whole; without a selection, the character before
// the caret (direction < 0) or after it (direction > 0). Nothing is deleted at the start going
// back, at the end going forward, or without a selection when direction is 0 (a cut).
Deletion DeleteAround(std::string_view s, int caret, int anchor, int direction);

// s without the characters that may not be typed: C0 controls, DEL, C1 controls, U+FFFD and
// invalid bytes; newlines and tabs only when asked for. Nothing else changes.
std::string TypableText(std::string_view s, bool keepNewlines, bool keepTabs);

// s with every invalid byte replaced by U+FFFD, so that measuring and drawing see the same
// characters that the cursor counts.
std::string Displayable(std::string_view s);

// The character index under x pixels from the start of s drawn in face: the first i for which x is
// less than the width of the first i + 1 characters; the count of s when there is none. A position
// inside a character, even in its right half, gives the index before it.
int ColumnAt(const text::Face* face, std::string_view s, int x);

// text::Truncate(face, s, max), without measuring the characters that lie beyond max pixels, so
// that a long text costs little more than the part of it that is shown.
std::string TruncateEnd(const text::Face* face, std::string_view s, int max);

}  // namespace lumelui::widgets::detail
