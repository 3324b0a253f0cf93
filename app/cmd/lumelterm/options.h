// The program's options, its usage text, and the parsing of its command line into them.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "framework/base/duration.h"
#include "framework/plate/plate.h"

namespace lumelterm::cmd {

// The plate darkness by default, and when -opacity is not a finite number.
inline constexpr double kDefaultOpacity = lumelui::plate::DefaultBase;

// Every option with its default.
struct Options {
  std::string backend = "auto";
  std::string font;
  int64_t fontSize = 11;
  std::string uiFont = "Arial";
  std::string shell;
  int64_t fps = 0;
  double backdropHz = 10;
  double blur = 3;
  int64_t width = 820;
  int64_t height = 520;
  int64_t x = 200;
  int64_t y = 160;
  double opacity = kDefaultOpacity;
  lumelui::base::Duration duration{};
  std::string look = "classic";
  bool renderStats = false;
};

// The terminal font sizes accepted, in points: a face is rasterised whole when it is made, and a
// huge one takes minutes and gigabytes.
inline constexpr int64_t kMinFontSize = 4;
inline constexpr int64_t kMaxFontSize = 144;

// The parsed options, or the exit status to end with at once: 0 after -h or -help (the usage
// text written to err), 2 after an option that is not defined or cannot be parsed (the
// complaint and the usage text written to err). argv[0] is the program's name as invoked.
struct ParsedCommandLine {
  Options options;
  std::optional<int> exitStatus;
};
ParsedCommandLine ParseCommandLine(std::span<const std::string> argv, std::ostream& err);

// "Usage: <program> [options]", the program's description and every option.
void PrintUsage(std::ostream& out, std::string_view program);

}  // namespace lumelterm::cmd
