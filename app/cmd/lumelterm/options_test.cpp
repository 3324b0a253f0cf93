/*
 * Tests the command-line parser and its number helpers. Each test feeds argument lists through
 * ParseCommandLine and checks the resulting options, the exit status that asks the program to
 * stop, and the text written to the error stream. Options may be given with one or two dashes, and
 * a value may follow as the next argument or after "=". Help ends with status 0 and every error
 * ends with status 2, both followed by the usage text. detail::parseInt, parseFloat and
 * formatFloat are checked directly.
 */
#include "app/cmd/lumelterm/options.h"

#include <cmath>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cmd/lumelterm/flags.h"

namespace lumelterm::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Puts a program path in front of args as argv[0], so usage lines read "Usage: /usr/bin/lumelterm
// [options]". Everything the parser writes is captured into *err.
ParsedCommandLine parse(std::vector<std::string> args, std::string* err) {
  args.insert(args.begin(), "/usr/bin/lumelterm");
  std::ostringstream out;
  auto r = ParseCommandLine(args, out);
  *err = out.str();
  return r;
}

// With no arguments there is no exit status and nothing is written, so every field keeps its
// default.
TEST(CommandLine, Defaults) {
  std::string err;
  const auto r = parse({}, &err);
  ASSERT_FALSE(r.exitStatus);
  EXPECT_EQ(err, "");
  const Options& o = r.options;
  EXPECT_EQ(o.backend, "auto");
  EXPECT_EQ(o.font, "");
  EXPECT_EQ(o.fontSize, 11);
  EXPECT_EQ(o.uiFont, "Arial");
  EXPECT_EQ(o.shell, "");
  EXPECT_EQ(o.fps, 0);
  EXPECT_EQ(o.backdropHz, 10);
  EXPECT_EQ(o.blur, 3);
  EXPECT_EQ(o.width, 820);
  EXPECT_EQ(o.height, 520);
  EXPECT_EQ(o.x, 200);
  EXPECT_EQ(o.y, 160);
  EXPECT_EQ(o.opacity, 0.72);
  EXPECT_EQ(o.duration, 0s);
  EXPECT_EQ(o.look, "classic");
  EXPECT_FALSE(o.renderStats);
}

// Each case pairs an argument list with a check on the parsed options. "0x384" is hex for 900. A
// bare boolean flag means true. "1m30s" reads as 90 s. "nan" and "-inf" are accepted without
// error, yet opacity still reads the default 0.72.
TEST(CommandLine, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const Options&)> check;
  };
  const Case cases[] = {
      {{"-width", "900"}, [](const Options& o) { return o.width == 900; }},
      {{"-width=900"}, [](const Options& o) { return o.width == 900; }},
      {{"--width", "900"}, [](const Options& o) { return o.width == 900; }},
      {{"--width=0x384"}, [](const Options& o) { return o.width == 900; }},
      {{"-x", "-5", "-y=-7"}, [](const Options& o) { return o.x == -5 && o.y == -7; }},
      {{"-render-stats"}, [](const Options& o) { return o.renderStats; }},
      {{"-render-stats=false"}, [](const Options& o) { return !o.renderStats; }},
      {{"-render-stats", "-fps", "30"}, [](const Options& o) { return o.renderStats && o.fps == 30; }},
      {{"-duration", "1m30s"}, [](const Options& o) { return o.duration == 90s; }},
      {{"-opacity", "nan"}, [](const Options& o) { return o.opacity == 0.72; }},
      {{"-opacity", "-inf"}, [](const Options& o) { return o.opacity == 0.72; }},
      {{"-opacity", "0.5"}, [](const Options& o) { return o.opacity == 0.5; }},
      {{"-blur", "100"}, [](const Options& o) { return o.blur == 100; }},
      {{"-shell", "/bin/sh", "-width", "900"}, [](const Options& o) { return o.shell == "/bin/sh" && o.width == 900; }},
      {{"-shell="}, [](const Options& o) { return o.shell.empty(); }},
      // Parsing stops at the first argument that is not an option, and after "--".
      {{"-fps", "5", "stray", "-width", "900"}, [](const Options& o) { return o.fps == 5 && o.width == 820; }},
      {{"--", "-width", "900"}, [](const Options& o) { return o.width == 820; }},
      {{"-", "-width", "900"}, [](const Options& o) { return o.width == 820; }},
      {{"-font-size", "4"}, [](const Options& o) { return o.fontSize == 4; }},
      {{"-font-size", "144"}, [](const Options& o) { return o.fontSize == 144; }},
  };
  // A case passes only when the parse neither asks to exit nor writes anything, and its check
  // holds.
  for (const Case& c : cases) {
    std::string err;
    const auto r = parse(c.args, &err);
    // The printed argument list names the failing case in each message.
    const std::string shown = ::testing::PrintToString(c.args);
    ASSERT_FALSE(r.exitStatus) << shown << err;
    EXPECT_EQ(err, "") << shown;
    EXPECT_TRUE(c.check(r.options)) << shown;
  }
}

