/*
 * Implements the terminal's input over two narrow interfaces, with adapters that forward each call
 * to the session service and the emulator. Keys and typed text clear the selection, return the
 * view to the live screen and go to the session. Presses, motions and releases go first to the
 * scrollback bar and then to the selection. Each view scroll is also noted on the grid, so it
 * keeps step with the emulator until the next paint.
 */
#include "framework/widgets/terminal_input.h"

namespace lumelui::widgets {
namespace {

// Lines moved per wheel step: button 4 scrolls by this many towards older lines, button 5 back.
constexpr int kWheelLines = 3;

class sessionAdapter : public TerminalSession {
 public:
  explicit sessionAdapter(std::shared_ptr<termsession::Service> s) : s_(std::move(s)) {}
  Error Send(std::string_view bytes) override { return s_->Send(bytes); }
  vt::Snapshot Snapshot() override { return s_->Snapshot(); }

 private:
  std::shared_ptr<termsession::Service> s_;
};

class encoderAdapter : public TerminalEncoder {
 public:
  explicit encoderAdapter(std::shared_ptr<vt::Terminal> t) : t_(std::move(t)) {}
  std::string Encode(const vt::KeyPress& key) override { return t_->Encode(key); }
  std::string Paste(std::string_view text) override { return t_->Paste(text); }
  bool ScrollBy(int lines) override { return t_->ScrollBy(lines); }
  bool ScrollToBottom() override { return t_->ScrollToBottom(); }

 private:
  std::shared_ptr<vt::Terminal> t_;
};

}  // namespace

std::shared_ptr<TerminalSession> TerminalSessionOf(std::shared_ptr<termsession::Service> s) {
  return std::make_shared<sessionAdapter>(std::move(s));
}

std::shared_ptr<TerminalEncoder> TerminalEncoderOf(std::shared_ptr<vt::Terminal> t) {
  return std::make_shared<encoderAdapter>(std::move(t));
}

vt::KeyMods TerminalKeyMods(widget::Mods mods) {
  // Each of the three toolkit flags is tested on its own and mapped to the encoder's bit; any
  // other flag is dropped.
  std::uint8_t bits = 0;
  if (mods.Has(widget::ModShift)) bits |= vt::ModShift;
  if (mods.Has(widget::ModAlt)) bits |= vt::ModAlt;
  if (mods.Has(widget::ModControl)) bits |= vt::ModControl;
  return vt::KeyMods(bits);
}

vt::KeyPress TerminalKeyPress(const widget::InputEvent& ev) {
  return vt::KeyPress{ev.Keysym, ev.Text, TerminalKeyMods(ev.Mods)};
}

TerminalInput::TerminalInput(Terminal* grid, TerminalSelection* selection,
                             std::shared_ptr<TerminalSession> session,
                             std::shared_ptr<TerminalEncoder> encoder)
    : grid_(grid),
      selection_(selection),
      session_(std::move(session)),
      encoder_(std::move(encoder)) {}

bool TerminalInput::scrollBy(int lines) {
  const bool moved = encoder_->ScrollBy(lines);
  // The view's offset is the one it last painted; keep it with the emulator's until the next
  // paint, so that a second scroll request in the same batch of events starts from here.
  if (moved) grid_->NoteScroll(lines);
  return moved;
}

void TerminalInput::toBottom() {
  // The grid is told the view is at the bottom whether or not the emulator reported a move.
  encoder_->ScrollToBottom();
  grid_->NoteScrollToBottom();
}

bool TerminalInput::Key(const widget::InputEvent& ev) {
  if (!ev.Pressed) return false;
  const std::string bytes = encoder_->Encode(TerminalKeyPress(ev));
  if (bytes.empty()) return false;
  selection_->Clear();
  toBottom();
  // Send returns an Error that tests true on failure, so a successful send gives true.
  return !session_->Send(bytes);
}

bool TerminalInput::Press(const widget::InputEvent& ev) {
  switch (ev.Button) {
    case 1: {
      // A hit on the scrollbar wins over starting a selection; the bar gives the line offset to
      // show.
      if (const auto [offset, hit] = grid_->PressScrollbar(ev); hit) {
        ScrollToLine(offset);
        return true;
      }
      const auto [col, row] = grid_->CellAt(ev.X, ev.Y);
      selection_->Begin(col, row);
      return true;
    }
    case 4:
      return scrollBy(kWheelLines);
    case 5:
      return scrollBy(-kWheelLines);
    default:
      return false;
  }
}

bool TerminalInput::Motion(const widget::InputEvent& ev) {
  // The pointer leaving the surface mid-drag reports no position: the thumb and the selection stay
  // where the pointer last was until it comes back.
  if (widget::LeftSurface(ev)) return grid_->ScrollbarHeld() || selection_->Dragging();
  // A held thumb is checked before the selection, as in Press, where the bar is tried first.
  if (grid_->ScrollbarHeld()) {
    if (const auto [offset, dragging] = grid_->DragScrollbar(ev); dragging) ScrollToLine(offset);
    return true;
  }
  if (selection_->Dragging()) {
    const auto [col, row] = grid_->CellAt(ev.X, ev.Y);
    selection_->Extend(col, row);
    return true;
  }
  return false;
}

bool TerminalInput::Release() {
  // Releasing the thumb wins, so the same release does not also end a selection.
  if (grid_->ReleaseScrollbar()) return true;
  if (selection_->Dragging()) {
    selection_->End();
    return true;
  }
  return false;
}

void TerminalInput::ScrollToLine(int offset) {
  // Relative to the row last painted or scrolled to: offset 10 with ScrollRow 4 scrolls by 6 lines
  // towards older ones.
  const int d = offset - grid_->ScrollRow();
  if (d != 0) scrollBy(d);
}

bool TerminalInput::Type(std::string_view text) {
  if (text.empty()) return false;
  selection_->Clear();
  toBottom();
  // The text goes through the encoder's paste handling before it is sent.
  return !session_->Send(encoder_->Paste(text));
}

std::string TerminalInput::SelectedText() { return selection_->Text(session_->Snapshot()); }

}  // namespace lumelui::widgets
