// The find strip's layout and painting: its controls placed in its bounds, the optional sheet
// behind them and the optional close cross.
#include <algorithm>
#include <array>

#include "framework/form/value.h"
#include "framework/text/face.h"
#include "framework/widgets/find_strip.h"
#include "framework/widgets/find_strip_layout.h"
#include "framework/widgets/painters.h"

namespace lumelui::widgets {
namespace {

void place(widget::Widget& w, const backend::Rect& r) {
  w.SetBounds(r);
  if (auto* s = dynamic_cast<widget::BoundsSyncer*>(&w)) s->SyncPropertiesFromBounds();
}

// A control of the first row: shown where the layout found room for it, hidden where it left it
// out.
void placeOrDrop(widget::Widget& w, const backend::Rect& r) {
  place(w, r);
  const bool shown = r.W > 0 && r.H > 0;
  if (widget::BoolOf(w, "Visible", true) != shown) w.SetProperty("Visible", form::BoolValue(shown));
}

std::string captionOf(const widget::Widget& w) { return widget::StringOf(w, "Caption", w.ID()); }

}  // namespace

backend::Rect FindStrip::CrossRect() const {
  return detail::FindCrossRect(Bounds(), flag("Closable"));
}

void FindStrip::SyncStepEmphasis() {
  next_->SetProperty("Primary", form::BoolValue(flag("PrimaryStep")));
}

void FindStrip::Layout(const widget::Theme& theme) {
  SyncStepEmphasis();
  syncReplaceChildren();
  detail::FindStripCaptions captions;
  captions.Status = widget::StringOf(*status_, "Caption", "");
  captions.Next = captionOf(*next_);
  captions.Prev = captionOf(*prev_);
  captions.Word = captionOf(*wholeWord_);
  captions.Case = captionOf(*matchCase_);
  captions.Regex = captionOf(*regex_);
  captions.ReplaceOne = captionOf(*replaceOne_);
  captions.ReplaceAll = captionOf(*replaceAll_);
  const auto r = detail::LayoutFindStrip(Bounds(), theme.Font.get(), theme.Padding,
                                         flag("Closable"), replaceShown_, captions);
  placeOrDrop(*status_, r.Status);
  placeOrDrop(*next_, r.Next);
  placeOrDrop(*prev_, r.Prev);
  placeOrDrop(*wholeWord_, r.Word);
  placeOrDrop(*matchCase_, r.Case);
  placeOrDrop(*prompt_, r.Prompt);
  place(*field_, r.Field);
  if (replaceShown_) {
    place(*replaceAll_, r.ReplaceAll);
    place(*replaceOne_, r.ReplaceOne);
    place(*regex_, r.Regex);
    place(*replacement_, r.Replacement);
  }
}

void FindStrip::Paint(paint::List* list, const widget::Theme& theme) {
  if (flag("Sheet") && Showing()) {
    RememberTheme(theme);
    PaintTabPane(list, Bounds(), theme);
    // The controls stand on the sheet, not on the plate: their contrast ink (the flat buttons'
    // captions) is chosen for the sheet's colour over the backdrop.
    widget::Theme onSheet = theme;
    onSheet.Luminance = widget::PlateLuminance(theme.Content, theme.Luminance);
    list->PushClip(Bounds());
    PaintChildren(list, onSheet);
    list->PopClip();
  } else {
    Panel::Paint(list, theme);
  }
  if (Showing() && flag("Closable")) paintCross(list, theme);
}

void FindStrip::paintCross(paint::List* list, const widget::Theme& theme) const {
  const backend::Rect r = CrossRect();
  paint::RGBA ink = widget::WithAlpha(theme.Text, 0.55f);
  if (crossHot_) {
    list->RoundRect(r, widget::WithAlpha(theme.Text, 0.12f), 3);
    ink = theme.Text;
  }
  const auto x0 = static_cast<float>(r.X + 5), y0 = static_cast<float>(r.Y + 5);
  const auto x1 = static_cast<float>(r.X + r.W - 5), y1 = static_cast<float>(r.Y + r.H - 5);
  const std::array<paint::Point, 2> down{{{x0, y0}, {x1, y1}}};
  const std::array<paint::Point, 2> up{{{x1, y0}, {x0, y1}}};
  PaintPolyline(list, down, 1, ink);
  PaintPolyline(list, up, 1, ink);
}

}  // namespace lumelui::widgets
