// The shell's find strip and its redraw key.
#include "app/internal/ui/shell.h"

#include <algorithm>

#include "framework/form/value.h"
#include "framework/widgets/terminal_scrollbar.h"

namespace lumelterm::ui {

namespace {

// Where match m starts in text t: the row of its first cell, counted from the first row the
// history ever kept, and that cell's column.
widgets::FindAnchor anchorIn(const lumelui::vt::TextLines& t, const lumelui::find::Match& m) {
  const auto dropped = static_cast<std::int64_t>(t.Dropped);
  const auto spans = t.Cells(m.Line, m.Col, m.Width);
  if (spans.empty()) return {dropped + m.Line, m.Col};
  return {dropped + spans.front().Row, spans.front().Col};
}

// kept holds the text of the strip's last search: its lines are moved out to the searcher, the
// way back from their characters to the cells stays.
widgets::FindStripDeps stripDeps(FindDeps deps, const std::shared_ptr<lumelui::vt::TextLines>& kept) {
  widgets::FindStripDeps d;
  if (deps.Text && deps.Background) {
    // Read on the search thread into a text of the search's own; it replaces the kept text (on the
    // strip's thread) only when the search's results are shown.
    d.Read = [text = std::move(deps.Text), kept] {
      auto read = std::make_shared<lumelui::vt::TextLines>(text());
      widgets::FindText out;
      out.Lines = std::move(read->Lines);
      out.Adopt = [kept, read] { *kept = std::move(*read); };
      return out;
    };
  } else if (deps.Text) {
    d.Lines = [text = std::move(deps.Text), kept] {
      *kept = text();
      return std::move(kept->Lines);
    };
  } else if (deps.Buffer) {
    d.Lines = [buffer = std::move(deps.Buffer), kept] {
      *kept = lumelui::vt::TextLines::FromRows(buffer());
      return std::move(kept->Lines);
    };
  }
  d.Jump = std::move(deps.Jump);
  d.Closed = std::move(deps.Closed);
  d.Revision = std::move(deps.Revision);
  d.Moved = std::move(deps.Moved);
  d.Anchor = [kept](const lumelui::find::Match& m) { return anchorIn(*kept, m); };
  return d;  // no search window and no replacement: the whole text, literally, no replace row
}

// Appends the marks of results' match i on the rows [a, b) of t (one per row the match covers),
// numbered as the marks count; spans is scratch space.
void appendMarks(const lumelui::vt::TextLines& t, const lumelui::find::Results& results, std::size_t i,
                 std::int64_t a, std::int64_t b, std::vector<lumelui::vt::TextLines::Span>* spans,
                 std::vector<widgets::TerminalMark>* marks) {
  const lumelui::find::Match& m = results.Matches[i];
  const bool current = static_cast<std::int64_t>(i) == results.Current;
  spans->clear();
  t.AppendCells(m.Line, m.Col, m.Width, spans);
  for (const auto& span : *spans) {
    if (span.Row < a || span.Row >= b) continue;
    marks->push_back({static_cast<std::int64_t>(t.Dropped) + span.Row, span.Col, span.Width, current});
  }
}

}  // namespace

FindStrip::FindStrip(std::string_view id, FindDeps deps)
    : FindStrip(id, std::move(deps), std::make_shared<lumelui::vt::TextLines>()) {}

FindStrip::FindStrip(std::string_view id, FindDeps deps, std::shared_ptr<lumelui::vt::TextLines> text)
    : widgets::FindStrip(id, stripDeps(std::move(deps), text)), searched_(std::move(text)) {
  for (const char* name : {"Closable", "PrimaryStep", "Sheet"}) SetProperty(name, lumelui::form::BoolValue(true));
  SetBounds({0, 0, 400, kFindHeight});
}

std::vector<widgets::TerminalMark> FindStrip::MarksFor(const lumelui::find::Results& results) const {
  std::vector<widgets::TerminalMark> marks;
  const lumelui::vt::TextLines& t = *searched_;
  std::vector<lumelui::vt::TextLines::Span> spans;
  marks.reserve(results.Matches.size());
  const auto rows = static_cast<std::int64_t>(t.Rows.size());
  for (std::size_t i = 0; i < results.Matches.size(); i++) appendMarks(t, results, i, 0, rows, &spans, &marks);
  return marks;
}

std::vector<widgets::TerminalMark> FindStrip::MarksIn(std::int64_t first, int count) const {
  std::vector<widgets::TerminalMark> marks;
  const lumelui::find::Results& results = Results();
  const lumelui::vt::TextLines& t = *searched_;
  // The rows asked for, as indexes into the searched text's rows.
  const auto rows = static_cast<std::int64_t>(t.Rows.size());
  const std::int64_t a = std::clamp(first - static_cast<std::int64_t>(t.Dropped), std::int64_t{0}, rows);
  const std::int64_t b = std::clamp(first + count - static_cast<std::int64_t>(t.Dropped), a, rows);
  if (a == b || results.Empty()) return marks;
  // The characters those rows hold: from the first row's first in its line to the last row's end.
  const auto& top = t.Rows[static_cast<std::size_t>(a)];
  const auto& bottom = t.Rows[static_cast<std::size_t>(b - 1)];
  const lumelui::find::Point from{top.Line, top.Start};
  const lumelui::find::Point to{bottom.Line, bottom.Start + bottom.Count};
  // Matches are in line order and, within a line, in column order without overlapping, so the
  // first one that ends past `from` is found by binary search.
  const auto& ms = results.Matches;
  auto it = std::partition_point(ms.begin(), ms.end(), [&](const lumelui::find::Match& m) {
    return m.Line < from.Line || (m.Line == from.Line && m.Col + m.Width <= from.Col);
  });
  std::vector<lumelui::vt::TextLines::Span> spans;
  for (; it != ms.end() && (it->Line < to.Line || (it->Line == to.Line && it->Col < to.Col)); ++it) {
    appendMarks(t, results, static_cast<std::size_t>(it - ms.begin()), a, b, &spans, &marks);
  }
  return marks;
}

widgets::FindAnchor FindStrip::AnchorOf(const lumelui::find::Match& m) const { return anchorIn(*searched_, m); }

std::shared_ptr<FindStrip> NewFindStrip(std::string_view id, FindDeps deps) {
  return std::make_shared<FindStrip>(id, std::move(deps));
}

void FindStrip::Arrange(const backend::Rect& r, const widget::Theme& theme) {
  SetBounds(r);
  RememberTheme(theme);
  Layout(theme);
}

void Shell::buildFind(bool background) {
  auto session = terminal_;
  FindDeps deps;
  deps.Background = background;
  deps.Buffer = [session] { return session->Buffer(); };
  deps.Text = [session] { return session->Text(); };
  deps.Revision = [session] { return session->Status().Revision; };
  deps.Jump = [this](const lumelui::find::Results& r) { showMatch(r); };
  // The view asks the strip for the marks of its page at every paint: a search that follows the
  // text has nothing more to hand over.
  deps.Moved = [](const lumelui::find::Results&) {};
  deps.Closed = [this] { relayout(); };
  find_ = NewFindStrip("find", std::move(deps));
  view_->SetMarker(find_.get());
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
  const auto match = results.At(results.Current);
  if (!match) return;
  // The match's first row, as an index into the history and screen of a fresh snapshot.
  const lumelui::vt::Snapshot snap = terminal_->Snapshot();
  const std::int64_t line = find_->AnchorOf(*match).Row - static_cast<std::int64_t>(snap.Dropped);
  if (line < 0 || line >= static_cast<std::int64_t>(snap.Scrollback) + snap.Rows) return;
  const auto [offset, scroll] = widgets::TerminalOffsetForMatch(snap, static_cast<int>(line));
  if (scroll) input_->ScrollToLine(offset);
}

void Shell::followFind() {
  // Called once per frame drawn, before the view paints: the marks name the text it shows. A
  // change of the emulator's revision always draws a frame (it is part of the redraw key), so no
  // change is missed, and a quiet terminal searches nothing.
  if (find_) find_->Follow();
}

FindState Shell::findState() const {
  if (!find_) return {};
  const lumelui::find::Results& r = find_->Results();
  return FindState{find_->Showing(), find_->Query(), r.Current, r.Count(), find_->SearchesFinished()};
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
  const lumelui::base::Duration caret = detail::untilCaretFlip(frame);
  if (!find_ || !find_->Searching()) return caret;
  // A finished search changes the redraw key; the loop rests no longer than a frame before it
  // looks again.
  constexpr lumelui::base::Duration look = std::chrono::milliseconds(16);
  return caret < lumelui::base::Duration::zero() ? look : std::min(caret, look);
}

bool Shell::NeedsRedraw(const lumelui::lumel::Frame& frame) {
  FrameState k = frameState(frame);
  if (k == lastFrame_) return false;
  lastFrame_ = std::move(k);
  return true;
}

}  // namespace lumelterm::ui
