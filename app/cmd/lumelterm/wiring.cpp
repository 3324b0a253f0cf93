#include "app/cmd/lumelterm/wiring.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "app/assets/icon.h"
#include "app/cmd/lumelterm/heap.h"
#include "app/cmd/lumelterm/sleep.h"
#include "app/cmd/lumelterm/watchdog.h"
#include "framework/adapters/appicon/appicon.h"
#include "framework/adapters/fontface/fontface.h"
#include "framework/adapters/pty/pty.h"
#include "framework/adapters/substrate/substrate.h"
#include "framework/adapters/termfont/termfont.h"
#include "framework/base/format.h"
#include "framework/base/utf8.h"
#include "framework/lumel/params.h"
#include "framework/panel/lifetime.h"
#include "framework/widgets/terminal_input.h"

namespace lumelterm::cmd {

namespace backend = lumelui::backend;
namespace glrender = lumelui::glrender;
namespace text = lumelui::text;
namespace widget = lumelui::widget;
namespace widgets = lumelui::widgets;
using lumelui::Error;
using lumelui::Fail;
using lumelui::Result;

namespace {

// The window icon; empty (with a warning) when it cannot be decoded.
backend::Icon appIcon(std::ostream& err) {
  auto icon = lumelui::appicon::Decode(assets::Icon());
  if (!icon) {
    err << fmt::format("lumelterm: {}\n", icon.error().Message());
    return {};
  }
  return std::move(*icon);
}

}  // namespace

Result<std::shared_ptr<backend::Backend>> ResolveBackend(const Options& o) {
  auto registry = lumelui::substrate::NewRegistry();
  if (!registry) return Fail(registry.error());
  return lumelui::substrate::Resolve(**registry, o.backend);
}

Result<std::pair<text::FacePtr, widget::Theme>> Faces(const Options& o, std::ostream& err) {
  widget::Theme theme = widget::DefaultTheme().WithLook(o.look == "legacy" ? "legacy" : "classic");
  if (auto ui = lumelui::fontface::New(o.uiFont, kTitleFontSize)) theme = theme.WithFont(*ui);
  auto face = widgets::ChooseTerminalFace(lumelui::termfont::OpenFace, o.font, static_cast<int>(o.fontSize),
                                          lumelui::fontface::Family);
  if (!face) return Fail(face.error());
  ReportMissingGlyphs(**face, err);
  return std::pair{*face, theme};
}

void ReportMissingGlyphs(const text::Face& face, std::ostream& err) {
  const std::vector<char32_t> missing = widgets::TerminalMissingGlyphs(face);
  if (missing.empty()) return;
  std::string chars;
  for (const char32_t r : missing) lumelui::base::AppendRune(chars, r);
  err << fmt::format("lumelterm: {} cannot draw {} — parts of a shell prompt will be blank; try -font\n", face.Name(),
                     lumelui::base::Quote(chars));
}

std::pair<int, int> StartingGrid(text::FacePtr face, const widget::Theme& theme, int64_t width, int64_t height) {
  return ui::GridFor(std::move(face), theme, width, height);
}

lumelui::base::Duration BackdropInterval(double hz) {
  if (!(hz > 0)) return {};
  const double ns = 1e9 / hz;
  // A rate so low that the interval does not fit is as good as never.
  if (ns >= 9.2e18) return lumelui::base::Duration(std::numeric_limits<int64_t>::max());
  return lumelui::base::Duration(static_cast<int64_t>(ns));
}

backend::SurfaceSpec SurfaceFor(const Options& o, const widget::Theme& theme, std::ostream& err) {
  backend::SurfaceSpec s;
  s.Title = std::string(kTitle);
  s.AppID = std::string(kAppID);
  s.Undecorated = true;
  s.Icon = appIcon(err);
  s.CornerRadius = theme.CornerRadius;
  s.Rect = {o.x, o.y, o.width, o.height};
  return s;
}

Result<backend::Rect> WindowSize(const lumelui::base::Context& ctx, backend::Backend* be,
                                 const backend::SurfaceSpec& surface) {
  auto* sizer = dynamic_cast<backend::FirstSizer*>(be);
  if (sizer == nullptr) return surface.Rect;
  auto size = sizer->FirstSize(ctx, surface);
  // A display that never answered had nothing opened on it: its one line says just that.
  if (!size && lumelui::errors::Is(size.error(), backend::ErrNoAnswer)) return Fail(size.error());
  if (!size) return Fail(lumelui::Wrap(size.error(), "open surface"));
  return *size;
}

lumelui::panel::Deps MakeDeps(const Options& o, backend::SurfaceSpec surface, backend::Backend* be,
                              glrender::GLRenderer* renderer, lumelui::panel::Scene* scene,
                              std::function<void(const lumelui::base::Context&, lumelui::base::Duration)> idle) {
  lumelui::panel::Deps d;
  d.Backend = be;
  d.Renderer = renderer;
  d.Surface = std::move(surface);
  d.Params = lumelui::lumel::DefaultParams();
  d.Params.Blur = static_cast<float>(o.blur);
  d.Now = [] { return std::chrono::steady_clock::now(); };
  d.Sleep = SleepUnlessDone;
  d.Idle = std::move(idle);
  d.QuitOnKey = false;
  d.FrameInterval = lumelui::panel::FrameInterval(static_cast<int>(std::clamp<int64_t>(o.fps, 0, 100000)));
  d.BackdropInterval = BackdropInterval(o.backdropHz);
  d.Scene = scene;
  d.Executor = renderer;
  return d;
}

void Wired::AbandonSession() {
  if (!session) return;
  session->Close();
  for (int i = 0; i < 100 && !session->Ended(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

Result<std::unique_ptr<Wired>> Wiring(const lumelui::base::Context& ctx, const Options& o,
                                      std::shared_ptr<backend::Backend> be, std::function<void()> quit,
                                      std::ostream& err, std::timed_mutex* saves) {
  auto w = std::make_unique<Wired>();
  w->backend = std::move(be);
  // The display's GL driver loads on another thread from here until the shell is started.
  Warmup warmup(w->backend);

  // Faces: the terminal's, and the theme with the title bar's.
  auto faces = Faces(o, err);
  if (!faces) return Fail(faces.error());
  auto [face, theme] = std::move(*faces);

  // Renderer, with the toolkit's artwork.
  w->renderer = glrender::New(theme.Font, {}, [&err](const Error& e) {
    err << fmt::format("lumelterm: icons unavailable ({})\n", e.Message());
  });
  w->renderer->CollectGPUTime(o.renderStats);

  // Window size: the size asked for, or, where the display tells it before the first frame (the
  // Wayland compositor's first configure, or the one that answers a placeholder where the first
  // leaves the size to us), the size it gives; the window then exists, showing nothing until its
  // first frame.
  backend::SurfaceSpec surface = SurfaceFor(o, theme, err);
  auto size = WindowSize(ctx, w->backend.get(), surface);
  if (!size) return Fail(size.error());

  // Grid: the columns and rows of the view once the window is laid out at that size.
  const auto [cols, rows] = StartingGrid(face, theme, size->W, size->H);

  // Emulator.
  w->emulator = lumelui::vt::New(cols, rows);

  // Session: the shell on a pseudo-terminal, its output ending the frame loop's idle rests.
  w->rest = std::make_unique<IdleRest>();
  w->launcher = lumelui::pty::NewLauncher();
  lumelui::termsession::Spec spec;
  if (!o.shell.empty()) spec.Command = {o.shell};
  spec.Cols = cols;
  spec.Rows = rows;
  if (Error err = warmup.Finish()) return Fail(err);
  auto session = lumelui::termsession::Start(w->launcher.get(), lumelui::termsession::EmulatorOf(w->emulator),
                                             w->rest->Notifier(), spec);
  if (!session) return Fail(session.error());
  w->session = std::move(*session);

  // Colour glyphs.
  w->emoji = lumelui::termfont::NewColourRasteriser(std::max(face->LineHeight(), kMinColourGlyphSize));

  // Settings; why its file cannot be kept is told once (err outlives the wiring).
  w->settings = lumelui::settings::Open(kSettingsName, [&err](const Error& cause) {
    err << fmt::format("lumelterm: settings not saved: {}\n", cause.Message());
  });

  // Plate.
  lumelui::plate::Store* store = w->settings.get();
  if (saves != nullptr) store = (w->saved = std::make_unique<GuardedStore>(store, saves)).get();
  w->plate = lumelui::plate::New(store, o.opacity);

  // Shell window.
  ui::ShellDeps sd;
  sd.Terminal = w->rest->Echoing(ui::TerminalOf(w->session));
  sd.Encoder = widgets::TerminalEncoderOf(w->emulator);
  sd.Clipboard = lumelui::surface::NewClipboard(w->backend);
  sd.Face = face;
  sd.Theme = theme;
  sd.Title = std::string(kTitle);
  sd.Quit = std::move(quit);
  sd.Opacity = o.opacity;
  sd.Emoji = w->emoji.get();
  sd.Images = w->renderer.get();
  sd.Plate = w->plate;
  sd.FindInBackground = true;  // a search over a full history takes longer than a frame
  w->shell = ui::NewShell(std::move(sd));

  // Mover.
  w->mover = lumelui::surface::NewMover(w->backend);
  w->shell->SetMover(w->mover.get());

  // Titler.
  w->titler = lumelui::surface::NewTitler(w->backend);
  w->shell->SetTitler(w->titler.get());

  // Loop: the frame loop's inputs, with the shell as its scene.
  w->scene = w->rest->Scene(w->shell.get());
  w->deps = MakeDeps(o, std::move(surface), w->backend.get(), w->renderer.get(), w->scene.get(),
                     w->rest->Idle(w->backend.get()));
  return w;
}

}  // namespace lumelterm::cmd
