// Where the find strip's controls go inside its bounds, as a plain function of the bounds, the
// face the captions are measured with and the strip's switches: one row packed from the right
// (status, Next, Prev, W, Aa) with the search field taking the room left after the prompt, an
// optional second row for replacing, and an optional close cross at the right end. A row too
// narrow for everything drops controls one by one in a fixed order (kFindDropOrder) until the
// field keeps kFindFieldMin pixels.
#pragma once

#include <string>

#include "framework/backend/backend.h"
#include "framework/text/face.h"

namespace lumelui::widgets::detail {

inline constexpr int kFindStripHeight = 34;  // one row
inline constexpr int kFindMargin = 5;        // around the first row
inline constexpr int kFindGap = 6;           // between packed controls
inline constexpr int kFindPromptW = 40;
inline constexpr int kFindFieldLeft = 51;  // the margin, the prompt and one gap
inline constexpr int kFindStatusPad = 6;  // the least room around the status caption
inline constexpr int kFindFieldMin = 80;   // the field keeps at least this while controls can go
inline constexpr int kFindCrossRoom = 22;
inline constexpr int kFindCrossSide = 16;
inline constexpr int kFindSecondRowY = 34;
inline constexpr int kFindSecondRowH = 23;
// The status label is never narrower than this caption, so the controls stand still while the
// count of matches changes.
inline constexpr const char* kFindWidestStatus = "No matches";

// What the layout measures: the captions of the controls whose width follows their text.
struct FindStripCaptions {
  std::string Status;
  std::string Next = "Next";
  std::string Prev = "Prev";
  std::string Word = "W";
  std::string Case = "Aa";
  std::string Regex = ".*";
  std::string ReplaceOne = "Replace";
  std::string ReplaceAll = "All";
};

// The controls of the first row that a narrow strip leaves out, first to last: the step buttons
// first (Return and Shift+Return step too), then the toggles, then the prompt (the field's
// placeholder says "search"), the status last. The field and the close cross always stay.
enum class FindDrop { Prev, Next, Word, Case, Prompt, Status };
inline constexpr FindDrop kFindDropOrder[] = {FindDrop::Prev, FindDrop::Next,   FindDrop::Word,
                                              FindDrop::Case, FindDrop::Prompt, FindDrop::Status};

// The status label's width for a caption of the given width: never narrower than "No matches",
// with the label's own insets (half the padding before the text, the padding after it) so that
// the caption is drawn whole.
int FindStatusWidth(const text::Face* font, int padding, const std::string& caption);

struct FindStripRects {
  backend::Rect Prompt, Field, Case, Word, Prev, Next, Status;
  // The second row; all zero unless replacing.
  backend::Rect Regex, Replacement, ReplaceOne, ReplaceAll;
};

// The rectangles of every control. Captions are measured with font (0 without one); a button is
// its caption plus padding on both sides. A control of the first row that the row has no room for
// (kFindDropOrder) gets the empty rectangle; when even the field alone is below kFindFieldMin it
// takes what is left, never a negative width.
FindStripRects LayoutFindStrip(const backend::Rect& bounds, const text::Face* font, int padding,
                               bool closable, bool replacing, const FindStripCaptions& captions);

// The close cross: a 16-pixel square 5 pixels in from the right end, centred vertically; the
// empty rectangle when the strip is not closable.
backend::Rect FindCrossRect(const backend::Rect& bounds, bool closable);

}  // namespace lumelui::widgets::detail
