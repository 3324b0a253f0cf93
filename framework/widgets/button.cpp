/*
 * Implements the push button's behaviour. The constructor declares its properties and events.
 * Handle turns pointer input into the hover_ and active_ flags and emits the signals. Paint reads
 * those flags, the properties and the theme to choose a face colour and ink, then lays out the
 * icon and the caption. The two flags are the only state that Handle and Paint share: Paint shows
 * whatever the last handled event left behind.
 */
#include "framework/widgets/button.h"

#include <algorithm>
#include <string>

#include "framework/form/value.h"
#include "framework/text/face.h"

namespace lumelui::widgets {
namespace {

constexpr int kDefaultRadius = 3;
constexpr int kIconGap = 6;  // between the icon and the caption

// The colour of a pressed or hovered primary face: mixed toward opaque white.
paint::RGBA lighten(paint::RGBA c, float by) { return paint::Lerp(c, widget::OpaqueWhite, by); }

// A positive theme radius is used as it is; zero or a negative value falls back to 3.
int radiusFor(const widget::Theme& theme) {
  return theme.ButtonRadius > 0 ? theme.ButtonRadius : kDefaultRadius;
}

// The text colour, the halo colour and whether the halo is drawn.
struct ink {
  paint::RGBA text;
  paint::RGBA halo;
  bool haloed = false;
};

}  // namespace

namespace detail {

int IconExtent(int h, int pad, bool fill) {
  // With fill, h = 80 gives 74, and h = 10 gives max(4, 12) = 12.
  if (fill) return std::max(h - 6, 12);
  // h = 26 with pad 6 gives 14; h = 10 gives -2, which is raised to 12; h = 80 gives 68, which is
  // capped at 32.
  return std::clamp(h - pad - 6, 12, 32);
}

}  // namespace detail

Button::Button(std::string_view id) : Base(id, "Button", widget::CategoryStandard) {
  SetBounds({0, 0, 96, 26});
  DeclareGeometry();
  Declare("Caption", form::StringValue(id));
  Declare("Icon", form::StringValue(""));
  Declare("Flat", form::BoolValue(false));
  Declare("Checked", form::BoolValue(false));
  Declare("AlignLeft", form::BoolValue(false));
  Declare("Primary", form::BoolValue(false));
  Declare("IconFill", form::BoolValue(false));
  Declare("IconMuted", form::BoolValue(false));
  DeclareEvent("OnClick");
  DeclareEvent("OnMouseDown");
  DeclareEvent("OnMouseUp");
}

std::shared_ptr<Button> NewButton(std::string_view id) { return std::make_shared<Button>(id); }

bool Button::Handle(const widget::InputEvent& ev) {
  // Hidden or disabled buttons leave hover_ and active_ untouched, so a press begun while enabled
  // stays pending and the last hover is kept.
  if (!widget::Visible(*this) || !widget::Enabled(*this)) return false;
  const bool inside = paint::Contains(Bounds(), ev.X, ev.Y);
  if (ev.Kind == widget::InputMotion) {
    // Motion is taken only on entering: moving within or leaving returns false.
    const bool entered = inside && !hover_;
    hover_ = inside;
    return entered;
  }
  if (ev.Kind == widget::InputPress) {
    // A non-primary press, such as a wheel step, is refused without clearing a press already held.
    if (ev.Button != widget::ButtonPrimary || !inside) return false;
    active_ = true;
    Emit("OnMouseDown", this, ev);
    return true;
  }
  if (ev.Kind == widget::InputRelease) {
    // A release with no press pending, such as a second release after a click, is not taken.
    if (ev.Button != widget::ButtonPrimary || !active_) return false;
    active_ = false;
    Emit("OnMouseUp", this, ev);
    // OnMouseUp always follows an accepted press, but OnClick needs the release inside too.
    if (!inside) return false;
    Emit("OnClick", this, ev);
    return true;
  }
  return false;
}

void Button::Paint(paint::List* list, const widget::Theme& theme) {
  RememberTheme(theme);
  if (!widget::Visible(*this)) return;
  const backend::Rect r = Bounds();
  const bool enabled = widget::Enabled(*this);
  const bool flat = widget::BoolOf(*this, "Flat", false);
  const bool checked = widget::BoolOf(*this, "Checked", false);
  const bool primary = widget::BoolOf(*this, "Primary", false);
  const int radius = radiusFor(theme);

  paint::RGBA face;
  // A disabled primary button falls through to the plain chain, where Surface wins.
  if (primary && enabled) {
    face = active_ ? lighten(theme.Primary, 0.18f)
           : hover_ ? lighten(theme.Primary, 0.10f)
                    : theme.Primary;
  } else {
    // Precedence: disabled, then pressed, then checked, then hovered, then the raised face.
    face = !enabled ? theme.Surface
           : active_ ? theme.Active
           : checked ? theme.Accent
           : hover_  ? theme.Hover
                     : theme.Raised;
  }

  ink in;
  if (flat) {
    if (checked || hover_ || active_) {
      // The face's alpha is replaced with 0.75 when checked and 0.55 otherwise; a flat button that
      // is idle draws no background.
      list->RoundRect(r, widget::WithAlpha(face, checked ? 0.75f : 0.55f), radius);
    }
    const auto [text, halo] = enabled ? widget::Contrast(theme) : widget::ContrastDim(theme);
    in = {text, halo, true};
  } else {
    // The shadow goes down before the face so that it sits underneath.
    list->Shadow(r, theme.SoftShadow, radius, 0, 2, 4);
    list->RoundRect(r, face, radius);
    in = {!enabled ? theme.TextDim : primary ? theme.PrimaryText : theme.Text, theme.Shadow, false};
  }

  // The content: icon then caption, centred as a whole (or from the left padding).
  const text::FacePtr& font = theme.Font;
  const int pad = theme.Padding;
  const int h = static_cast<int>(r.H);
  const int w = static_cast<int>(r.W);
  const std::string caption = widget::StringOf(*this, "Caption", ID());
  const std::string icon = widget::IconOf(*this);
  const int extent = detail::IconExtent(h, pad, widget::BoolOf(*this, "IconFill", false));
  // The gap is counted only when there is an icon, even if the caption is empty.
  const int advance = icon.empty() ? 0 : extent + kIconGap;
  // The caption is cut to fit the room left after the padding and the icon. Centring then uses the
  // cut width.
  const std::string shown = text::Truncate(font, caption, w - pad - advance);
  const int content = advance + text::Width(font, shown);
  // Width 96 with "OK" measuring 22 gives (96 - 22) / 2 = 37 from r.X. With a 14-pixel icon, the
  // content is 14 + 6 + 22 = 42, so the icon starts at 27 from r.X.
  std::int64_t x = widget::BoolOf(*this, "AlignLeft", false) ? r.X + pad : r.X + (w - content) / 2;

  if (!icon.empty()) {
    const paint::RGBA tint =
        widget::BoolOf(*this, "IconMuted", false) ? theme.TextDim : widget::OpaqueWhite;
    // A disabled button's icon gets alpha 0.4; an enabled one keeps the tint's own alpha.
    const paint::RGBA colour = widget::WithAlpha(tint, enabled ? tint.A : 0.4f);
    // For h = 26 and extent 14, the icon sits (26 - 14) / 2 = 6 below the top.
    const backend::Rect at{x, r.Y + (h - extent) / 2, extent, extent};
    if (in.haloed) {
      list->ImageShadow(at, icon, colour, in.halo, 1, 1);
    } else {
      list->Image(at, icon, colour);
    }
    x += extent + kIconGap;
  }

  // The pen is a point, with zero size: x is where the caption starts and y comes from the face's
  // centring for height h.
  const backend::Rect pen{x, r.Y + text::CentreY(font, h), 0, 0};
  if (in.haloed) {
    list->TextShadow(pen, in.text, in.halo, shown);
  } else {
    list->Text(pen, in.text, shown);
  }
}

}  // namespace lumelui::widgets
