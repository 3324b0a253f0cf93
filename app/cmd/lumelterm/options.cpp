/*
 * The options are defined once, in define, and that one definition serves both the usage text and
 * the parse. PrintUsage binds them to a default Options so the listing shows the defaults, and
 * ParseCommandLine binds them to the result's own Options. Parsing skips argv[0] and reports help
 * as status 0, or any other failure as 2, each time with the usage text on err. It then replaces a
 * non-finite opacity with the default.
 */
#include "app/cmd/lumelterm/options.h"

#include <cmath>

#include <fmt/format.h>

#include "app/cmd/lumelterm/flags.h"

namespace lumelterm::cmd {

namespace {

// Binds every option to its field of o, in the order of definition.
void define(FlagSet& fs, Options& o) {
  fs.String("backend", &o.backend,
            "display substrate: auto (detect from the session; LUMELUI_BACKEND overrides), x11 or wayland");
  fs.String("font", &o.font, "terminal font family; empty picks the first installed family that can draw a prompt");
  fs.Int("font-size", &o.fontSize, "terminal font size in points");
  fs.String("ui-font", &o.uiFont, "titlebar font family");
  fs.String("shell", &o.shell, "program to run; empty runs your login shell");
  fs.Int("fps", &o.fps, "frame rate cap; 0 leaves pacing to the buffer swap");
  fs.Float("backdrop-hz", &o.backdropHz, "how often the backdrop is re-captured");
  fs.Float("blur", &o.blur, "blur radius, relative to the material baseline");
  fs.Int("width", &o.width, "window width in pixels");
  fs.Int("height", &o.height, "window height in pixels");
  fs.Int("x", &o.x, "window left edge");
  fs.Int("y", &o.y, "window top edge");
  fs.Float("opacity", &o.opacity, "how solid the terminal's tint is, 0 for bare lumel to 1 for opaque");
  fs.Duration("duration", &o.duration, "exit after this long; 0 runs until quit");
  fs.String("look", &o.look, "edge style: classic (lit, shader-evaluated) or legacy (four one-pixel rims)");
  fs.Bool("render-stats", &o.renderStats,
          "report per-frame draw calls, texture binds, buffer uploads and GPU time on stderr");
  const int64_t* size = &o.fontSize;
  // The check reads the field through a pointer taken here, so it judges whatever value fontSize
  // holds when it runs, not the default seen at definition; 200 would fail with "must be between 4
  // and 144 points".
  fs.Check("font-size", [size](std::string_view) {
    if (*size >= kMinFontSize && *size <= kMaxFontSize) return lumelui::Error{};
    return lumelui::Error::New(fmt::format("must be between {} and {} points", kMinFontSize, kMaxFontSize));
  });
}

}  // namespace

void PrintUsage(std::ostream& out, std::string_view program) {
  Options defaults;
  FlagSet fs;
  define(fs, defaults);
  out << fmt::format("Usage: {} [options]\n\n", program);
  out << "LumelUI terminal — a lumel plate and a shell on top of it.\n\n";
  out << "Options:\n";
  fs.PrintDefaults(out);
}

ParsedCommandLine ParseCommandLine(std::span<const std::string> argv, std::ostream& err) {
  ParsedCommandLine r;
  FlagSet fs;
  define(fs, r.options);
  // An empty argv names the program "lumelterm" in the usage text and passes the empty span itself
  // to Parse.
  const std::string_view program = argv.empty() ? "lumelterm" : std::string_view(argv[0]);
  const auto outcome = fs.Parse(argv.empty() ? argv : argv.subspan(1), err);
  if (outcome != ParseOutcome::Ok) {
    PrintUsage(err, program);
    // Anything but Ok or Help, such as an undefined option, ends with 2.
    r.exitStatus = outcome == ParseOutcome::Help ? 0 : 2;
    return r;
  }
  // A darkness that is not a number would survive every clamp and hide the plate.
  if (!std::isfinite(r.options.opacity)) r.options.opacity = kDefaultOpacity;
  return r;
}

}  // namespace lumelterm::cmd
