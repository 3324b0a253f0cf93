// lumelterm: a terminal emulator on a frosted plate.
#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "app/cmd/lumelterm/hugepages.h"
#include "app/cmd/lumelterm/run.h"

int main(int argc, char** argv) {
  // Before anything is allocated or any thread starts: this may start the program again.
  lumelterm::cmd::StartWithHugePages(argv);
  // The character type from the environment, once, before any thread starts: the X11 input method
  // needs it for the keyboard's text. Numbers stay in the C locale.
  std::setlocale(LC_CTYPE, "");
  const std::vector<std::string> args(argv, argv + argc);
  return lumelterm::cmd::Main(args, std::cerr);
}
