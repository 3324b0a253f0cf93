// The toolkit's find bar: a one-row panel with the prompt "Find", a search field, toggles for
// match case ("Aa") and whole word ("W"), "Prev" and "Next" buttons and a status label, plus an
// optional close cross and an optional second row for replacing. It searches the lines its host
// supplies on every change of the query or of a toggle, keeps the results with a current match,
// steps through them with wrap-around, remembers recent queries and reports every change to its
// host. It knows nothing of terminals: the host decides what a jump to a match means.
//
//   FindStripDeps deps;
//   deps.Lines = [&] { return session.Buffer(); };
//   deps.Jump = [&](const find::Results& r) { view.SetMatches(r); /* scroll to r.At(r.Current) */ };
//   deps.Closed = [&] { relayout(); };
//   auto strip = widgets::NewFindStripFor("find", deps);
//   strip->SetProperty("Closable", form::BoolValue(true));
//   window->Add(strip);
//   strip->Show();                        // visible, field focused, searches the query again
//   strip->SetBounds(band); strip->Layout(theme);
//
// While shown, the strip takes every key press and release that reaches it: Escape closes it,
// Return or keypad Enter steps to the next match (with Shift, the previous), Up and Down recall
// older and newer queries, and everything else goes to the search field (or, once clicked into,
// the replacement field of the replace row).
//
// With the host's Revision callback, Follow (called once per frame by the host) searches again when
// the text changed, keeping the same occurrence current by the host's Anchor and reporting to
// Moved rather than Jump, so the marks follow the text without the view jumping. A strip too
// narrow for its whole row leaves out Prev, Next, W, Aa, the prompt and the status, in that order,
// while the field would be under 80 pixels.
//
// With the host's Read callback the strip searches on a thread of its own (see find_strip_worker.h),
// so that a search over a big text never holds up the thread that draws: Search and Follow post
// the search and return, and the next Follow after it finished shows its results. Only the newest
// search is ever shown: a new query, a toggle, Show or Close make a search still under way stale,
// and its results are dropped. While a new query's search is under way the results are empty,
// the status reads "Searching...", and Return, Prev and Next are counted and applied to its results
// when they arrive (so Return right after typing steps from the new query's last match to its
// first). While output flows, Follow posts no new search until the one under way has been shown.
// Every member function, and every callback but Read, runs on the thread that owns the strip;
// Read runs on the search thread and must be safe there.
//
// Properties added to the panel's, all bool and false at first: "Closable" (a 16 x 16 close
// cross in 22 pixels kept free at the right end), "PrimaryStep" (Next is the emphasised button),
// "Sheet" (a raised pane behind the controls instead of the panel background), "Replace" (the
// replace row, shown from the next Layout). "Visible" is false at first. Events: "OnChange"
// (after every search, step and close) and "OnClose" (the strip closed), both with the strip as
// source and an empty input event.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "framework/backend/backend.h"
#include "framework/find/find.h"
#include "framework/paint/paint.h"
#include "framework/widget/input_event.h"
#include "framework/widget/theme.h"
#include "framework/widget/widget.h"
#include "framework/widgets/button.h"
#include "framework/widgets/edit.h"
#include "framework/widgets/find_strip_deps.h"
#include "framework/widgets/find_strip_history.h"
#include "framework/widgets/find_strip_search.h"
#include "framework/widgets/find_strip_worker.h"
#include "framework/widgets/label.h"
#include "framework/widgets/panel.h"

namespace lumelui::widgets {

// The status while a new query's search runs on the search thread.
inline constexpr std::string_view kFindSearching = "Searching...";

class FindStrip : public Panel {
 public:
  // Hidden, 400 x 34, with the children prompt, field, case, word, prev, next and status (ids:
  // the strip's id followed by "-prompt", "-field", "-case", "-word", "-prev", "-next",
  // "-status"); the replace row ("-regex", "-replacement", "-replace", "-replace-all") is built
  // but added only while "Replace" is on.
  FindStrip(std::string_view id, FindStripDeps deps);
  FindStrip(const FindStrip&) = delete;
  FindStrip& operator=(const FindStrip&) = delete;

  // Shows the strip, focuses the field (which keeps its text), rewinds the history and searches
  // again, so the results come back at once for the old query.
  void Show();
  // Puts the query into the history, clears the results, unfocuses the field and hides the strip;
  // then reports the empty results, emits "OnClose" and calls Closed, in that order.
  void Close();
  // The "Visible" property (false when unreadable).
  bool Showing() const;

  // The field's text.
  std::string Query() const;
  // The last results (a reference: with every character of a full history matched they hold
  // hundreds of thousands of matches, too many to copy per frame).
  const find::Results& Results() const { return results_; }
  // The toggles' Checked properties (false when unreadable).
  bool MatchCase() const;
  bool WholeWord() const;
  bool Regex() const;

