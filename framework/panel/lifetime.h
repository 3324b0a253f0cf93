// The lifetime of the frame loop: a context that SIGINT and SIGTERM cancel, an optional time limit,
// and the frame-rate cap turned into the loop's frame interval.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "framework/base/context.h"
#include "framework/base/duration.h"

namespace lumelui::panel {

// A context derived from the background context that the first SIGINT or SIGTERM cancels, and the
// function that stops the signal watch and cancels the context (calling it again does nothing).
//
// The signal handler only sets a flag and writes one byte to a pipe; a watcher thread does the
// cancelling. Nothing is added to any signal mask, so a child started while the watch is active, or
// after it, inherits SIGINT and SIGTERM unblocked, and at exec their dispositions return to the
// default. The handlers that were installed before the first active lifetime are put back when the
// last one stops. Several lifetimes may be active at once; a signal cancels all of them. A watch
// that cannot be set up is told through backend::Warn, and the context then ends only by the stop
// function.
std::pair<base::Context, std::function<void()>> Lifetime();

// The same, and onSignal is called on the watcher's thread after each SIGINT or SIGTERM that
// cancels the context, until the stop function is called: the program's way to learn that a signal
// came, as against a quit or a time limit (the watchdog that ends a program whose main thread does
// not end). onSignal must not block for long: the next signal waits for it.
std::pair<base::Context, std::function<void()>> Lifetime(std::function<void()> onSignal);

// From now on, for the life of the process, SIGINT and SIGTERM are caught as above whether a
// lifetime is active or not: onSignal is called on the watcher's thread after each (the program's
// end when no lifetime is there to cancel yet), and once one came, every lifetime made later is
// cancelled as it is made. Nothing is added to any signal mask. For a program's main, before
// anything that can wait; a second call does nothing. false with why set when the watch cannot be
// set up.
bool WatchSignals(std::function<void()> onSignal, std::string* why);

// When d > 0, a child of ctx that is cancelled once d has passed on `clock`; otherwise ctx itself
// and a cancel function that does nothing.
std::pair<base::Context, std::function<void()>> WithDuration(const base::Context& ctx, base::Duration d,
                                                             const base::Clock& clock = base::SystemClock());

// The loop's frame interval for a frame-rate cap: 0 for fps <= 0 (pacing left to the buffer swap),
// else one second divided by fps, in whole nanoseconds.
base::Duration FrameInterval(int fps);

}  // namespace lumelui::panel
