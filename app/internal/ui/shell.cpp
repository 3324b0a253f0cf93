/*
 * Builds the terminal application's window and routes its layout and input. The constructor builds
 * the window, sets up its plate, and adds the terminal view and then the find strip. It also
 * installs an arranger, so each layout goes through arrange, which places the strip and the view
 * and then calls syncGrid to pass any new grid on to the session. Before the widget scene paints,
 * Build brings the title and the find strip up to date. Handle gives Control+Shift shortcuts the
 * first claim, then the widget scene, then the terminal input by event kind.
 */
#include "app/internal/ui/shell.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "framework/base/utf8.h"
#include "framework/form/value.h"

namespace lumelterm::ui {

namespace paint = lumelui::paint;
namespace plate = lumelui::plate;

namespace {

// Forwards every Terminal call to the termsession::Service it holds; holding a shared_ptr keeps
// the session alive for as long as this adapter lives.
class sessionTerminal : public Terminal {
 public:
  explicit sessionTerminal(std::shared_ptr<lumelui::termsession::Service> s) : s_(std::move(s)) {}
  std::vector<std::string> Buffer() override { return s_->Buffer(); }
  lumelui::vt::TextLines Text() override { return s_->Text(); }
  bool Ended() override { return s_->Ended(); }
  Error Resize(int cols, int rows) override { return s_->Resize(cols, rows); }
  Error Send(std::string_view bytes) override { return s_->Send(bytes); }
  lumelui::vt::Snapshot Snapshot() override { return s_->Snapshot(); }
  lumelui::vt::Status Status() override { return s_->Status(); }

