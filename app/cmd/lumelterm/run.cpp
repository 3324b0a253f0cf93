#include "app/cmd/lumelterm/run.h"

#include <fmt/format.h>

#include "app/cmd/lumelterm/heap.h"
#include "app/cmd/lumelterm/loss_end.h"
#include "app/cmd/lumelterm/stats.h"
#include "app/cmd/lumelterm/watchdog.h"
#include "app/cmd/lumelterm/wiring.h"
#include "framework/adapters/substrate/substrate.h"
#include "framework/adapters/surface/surface.h"
#include "framework/adapters/x11/x11_backend.h"
#include "framework/backend/backend.h"
#include "framework/base/scope.h"
#include "framework/panel/lifetime.h"
#include "framework/panel/loop.h"
#include "framework/widgets/clipboard.h"

namespace lumelterm::cmd {

using lumelui::Error;
using Deferred = lumelui::base::Defer<std::function<void()>>;

Error Run(const Options& o, std::ostream& err) {
  if (o.width < 320 || o.height < 200) {
    return Error::New(fmt::format("-width and -height must be at least 320x200, got {}x{}", o.width, o.height));
  }
  if (o.width > kMaxWindowSide || o.height > kMaxWindowSide) {
    return Error::New(fmt::format("-width and -height must be at most {}x{}, got {}x{}", kMaxWindowSide,
                                  kMaxWindowSide, o.width, o.height));
  }
  // The framework's warnings are told in our name: the signal watch's, a backend's (a paste cut at
  // the limit, cut short or given nothing), the frame loop's (the backdrop's notes). err outlives
  // the run.
  lumelui::backend::UseWarn([&err](const Error& e) { err << fmt::format("lumelterm: {}\n", e.Message()); });
  BeginStartUpHeap();
  auto be = ResolveBackend(o);
  if (!be) return be.error();
  // A lost X server ends the program in its one line within the grace a signal has, whatever then
  // holds its threads (loss_end.h).
  Watchdog& watchdog = ProgramWatchdog();
  if (dynamic_cast<lumelui::x11::X11Backend*>(be->get()) != nullptr) {
    EndOnDisplayLoss(fmt::format("lumelterm: {}\n", lumelui::x11::ErrConnectionLost.Message()), watchdog);
  }
  lumelui::widgets::UseClipboard(lumelui::surface::NewClipboard(*be));
  Deferred uninstall([] { lumelui::widgets::UseClipboard(nullptr); });  // it holds the backend

  // SIGINT and SIGTERM cancel the lifetime (one that came earlier, at once); the program's watchdog
  // ends a main thread they cannot reach (main.cpp).
  auto [lifetime, stop] = lumelui::panel::Lifetime();
  Deferred stopLifetime(stop);

  auto wired = Wiring(lifetime, o, *be, stop, err, &watchdog.Saves());
  // SIGINT or SIGTERM while the start waits for the display ends the program as they end the loop.
  if (!wired && lifetime.Done() && lumelui::errors::Is(wired.error(), lumelui::base::ErrCanceled)) return Error();
  if (!wired) return wired.error();
  Wired& w = **wired;

  auto app = lumelui::panel::New(w.deps);
  if (!app) {
    w.AbandonSession();
    return app.error();
  }
  auto [limited, cancel] = lumelui::panel::WithDuration(lifetime, o.duration);
  Deferred cancelLimit(cancel);
  Deferred stopStats(ReportRenderStats(limited, w.renderer.get(), **app, o.renderStats, err));

  Error e = (*app)->Run(limited);
  // A loop that failed (most often: the surface could not be opened) leaves no shell behind.
  if (e) w.AbandonSession();
  // SIGINT or SIGTERM while the window's driver starts ends the program as they end the loop.
  if (e && lifetime.Done() && lumelui::errors::Is(e, lumelui::base::ErrCanceled)) return Error();
  return e;
}

int Main(std::span<const std::string> argv, std::ostream& err) {
  auto parsed = ParseCommandLine(argv, err);
  if (parsed.exitStatus) return *parsed.exitStatus;
  if (Error e = Run(parsed.options, err)) {
    // A display server lost, or silent as the window opened (nothing was shown on it), is told in
    // its backend's words alone, whichever step met it.
    if (Error fault = lumelui::substrate::DisplayServerFault(e)) e = fault;
    // An X server known lost ended the start, whatever the step that met it made of that: a driver
    // call that failed on the dead connection before Xlib heard of it reads as its own failure.
    if (DisplayLossSeen()) e = lumelui::x11::ErrConnectionLost;
    if (ClaimLastLine(1)) {
      err << fmt::format("lumelterm: {}\n", e.Message());
      err.flush();
      LastLineWritten();
    }
    return 1;
  }
  if (ClaimLastLine(0)) LastLineWritten();
  return 0;
}

}  // namespace lumelterm::cmd
