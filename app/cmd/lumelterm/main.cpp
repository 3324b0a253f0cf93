// lumelterm: a terminal emulator on a frosted plate.
#include <clocale>
#include <string>
#include <vector>

#include "app/cmd/lumelterm/loss_end.h"
#include "app/cmd/lumelterm/run.h"
#include "app/cmd/lumelterm/watchdog.h"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#endif

int main(int argc, char** argv) {
  // SIGINT and SIGTERM end the program from here on, at any moment of the start: they cancel what
  // waits for them, and the watchdog ends a main thread they cannot reach (watchdog.h).
  lumelterm::cmd::WatchSignals();
#if defined(__SANITIZE_ADDRESS__)
  // Sanitizer builds only: Mesa unloads its software driver when the window's display closes, and
  // the blocks it keeps in its globals then look leaked at exit with frames in no module, which
  // no suppression can name. One more reference keeps the driver, and those blocks, in place.
  static void* const glDriver = dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY);
  (void)glDriver;
#endif
  // The character type from the environment, once, before any thread that reads it starts (the
  // signal watch's do not): the X11 input method needs it for the keyboard's text. Numbers stay in
  // the C locale.
  std::setlocale(LC_CTYPE, "");
  // The program's lines go out through a standard error of its own, which libraries do not share.
  lumelterm::cmd::TakeStandardError();
  const std::vector<std::string> args(argv, argv + argc);
  return lumelterm::cmd::Main(args, lumelterm::cmd::ProgramErr());
}