  // Searches the host's lines again with the current query and toggles, shows the label of the
  // results in the status and reports them. With Read: posts the search instead, empties the
  // results and shows "Searching..." (an empty query clears at once); Follow shows them.
  void Search();
  // Puts the query into the history; then, when there are matches, moves to the previous one
  // (by < 0) or the next (otherwise), wrapping, and reports. The lines are not searched again:
  // a step moves through the matches of the last search even when the text has changed since.
  void Step(int by);
  // While the strip is shown with a query and the host's Revision has changed since the last
  // search, searches again, keeps the same occurrence current where it still exists (by the
  // host's Anchor), refreshes the status and reports to Moved (or Jump). Returns whether it
  // searched. Meant to be called once per frame: it searches at most once per call and not at
  // all while the revision stands still. With Read: first shows the results of a finished search
  // (reporting a new query's to Jump, a followed one's to Moved), then, unless a search is still
  // under way, posts one when the revision changed. Returns whether it showed or posted a search.
  bool Follow();
  // A search posted to the search thread has not been shown yet.
  bool Searching() const { return pending_ != pendingNone; }
  // How many searches the search thread has finished: it changes when results are ready to be
  // shown by Follow, so that a host may draw a frame for them (0 without Read).
  std::uint64_t SearchesFinished() const { return worker_.Finished(); }

  // Input: see the header comment. A press of the primary button on the close cross closes the
  // strip; any other press inside the strip is taken even when no control wants it.
  bool Handle(const widget::InputEvent& ev) override;
  // Places the controls inside the bounds (the host calls it after giving the strip its bounds).
  void Layout(const widget::Theme& theme);
  void Paint(paint::List* list, const widget::Theme& theme) override;
  // The close cross {X + W - 21, Y + (H - 16) / 2, 16, 16} when "Closable" is on, else empty.
  backend::Rect CrossRect() const;
  // Copies "PrimaryStep" into the Next button's "Primary" property.
  void SyncStepEmphasis();

  // The replace row. Replacing: the "Replace" property. Replacement: the replacement field's
  // text. Replace: with a Replaced callback and a non-empty query, rewrites the host's lines
  // (every match, or only the current one) and hands them to Replaced, then searches again; an
  // engine error only refreshes the status. Returns the rewrite (empty when refused).
  bool Replacing() const;
  std::string Replacement() const;
  find::Rewrite Replace(bool all);

 private:
  void build();
  // Flips the Checked property of the button that signalled and searches again.
  void toggle(const widget::Signal& s);
  void buildReplace();
  std::shared_ptr<Label> label(std::string_view suffix, std::string_view caption);
  std::shared_ptr<Button> button(std::string_view suffix, std::string_view caption,
                                 widget::Handler* handler);
  FindOptions options() const;
  void setStatus(const std::string& caption);
  void report();
  FindAnchor anchorOf(const find::Match& m) const;
  // The anchor of the current occurrence in the text of the results shown, if there is one.
  std::optional<FindAnchor> currentAnchor() const;
  // Shows the results of a search made because the text changed: the occurrence that was current
  // (at) stays current, and the host is told where it now lies.
  void showFollowed(find::Results fresh, const std::optional<FindAnchor>& at);
  void recall(int step);
  bool handleKey(const widget::InputEvent& ev);
  // The replace row is shown and its field was clicked into: it takes the typed keys.
  bool replacementHasKeys() const;
  bool takeCross(const widget::InputEvent& ev);
  void paintCross(paint::List* list, const widget::Theme& theme) const;
  void syncReplaceChildren();
  bool flag(std::string_view name) const;
  // Posts a search of the current query over the text Read gives.
  void post();
  // Shows the results of the newest posted search when the search thread has finished it.
  bool takeFinished();

  std::shared_ptr<Label> prompt_;
  std::shared_ptr<Edit> field_;
  std::shared_ptr<Button> matchCase_;
  std::shared_ptr<Button> wholeWord_;
  std::shared_ptr<Button> prev_;
  std::shared_ptr<Button> regex_;
  std::shared_ptr<Edit> replacement_;
  std::shared_ptr<Button> replaceOne_;
  std::shared_ptr<Button> replaceAll_;
  std::shared_ptr<Button> next_;
  std::shared_ptr<Label> status_;
  FindStripDeps deps_;
  bool crossHot_ = false;
  bool replaceShown_ = false;
  find::Results results_;
  std::uint64_t searched_ = 0;  // the host's revision when the lines were last read
  detail::FindRing history_;
  // The search under way on the search thread: none, a new query's (Search), or one that follows
  // the text (Follow); the number of the newest posted search; and the steps asked for meanwhile.
  enum { pendingNone, pendingSearch, pendingFollow } pending_ = pendingNone;
  std::uint64_t posted_ = 0;
  int pendingSteps_ = 0;
  // Its thread touches only the worker and the jobs it is handed, never the strip.
  detail::FindWorker worker_;

  // Bound to the children's events, which keep plain pointers to them: a change of a field's
  // text searches again, a toggle flips and searches, the step and replace buttons run theirs.
  widget::HandlerFunc onTyped_{[this](const widget::Signal&) { Search(); }};
  widget::HandlerFunc onToggle_{[this](const widget::Signal& s) { toggle(s); }};
  widget::HandlerFunc onPrev_{[this](const widget::Signal&) { Step(-1); }};
  widget::HandlerFunc onNext_{[this](const widget::Signal&) { Step(1); }};
  widget::HandlerFunc onReplaceOne_{[this](const widget::Signal&) { Replace(false); }};
  widget::HandlerFunc onReplaceAll_{[this](const widget::Signal&) { Replace(true); }};
};

// A new strip with the given id and host callbacks.
std::shared_ptr<FindStrip> NewFindStripFor(std::string_view id, FindStripDeps deps);

}  // namespace lumelui::widgets
