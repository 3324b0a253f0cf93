#include "app/cmd/lumelterm/wiring.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "app/assets/icon.h"
#include "app/cmd/lumelterm/heap.h"
#include "app/cmd/lumelterm/sleep.h"
#include "framework/adapters/appicon/appicon.h"
#include "framework/adapters/fontface/fontface.h"
#include "framework/adapters/glrender/sheet.h"
#include "framework/adapters/glrender/sources.h"
#include "framework/adapters/pty/pty.h"
#include "framework/adapters/substrate/substrate.h"
#include "framework/adapters/termfont/termfont.h"
#include "framework/assets/assets.h"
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

// The toolkit's pictures, straight alpha as the renderer's image sheet holds them; none (with a
// warning) when they cannot be decoded.
glrender::ImageMap artwork(std::ostream& err) {
  auto art = lumelui::assets::Icons();
  if (!art) {
    err << fmt::format("lumelterm: icons unavailable ({})\n", art.error().Message());
    return {};
  }
  for (auto& [id, img] : *art) glrender::StraightAlpha(img);
  return std::move(*art);
}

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

std::pair<int, int> StartingGrid(const text::Face& face, int64_t width, int64_t height) {
  int64_t cellW = face.Measure("M"), lineH = face.LineHeight();
  if (cellW <= 0) cellW = 1;
  if (lineH <= 0) lineH = 1;
  const int64_t cols = std::max<int64_t>(width / cellW, kMinCols);
  const int64_t rows = std::max<int64_t>((height - kChromeHeight) / lineH, kMinRows);
  constexpr int64_t most = std::numeric_limits<int>::max();
  return {static_cast<int>(std::min(cols, most)), static_cast<int>(std::min(rows, most))};
}

lumelui::base::Duration BackdropInterval(double hz) {
  if (!(hz > 0)) return {};
  const double ns = 1e9 / hz;
  // A rate so low that the interval does not fit is as good as never.
  if (ns >= 9.2e18) return lumelui::base::Duration(std::numeric_limits<int64_t>::max());
  return lumelui::base::Duration(static_cast<int64_t>(ns));
}

lumelui::panel::Deps MakeDeps(const Options& o, backend::Backend* be, glrender::GLRenderer* renderer,
                              lumelui::panel::Scene* scene, const widget::Theme& theme, std::shared_ptr<Waker> waker,
                              std::ostream& err) {
  lumelui::panel::Deps d;
  d.Backend = be;
  d.Renderer = renderer;
  d.Surface.Title = std::string(kTitle);
  d.Surface.AppID = std::string(kAppID);
  d.Surface.Undecorated = true;
  d.Surface.Icon = appIcon(err);
  d.Surface.CornerRadius = theme.CornerRadius;
  d.Surface.Rect = {o.x, o.y, o.width, o.height};
  d.Params = lumelui::lumel::DefaultParams();
  d.Params.Blur = static_cast<float>(o.blur);
  d.Now = [] { return std::chrono::steady_clock::now(); };
  d.Sleep = SleepUnlessDone;
  if (waker) {
    d.Idle = [waker = std::move(waker), be](const lumelui::base::Context& ctx, lumelui::base::Duration dur) {
      waker->Wait(ctx, dur, dynamic_cast<backend::EventWaiter*>(be));
    };
  }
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

Result<std::unique_ptr<Wired>> Wiring(const Options& o, std::shared_ptr<backend::Backend> be,
                                      std::function<void()> quit, std::ostream& err) {
  auto w = std::make_unique<Wired>();
  w->backend = std::move(be);

  // The display's GL driver loads on another thread while the faces and the artwork are made: each
  // takes a good part of the start with a software driver. (Joined on every way out.)
  std::atomic<bool> loaded{false};  // before the thread, which sets it and is joined first
  std::jthread preload;
  if (auto* p = dynamic_cast<backend::Preloader*>(w->backend.get())) {
    preload = std::jthread([p, &loaded] {
      p->Preload();
      loaded = true;
    });
  }

  auto faces = Faces(o, err);
  if (!faces) return Fail(faces.error());
  auto [face, theme] = std::move(*faces);

  w->renderer = std::make_unique<glrender::GLRenderer>(theme.Font, artwork(err), glrender::EmbeddedSources());
  w->renderer->CollectGPUTime(o.renderStats);

  const auto [cols, rows] = StartingGrid(*face, o.width, o.height);
  w->emulator = lumelui::vt::New(cols, rows);
  lumelui::termsession::Spec spec;
  if (!o.shell.empty()) spec.Command = {o.shell};
  spec.Cols = cols;
  spec.Rows = rows;
  w->launcher = lumelui::pty::NewLauncher();
  // Before the shell is forked: a child forked while another thread is inside the dynamic loader
  // could find its locks held. The wait is spent making memory ready for the first frame.
  if (preload.joinable()) {
    WarmHeap(kWarmHeap, [&loaded] { return loaded.load(); });
    preload.join();
  }
  w->waker = std::make_shared<Waker>();
  auto session = lumelui::termsession::Start(w->launcher.get(), lumelui::termsession::EmulatorOf(w->emulator),
                                             [waker = w->waker] { waker->Notify(); }, spec);
  if (!session) return Fail(session.error());
  w->session = std::move(*session);

  w->emoji = lumelui::termfont::NewColourRasteriser(std::max(face->LineHeight(), kMinColourGlyphSize));
  // The settings store; why its file cannot be kept is told once (err outlives the wiring).
  w->settings = lumelui::settings::Open(kSettingsName, [&err](const Error& cause) {
    err << fmt::format("lumelterm: settings not saved: {}\n", cause.Message());
  });
  w->plate = lumelui::plate::New(w->settings.get(), o.opacity);

  ui::ShellDeps sd;
  w->echo = std::make_unique<EchoWait>(w->waker, kEchoWait);
  sd.Terminal = EchoingTerminal(ui::TerminalOf(w->session), w->echo.get());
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
  w->shell = ui::NewShell(std::move(sd));
  w->mover = lumelui::surface::NewMover(w->backend);
  w->shell->SetMover(w->mover.get());
  w->titler = lumelui::surface::NewTitler(w->backend);
  w->shell->SetTitler(w->titler.get());

  w->scene = std::make_unique<EchoingScene>(w->shell.get(), w->echo.get());
  w->deps = MakeDeps(o, w->backend.get(), w->renderer.get(), w->scene.get(), theme, w->waker, err);
  return w;
}

}  // namespace lumelterm::cmd
