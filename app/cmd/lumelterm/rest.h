// The frame loop's idle rest, built in one place: the waker that the shell's output and the
// display's events end a rest with, the short wait for a typed key's echo, and the settling of the
// start-up heap at the first rest.
#pragma once

#include <functional>
#include <memory>

#include "app/cmd/lumelterm/echo.h"
#include "app/cmd/lumelterm/sleep.h"
#include "framework/backend/backend.h"
#include "framework/base/context.h"
#include "framework/base/duration.h"

namespace lumelterm::cmd {

class IdleRest {
 public:
  IdleRest();
  IdleRest(const IdleRest&) = delete;
  IdleRest& operator=(const IdleRest&) = delete;

  // For the session: its parser calls it, on its own thread, after each piece of output.
  std::function<void()> Notifier() const;
  // The shell's terminal, noting each Send so that the frame after it waits for the echo.
  std::shared_ptr<ui::Terminal> Echoing(std::shared_ptr<ui::Terminal> terminal) const;
  // The shell as the frame loop's scene, waiting for the echo before each Build.
  std::unique_ptr<EchoingScene> Scene(ui::Shell* shell) const;
  // The loop's Idle: the first rest settles the start-up heap (the start is over by then); every
  // rest waits for its time, or less once the shell prints or the display be (may be null) has
  // events.
  std::function<void(const lumelui::base::Context&, lumelui::base::Duration)> Idle(
      lumelui::backend::Backend* be) const;

 private:
  std::shared_ptr<Waker> waker_;  // shared with the session's parser
  std::unique_ptr<EchoWait> echo_;
};

}  // namespace lumelterm::cmd
