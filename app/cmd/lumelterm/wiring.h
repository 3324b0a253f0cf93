// The start-up wiring: resolves the display backend, chooses the faces and the theme, makes the
// renderer with the toolkit's artwork, learns the window's size where the display tells it before
// the first frame, starts the emulator and the user's shell on a pseudo-terminal, opens the
// settings and the plate controller, builds the shell window with its mover and title setter, and
// fills the frame loop's inputs.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <utility>

#include "app/cmd/lumelterm/echo.h"
#include "app/cmd/lumelterm/options.h"
#include "app/cmd/lumelterm/rest.h"
#include "app/internal/ui/shell.h"
#include "framework/adapters/glrender/renderer.h"
#include "framework/adapters/settings/settings.h"
#include "framework/adapters/surface/surface.h"
#include "framework/backend/backend.h"
#include "framework/base/context.h"
#include "framework/base/duration.h"
#include "framework/base/error.h"
#include "framework/panel/loop.h"
#include "framework/plate/plate.h"
#include "framework/termsession/session.h"
#include "framework/text/face.h"
#include "framework/vt/terminal.h"
#include "framework/widget/theme.h"
#include "framework/widgets/terminal_glyphs.h"
#include "framework/widgets/window.h"

namespace lumelterm::cmd {

// The window's title and the desktop's name for the program.
inline constexpr std::string_view kTitle = "LumelUI Terminal";
inline constexpr std::string_view kAppID = "lumelterm";
inline constexpr std::string_view kSettingsName = "lumelterm";
inline constexpr int kTitleFontSize = 10;
inline constexpr int kMinColourGlyphSize = 8;

// Everything the frame loop's inputs point to, owned in one place; members are declared in the
// order they are made, so they are released in the reverse order of their making.
struct Wired {
  std::shared_ptr<lumelui::backend::Backend> backend;
  std::unique_ptr<lumelui::glrender::GLRenderer> renderer;
  std::shared_ptr<lumelui::vt::Terminal> emulator;
  // The frame loop's idle rest, which the shell's output ends (the session's parser notifies it).
  std::unique_ptr<IdleRest> rest;
  std::shared_ptr<lumelui::termsession::Launcher> launcher;
  std::shared_ptr<lumelui::termsession::Service> session;
  std::unique_ptr<lumelui::widgets::TerminalRasteriser> emoji;
  std::unique_ptr<lumelui::settings::Store> settings;
  // The settings as the plate saves them: under the watchdog's save lock, when there is one.
  std::unique_ptr<lumelui::plate::Store> saved;
  std::shared_ptr<lumelui::plate::Controller> plate;
  std::unique_ptr<ui::Shell> shell;
  std::unique_ptr<lumelui::widgets::SurfaceMover> mover;
  std::unique_ptr<lumelui::surface::Titler> titler;
  // The shell as the frame loop's scene, with the wait for typed keys' echo.
  std::unique_ptr<EchoingScene> scene;
  lumelui::panel::Deps deps;

  // Closes the pseudo-terminal so that the shell, which started before the window, does not
  // outlive a start that failed; waits a little for it to end.
  void AbandonSession();
};

// The backend named by the backend option ("auto", "x11" or "wayland"), created but not connected.
lumelui::Result<std::shared_ptr<lumelui::backend::Backend>> ResolveBackend(const Options& o);

// Builds everything in the order above. The first error ends it; a session already started is
// abandoned then. A wait for the display's first size (WindowSize) ends with ctx, the lifetime.
// Every save of the settings holds saves (may be null: none). Warnings go to err.
lumelui::Result<std::unique_ptr<Wired>> Wiring(const lumelui::base::Context& ctx, const Options& o,
                                               std::shared_ptr<lumelui::backend::Backend> be,
                                               std::function<void()> quit, std::ostream& err,
                                               std::timed_mutex* saves = nullptr);

// The default theme with the look option and the title-bar face (kept built-in when the ui-font
// cannot be opened), and the terminal face (an error when none is usable).
lumelui::Result<std::pair<lumelui::text::FacePtr, lumelui::widget::Theme>> Faces(const Options& o, std::ostream& err);

// (columns, rows) of the shell window's view in a window of width x height, laid out by the
// window's own layout (title bar, the view's margins); the shell then gets no size change unless
// the window comes out at another size.
std::pair<int, int> StartingGrid(lumelui::text::FacePtr face, const lumelui::widget::Theme& theme, int64_t width,
                                 int64_t height);

// Writes a warning when the face cannot draw the glyphs common in shell prompts.
void ReportMissingGlyphs(const lumelui::text::Face& face, std::ostream& err);

// One second divided by hz, truncated to whole nanoseconds, for hz > 0; else 0 (never).
lumelui::base::Duration BackdropInterval(double hz);

// The window the frame loop opens: title, application id, icon (a warning to err when it cannot
// be decoded), the theme's corner radius, the place and size from the options.
lumelui::backend::SurfaceSpec SurfaceFor(const Options& o, const lumelui::widget::Theme& theme, std::ostream& err);

// The size to lay the grid out for: where the backend learns it from the display before the first
// frame (backend::FirstSizer, Wayland), that size, and the backend then holds the window made for
// surface, ready for the frame loop's Open; else the size surface asks for. A display's error is
// wrapped as the loop wraps Open's ("open surface: ..."); ctx's error when ctx ends the wait.
lumelui::Result<lumelui::backend::Rect> WindowSize(const lumelui::base::Context& ctx, lumelui::backend::Backend* be,
                                                   const lumelui::backend::SurfaceSpec& surface);

// The frame loop's inputs with that surface; the loop's idle rests are idle (may be empty: plain
// sleeps).
lumelui::panel::Deps MakeDeps(const Options& o, lumelui::backend::SurfaceSpec surface, lumelui::backend::Backend* be,
                              lumelui::glrender::GLRenderer* renderer, lumelui::panel::Scene* scene,
                              std::function<void(const lumelui::base::Context&, lumelui::base::Duration)> idle);

}  // namespace lumelterm::cmd
