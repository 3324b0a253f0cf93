// The terminal's input: turns the events nobody else took (keys, presses, motions, releases, the
// wheel) and text to type (pastes, dropped paths) into calls on the emulator and the running
// session. Keys are encoded and sent, the wheel and the scrollback bar move the view through the
// history, and the primary button selects cells.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "framework/base/error.h"
#include "framework/termsession/session.h"
#include "framework/vt/keys.h"
#include "framework/vt/terminal.h"
#include "framework/widget/input_event.h"
#include "framework/widgets/terminal_selection.h"
#include "framework/widgets/terminal_view.h"

namespace lumelui::widgets {

// What the input needs of the running session (served by termsession::Service).
class TerminalSession {
 public:
  virtual ~TerminalSession() = default;
  // Queues bytes for the child; an error once the session has ended.
  virtual Error Send(std::string_view bytes) = 0;
  virtual vt::Snapshot Snapshot() = 0;
};

// What the input needs of the emulator (served by vt::Terminal).
class TerminalEncoder {
 public:
  virtual ~TerminalEncoder() = default;
  // The bytes of a key press by the current modes; empty when the key sends none.
  virtual std::string Encode(const vt::KeyPress& key) = 0;
  // Pasted text with controls removed, bracketed when the child asked for it.
  virtual std::string Paste(std::string_view text) = 0;
  // Moves the view by lines (positive towards older ones); whether it moved.
  virtual bool ScrollBy(int lines) = 0;
  // Returns the view to the live screen; whether it moved.
  virtual bool ScrollToBottom() = 0;
};

// The adapters over the engine's types.
std::shared_ptr<TerminalSession> TerminalSessionOf(std::shared_ptr<termsession::Service> s);
std::shared_ptr<TerminalEncoder> TerminalEncoderOf(std::shared_ptr<vt::Terminal> t);

// The toolkit's modifier bits as the encoder's: Shift 1 → 1, Alt 4 → 2, Control 2 → 4; Super
// dropped.
vt::KeyMods TerminalKeyMods(widget::Mods mods);
// The key press of a "key" event: unshifted keysym, text and modifiers.
vt::KeyPress TerminalKeyPress(const widget::InputEvent& ev);

class TerminalInput {
 public:
  // grid and selection are not owned and must outlive the input.
  TerminalInput(Terminal* grid, TerminalSelection* selection,
                std::shared_ptr<TerminalSession> session, std::shared_ptr<TerminalEncoder> encoder);

  // A key press that encodes to bytes clears the selection, returns the view to the live screen
  // and is sent; true when the send succeeded. Releases and keys the terminal does not send: false,
  // and nothing changes.
  bool Key(const widget::InputEvent& ev);
  // Button 1 drives the scrollback bar or begins a selection (true); the wheel (4, 5) scrolls by
  // three lines (whether it moved); any other button: false.
  bool Press(const widget::InputEvent& ev);
  // Drags the scrollback thumb or the selection's head; false when neither is held.
  bool Motion(const widget::InputEvent& ev);
  // Ends a thumb drag or a selection; false when neither was held.
  bool Release();
  // Sends text as a paste (clearing the selection, back to the live screen); false for "" or a
  // failed send.
  bool Type(std::string_view text);
  // The selection's text in a fresh snapshot.
  std::string SelectedText();
  // Scrolls the emulator's view to offset (lines above the live screen), from the position last
  // painted or last scrolled to.
  void ScrollToLine(int offset);

 private:
  bool scrollBy(int lines);
  void toBottom();

  Terminal* grid_;
  TerminalSelection* selection_;
  std::shared_ptr<TerminalSession> session_;
  std::shared_ptr<TerminalEncoder> encoder_;
};

}  // namespace lumelui::widgets
