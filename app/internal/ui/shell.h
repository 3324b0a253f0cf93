// The shell window: the terminal application's scene. It builds the widget tree (the window with
// its title bar and tint plate, the terminal view, the find strip), ties the view to the running
// session and the emulator, keeps the window's and the desktop's title in step with the shell's,
// keeps the pseudo-terminal's grid in step with the view's size, applies the plate darkness to
// the window and to the terminal's background, and routes input: its own shortcuts (Control+
// Shift with C copy, F find, V paste) first, then the widget tree, then the terminal's input.
// It redraws only when something it shows has changed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/adapters/surface/surface.h"
#include "framework/backend/backend.h"
#include "framework/base/error.h"
#include "framework/find/find.h"
#include "framework/lumel/frame.h"
#include "framework/paint/paint.h"
#include "framework/panel/loop.h"
#include "framework/plate/plate.h"
#include "framework/scene/scene.h"
#include "framework/termsession/session.h"
#include "framework/text/face.h"
#include "framework/vt/terminal.h"
#include "framework/widget/input_event.h"
#include "framework/widget/theme.h"
#include "framework/widget/widget.h"
#include "framework/widgets/clipboard.h"
#include "framework/widgets/find_strip.h"
#include "framework/widgets/terminal_glyphs.h"
#include "framework/widgets/terminal_input.h"
#include "framework/widgets/terminal_selection.h"
#include "framework/widgets/terminal_view.h"
#include "framework/widgets/window.h"

