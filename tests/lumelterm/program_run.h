// A run of the built program as its end-to-end tests of the command line, the shell under X11 and
// the runs under Wayland start it (arguments, environment, standard error in a file), the fixture
// of those under X11, and the program's window on an X display once it shows.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/lumelterm/e2e.h"
#include "tests/support/xvfb_fixture.h"

namespace lumelterm {

// A run of the built program.
class Program : public testing::Program {
 public:
  Program(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const std::string& errPath)
      : testing::Program(kBinary, args, env, errPath) {}
};

// The tests under X11: each starts its own Xvfb, with openbox when it needs a window manager.
using LumeltermUnderX11 = lumelui::testing::XvfbTest;

// The terminal's window on an X display: its id once it shows, or "" when the program ended first.
inline std::string AwaitWindow(testing::Program& term, const std::string& display) {
  const std::string search = fmt::format("DISPLAY={} xdotool search --name ' - LumelUI Term$' 2>/dev/null | head -n1",
                                         display);
  std::string id;
  Eventually([&] { return !(id = Sh(search)).empty() || !term.Running(); }, kFirstFrame);
  while (!id.empty() && id.back() == '\n') id.pop_back();
  return term.Running() ? id : std::string();
}

}  // namespace lumelterm
