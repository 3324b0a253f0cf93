/*
 * Lays out and paints the single-line edit field and provides its text accessors. The text lives
 * in the widget's property table, while the caret and anchor live in cursor_ as character indices.
 * SetText and Wipe reset the cursor after writing the property, and every reader passes the
 * current character count so the cursor is clamped to it. Paint and offsetAt share one horizontal
 * layout (field edge, icon room, then a 4-pixel inset), so a pointer x maps onto the characters
 * that Paint draws.
 */
#include "framework/widgets/edit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/base/utf8.h"
#include "framework/form/value.h"
#include "framework/text/face.h"

namespace lumelui::widgets {
namespace {

constexpr int kRadius = 3;
constexpr int kInset = 4;  // between the face's edge and the text (and the icon)
// The mask character, used only when the font has a glyph for it.
constexpr char32_t kBullet = 0x2022;

// The caret blinks with this period, lit for the first part of it.
constexpr float kBlinkPeriod = 1.06f;
constexpr float kBlinkLit = 0.636f;

// Side of the icon in a field of height h: h - 10, at most 18; not drawn when not positive.
int iconSize(std::int64_t h) { return static_cast<int>(std::min<std::int64_t>(h - 10, 18)); }

// Room left of the text for the icon, when there is one (even one too small to draw).
int iconRoom(bool hasIcon, std::int64_t h) { return hasIcon ? iconSize(h) + 5 : 0; }

// A font without the bullet glyph, or no font at all, masks with "*".
std::string maskRune(const text::Face* font) {
  if (font != nullptr && font->Glyph(kBullet)) return base::EncodeRune(kBullet);
  return "*";
}

// The text's width up to character k of s.
int prefixWidth(const text::Face* font, std::string_view s, int k) {
  // ByteOffset turns character k into a byte offset, so the cut never splits a multi-byte
  // character or an invalid byte.
  return text::Width(font, s.substr(0, detail::ByteOffset(s, k)));
}

// Saturates instead of wrapping, so a coordinate far outside the field becomes INT_MIN or INT_MAX
// rather than a value on the wrong side.
int toInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

}  // namespace

namespace detail {

bool CaretVisible(float seconds) {
  // Written negated so that NaN also lands here: a clock at zero, negative or undefined keeps the
  // caret lit.
  if (!(seconds > 0)) return true;
  // Time within the current period: at 1.5 s, 1.5 - 1 * 1.06 = 0.44 < 0.636, lit; at 1.8 s it is
  // 0.74, dark.
  return seconds - std::trunc(seconds / kBlinkPeriod) * kBlinkPeriod < kBlinkLit;
}

}  // namespace detail

Edit::Edit(std::string_view id) : Base(id, "Edit", widget::CategoryStandard) {
  SetBounds({0, 0, 140, 22});
  DeclareGeometry();
  Declare("Text", form::StringValue(""));
  Declare("Secret", form::BoolValue(false));
  Declare("Icon", form::StringValue(""));
  Declare("Placeholder", form::StringValue(""));
  DeclareEvent("OnChange");
  DeclareEvent("OnAccept");
}

std::shared_ptr<Edit> NewEdit(std::string_view id) { return std::make_shared<Edit>(id); }

std::string_view Edit::text() const {
  const form::Value* v = Find("Text");
  return v != nullptr && v->Kind == form::KindString ? std::string_view(v->Str)
                                                      : std::string_view();
}

std::string Edit::Text() const { return std::string(text()); }

void Edit::SetText(std::string_view s) {
  SetProperty("Text", form::StringValue(s));
  // count() is read after the property is written, so the caret and anchor land at the new end.
  cursor_.Place(count(), count());
}

void Edit::Wipe() {
  SetProperty("Text", form::StringValue(""));
  cursor_.Place(0, 0);
}

std::string Edit::Placeholder() const { return widget::StringOf(*this, "Placeholder", ""); }

void Edit::SetPlaceholder(std::string_view s) { SetProperty("Placeholder", form::StringValue(s)); }

bool Edit::Secret() const { return widget::BoolOf(*this, "Secret", false); }

void Edit::SetSecret(bool on) { SetProperty("Secret", form::BoolValue(on)); }

void Edit::SelectAll() { cursor_.SelectAll(count()); }

std::string Edit::SelectedText() const {
  const auto [lo, hi] = cursor_.Range(count());
  return std::string(detail::SliceChars(text(), lo, hi));
}

std::string Edit::display(const text::Face* font) const {
  // Displayable shows invalid bytes as U+FFFD, so each one still counts as a single shown
  // character.
  if (!Secret()) return detail::Displayable(text());
  const std::string mask = maskRune(font);
  std::string out;
  const int n = count();
  out.reserve(mask.size() * n);
  // One mask per character, invalid bytes included, so the masked string has as many characters as
  // the text.
  for (int i = 0; i < n; ++i) out += mask;
  return out;
}

int Edit::offsetAt(std::int64_t x) const {
  const widget::Theme theme = Theme();
  const backend::Rect r = Bounds();
  const std::string s = display(theme.Font.get());
  // The same x origin Paint uses: for a field at X 10 with no icon, rel = x - 14, so x 38 gives
  // 24, two 12-pixel characters in.
  const std::int64_t rel = x - (r.X + iconRoom(!widget::IconOf(*this).empty(), r.H)) - kInset;
  // Measured against the whole display string, not the cut one, so a drag past the right edge can
  // reach the end of a long text.
  return detail::ColumnAt(theme.Font.get(), s, toInt(rel));
}

void Edit::Paint(paint::List* list, const widget::Theme& theme) {
  // The theme is stored before the visibility check, so even a hidden field keeps the latest
  // theme.
  RememberTheme(theme);
  if (!widget::Visible(*this)) return;
  const backend::Rect r = Bounds();
  const text::Face* font = theme.Font.get();

  list->Shadow(r, theme.SoftShadow, kRadius, 0, 2, 4);
  const bool enabled = widget::Enabled(*this);
  // A disabled field's face is 40% of the way from Field to Surface.
  const paint::RGBA face = enabled ? theme.Field : paint::Lerp(theme.Field, theme.Surface, 0.4f);
  list->RoundRect(r, face, kRadius);

  const std::string icon = widget::IconOf(*this);
  // With the default height 22 the icon is 12 pixels, centred at Y + 5.
  if (const int s = iconSize(r.H); !icon.empty() && s > 0) {
    list->Image({r.X + kInset, r.Y + (r.H - s) / 2, s, s}, icon, widget::OpaqueWhite);
  }
  const std::int64_t x = r.X + iconRoom(!icon.empty(), r.H) + kInset;
  // Room for the text between the insets: 140 - 4 - 4 = 132 for a default field without an icon.
  const int room = toInt(r.X + r.W - x - kInset);

  std::string shownText;
  paint::RGBA colour = theme.Text;
  // The placeholder shows only while the text is empty, dimmed to alpha 0.45.
  if (!text().empty()) {
    shownText = display(font);
  } else {
    shownText = detail::Displayable(widget::StringOf(*this, "Placeholder", ""));
    colour = widget::WithAlpha(theme.Text, 0.45f);
  }
  const std::string shown = detail::TruncateEnd(font, shownText, room);
  // m counts the shown characters, including the "..." when the text was cut.
  const int m = detail::CharCount(shown);

  if (focused_) {
    const auto [lo, hi] = cursor_.Range(count());
    // The indices are for the text but are applied to the shown string, so a selection reaching
    // past the cut is washed only up to the m shown characters.
    const int from = std::max(lo, 0);
    const int to = std::min(hi, m);
    if (to > from) {
      const int start = prefixWidth(font, shown, from);
      const int width = prefixWidth(font, shown, to) - start;
      const std::int64_t left = x + start;
      // This also stops the wash at the inner edge of the face.
      const std::int64_t right = std::min<std::int64_t>(left + width, r.X + r.W - kInset);
      const paint::RGBA wash = widget::WithAlpha(theme.Accent, 0.32f);
      // An empty wash (before or after the cut) is skipped by the list itself.
      list->Rect({left, r.Y + 4, right - left, r.H - 8}, wash);
    }
  }

  // The zero-size rectangle only anchors the text; CentreY gives its vertical offset for the
  // field's height.
  list->Text({x, r.Y + text::CentreY(font, toInt(r.H)), 0, 0}, colour, shown);

  // The caret is r.H - 10 high, so it is drawn only in a field more than 10 pixels high, and only
  // while focused and in the lit phase.
  if (focused_ && detail::CaretVisible(theme.TimeSeconds) && r.H - 10 > 0) {
    // Clamped to the shown characters, so a caret beyond the cut sits after the last one drawn;
    // the + 1 puts it one pixel right of the prefix.
    const int c = std::clamp(cursor_.Caret, 0, std::min(count(), m));
    list->Rect({x + prefixWidth(font, shown, c) + 1, r.Y + 5, 2, r.H - 10}, theme.Text);
  }
}

}  // namespace lumelui::widgets
