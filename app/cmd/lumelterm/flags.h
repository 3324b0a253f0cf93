// A small command-line option parser in the usual style of Unix tools written in Go: options are
// written -name value or -name=value (two leading dashes work as well), an on-off option stands
// alone or as -name=true / -name=false, and parsing stops at the first argument that is not an
// option or after "--".
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/duration.h"
#include "framework/base/error.h"

namespace lumelterm::cmd {

// The outcome of FlagSet::Parse.
enum class ParseOutcome {
  Ok,     // every option was set
  Help,   // -h or -help was given: the caller prints the usage text and exits with status 0
  Error,  // a complaint was written: the caller prints the usage text and exits with status 2
};

class FlagSet {
 public:
  // String, Int, Float, Duration and Bool each bind an option to a variable, whose current value
  // is the option's default.
  void String(std::string name, std::string* v, std::string usage);
  void Int(std::string name, int64_t* v, std::string usage);
  void Float(std::string name, double* v, std::string usage);
  void Duration(std::string name, lumelui::base::Duration* v, std::string usage);
  void Bool(std::string name, bool* v, std::string usage);
  // An extra check of an option, run once its value has been parsed and stored; an error makes
  // the option's complaint, as a value that cannot be parsed does.
  void Check(std::string_view name, std::function<lumelui::Error(std::string_view text)> check);

  // Parses args (without the program name). A complaint goes to err, one line.
  ParseOutcome Parse(std::span<const std::string> args, std::ostream& err);
  // The arguments after the options.
  const std::vector<std::string>& Rest() const { return rest_; }

  // Every option in alphabetical order of its name, two lines each: "  -name kind" and a tab
  // followed by the description and the default.
  void PrintDefaults(std::ostream& out) const;

 private:
  struct Flag {
    std::string name;
    std::string kind;  // "string", "int", "float", "duration", or "" for an on-off option
    std::string usage;
    std::string def;   // the default as shown
    std::function<lumelui::Error(std::string_view)> set;
    std::function<lumelui::Error(std::string_view)> check;
  };
  void add(std::string name, std::string kind, std::string usage, std::string def,
           std::function<lumelui::Error(std::string_view)> set);
  Flag* find(std::string_view name);

  std::vector<Flag> flags_;  // in definition order
  std::vector<std::string> rest_;
};

namespace detail {
// Go's strconv rules: integers in base 10, or with a 0x, 0o, 0b or 0 prefix, underscores between
// digits; floats in decimal or hexadecimal with exponents, inf and nan. Failures are "parse
// error" and "value out of range".
lumelui::Result<int64_t> parseInt(std::string_view s);
lumelui::Result<double> parseFloat(std::string_view s);
lumelui::Result<bool> parseBool(std::string_view s);
// The shortest text that reads back as v ("10", "0.72", "1e+21").
std::string formatFloat(double v);
}  // namespace detail

}  // namespace lumelterm::cmd
