/*
 * Lets the frame drawn right after a key press also show the child's echo of it. The terminal
 * wrapper calls EchoWait::Sent after each send that succeeded. The scene wrapper calls
 * EchoWait::Await before every Build. Await waits on the shared waker, at most until the limit
 * counted from the send has passed. All other calls pass straight through to the wrapped terminal
 * or shell.
 */
#include "app/cmd/lumelterm/echo.h"

#include "app/internal/ui/shell.h"

namespace lumelterm::cmd {

void EchoWait::Sent() {
  // Drains first, so that news of output parsed before the send cannot end the coming wait at
  // once.
  waker_->Drain();
  sentAt_ = Clock::now();
  pending_ = true;
}

void EchoWait::Await() {
  if (!pending_) return;
  // Cleared before waiting, so each send costs at most one frame's wait.
  pending_ = false;
  // Counted from the send, not from now. With a 3 ms limit and Await called 1 ms after the send,
  // the frame waits at most 2 ms. If Await comes 4 ms after, left is negative and nothing is
  // waited.
  const auto left = sentAt_ + limit_ - Clock::now();
  if (left > lumelui::base::Duration::zero()) waker_->WaitNotified(left);
}

namespace {

class echoingTerminal : public ui::Terminal {
 public:
  echoingTerminal(std::shared_ptr<ui::Terminal> t, EchoWait* echo) : t_(std::move(t)), echo_(echo) {}
  std::vector<std::string> Buffer() override { return t_->Buffer(); }
  lumelui::vt::TextLines Text() override { return t_->Text(); }
  bool Ended() override { return t_->Ended(); }
  lumelui::Error Resize(int cols, int rows) override { return t_->Resize(cols, rows); }
  lumelui::Error Send(std::string_view bytes) override {
    lumelui::Error e = t_->Send(bytes);
    // A failed or empty send put nothing before the child, so there is no echo to wait for.
    if (!e && !bytes.empty()) echo_->Sent();
    return e;
  }
  lumelui::vt::Snapshot Snapshot() override { return t_->Snapshot(); }
  lumelui::vt::Status Status() override { return t_->Status(); }

 private:
  std::shared_ptr<ui::Terminal> t_;
  EchoWait* echo_;
};

}  // namespace

std::shared_ptr<ui::Terminal> EchoingTerminal(std::shared_ptr<ui::Terminal> terminal, EchoWait* echo) {
  return std::make_shared<echoingTerminal>(std::move(terminal), echo);
}

void EchoingScene::Build(lumelui::paint::List* list, const lumelui::lumel::Frame& frame) {
  // Waits before building, so the list is built from a screen that already holds the echo.
  echo_->Await();
  shell_->Build(list, frame);
}
bool EchoingScene::Handle(const lumelui::widget::InputEvent& ev) { return shell_->Handle(ev); }
void EchoingScene::Resize(const lumelui::backend::Rect& r) { shell_->Resize(r); }
bool EchoingScene::Finished() { return shell_->Finished(); }
bool EchoingScene::NeedsRedraw(const lumelui::lumel::Frame& frame) { return shell_->NeedsRedraw(frame); }
lumelui::base::Duration EchoingScene::UntilChange(const lumelui::lumel::Frame& frame) { return shell_->UntilChange(frame); }

}  // namespace lumelterm::cmd
