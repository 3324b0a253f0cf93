// How the program ends once its X server is gone, whatever its threads were doing then.
//
// Most often the main thread meets the loss, returns x11's ErrConnectionLost, and the program ends
// with the one line as every failed start does. But the server can go while the warm-up thread is
// inside the GL driver's own requests, which read replies that never came and fault (Mesa's
// glXChooseFBConfig, or xcb's assertion under glXMakeCurrent: about a third of the starts whose
// X server was killed 10 to 95 ms in), while the main thread waits or loops in a library call that
// does not come back (libXext's display lookup under XRRQueryVersion was seen spinning for good);
// and Xlib, xcb and libXext print lines of their own about a connection they know dead. So:
// - From the start, the program's own lines go out through a copy of standard error of their own
//   (ProgramErr), and SIGPIPE is ignored: a write to a server that went away is an error the caller
//   sees, not a death without a word. (The shell starts with every signal at its default.)
// - Once EndOnDisplayLoss is armed and a connection is lost, on any thread: descriptor 2 goes to
//   /dev/null, so that no library's line follows, and ProgramErr passes on only the program's last
//   line (what else it would say then is the loss in other words); and if the process has not ended
//   within the grace, it ends then with the line and status 1, after any save of the settings under
//   way.
// - A fault (SIGSEGV, SIGBUS, SIGABRT) once armed, while a connection has failed, ends the process at
//   once the same way. Any other fault runs its course as a crash.
// Whatever ends the program, its last line is written once: the main thread's, or the one here.
#pragma once

#include <mutex>
#include <ostream>
#include <string>

#include "framework/base/duration.h"

namespace lumelterm::cmd {

// Keeps a copy of standard error for the program's own lines and ignores SIGPIPE. Called once, at
// the top of main, before any thread starts.
void TakeStandardError();
// The program's own standard error: the copy TakeStandardError kept (descriptor 2 before then).
// Unbuffered.
std::ostream& ProgramErr();

// Arms the end described above; `line` is what it prints (a whole line, newline included). A loss
// met before the call is acted on at once. Later calls do nothing.
void EndOnDisplayLoss(std::string line, lumelui::base::Duration grace);

// Whether, the end above being armed, a connection to the X server is known lost or its socket was
// hung up by the server.
bool DisplayLossSeen();

// Whether the caller is the first to write the program's last line: true once in the life of the
// process. status is the exit status the program ends with, which the end above keeps when it
// comes after.
bool ClaimLastLine(int status);

// While it lives, the end above waits (a little) for a save of the settings holding `saves`.
class GuardSavesFromLossEnd {
 public:
  explicit GuardSavesFromLossEnd(std::timed_mutex* saves);
  ~GuardSavesFromLossEnd();
  GuardSavesFromLossEnd(const GuardSavesFromLossEnd&) = delete;
  GuardSavesFromLossEnd& operator=(const GuardSavesFromLossEnd&) = delete;
};

}  // namespace lumelterm::cmd