namespace lumelterm::ui {

namespace base = lumelui::base;
namespace backend = lumelui::backend;
namespace widget = lumelui::widget;
namespace widgets = lumelui::widgets;
using lumelui::Error;
using lumelui::Result;

// The running session (termsession::Service). Send and Snapshot are what the terminal's input
// needs too.
class Terminal : public widgets::TerminalSession {
 public:
  // Scrollback lines first, then the screen's, as text.
  virtual std::vector<std::string> Buffer() = 0;
  // The same text as logical lines with their cells; by default Buffer's rows, one line each.
  virtual lumelui::vt::TextLines Text() { return lumelui::vt::TextLines::FromRows(Buffer()); }
  virtual bool Ended() = 0;
  virtual Error Resize(int cols, int rows) = 0;
  virtual lumelui::vt::Status Status() = 0;
};
// The session as a Terminal.
std::shared_ptr<Terminal> TerminalOf(std::shared_ptr<lumelui::termsession::Service> session);

// The emulator's key and paste encoding and its view's scrolling.
using Encoder = widgets::TerminalEncoder;
// The desktop clipboard.
using Clipboard = widgets::TextClipboard;
// Sets the desktop's title of the window.
using Titler = lumelui::surface::Titler;

// The terminal tint: the plate's colour, whose alpha the plate controller supplies.
inline constexpr lumelui::paint::RGBA kTint{26.0f / 255, 20.0f / 255, 40.0f / 255, 1};
// The terminal's default foreground.
inline constexpr lumelui::paint::RGBA kForeground{232.0f / 255, 228.0f / 255, 240.0f / 255, 1};
// Appended to every window title.
inline constexpr std::string_view kTitleSuffix = " - LumelUI Term";
// Appended to the title once the shell has ended.
inline constexpr std::string_view kFinishedSuffix = " — finished";
// The height of the find strip under the title bar.
inline constexpr std::int64_t kFindHeight = 34;

struct ShellDeps {
  std::shared_ptr<ui::Terminal> Terminal;
  std::shared_ptr<ui::Encoder> Encoder;
  std::shared_ptr<ui::Clipboard> Clipboard;  // may be null: no copy or paste
  lumelui::text::FacePtr Face;               // the terminal face
  widget::Theme Theme;
  std::string Title;                         // the window's default title
  std::function<void()> Quit;                // the close button; may be empty
  double Opacity = 0;                        // the base plate darkness
  widgets::TerminalRasteriser* Emoji = nullptr;       // not owned; may be null
  lumelui::paint::ImageRegistry* Images = nullptr;    // not owned; may be null
  std::shared_ptr<lumelui::plate::Controller> Plate;  // may be null: the window's own
  // The find strip searches on a thread of its own and shows the results at the first frame after
  // they are ready (the program sets it: a search over a full history takes longer than a frame).
  // False: a search is done before the key that asked for it returns.
  bool FindInBackground = false;
};

// The callbacks through which the find strip works on the terminal.
struct FindDeps {
  std::function<std::vector<std::string>()> Buffer;  // the lines to search, one per row
  std::function<void(const lumelui::find::Results&)> Jump;
  std::function<void()> Closed;
  // The text as logical lines with their cells (Terminal::Text); when set, it is searched instead
  // of Buffer's rows, so that a match may cross a wrap and wide characters count once.
  std::function<lumelui::vt::TextLines()> Text;
  // The emulator's revision; when set, Follow searches again after the text changed.
  std::function<std::uint64_t()> Revision;
  // Told the results of a search made because the text changed (the marks move; no jump).
  std::function<void(const lumelui::find::Results&)> Moved;
  // With Text: the text is read and searched on the strip's search thread (Text must be safe to
  // call there), and each search's copy of the text becomes the strip's when its results are shown.
  bool Background = false;
};

// The toolkit's find strip set up for the terminal: literal search over the whole text, a close
// cross, Next emphasised, drawn on a sheet. It keeps the text of its last search, through which
// matches (counted in characters of logical lines) map back to rows and cells.
//
// With FindDeps::Background, searches run on the toolkit strip's search thread; the text through
// which the marks map to cells is only read and replaced on the strip's (the window's) thread.
//
// It is the view's marker: the view asks it at every paint for the marks of the rows it shows,
// which costs the matches on those rows (found by binary search), not every match.
class FindStrip : public widgets::FindStrip, public widgets::TerminalMarker {
 public:
  FindStrip(std::string_view id, FindDeps deps);
  // Takes the band r and lays out the strip's controls in it.
  void Arrange(const backend::Rect& r, const widget::Theme& theme);
  // The cells of every match of results (one mark per row a match covers), in the text of the
  // last search; the current match's marks are Current.
  std::vector<widgets::TerminalMark> MarksFor(const lumelui::find::Results& results) const;
  // widgets::TerminalMarker: the last results, and the marks of their matches on rows
  // [first, first + count) (rows counted as the marks count), in order.
  const lumelui::find::Results& MarkedResults() const override { return Results(); }
  std::vector<widgets::TerminalMark> MarksIn(std::int64_t first, int count) const override;
  // The row of a match's first cell, counted from the first row the history ever kept (as the
  // marks count); the anchor that keeps an occurrence current while the text moves.
  widgets::FindAnchor AnchorOf(const lumelui::find::Match& m) const;
 private:
  FindStrip(std::string_view id, FindDeps deps, std::shared_ptr<lumelui::vt::TextLines> text);
  // The text of the last search, shared with the strip's callbacks.
  std::shared_ptr<lumelui::vt::TextLines> searched_;
};
std::shared_ptr<FindStrip> NewFindStrip(std::string_view id, FindDeps deps);

// The part of the redraw key that the find strip decides.
struct FindState {
  bool open = false;
  std::string query;
  int current = 0;
  int matches = 0;
  std::uint64_t searchesFinished = 0;  // a search finished on the search thread: a frame shows it
  bool operator==(const FindState&) const = default;
};

// Everything a frame of the shell shows; a frame is drawn when it changes.
struct FrameState {
  std::uint64_t revision = 0;
  int offset = 0;
  lumelui::vt::Cursor cursor;
  std::string title;
  bool ended = false;
  widgets::TerminalSelectionState selection;
  bool scrolling = false;
  FindState find;
  lumelui::paint::RGBA plate;
  bool caretLit = false;
  float luminance = 0;
  bool operator==(const FrameState&) const = default;
};

class Shell : public lumelui::panel::Scene,
              public lumelui::panel::Finisher,
              public lumelui::panel::Redrawer,
              public lumelui::panel::Scheduler {
 public:
  explicit Shell(ShellDeps deps);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The window's mover (not owned; it must outlive the shell).
  void SetMover(widgets::SurfaceMover* mover);
  // The desktop title setter (not owned; it must outlive the shell).
  void SetTitler(Titler* titler) { titler_ = titler; }

  // panel::Scene
  void Build(lumelui::paint::List* list, const lumelui::lumel::Frame& frame) override;
  bool Handle(const widget::InputEvent& ev) override;
  void Resize(const backend::Rect& r) override;
  // panel::Finisher: the shell has ended.
  bool Finished() override;
  // panel::Redrawer: whether the redraw key differs from the last one that drew.
  bool NeedsRedraw(const lumelui::lumel::Frame& frame) override;
  // panel::Scheduler: the caret's next flip while focused, and while the find strip's search runs
  // on its thread, the next look at whether it finished; nothing else changes with time alone.
  lumelui::base::Duration UntilChange(const lumelui::lumel::Frame& frame) override;

  // For tests and the wiring.
  widgets::Window& Window() { return *window_; }
  widgets::Terminal& View() { return *view_; }
  ui::FindStrip& Find() { return *find_; }
  const std::shared_ptr<lumelui::plate::Controller>& Plate() const { return plate_; }
  std::pair<int, int> Grid() const { return {cols_, rows_}; }

 private:
  class quitHandler : public widget::Handler {
   public:
    std::function<void()> quit;
    void Handle(const widget::Signal&) override {
      if (quit) quit();
    }
  };
  class plateHandler : public widget::Handler {
   public:
    Shell* shell = nullptr;
    void Handle(const widget::Signal&) override { shell->applyPlate(); }
  };
  class terminalArranger : public widgets::Arranger {
   public:
    Shell* shell = nullptr;
    void Arrange(const widget::Theme& theme) override { shell->arrange(theme); }
  };

  void adoptPlate(std::shared_ptr<lumelui::plate::Controller> plate);
  void applyPlate();
  void updateTitle();
  void arrange(const widget::Theme& theme);
  void syncGrid();
  void relayout();
  bool runShortcut(char which, const widget::InputEvent& ev);
  bool copy();
  bool paste(const widget::InputEvent& ev);
  bool drop(const widget::InputEvent& ev);

  void buildFind(bool background);
  bool toggleFind();
  void showMatch(const lumelui::find::Results& results);
  // The strip searches again when the emulator's text changed since its last search.
  void followFind();
  FindState findState() const;
  FrameState frameState(const lumelui::lumel::Frame& frame);

  std::shared_ptr<ui::Terminal> terminal_;
  std::shared_ptr<ui::Encoder> encoder_;
  std::shared_ptr<ui::Clipboard> clip_;
  std::shared_ptr<widgets::Window> window_;
  std::shared_ptr<widgets::Terminal> view_;
  std::shared_ptr<ui::FindStrip> find_;
  std::unique_ptr<lumelui::scene::WidgetScene> inner_;
  std::unique_ptr<widgets::TerminalEmoji> emoji_;
  Titler* titler_ = nullptr;
  std::shared_ptr<lumelui::plate::Controller> plate_;
  widgets::TerminalSelection selection_;
  std::unique_ptr<widgets::TerminalInput> input_;
  int cols_ = 0;
  int rows_ = 0;
  std::string title_;
  double opacity_ = 0;
  FrameState lastFrame_;
  quitHandler quit_;
  plateHandler onPlate_;
  terminalArranger arranger_;
};

std::unique_ptr<Shell> NewShell(ShellDeps deps);

// The grid (columns, rows) that the shell's view has once a surface of width x height is laid
// out: the title bar, the view's margins and the find strip (closed) all taken off, by the same
// layout the running window makes. The session starts at this grid, so that the window's first
// layout does not resize it unless the surface came out at another size.
std::pair<int, int> GridFor(lumelui::text::FacePtr face, const widget::Theme& theme, std::int64_t width,
                            std::int64_t height);

namespace detail {
// The shortcut a key event names: 'c' copy, 'f' find, 'v' paste, or 0 for none (a press with
// both Control and Shift held and the unshifted keysym C, F or V in either case).
char windowShortcut(const widget::InputEvent& ev);
// A path quoted for a POSIX shell: wrapped in single quotes (each ' inside written '\'') when it
// holds a blank or a character the shell treats specially, else unchanged.
std::string shellQuote(std::string_view path);
// The dropped paths, one per line, each trimmed, quoted and joined with single spaces. Empty
// lines are skipped, and so is a path holding a control character (C0, DEL or C1): typed into a
// shell, a carriage return in a file name would run what follows it.
std::string quotedPaths(std::string_view text);
// The caret is lit while the window has focus and the whole number of half-seconds since the
// start is even.
bool caretPhase(const lumelui::lumel::Frame& frame);
// The time from the frame until caretPhase changes: to the next whole half-second (and a
// millisecond past it, so that the frame asked then is on the far side); negative when unfocused.
lumelui::base::Duration untilCaretFlip(const lumelui::lumel::Frame& frame);
}  // namespace detail

}  // namespace lumelterm::ui
