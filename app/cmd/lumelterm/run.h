// The program's run: the start-up sequence around the wiring, the frame loop, and the way out.
#pragma once

#include <ostream>

#include "app/cmd/lumelterm/options.h"
#include "framework/base/error.h"

namespace lumelterm::cmd {

// Checks the window size, resolves the backend, installs the toolkit's clipboard, starts the
// lifetime that SIGINT and SIGTERM end, wires the application, runs the frame loop with the time
// limit and the optional statistics, and returns the loop's error. Warnings and statistics go to
// err. Call it on the main thread: every windowing and GL call is made on the calling thread.
lumelui::Error Run(const Options& o, std::ostream& err);

// The whole program for a command line: parse, run, and the exit status (0, 1 after an error,
// written as "lumelterm: <error>", a display server lost or silent in its backend's words alone; 2
// after a bad option).
int Main(std::span<const std::string> argv, std::ostream& err);

}  // namespace lumelterm::cmd
