// The X11 desktop a benchmark row runs programs on: a private Xvfb with openbox (a free display of
// its own), optionally the picture on its root, and a fresh temporary folder for every file of the
// row. A row that cannot have them is skipped; the folder and the server go with the object.
// Built into a benchmark by cmake/lumelui.cmake's lumelui_program_bench, which defines
// LUMELUI_SOURCE_DIR.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "tests/lumelterm/program.h"
#include "tests/support/displays.h"

namespace lumelui::bench {

// The picture put on the root.
inline const std::string kDeskPicture = LUMELUI_SOURCE_DIR "/framework/assets/images/bokeh.png";

// Whether program is found on the PATH; when it is not, skips the row with "<program> is not
// installed (scripts/bench.sh installs <installs>)", or without the parenthesis when installs is
// null (a program that script does not install).
inline bool Installed(benchmark::State& state, const std::string& program, const char* installs = "it") {
  if (!lumelterm::testing::Sh("command -v " + program + " 2>/dev/null").empty()) return true;
  std::string why = program + " is not installed";
  if (installs != nullptr) why += fmt::format(" (scripts/bench.sh installs {})", installs);
  state.SkipWithError(why.c_str());
  return false;
}

class X11Desk {
 public:
  // Starts the server, puts kDeskPicture on its root when picture, and makes the folder
  // /tmp/lumelui-<name>-XXXXXX; null, with the row skipped, when the server or the folder cannot
  // be had.
  static std::unique_ptr<X11Desk> Start(benchmark::State& state, const std::string& name, bool picture) {
    std::string why;
    auto server = lumelui::testing::XvfbServer::Start(true, &why);
    if (!server) {
      state.SkipWithError(("no Xvfb: " + why).c_str());
      return nullptr;
    }
    if (picture) {
      lumelterm::testing::Sh(
          fmt::format("DISPLAY={} hsetroot -fill '{}' >/dev/null 2>&1", server->Display(), kDeskPicture));
    }
    std::string dir = "/tmp/lumelui-" + name + "-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
      state.SkipWithError("cannot make a temporary folder");
      return nullptr;
    }
    return std::unique_ptr<X11Desk>(new X11Desk(std::move(server), std::move(dir)));
  }
  X11Desk(const X11Desk&) = delete;
  X11Desk& operator=(const X11Desk&) = delete;
  ~X11Desk() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The display name, as in ":7".
  const std::string& Display() const { return server_->Display(); }
  // The row's folder.
  const std::string& Dir() const { return dir_; }
  // The environment of a terminal run on the desk: its display, and its home and configuration in
  // the folder, so that it reads no configuration of the user's and writes nowhere else.
  std::map<std::string, std::string> Env() const {
    return {{"DISPLAY", Display()}, {"HOME", dir_}, {"XDG_CONFIG_HOME", dir_ + "/config"}};
  }

 private:
  X11Desk(std::unique_ptr<lumelui::testing::XvfbServer> server, std::string dir)
      : server_(std::move(server)), dir_(std::move(dir)) {}
  std::unique_ptr<lumelui::testing::XvfbServer> server_;
  std::string dir_;
};

}  // namespace lumelui::bench
