// Where the find strip's controls go inside its bounds, as a plain function of the bounds, the
// face the captions are measured with and the strip's switches: one row packed from the right
// (status, Next, Prev, W, Aa) with the search field taking the room left after the prompt, an
// optional second row for replacing, and an optional close cross at the right end.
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
inline constexpr int kFindStatusPad = 6;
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

struct FindStripRects {
  backend::Rect Prompt, Field, Case, Word, Prev, Next, Status;
  // The second row; all zero unless replacing.
  backend::Rect Regex, Replacement, ReplaceOne, ReplaceAll;
};

// The rectangles of every control. Captions are measured with font (0 without one); a button is
// its caption plus padding on both sides. A strip too narrow for its controls gives the field a
// width of 0, and the packed controls may then start left of the prompt.
FindStripRects LayoutFindStrip(const backend::Rect& bounds, const text::Face* font, int padding,
                               bool closable, bool replacing, const FindStripCaptions& captions);

// The close cross: a 16-pixel square 5 pixels in from the right end, centred vertically; the
// empty rectangle when the strip is not closable.
backend::Rect FindCrossRect(const backend::Rect& bounds, bool closable);

}  // namespace lumelui::widgets::detail
