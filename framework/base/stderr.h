// Descriptor 2 belongs to the whole process, and libraries write there on their own: Xlib, xcb,
// libXext and the GL driver print lines of theirs about a connection they know dead. A program that
// knows from some moment on that those lines are noise hands descriptor 2 over to /dev/null for
// good (its own lines going out through a copy of the descriptor it kept); code that borrows
// descriptor 2 for a while does so through BorrowStderr and RestoreStderr, which keep that
// hand-over.
//
// The three take turns: a thread that silences while another gives descriptor 2 back must never
// see the descriptor point at the terminal again, not even between two system calls, since a
// library's line written in that moment would go out.
#pragma once

#include <cstddef>

namespace lumelui::base {

// Writes n bytes from p on fd, whole as far as the descriptor takes them (a failed write ends it).
// Safe in a signal handler.
void WriteWhole(int fd, const char* p, size_t n);

// Points descriptor 2 at /dev/null from now on. Safe on any thread and in a signal handler.
void SilenceStderr();
// Whether SilenceStderr was called.
bool StderrSilenced();
// Puts `to` on descriptor 2 and returns a copy of what was there before, for RestoreStderr; or
// returns -1 and leaves descriptor 2 alone when it cannot be copied or was silenced already.
int BorrowStderr(int to);
// Puts `saved` (from BorrowStderr) back on descriptor 2, or /dev/null when SilenceStderr was
// called meanwhile; closes saved. Does nothing for -1.
void RestoreStderr(int saved);

// For tests only: the steps at which a test's hook runs, to make one interleaving of threads happen
// on every run. Null (the program's case) costs one atomic load at each step.
enum class StderrStep {
  kGivingBack,     // RestoreStderr has looked whether descriptor 2 is silenced and not yet moved it
  kWaitingForTurn  // a thread found descriptor 2 changing hands on another thread and waits (each spin)
};
void SetStderrStepHookForTesting(void (*hook)(StderrStep));

}  // namespace lumelui::base
