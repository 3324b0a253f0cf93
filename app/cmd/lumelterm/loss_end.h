// How the program ends once the X server its window lives on is gone, whatever its threads were
// doing then, and how its last line gets out once.
//
// Most often the main thread meets the loss, returns x11's ErrConnectionLost, and the program ends
// with the one line as every failed start does. But the server can go while a thread is inside the
// GL driver's own requests, which read replies that never came and fault (a SIGSEGV in Mesa's
// glXChooseFBConfig, xcb's assertion abort under glXMakeCurrent), while the main thread waits or
// loops in a library call that does not come back; and Xlib, xcb and libXext print lines of their
// own about a connection they know dead. So:
// - From the start, the program's own lines go out through a copy of standard error of their own
//   (ProgramErr), and SIGPIPE is ignored: a write to a server that went away is an error the caller
//   sees, not a death without a word. (The shell starts with every signal at its default.)
// - Once EndOnDisplayLoss is armed and the program's connection is lost (x11's glue tells which
//   one that is; another connection's loss is its owner's): descriptor 2 goes to /dev/null, so that
//   no library's line follows, ProgramErr passes on only the program's last line (what else it
//   would say then is the loss in other words), and the watchdog's grace starts (watchdog.h).
// - A fault (SIGSEGV, SIGBUS, SIGABRT) raised inside a call of x11's glue into Xlib, xcb or the GL
//   driver on a connection whose server is gone, while the program's connection is lost too, is
//   that library's known reaction to the loss: the process ends at once with the line and status 1.
//   Any other fault, and any such signal another process sent, runs its course as a crash. Under
//   the sanitizers' build the handler is not installed: their report is what a fault must show.
// Whatever ends the program, its last line is written once: the main thread's or the end's. Whoever
// comes second waits (bounded) for the first one's write, so that the line is never lost between a
// claim and its write.
#pragma once

#include <ostream>
#include <string>

#include "app/cmd/lumelterm/watchdog.h"

namespace lumelterm::cmd {

// Keeps a copy of standard error for the program's own lines and ignores SIGPIPE. Called once, at
// the top of main.
void TakeStandardError();
// The program's own standard error: the copy TakeStandardError kept (descriptor 2 before then).
// Unbuffered.
std::ostream& ProgramErr();

// Arms the end described above: the program's connection lost starts dog's grace, to end with
// `line` (a whole line, newline included). A loss met before the call is acted on at once. Later
// calls do nothing.
void EndOnDisplayLoss(std::string line, Watchdog& dog);

// Whether, the end above being armed, the program's connection to the X server is known lost or
// its socket was hung up by the server.
bool DisplayLossSeen();

// Whether the caller is the first to write the program's last line: true once in the life of the
// process. status is the exit status the program ends with, which an end that comes after keeps.
// The claimant calls LastLineWritten once the line is out (at once when it has none to write).
bool ClaimLastLine(int status);
void LastLineWritten();
// How long an end that lost the claim waits for the claimant's write: a line takes microseconds,
// and only a standard error that takes nothing (a stopped terminal, a full pipe) holds it longer.
inline constexpr lumelui::base::Duration kLastLineWait = std::chrono::seconds(1);

// Ends the process at once with status and line (none when empty), through the claim above: when
// another claimed the last line first, waits up to kLastLineWait for its write and ends with its
// status. Safe in a signal handler.
[[noreturn]] void EndWithLastLine(int status, const std::string& line);

}  // namespace lumelterm::cmd
