// lumelterm: a terminal emulator on a frosted plate.
#include <iostream>
#include <string>
#include <vector>

#include "app/cmd/lumelterm/options.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  auto parsed = lumelterm::cmd::ParseCommandLine(args, std::cerr);
  if (parsed.exitStatus) return *parsed.exitStatus;
  std::cerr << "lumelterm: not wired yet\n";
  return 1;
}
