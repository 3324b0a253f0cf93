// The shell's find strip and its redraw key.
#include "app/internal/ui/shell.h"

#include "framework/form/value.h"
#include "framework/widgets/terminal_scrollbar.h"

namespace lumelterm::ui {

namespace {

widgets::FindStripDeps stripDeps(FindDeps deps) {
  widgets::FindStripDeps d;
  d.Lines = std::move(deps.Buffer);
  d.Jump = std::move(deps.Jump);
  d.Closed = std::move(deps.Closed);
  return d;  // no search window and no replacement: the whole text, literally, no replace row
}

}  // namespace

FindStrip::FindStrip(std::string_view id, FindDeps deps) : widgets::FindStrip(id, stripDeps(std::move(deps))) {
  for (const char* name : {"Closable", "PrimaryStep", "Sheet"}) SetProperty(name, lumelui::form::BoolValue(true));
  SetBounds({0, 0, 400, kFindHeight});
}

std::shared_ptr<FindStrip> NewFindStrip(std::string_view id, FindDeps deps) {
  return std::make_shared<FindStrip>(id, std::move(deps));
}

void FindStrip::Arrange(const backend::Rect& r, const widget::Theme& theme) {
  SetBounds(r);
  RememberTheme(theme);
  Layout(theme);
}

void Shell::buildFind() {
  auto session = terminal_;
  FindDeps deps;
  deps.Buffer = [session] { return session->Buffer(); };
  deps.Jump = [this](const lumelui::find::Results& r) { showMatch(r); };
  deps.Closed = [this] { relayout(); };
  find_ = NewFindStrip("find", std::move(deps));
  window_->Add(find_);
}

bool Shell::toggleFind() {
  if (find_->Showing()) {
    find_->Close();  // its Closed callback re-lays out the window
  } else {
    find_->Show();
    relayout();
  }
  return true;
}

void Shell::showMatch(const lumelui::find::Results& results) {
  view_->SetMatches(results);
  const auto match = results.At(results.Current);
  if (!match) return;
  const auto [offset, scroll] = widgets::TerminalOffsetForMatch(terminal_->Snapshot(), match->Line);
  if (scroll) input_->ScrollToLine(offset);
}

FindState Shell::findState() const {
  if (!find_) return {};
  const lumelui::find::Results r = find_->Results();
  return FindState{find_->Showing(), find_->Query(), r.Current, r.Count()};
}

FrameState Shell::frameState(const lumelui::lumel::Frame& frame) {
  const lumelui::vt::Status s = terminal_->Status();
  FrameState k;
  k.revision = s.Revision;
  k.offset = s.Offset;
  k.cursor = s.Cursor;
  k.title = s.Title;
  k.ended = terminal_->Ended();
  k.selection = selection_.State();
  k.scrolling = view_->ScrollbarHeld();
  k.find = findState();
  k.plate = window_->Plate();
  k.caretLit = detail::caretPhase(frame);
  k.luminance = frame.Luminance;
  return k;
}

lumelui::base::Duration Shell::UntilChange(const lumelui::lumel::Frame& frame) {
  return detail::untilCaretFlip(frame);
}

bool Shell::NeedsRedraw(const lumelui::lumel::Frame& frame) {
  FrameState k = frameState(frame);
  if (k == lastFrame_) return false;
  lastFrame_ = std::move(k);
  return true;
}

}  // namespace lumelterm::ui
