#include "app/cmd/lumelterm/rest.h"

#include "app/cmd/lumelterm/heap.h"

namespace lumelterm::cmd {

// Two departures from a frame loop that keeps to its own pacing and is never woken by the reader
// thread, both kept for what they measured: the session's parser wakes the loop's idle rest after
// each piece of output, and the frame after a typed key first waits up to kEchoWait for the key's
// echo. Together they took the time from a key press to its echo on the screen from 17-44 ms to
// 7-9 ms; nothing else that a user sees changes.
IdleRest::IdleRest() : waker_(std::make_shared<Waker>()), echo_(std::make_unique<EchoWait>(waker_, kEchoWait)) {}

std::function<void()> IdleRest::Notifier() const {
  return [waker = waker_] { waker->Notify(); };
}

std::shared_ptr<ui::Terminal> IdleRest::Echoing(std::shared_ptr<ui::Terminal> terminal) const {
  return EchoingTerminal(std::move(terminal), echo_.get());
}

std::unique_ptr<EchoingScene> IdleRest::Scene(ui::Shell* shell) const {
  return std::make_unique<EchoingScene>(shell, echo_.get());
}

std::function<void(const lumelui::base::Context&, lumelui::base::Duration)> IdleRest::Idle(
    lumelui::backend::Backend* be) const {
  return [waker = waker_, be](const lumelui::base::Context& ctx, lumelui::base::Duration d) {
    SettleHeap();
    waker->Wait(ctx, d, dynamic_cast<lumelui::backend::EventWaiter*>(be));
  };
}

}  // namespace lumelterm::cmd
