// Descriptor 2 belongs to the whole process, and libraries write there on their own: Xlib, xcb,
// libXext and the GL driver print lines of theirs about a connection they know dead. A program that
// knows from some moment on that those lines are noise hands descriptor 2 over to /dev/null for
// good (its own lines going out through a copy of the descriptor it kept); code that borrows
// descriptor 2 for a while gives it back through RestoreStderr, which keeps that hand-over.
#pragma once

namespace lumelui::base {

// Points descriptor 2 at /dev/null from now on. Safe on any thread and in a signal handler.
void SilenceStderr();
// Whether SilenceStderr was called.
bool StderrSilenced();
// Puts `saved` (a copy of descriptor 2 taken before borrowing it) back on descriptor 2, or
// /dev/null when SilenceStderr was called meanwhile; closes saved.
void RestoreStderr(int saved);

}  // namespace lumelui::base
