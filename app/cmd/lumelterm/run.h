// The program's run: the start-up sequence around the wiring, the frame loop, and the way out.
#pragma once

#include <cstdint>
#include <ostream>

#include "app/cmd/lumelterm/options.h"
#include "framework/base/error.h"

namespace lumelterm::cmd {

// The largest -width and -height taken. A window's sides are 16-bit in the X protocol (65535), and
// the renderer draws the whole window and samples the backdrop under it as textures: the GL driver's
// largest viewport and texture are 16384 pixels a side with Mesa (GL_MAX_VIEWPORT_DIMS and
// GL_MAX_TEXTURE_SIZE under llvmpipe). Above that nothing could draw the window; and the terminal
// grid, made for the window's size before the window opens, grows with it (a column per glyph
// width), so the limit also bounds the grid's memory.
inline constexpr int64_t kMaxWindowSide = 16384;

// Checks the window size (320x200 to kMaxWindowSide a side), resolves the backend, installs the toolkit's clipboard, starts the
// lifetime that SIGINT and SIGTERM end, wires the application, runs the frame loop with the time
// limit and the optional statistics, and returns the loop's error. Warnings and statistics go to
// err. Call it on the main thread: every windowing and GL call is made on the calling thread.
lumelui::Error Run(const Options& o, std::ostream& err);

// The whole program for a command line: parse, run, and the exit status (0, 1 after an error,
// written as "lumelterm: <error>", a display server lost or silent in its backend's words alone; 2
// after a bad option).
int Main(std::span<const std::string> argv, std::ostream& err);

}  // namespace lumelterm::cmd
