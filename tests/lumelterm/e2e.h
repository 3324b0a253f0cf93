// What the end-to-end tests of the built program share before their own names: the binary under
// test, how long its window may take to show its first frame and to end after a signal, and the helpers of program.h they
// all call by their short names.
#pragma once

#include <chrono>
#include <string>

#include "tests/lumelterm/program.h"

namespace lumelterm {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::ReadFile;
using testing::Sh;

// The built program, as the build names it.
inline const std::string kBinary = LUMELTERM_BINARY;
// How long the window may take to show its first frame: building the faces and the renderer's
// programs takes seconds of CPU, and much longer while every test of the suite runs at once.
inline constexpr auto kFirstFrame = 60s;
// How long the start waits for the display server's answer before it gives up in one line.
inline constexpr auto kAnswerLimit = 5s;
// How long after SIGINT or SIGTERM the program must have ended. It tells the one-second grace from
// the five-second answer limit that a program waiting on the display would take (or from never
// ending): three seconds over the grace for a loaded machine, a second short of the limit.
inline constexpr auto kSignalBound = 4s;

}  // namespace lumelterm
