#include "framework/widgets/find_strip.h"

#include <initializer_list>
#include <utility>

#include "framework/form/value.h"
#include "framework/widgets/find_strip_layout.h"

namespace lumelui::widgets {

FindStrip::FindStrip(std::string_view id, FindStripDeps deps) : Panel(id), deps_(std::move(deps)) {
  DeclareEvent("OnChange");
  DeclareEvent("OnClose");
  for (const char* name : {"Closable", "PrimaryStep", "Sheet", "Replace"}) {
    Declare(name, form::BoolValue(false));
  }
  build();
  SetBounds({0, 0, 400, detail::kFindStripHeight});
  SyncPropertiesFromBounds();
  SetProperty("Visible", form::BoolValue(false));
}

std::shared_ptr<FindStrip> NewFindStripFor(std::string_view id, FindStripDeps deps) {
  return std::make_shared<FindStrip>(id, std::move(deps));
}

std::shared_ptr<Label> FindStrip::label(std::string_view suffix, std::string_view caption) {
  auto l = NewLabel(ID() + std::string(suffix));
  l->SetProperty("Caption", form::StringValue(caption));
  l->SetProperty("Scrim", form::BoolValue(false));
  l->SetProperty("OnLumel", form::BoolValue(false));
  l->SetProperty("AlignLeft", form::BoolValue(true));
  return l;
}

std::shared_ptr<Button> FindStrip::button(std::string_view suffix, std::string_view caption,
                                          widget::Handler* handler) {
  auto b = NewButton(ID() + std::string(suffix));
  b->SetProperty("Caption", form::StringValue(caption));
  b->SetProperty("Flat", form::BoolValue(true));
  b->Bind("OnClick", handler);
  return b;
}

void FindStrip::build() {
  prompt_ = label("-prompt", "Find");
  field_ = NewEdit(ID() + "-field");
  field_->SetPlaceholder("search");
  field_->Bind("OnChange", &onTyped_);
  matchCase_ = button("-case", "Aa", &onToggle_);
  wholeWord_ = button("-word", "W", &onToggle_);
  prev_ = button("-prev", "Prev", &onPrev_);
  next_ = button("-next", "Next", &onNext_);
  status_ = label("-status", "");
  buildReplace();
  for (const widget::WidgetPtr& c : std::initializer_list<widget::WidgetPtr>{
           prompt_, field_, matchCase_, wholeWord_, prev_, next_, status_}) {
    Add(c);
  }
}

void FindStrip::toggle(const widget::Signal& s) {
  auto* b = dynamic_cast<Button*>(s.Source);
  if (b == nullptr) return;  // only a button toggles
  b->SetProperty("Checked", form::BoolValue(!widget::BoolOf(*b, "Checked", false)));
  Search();
}

bool FindStrip::flag(std::string_view name) const { return widget::BoolOf(*this, name, false); }

bool FindStrip::Showing() const { return flag("Visible"); }

std::string FindStrip::Query() const { return field_->Text(); }

bool FindStrip::MatchCase() const { return widget::BoolOf(*matchCase_, "Checked", false); }
bool FindStrip::WholeWord() const { return widget::BoolOf(*wholeWord_, "Checked", false); }
bool FindStrip::Regex() const { return widget::BoolOf(*regex_, "Checked", false); }

FindOptions FindStrip::options() const { return {MatchCase(), WholeWord(), Regex()}; }

void FindStrip::setStatus(const std::string& caption) {
  status_->SetProperty("Caption", form::StringValue(caption));
  // A caption wider than the label's room lays the row out again, so that it is drawn whole.
  if (!Showing()) return;
  const widget::Theme theme = Theme();
  const backend::Rect r = status_->Bounds();
  if (r.W > 0 && detail::FindStatusWidth(theme.Font.get(), theme.Padding, caption) > r.W) Layout(theme);
}

void FindStrip::report() {
  if (deps_.Jump) deps_.Jump(results_);
  Emit("OnChange", this);
}

void FindStrip::Show() {
  SetProperty("Visible", form::BoolValue(true));
  field_->SetFocused(true);
  replacement_->SetFocused(false);
  history_.Rewind();
  Search();
}

void FindStrip::Close() {
  history_.Add(Query());
  // A search still under way is for a strip no longer shown: its results are never applied.
  posted_++;
  pending_ = pendingNone;
  results_ = find::Results{};
  field_->SetFocused(false);
  replacement_->SetFocused(false);
  SetProperty("Visible", form::BoolValue(false));
  report();
  Emit("OnClose", this);
  if (deps_.Closed) deps_.Closed();
}

void FindStrip::Search() {
  if (deps_.Revision) searched_ = deps_.Revision();
  if (deps_.Read) {
    // Whatever is under way is for an older query or older toggles: it becomes stale.
    posted_++;
    pending_ = pendingNone;
    pendingSteps_ = 0;
    results_ = find::Results{};
    if (Query().empty()) {
      setStatus(results_.Label());
      report();
      return;
    }
    post();
    pending_ = pendingSearch;
    setStatus(std::string(kFindSearching));
    Emit("OnChange", this);
    return;
  }
  results_ = SearchLines(deps_, Query(), options());
  setStatus(results_.Label());
  report();
}

FindAnchor FindStrip::anchorOf(const find::Match& m) const {
  return deps_.Anchor ? deps_.Anchor(m) : FindAnchor{m.Line, m.Col};
}

void FindStrip::post() {
  detail::FindJob job;
  job.Generation = ++posted_;
  job.Query = Query();
  job.Options = options();
  job.Within = deps_.Within ? deps_.Within() : find::Range{};
  job.Read = deps_.Read;
  worker_.Post(std::move(job));
}

bool FindStrip::takeFinished() {
  // Taken even when stale, so that a finished search's copy of the text is not kept.
  std::optional<detail::FindDone> done = worker_.Take();
  // Only the newest search posted is ever shown.
  if (pending_ == pendingNone || !done || done->Generation != posted_) return false;
  const bool followed = pending_ == pendingFollow;
  pending_ = pendingNone;
  if (followed) {
    // The current occurrence's anchor is taken in the text of the results shown until now.
    const std::optional<FindAnchor> at = currentAnchor();
    if (done->Adopt) done->Adopt();
    showFollowed(std::move(done->Results), at);
    return true;
  }
  if (done->Adopt) done->Adopt();
  results_ = std::move(done->Results);
  results_.Step(pendingSteps_);
  pendingSteps_ = 0;
  setStatus(results_.Label());
  report();
  return true;
}

bool FindStrip::Follow() {
  const bool shown = takeFinished();
  if (!deps_.Revision || !Showing()) return shown;
  // While a search is under way, the text's changes wait for it: a new search per frame would
  // make each one stale before it finished while output flows.
  if (pending_ != pendingNone) return shown;
  const std::uint64_t revision = deps_.Revision();
  if (revision == searched_) return shown;
  searched_ = revision;
  const std::string query = Query();
  if (query.empty()) return shown;
  if (deps_.Read) {
    post();
    pending_ = pendingFollow;
    return true;
  }
  // The current occurrence's anchor is taken before the host reads its text again.
  const std::optional<FindAnchor> at = currentAnchor();
  showFollowed(SearchLines(deps_, query, options()), at);
  return true;
}

std::optional<FindAnchor> FindStrip::currentAnchor() const {
  const std::optional<find::Match> was = results_.At(results_.Current);
  return was ? std::optional(anchorOf(*was)) : std::nullopt;
}

void FindStrip::showFollowed(find::Results fresh, const std::optional<FindAnchor>& at) {
  results_ = std::move(fresh);
  if (at) results_ = KeepOccurrence(std::move(results_), *at, [this](const find::Match& m) { return anchorOf(m); });
  setStatus(results_.Label());
  if (deps_.Moved) {
    deps_.Moved(results_);
  } else if (deps_.Jump) {
    deps_.Jump(results_);
  }
  Emit("OnChange", this);
}

void FindStrip::Step(int by) {
  history_.Add(Query());
  if (pending_ == pendingSearch) {
    // The new query's results are not in yet: the step is made on them when they arrive.
    pendingSteps_ += by < 0 ? -1 : 1;
    return;
  }
  if (results_.Empty()) return;
  results_.Step(by < 0 ? -1 : 1);
  setStatus(results_.Label());
  report();
}

void FindStrip::recall(int step) {
  const auto query = history_.Walk(step);
  if (!query) return;
  field_->SetText(*query);
  Search();
}

}  // namespace lumelui::widgets