// "-h" is refused even after a valid option. Each case expects an exit status and, when there is
// an error, the exact first line written before the usage text.
TEST(CommandLine, RefusedForms) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string complaint;  // the first line written; empty for none
  };
  const Case cases[] = {
      {{"-h"}, 0, ""},
      {{"-help"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-width", "900", "-h"}, 0, ""},
      {{"-nope"}, 2, "flag provided but not defined: -nope"},
      {{"-fps", "abc"}, 2, "invalid value \"abc\" for flag -fps: parse error"},
      {{"-fps", "99999999999999999999"}, 2, "invalid value \"99999999999999999999\" for flag -fps: value out of range"},
      {{"-blur", "1e999"}, 2, "invalid value \"1e999\" for flag -blur: value out of range"},
      {{"-duration", "5"}, 2, "invalid value \"5\" for flag -duration: parse error"},
      {{"-render-stats=maybe"}, 2, "invalid boolean value \"maybe\" for -render-stats: parse error"},
      {{"-width"}, 2, "flag needs an argument: -width"},
      {{"---width", "5"}, 2, "bad flag syntax: ---width"},
      {{"-=5"}, 2, "bad flag syntax: -=5"},
      {{"-font-size", "1000"}, 2, "invalid value \"1000\" for flag -font-size: must be between 4 and 144 points"},
      {{"-font-size", "0"}, 2, "invalid value \"0\" for flag -font-size: must be between 4 and 144 points"},
  };
  for (const Case& c : cases) {
    std::string err;
    const auto r = parse(c.args, &err);
    const std::string shown = ::testing::PrintToString(c.args);
    ASSERT_TRUE(r.exitStatus) << shown;
    EXPECT_EQ(*r.exitStatus, c.status) << shown;
    const std::string usage = "Usage: /usr/bin/lumelterm [options]\n\n";
    // Takes the output up to and including its first newline. For "-width" that is "flag needs an
    // argument: -width\n". For a help request it is the usage header itself.
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), c.complaint.empty() ? "Usage: /usr/bin/lumelterm [options]\n" : c.complaint + "\n")
        << shown;
    // The full usage header, with its blank line, appears in both help and error output.
    EXPECT_THAT(err, HasSubstr(usage)) << shown;
  }
}

// Checks the usage text that PrintUsage writes for the program name "lt".
TEST(CommandLine, UsageListsEveryOptionInOrderWithItsDefault) {
  std::ostringstream out;
  PrintUsage(out, "lt");
  const std::string u = out.str();
  EXPECT_THAT(u, StartsWith("Usage: lt [options]\n\nLumelUI terminal — a lumel plate and a shell on top of it.\n\n"
                            "Options:\n  -backdrop-hz float\n    \thow often the backdrop is re-captured (default 10)\n"));
  const char* names[] = {"backdrop-hz", "backend",  "blur", "duration", "font", "font-size", "fps", "height",
                         "look",        "opacity",  "render-stats", "shell", "ui-font", "width", "x", "y"};
  // Each search starts just past the previous match, so the names must appear in the listed order.
  std::size_t at = 0;
  for (const char* n : names) {
    // Matches a name at the start of its usage line. The name is followed by a space and its type,
    // except render-stats: as a boolean it has no type, so its line ends right after the name.
    const auto found = u.find(std::string("\n  -") + n + (std::string_view(n) == "render-stats" ? "\n" : " "), at);
    ASSERT_NE(found, std::string::npos) << n;
    at = found + 1;
  }
  EXPECT_THAT(u, HasSubstr("  -render-stats\n    \treport per-frame draw calls, texture binds, buffer uploads and "
                           "GPU time on stderr (default false)\n"));
  EXPECT_THAT(u, HasSubstr("  -ui-font string\n    \ttitlebar font family (default \"Arial\")\n"));
  EXPECT_THAT(u, HasSubstr("  -duration duration\n    \texit after this long; 0 runs until quit (default 0s)\n"));
  EXPECT_THAT(u, HasSubstr("(default 0.72)"));
}

// The cases accept a sign, the prefixes 0x, 0o and 0b, a leading-zero octal, and single
// underscores between digits or right after a prefix. They reject "08" (8 is not an octal digit),
// an empty string, a bare prefix, doubled or edge underscores, fractions, whitespace and anything
// outside int64.
TEST(Flags, Numbers) {
  struct IntCase {
    std::string text;
    std::optional<int64_t> want;
  };
  const IntCase ints[] = {
      {"0", 0},        {"42", 42},   {"-42", -42}, {"+7", 7},          {"0x1F", 31},   {"0o17", 15},
      {"017", 15},     {"0b101", 5}, {"1_000", 1000}, {"0x_1", 1},     {"08", {}},     {"", {}},
      {"0x", {}},      {"1__0", {}}, {"_1", {}},   {"1_", {}},         {"1.5", {}},    {" 1", {}},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", {}},
  };
  for (const IntCase& c : ints) {
    auto r = detail::parseInt(c.text);
    EXPECT_EQ(r.has_value(), c.want.has_value()) << c.text;
    if (r && c.want) {
      EXPECT_EQ(*r, *c.want) << c.text;
    }
  }
  // "0x1p-1" is hexadecimal 1 × 2⁻¹ = 0.5. NaN and infinity parse, while leading blanks and
  // trailing characters do not.
  EXPECT_EQ(*detail::parseFloat("0.5"), 0.5);
  EXPECT_EQ(*detail::parseFloat("0x1p-1"), 0.5);
  EXPECT_TRUE(std::isnan(*detail::parseFloat("NaN")));
  EXPECT_TRUE(std::isinf(*detail::parseFloat("inf")));
  EXPECT_FALSE(detail::parseFloat(" 1"));
  EXPECT_FALSE(detail::parseFloat("1x"));
  // Whole values print without a decimal point, matching "(default 10)" in the usage text.
  EXPECT_EQ(detail::formatFloat(0.72), "0.72");
  EXPECT_EQ(detail::formatFloat(10), "10");
}

}  // namespace
}  // namespace lumelterm::cmd
