/*
 * Implements Label, a widget that paints one caption line and takes no input. The constructor
 * declares its properties in a fixed order, and Paint reads them back on every call. Paint draws
 * an optional scrim and icon, then the caption, cut at its end or middle, in heading, accent,
 * contrast or plain ink. PreferredWidth repeats Paint's horizontal arithmetic (half padding, icon
 * and gap, caption, right padding), so the two must change together.
 */
#include "framework/widgets/label.h"

#include <string>

#include "framework/form/value.h"
#include "framework/text/face.h"
#include "framework/widgets/button.h"

namespace lumelui::widgets {
namespace {

constexpr int kIconGap = 6;  // between the icon and the text

}  // namespace

Label::Label(std::string_view id) : Base(id, "Label", widget::CategoryStandard) {
  SetBounds({0, 0, 120, 20});
  // The geometry properties are declared first, so X through Enabled precede Caption in the
  // property list, as the declarations test expects.
  DeclareGeometry();
  Declare("Caption", form::StringValue(id));
  Declare("Scrim", form::BoolValue(true));
  Declare("OnLumel", form::BoolValue(false));
  Declare("Icon", form::StringValue(""));
  Declare("AlignLeft", form::BoolValue(false));
  Declare("Heading", form::BoolValue(false));
  Declare("Accent", form::BoolValue(false));
  Declare("ElideMiddle", form::BoolValue(false));
}

std::shared_ptr<Label> NewLabel(std::string_view id) { return std::make_shared<Label>(id); }

bool Label::Handle(const widget::InputEvent&) { return false; }

int Label::PreferredWidth() const {
  const widget::Theme theme = Theme();
  const int pad = theme.Padding;
  const std::string icon = widget::IconOf(*this);
  const int h = static_cast<int>(Bounds().H);
  const int iconRoom = icon.empty() ? 0 : detail::IconExtent(h, pad, false) + kIconGap;
  // For "abcdefghij" in the built-in face this gives 3 + 118 + 6 = 127, the width at which the
  // shortening test shows the caption whole.
  return pad / 2 + iconRoom + text::Width(theme.Font, widget::StringOf(*this, "Caption", ID())) +
         pad;
}

void Label::Paint(paint::List* list, const widget::Theme& theme) {
  // The theme is recorded before the visibility check, so an invisible label still keeps it.
  RememberTheme(theme);
  if (!widget::Visible(*this)) return;
  const backend::Rect r = Bounds();
  const int pad = theme.Padding;
  const int h = static_cast<int>(r.H);
  // The scrim covers the whole bounds and is drawn first, so the icon and text lie over it.
  if (widget::BoolOf(*this, "Scrim", true)) list->Rect(r, theme.Scrim);

  std::int64_t x = r.X + pad / 2;
  if (const std::string icon = widget::IconOf(*this); !icon.empty()) {
    const int extent = detail::IconExtent(h, pad, false);
    list->Image({x, r.Y + (h - extent) / 2, extent, extent}, icon, widget::OpaqueWhite);
    x += extent + kIconGap;
  }

  // The room can be small or negative in a narrow box; the tests show a 20-wide label (room 11)
  // drawing no text.
  const int room = static_cast<int>(r.X + r.W - x - pad);
  const std::string caption = widget::StringOf(*this, "Caption", ID());
  // The room is measured with the body font, a heading's included.
  const std::string shown = widget::BoolOf(*this, "ElideMiddle", false)
                                ? text::TruncateMiddle(theme.Font, caption, room)
                                : text::Truncate(theme.Font, caption, room);
  const bool onLumel = widget::BoolOf(*this, "OnLumel", false);
  const bool accent = widget::BoolOf(*this, "Accent", false);

  // The heading branch returns early, so Accent is never read for a heading, and a heading ignores
  // the plain contrast pair.
  if (widget::BoolOf(*this, "Heading", false)) {
    const text::FacePtr& face = theme.Heading();
    const backend::Rect pen{x, r.Y + text::CentreY(face, h), 0, 0};
    if (onLumel) {
      const auto [ink, halo] = widget::ContrastAccent(theme);
      list->TextShadowFace(pen, face, ink, halo, shown);
    } else {
      list->TextFace(pen, face, theme.HeadingInk, shown);
    }
    return;
  }
  const backend::Rect pen{x, r.Y + text::CentreY(theme.Font, h), 0, 0};
  if (onLumel) {
    // On the plate, Accent picks the accent contrast pair; otherwise the plain contrast pair gives
    // the ink and its halo.
    const auto [ink, halo] = accent ? widget::ContrastAccent(theme) : widget::Contrast(theme);
    list->TextShadow(pen, ink, halo, shown);
  } else {
    list->Text(pen, accent ? theme.Accent : theme.Text, shown);
  }
}

}  // namespace lumelui::widgets
