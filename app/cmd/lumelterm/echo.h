// Waiting for the echo of typed keys before drawing.
//
// A key press is an event, so the frame loop draws a frame for it; the pseudo-terminal or the
// shell echoes the key a fraction of a millisecond later, and that echo would only be drawn by the
// next frame, a whole frame's time after the first. The frame that follows bytes sent to the child
// therefore waits a short while for the child's output first, so that it shows the echo.
#pragma once

#include <chrono>
#include <memory>

#include "app/cmd/lumelterm/sleep.h"
#include "framework/base/duration.h"
#include "framework/panel/loop.h"

namespace lumelterm::ui {
class Shell;
class Terminal;
}  // namespace lumelterm::ui

namespace lumelterm::cmd {

// The longest a frame waits for the echo. An echo from the terminal's own line discipline or a
// shell at its prompt takes well under a millisecond; a child that does not echo (a password
// prompt, a busy program) costs the frame at most this.
inline constexpr lumelui::base::Duration kEchoWait = std::chrono::milliseconds(3);

// Remembers when bytes were last sent to the child and waits, once, for the output that follows.
// Used on the frame loop's thread only; the waker is notified from the session's thread.
class EchoWait {
 public:
  using Clock = std::chrono::steady_clock;
  EchoWait(std::shared_ptr<Waker> waker, lumelui::base::Duration limit) : waker_(std::move(waker)), limit_(limit) {}

  // Bytes were sent now. News of output parsed before this is let go: the frame about to be drawn
  // shows that output anyway.
  void Sent();
  // When bytes were sent since the last call: waits until the child's output has arrived, or until
  // the limit has passed since they were sent. Otherwise returns at once.
  void Await();

 private:
  std::shared_ptr<Waker> waker_;
  lumelui::base::Duration limit_;
  Clock::time_point sentAt_{};
  bool pending_ = false;
};

// The terminal, telling echo of each successful Send.
std::shared_ptr<ui::Terminal> EchoingTerminal(std::shared_ptr<ui::Terminal> terminal, EchoWait* echo);

// The shell as the frame loop's scene, waiting for echo before each Build; its other operations,
// Finished, NeedsRedraw and UntilChange, go straight to the shell.
class EchoingScene : public lumelui::panel::Scene,
                     public lumelui::panel::Finisher,
                     public lumelui::panel::Redrawer,
                     public lumelui::panel::Scheduler {
 public:
  EchoingScene(ui::Shell* shell, EchoWait* echo) : shell_(shell), echo_(echo) {}
  void Build(lumelui::paint::List* list, const lumelui::lumel::Frame& frame) override;
  bool Handle(const lumelui::widget::InputEvent& ev) override;
  void Resize(const lumelui::backend::Rect& r) override;
  bool Finished() override;
  bool NeedsRedraw(const lumelui::lumel::Frame& frame) override;
  lumelui::base::Duration UntilChange(const lumelui::lumel::Frame& frame) override;

 private:
  ui::Shell* shell_;
  EchoWait* echo_;
};

}  // namespace lumelterm::cmd
