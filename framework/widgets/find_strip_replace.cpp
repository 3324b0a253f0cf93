// The find strip's replace row: a regular-expression toggle, a replacement field and the buttons
// "Replace" (the current match) and "All". The strip never changes text itself: it hands the
// rewritten lines to its host's Replaced callback and searches again.
#include "framework/form/value.h"
#include "framework/widgets/find_strip.h"

namespace lumelui::widgets {

void FindStrip::buildReplace() {
  regex_ = button("-regex", ".*", &onToggle_);
  replacement_ = NewEdit(ID() + "-replacement");
  replacement_->SetPlaceholder("replace with");
  replacement_->Bind("OnChange", &onTyped_);
  replaceOne_ = button("-replace", "Replace", &onReplaceOne_);
  replaceAll_ = button("-replace-all", "All", &onReplaceAll_);
}

bool FindStrip::Replacing() const { return flag("Replace"); }

std::string FindStrip::Replacement() const { return replacement_->Text(); }

void FindStrip::syncReplaceChildren() {
  const bool on = Replacing();
  if (on == replaceShown_) return;
  replaceShown_ = on;
  if (on) {
    Add(regex_);
    Add(replacement_);
    Add(replaceOne_);
    Add(replaceAll_);
  } else {
    for (const auto& c : {regex_->ID(), replacement_->ID(), replaceOne_->ID(), replaceAll_->ID()}) {
      Remove(c);
    }
  }
}

find::Rewrite FindStrip::Replace(bool all) {
  const std::string query = Query();
  if (!deps_.Replaced || query.empty()) return {};
  find::Rewrite rw = RewriteLines(deps_, query, Replacement(), options(), results_, all);
  if (rw.Err) {
    setStatus(results_.Label());
    return rw;
  }
  deps_.Replaced(rw);
  Search();
  return rw;
}

}  // namespace lumelui::widgets