 private:
  std::shared_ptr<lumelui::termsession::Service> s_;
};

}  // namespace

std::shared_ptr<Terminal> TerminalOf(std::shared_ptr<lumelui::termsession::Service> session) {
  return std::make_shared<sessionTerminal>(std::move(session));
}

namespace detail {

// Only a pressed key event qualifies, so releases and pointer presses with the same modifiers give
// 0. Control and Shift must both be held: the tests show that either one alone gives 0, while an
// extra Alt still matches.
char windowShortcut(const widget::InputEvent& ev) {
  if (ev.Kind != widget::InputKey || !ev.Pressed || !ev.Mods.Has(widget::ModControl | widget::ModShift)) return 0;
  // Both cases are accepted so that the result does not depend on whether the keysym arrives
  // shifted.
  switch (ev.Keysym) {
    case 'C': case 'c': return 'c';
    case 'F': case 'f': return 'f';
    case 'V': case 'v': return 'v';
    default: return 0;
  }
}

std::string shellQuote(std::string_view path) {
  // Characters that force quoting. Anything else passes through bare, including UTF-8 bytes and
  // %,=+@: (so "a b" becomes 'a b' while "a%b" stays as it is).
  constexpr std::string_view special = " \t\n'\"\\$`&;|<>()*?[]{}!#~";
  if (path.find_first_of(special) == std::string_view::npos) return std::string(path);
  std::string out = "'";
  for (const char c : path) {
    // Inside single quotes only the quote itself is special, so each quote closes the quoting,
    // adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

namespace {
// Decodes whole runes rather than bytes. This way a C1 control encoded as two bytes (for example
// C2 9B, U+009B) is caught, while é (C3 A9, U+00E9) is not. Tab (U+0009) counts as a control.
bool hasControl(std::string_view s) {
  while (!s.empty()) {
    std::size_t n = 0;
    const char32_t r = base::DecodeRune(s, &n);
    if (r < 0x20 || r == 0x7F || (r >= 0x80 && r <= 0x9F)) return true;
    s.remove_prefix(n);
  }
  return false;
}
}  // namespace

// Splits on '\n' only; a CR left at the end of a CRLF line is removed by TrimSpace before the
// control check, whereas a CR inside a path makes the path be skipped.
std::string quotedPaths(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view path = base::TrimSpace(text.substr(0, nl));
    // Once no newline is left, text becomes empty, so this segment is the last one.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (path.empty() || hasControl(path)) continue;
    // The separator goes only before a path that follows one already written, so skipped paths
    // leave no doubled or leading spaces.
    if (!out.empty()) out += ' ';
    out += shellQuote(path);
  }
  return out;
}

bool caretPhase(const lumelui::lumel::Frame& frame) {
  if (!frame.Focused) return false;
  // Counts whole half-seconds: 0.4 s gives 0 (even, lit), 0.6 s gives 1 (odd, unlit).
  const auto halves = static_cast<int64_t>(std::trunc(static_cast<double>(frame.TimeSeconds) * 2));
  return halves % 2 == 0;
}

lumelui::base::Duration untilCaretFlip(const lumelui::lumel::Frame& frame) {
  // Negative means no change is due with time alone while the window lacks focus.
  if (!frame.Focused) return lumelui::base::Duration(-1);
  const double t = std::max(0.0, static_cast<double>(frame.TimeSeconds));
  // The next half-second boundary: t = 1.234 gives trunc(2.468) = 2, so next = 1.5 and the wait is
  // 0.266 s plus 1 ms.
  const double next = (std::trunc(t * 2) + 1) / 2;
  const auto d = std::chrono::duration<double>(next - t) + std::chrono::milliseconds(1);
  return std::chrono::duration_cast<lumelui::base::Duration>(d);
}

}  // namespace detail

// Order matters here. The window must exist before adoptPlate binds to it. The view must exist
// before applyPlate sets its palette. The input needs the view and the selection. The arranger
// goes in once the strip exists, and the scene is made last, over the finished window.
Shell::Shell(ShellDeps deps)
    : terminal_(std::move(deps.Terminal)),
      encoder_(std::move(deps.Encoder)),
      clip_(std::move(deps.Clipboard)),
      title_(std::move(deps.Title)),
      opacity_(deps.Opacity) {
  // Shell cannot be copied, which also rules out the implicit move, so these raw back-pointers
  // stay valid for as long as the handlers, which are its members.
  quit_.quit = std::move(deps.Quit);
  onPlate_.shell = this;
  arranger_.shell = this;

  window_ = widgets::NewWindow("lumelterm");
  window_->SetProperty("Title", lumelui::form::StringValue(title_));
  if (quit_.quit) window_->Bind("OnClose", &quit_);
  adoptPlate(std::move(deps.Plate));

  // The snapshot callback captures its own copy of the session pointer instead of reading
  // terminal_ through this.
  auto session = terminal_;
  view_ = widgets::NewTerminal("terminal", deps.Face, [session] { return session->Snapshot(); });
  view_->SetSelection(&selection_);
  input_ = std::make_unique<widgets::TerminalInput>(view_.get(), &selection_, terminal_, encoder_);
  applyPlate();
  // Emoji drawing is set up only when both the rasteriser and the image registry are given.
  if (deps.Emoji != nullptr && deps.Images != nullptr) {
    emoji_ = std::make_unique<widgets::TerminalEmoji>(deps.Emoji, deps.Images);
    view_->SetEmoji(emoji_.get());
  }
  // The strip comes after the view: it is painted over it and offered input before it.
  window_->Add(view_);
  buildFind(deps.FindInBackground);
  window_->SetArranger(&arranger_);
  inner_ = lumelui::scene::New(window_, deps.Theme);
}

std::unique_ptr<Shell> NewShell(ShellDeps deps) { return std::make_unique<Shell>(std::move(deps)); }

namespace {
// A terminal with nothing running behind it: the shell window keeps the grid it gives it.
class noTerminal : public Terminal {
 public:
  std::vector<std::string> Buffer() override { return {}; }
  bool Ended() override { return false; }
  Error Resize(int, int) override { return Error(); }
  Error Send(std::string_view) override { return Error(); }
  lumelui::vt::Snapshot Snapshot() override { return {}; }
  lumelui::vt::Status Status() override { return {}; }
};
}  // namespace

// The throwaway Shell runs over noTerminal, whose Resize does nothing. So syncGrid only records
// cols_ and rows_, and nothing reaches a real session.
std::pair<int, int> GridFor(lumelui::text::FacePtr face, const widget::Theme& theme, std::int64_t width,
                            std::int64_t height) {
  // A shell window of its own, resized as the frame loop resizes the real one before its first
  // frame, so that every step of its layout counts and none is written twice.
  ShellDeps deps;
  deps.Terminal = std::make_shared<noTerminal>();
  deps.Face = std::move(face);
  deps.Theme = theme;
  Shell sizing(std::move(deps));
  sizing.Resize({0, 0, width, height});
  return sizing.Grid();
}

void Shell::SetMover(widgets::SurfaceMover* mover) { window_->SetMover(mover); }

// A null controller falls back to the window's own. Tint and base darkness are applied either way,
// and OnPlate is bound so that each plate change reruns applyPlate.
void Shell::adoptPlate(std::shared_ptr<plate::Controller> p) {
  plate_ = p ? std::move(p) : window_->PlateController();
  plate_->SetTint(kTint);
  plate_->SetBase(opacity_);
  window_->SetPlateController(plate_);
  window_->Bind("OnPlate", &onPlate_);
}

// The view's background and the window plate get the same colour, so the terminal and the window
// stay one shade.
void Shell::applyPlate() {
  paint::RGBA c = kTint;
  if (plate_) {
    c = plate_->Colour();
  } else {
    // With no controller, the alpha comes from opacity, clamped to [0, 1] and truncated to whole
    // 255ths: 0.72 gives 183/255.
    c.A = static_cast<float>(std::trunc(std::clamp(opacity_, 0.0, 1.0) * 255) / 255);
  }
  view_->SetPalette(widgets::TerminalPalette{kForeground, c, true});
  window_->SetPlate(c);
}

// Uses the title the program running in the terminal set, else the default; adds the finished
// suffix once the session has ended, then the app suffix.
void Shell::updateTitle() {
  std::string t = terminal_->Status().Title;
  if (t.empty()) t = title_;
  if (terminal_->Ended()) t += kFinishedSuffix;
  t += kTitleSuffix;
  // Returning when the title is unchanged means the desktop titler is called once per change, not
  // once per frame.
  if (t == widget::StringOf(*window_, "Title", "")) return;
  window_->SetProperty("Title", lumelui::form::StringValue(t));
  if (titler_ != nullptr) titler_->SetTitle(t);  // a desktop that cannot show it changes nothing here
}

// Title and find marks are updated before the scene paints so this frame shows them; emoji are
// flushed after painting.
void Shell::Build(paint::List* list, const lumelui::lumel::Frame& frame) {
  updateTitle();
  followFind();
  inner_->Build(list, frame);
  if (emoji_) emoji_->Flush();
}

void Shell::Resize(const backend::Rect& r) {
  inner_->Resize(r);
  syncGrid();
}

bool Shell::Finished() { return terminal_->Ended(); }

// The strip, when showing, takes a kFindHeight band at the content top, and the view fills the
// rest down to the window's bottom edge. For example, with a 520-pixel window the view is 520 -
// top high, or 520 - top - 34 with the strip open.
void Shell::arrange(const widget::Theme& theme) {
  const backend::Rect r = window_->Bounds();
  const int64_t top = window_->ContentTop();
  int64_t h = 0;
  if (find_ && find_->Showing()) {
    h = kFindHeight;
    find_->Arrange({r.X, top, r.W, kFindHeight}, theme);
  }
  view_->SetBounds({r.X, top + h, r.W, r.Y + r.H - (top + h)});
  syncGrid();
}

// Only a changed grid is sent, so repeated layouts at one size resize the session once.
void Shell::syncGrid() {
  const auto [cols, rows] = view_->Grid();
  if (cols == cols_ && rows == rows_) return;
  cols_ = cols;
  rows_ = rows;
  terminal_->Resize(cols, rows);  // a pseudo-terminal that cannot be resized keeps its old grid
}

// Lays the window out again with its current theme, then passes on any grid change.
void Shell::relayout() {
  window_->Layout(window_->Theme());
  syncGrid();
}

// Shortcuts go first, so they never reach the widgets or the terminal. Events the widgets decline
// go to the terminal input by kind. Unknown kinds are not taken.
bool Shell::Handle(const widget::InputEvent& ev) {
  if (const char which = detail::windowShortcut(ev)) return runShortcut(which, ev);
  if (inner_->Handle(ev)) return true;
  if (ev.Kind == widget::InputKey) return input_->Key(ev);
  if (ev.Kind == widget::InputPress) return input_->Press(ev);
  if (ev.Kind == widget::InputMotion) return input_->Motion(ev);
  if (ev.Kind == widget::InputRelease) return input_->Release();
  if (ev.Kind == widget::InputDrop) return drop(ev);
  return false;
}

// windowShortcut returns only 'c', 'f' or 'v', so the default case is paste.
bool Shell::runShortcut(char which, const widget::InputEvent& ev) {
  switch (which) {
    case 'c': return copy();
    case 'f': return toggleFind();
    default: return paste(ev);
  }
}

bool Shell::copy() {
  if (!clip_) return false;
  const std::string t = input_->SelectedText();
  if (t.empty()) return false;
  // Write returns an Error that is true when set, so the key counts as taken only when the write
  // succeeded.
  return !clip_->Write(t);
}

bool Shell::paste(const widget::InputEvent& ev) {
  if (!clip_) return false;
  if (find_ && find_->Showing()) {
    // While the strip is open the paste belongs to its search field, as Control+V does there.
    widget::InputEvent v = ev;
    // Shift is dropped and both keysyms are lowercased so that the strip sees a plain Control+V
    // carrying no typed text.
    v.Mods = widget::ModControl;
    v.Keysym = 'v';
    v.ShiftedKeysym = 'v';
    v.Text.clear();
    return find_->Handle(v);
  }
  auto text = clip_->Read();
  // A failed clipboard read leaves the event untaken and sends nothing.
  if (!text) return false;
  return input_->Type(*text);
}

// In the tests, a drop whose paths are all skipped turns into empty text and is not taken.
bool Shell::drop(const widget::InputEvent& ev) { return input_->Type(detail::quotedPaths(ev.Text)); }

}  // namespace lumelterm::ui
