#include "framework/adapters/wayland/wayland_backend.h"

#include <fmt/format.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/adapters/wayland/wallpaper.h"
#include "framework/backend/geometry.h"
#include "framework/backend/wayland_probe.h"
#include "framework/base/scope.h"
#include "framework/base/wakeup.h"

namespace lumelui::wayland {
namespace {

// The size a window opens at when it is asked for none (a zero rectangle).
constexpr int kFloatWidth = 800, kFloatHeight = 600;
// The grey of the placeholder picture behind a window the compositor blurs.
constexpr uint8_t kBlurGrey = 0x40;
// Bounds of a read of another client's selection: an owner may be silent for a second (an idle
// local owner answers within milliseconds, a busy machine within hundreds), and the whole text
// must come within five, during which the window does not draw.
constexpr base::Duration kSelectionSilence = std::chrono::seconds(1);
constexpr base::Duration kSelectionTotal = std::chrono::seconds(5);
constexpr size_t kSelectionLimit = 16777216;
// How often, in milliseconds, a wait that no cancel can wake (without an eventfd) looks at it.
constexpr int kCancelLook = 50;
// How often the guard of the driver's start asks the compositor for a round trip of its own: one a
// second costs nothing, and a compositor fallen silent holds the start at most this much longer
// than kAnswerLimit.
constexpr base::Duration kWatchEvery = std::chrono::seconds(1);
// The picture a window shows from when it is mapped for its size until its first frame: none (fully
// transparent), so that the desktop shows where the window will be until the window has drawn.
constexpr uint32_t kPlaceholderColour = 0x00000000;
// How many round trips a window shown with the placeholder waits for the compositor's configure
// with its size. sway 1.7 sends it while it handles the placeholder's commit, so before the
// answer to the first round trip; the second leaves room for a compositor that places the window
// one step later.
constexpr int kPlacedRoundTrips = 2;

int clampInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, 0, std::numeric_limits<int>::max()));
}

// ErrConnectionLost with what libwayland recorded of the cause (the protocol error the compositor
// ended the client for, or the system's word for the broken socket); no error while it recorded
// none.
Error brokenConnection(lumel_wl* g) {
  char iface[64];
  uint32_t object = 0, code = 0;
  const int err = lumel_wl_connection_error(g, iface, sizeof iface, &object, &code);
  if (err == 0) return Error();
  // A compositor that closed its end reads as a broken pipe or, when it left requests of ours
  // unread, as a reset, by the timing alone: one event, told in one way.
  std::string why = err == ECONNRESET ? std::string(std::strerror(EPIPE))
                    : err != EPROTO   ? std::string(std::strerror(err))
                    : iface[0] != 0   ? fmt::format("protocol error {} on {}@{}", code, iface, object)
                                      : std::string("protocol error");
  char said[256];
  if (err == EPROTO && iface[0] != 0 && lumel_wl_protocol_message(iface, object, code, said, sizeof said) > 0) {
    why += fmt::format(" ({})", said);
  }
  return Error::Wrapping(fmt::format("{}: {}", ErrConnectionLost.Message(), why), ErrConnectionLost);
}

// ErrConnectionLost, with the cause when libwayland recorded one.
Error lostConnection(lumel_wl* g) {
  Error lost = brokenConnection(g);
  return lost ? lost : ErrConnectionLost;
}

// What libwayland reads to choose its socket: the process's own environment, whatever the
// backend was given.
class processEnvironment : public backend::Environment {
 public:
  std::string Getenv(std::string_view name) const override {
    const char* v = std::getenv(std::string(name).c_str());
    return v != nullptr ? std::string(v) : std::string();
  }
};

// ErrNoConnection with the socket libwayland tried and the system's reason (why, an errno value),
// told as the automatic choice's probe tells it.
Error cannotConnect(int why) { return backend::CannotConnect(processEnvironment(), why); }

// After a call that failed without saying why (an EGL call, a swap): the lost connection when the
// compositor has gone, else no error. The call can fail before the connection has noticed (seen
// with a compositor killed during the start, and under AddressSanitizer with sway killed
// mid-frame): one read of the connection, which a closed socket answers at once, tells.
Error goneCompositor(lumel_wl* g) {
  if (Error lost = brokenConnection(g)) return lost;
  if (lumel_wl_pump_wait(g, 0) < 0) return lostConnection(g);
  return Error();
}

// EGL's start on the window speaks with the compositor through round trips of its own, on the
// driver's queue, polling with no time limit and starting the poll again after a signal: no cancel
// of the program's own waits reaches them. The start may also take long without the compositor
// in it at all (a large driver read from a cold disk, a loaded machine): how long it takes says
// nothing of the compositor. So the guard watches the connection itself, on a thread of its own:
// a round trip of its own every kWatchEvery, on a queue of its own, read in turn with the driver
// (lumel_wl_watch_await). When one has gone kAnswerLimit without its answer (the compositor
// answers in order, so whatever the driver asked before it has waited as long), or ctx is
// cancelled, it shuts the connection's socket down (the descriptor stays open, so no other file can
// take its number), and the driver's round trip then fails at once, and with it the start. Under
// weston headless the whole start took 20 to 110 ms (the first in a process, which loads the
// driver, the longest).
class DriverStartGuard {
 public:
  DriverStartGuard(const base::Context& ctx, lumel_wl* g)
      : state_(std::make_shared<State>()), watch_(lumel_wl_watch_new(g)) {
    forget_ = base::AfterFunc(ctx, [s = state_] {
      {
        std::lock_guard lock(s->mu);
        s->cancelled = true;
      }
      s->wake.Notify();
    });
    thread_ = std::thread([s = state_, w = watch_, fd = lumel_wl_wait_fd(g), ctx] {
      // Without an eventfd the end and a cancel are looked for now and then instead.
      const int look = s->wake.Valid() ? -1 : kCancelLook;
      const int limit = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(kAnswerLimit).count());
      const int every = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(kWatchEvery).count());
      for (;;) {
        int heard = 0;
        if (w != nullptr) {
          heard = lumel_wl_watch_await(w, s->wake.Get(), limit, every, look);
        } else {
          // Without a watch (no memory for one) only a cancel cuts the start short.
          pollfd p{s->wake.Get(), POLLIN, 0};
          ::poll(&p, 1, look);
        }
        std::lock_guard lock(s->mu);
        if (s->finished) return;
        // A broken connection fails the driver's start by itself, and is told as lost.
        if (heard < 0) return;
        if (heard == 0 && !s->cancelled) continue;
        s->cut = s->cancelled ? ctx.Err() : ErrNoAnswer;
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
    });
  }
  ~DriverStartGuard() { Finish(); }
  DriverStartGuard(const DriverStartGuard&) = delete;
  DriverStartGuard& operator=(const DriverStartGuard&) = delete;

  // Ends the guard: why it cut the connection (ErrNoAnswer, or ctx's error), or no error.
  Error Finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(state_->mu);
        state_->finished = true;
      }
      state_->wake.Notify();
      thread_.join();
      forget_();
      lumel_wl_watch_free(watch_);
      watch_ = nullptr;
    }
    return state_->cut;
  }

 private:
  struct State {
    std::mutex mu;
    // Woken by the end of the driver's start and by a cancel.
    base::Wakeup wake;
    bool finished = false, cancelled = false;
    Error cut;
  };
  std::shared_ptr<State> state_;
  lumel_wl_watch* watch_;
  std::function<bool()> forget_;
  std::thread thread_;
};

}  // namespace

Error GlueError(int code) {
  switch (code) {
    case 0: return Error();
    case kGlueNoConnection: return ErrNoConnection;
    case kGlueMissingGlobals: return ErrMissingGlobals;
    case kGlueConnectionLost: return ErrConnectionLost;
    case kGlueEGLDisplay: return ErrEGLDisplay;
    case kGlueEGLConfig: return ErrEGLConfig;
    case kGlueEGLContext: return ErrEGLContext;
    default: return ErrEGLSurface;
  }
}

WaylandBackend::WaylandBackend(std::shared_ptr<const backend::Environment> env, const base::Clock& clock)
    : env_(std::move(env)), clock_(clock) {}

WaylandBackend::~WaylandBackend() { Close(); }

std::string WaylandBackend::getenv(std::string_view name) const {
  return env_ != nullptr ? env_->Getenv(name) : std::string();
}

void WaylandBackend::chooseLumel() {
  wallpaperFile_ = WallpaperFile(env_ != nullptr ? LocateWallpaper(*env_) : std::string());
  mode_ = ChooseMode(getenv("LUMELUI_WAYLAND_LUMEL"), g_->blur_capable != 0, !Wallpaper().empty());
  g_->translucent = Translucent(mode_);
}

bool WaylandBackend::Refused(const backend::SurfaceSpec& spec) {
  return !spec.Anchor.empty() || spec.Dock || spec.Desktop || spec.OverrideRedirect;
}

WaylandBackend::Toplevel WaylandBackend::ToplevelOf(const backend::SurfaceSpec& spec) {
  const bool sized = spec.Rect.W > 0 && spec.Rect.H > 0;
  return {spec.Title,
          spec.AppID,
          sized ? clampInt(spec.Rect.W) : kFloatWidth,
          sized ? clampInt(spec.Rect.H) : kFloatHeight,
          clampInt(spec.MinWidth),
          clampInt(spec.MinHeight)};
}

Error WaylandBackend::await(const base::Context& ctx, int (*wait)(lumel_wl*, int, int)) {
  // A cancel runs its call on the cancelling thread, and taking the call back does not wait for one
  // under way: the call holds the eventfd open itself, so that a late wake-up never writes to a
  // descriptor number that this wait has closed and the program has handed to another file.
  auto wake = std::make_shared<const base::Wakeup>();
  std::function<bool()> forget = base::AfterFunc(ctx, [wake] { wake->Notify(); });
  base::Defer unregister([&forget] { forget(); });
  for (;;) {
    if (ctx.Done()) return ctx.Err();
    // A deadline calls nothing when it passes: the wait ends by then to see it.
    int timeout = -1;
    if (base::TimePoint deadline; ctx.Deadline(&deadline)) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1000));
    }
    // Without an eventfd a cancel cannot wake the wait: it looks now and then instead.
    if (!wake->Valid()) timeout = timeout < 0 ? kCancelLook : std::min(timeout, kCancelLook);
    const int code = wait(g_, wake->Get(), timeout);
    if (code >= 0) return GlueError(code);
  }
}

Error WaylandBackend::roundTrip(const base::Context& ctx) {
  Error err = await(ctx, lumel_wl_await_round_trip);
  return errors::Is(err, ErrConnectionLost) ? lostConnection(g_) : err;
}

Error WaylandBackend::awaitAnswer(const base::Context& ctx,
                                  const std::function<Error(const base::Context&)>& wait) {
  // A compositor that is stopped or hung, or a socket that some program holds and never reads,
  // accepts the connection and answers nothing: the start gives up on it rather than wait forever.
  auto [limited, cancel] = base::WithTimeout(ctx, kAnswerLimit);
  base::Defer stop(cancel);
  Error err = wait(limited);
  if (errors::Is(err, base::ErrDeadlineExceeded) && !ctx.Done()) return ErrNoAnswer;
  return err;
}

Error WaylandBackend::awaitGlobals(const base::Context& ctx) {
  // The first round trip binds the globals, the second brings the bound objects' first events.
  Error err = awaitAnswer(ctx, [this](const base::Context& limited) {
    for (int k = 0; k < 2; ++k) {
      if (Error e = roundTrip(limited)) return e;
    }
    return Error();
  });
  return err ? err : GlueError(lumel_wl_take_globals(g_));
}

Error WaylandBackend::createWindow(const base::Context& ctx, const backend::SurfaceSpec& spec) {
  Close();
  g_ = lumel_wl_new();
  if (g_ == nullptr) return ErrNoConnection;
  const Toplevel t = ToplevelOf(spec);
  const int connected = lumel_wl_connect(g_);
  const int why = errno;
  Error err = GlueError(connected);
  // A compositor that went away just as it took the connection was reached: it is lost, not absent.
  if (err && g_->display != nullptr) err = lostConnection(g_);
  if (errors::Is(err, ErrNoConnection)) err = cannotConnect(why);
  if (!err) err = awaitGlobals(ctx);
  if (!err) {
    chooseLumel();
    err = GlueError(
        lumel_wl_create_toplevel(g_, t.Title.c_str(), t.AppID.c_str(), t.Width, t.Height, t.MinWidth, t.MinHeight));
  }
  if (!err) {
    err = awaitAnswer(ctx, [this](const base::Context& limited) { return await(limited, lumel_wl_await_configure); });
  }
  // A compositor lost at any step here reads as lost, with the cause libwayland recorded.
  if (errors::Is(err, ErrConnectionLost)) err = lostConnection(g_);
  if (err) {
    Close();
    return err;
  }
  ahead_ = t;
  return Error();
}

Error WaylandBackend::awaitPlacedSize(const base::Context& ctx) {
  if (lumel_wl_commit_placeholder(g_, kPlaceholderColour) < 0) return Error();
  const int before = g_->configures;
  return awaitAnswer(ctx, [this, before](const base::Context& limited) {
    for (int k = 0; k < kPlacedRoundTrips && g_->configures == before; ++k) {
      if (Error err = roundTrip(limited)) return err;
    }
    return Error();
  });
}

Result<backend::Rect> WaylandBackend::FirstSize(const base::Context& ctx, const backend::SurfaceSpec& spec) {
  if (Refused(spec)) return Fail(ErrPanelSurface);
  if (Error err = createWindow(ctx, spec)) return Fail(err);
  // A first configure that leaves the size to the window may only mean that the compositor sizes
  // it once it shows (sway 1.7 tiles a window when its first picture arrives): a placeholder shows
  // it, and the configure that answers it, if one comes within two round trips, has its size.
  if (g_->configure_unsized != 0) {
    if (Error err = awaitPlacedSize(ctx)) {
      Close();
      return Fail(err);
    }
  }
  // The caller lays out for the size returned: a resize to it would be no news.
  lumel_wl_drop_configure_records(g_);
  return Geometry();
}

Error WaylandBackend::Open(const base::Context& ctx, const backend::SurfaceSpec& spec) {
  if (Refused(spec)) return ErrPanelSurface;
  // The window FirstSize made for this spec is kept: its first configure is already applied.
  const bool made = g_ != nullptr && ahead_ && *ahead_ == ToplevelOf(spec);
  if (!made) {
    if (Error err = createWindow(ctx, spec)) return err;
  }
  ahead_.reset();
  lumel_wl_attach_blur(g_);
  DriverStartGuard guard(ctx, g_);
  const int code = lumel_wl_egl_open(g_);
  if (Error cut = guard.Finish()) {
    Close();
    return cut;
  }
  if (code != 0) {
    // EGL speaks to the compositor as it starts: one gone meanwhile fails it, and is told as gone.
    Error gone = goneCompositor(g_);
    Close();
    return gone ? gone : GlueError(code);
  }
  return Error();
}

Error WaylandBackend::Close() {
  lumel_wl_close(g_);
  g_ = nullptr;
  ahead_.reset();
  repeat_ = Repeater();
  return Error();
}

backend::Rect WaylandBackend::Geometry() {
  if (g_ == nullptr) return {};
  return {0, 0, g_->width, g_->height};
}

Result<std::vector<backend::Monitor>> WaylandBackend::Monitors() {
  if (g_ == nullptr) return Fail(backend::ErrNotOpen);
  std::vector<backend::Monitor> out;
  for (int i = 0; i < g_->output_count; ++i) {
    int32_t x = 0, y = 0, w = 0, h = 0;
    char name[32];
    lumel_wl_output_at(g_, i, &x, &y, &w, &h, name, sizeof name);
    out.push_back({name, {x, y, w, h}, i == 0});
  }
  return out;
}

backend::Rect WaylandBackend::Screen() {
  if (g_ != nullptr) {
    auto monitors = Monitors();
    for (const auto& m : *monitors) {
      if (!backend::IsEmpty(m.Rect)) return m.Rect;
    }
  }
  return Geometry();
}

backend::Rect WaylandBackend::WorkArea() { return Screen(); }

Error WaylandBackend::Move(int64_t, int64_t) {
  // A Wayland client cannot place its window.
  return g_ == nullptr ? backend::ErrNotOpen : Error();
}

Error WaylandBackend::Resize(int64_t w, int64_t h) {
  if (g_ == nullptr) return backend::ErrNotOpen;
  if (w > 0 && h > 0) lumel_wl_resize(g_, clampInt(w), clampInt(h));
  return Error();
}

Error WaylandBackend::Minimise() {
  if (g_ == nullptr) return backend::ErrNotOpen;
  lumel_wl_minimise(g_);
  return Error();
}

Error WaylandBackend::SetTitle(std::string_view title) {
  if (g_ == nullptr) return backend::ErrNotOpen;
  lumel_wl_set_title(g_, std::string(title).c_str());
  return Error();
}

Error WaylandBackend::BeginMove() {
  if (g_ == nullptr) return backend::ErrNotOpen;
  lumel_wl_begin_move(g_);
  return Error();
}

Error WaylandBackend::BeginResize(backend::Edge edges) {
  if (g_ == nullptr) return backend::ErrNotOpen;
  lumel_wl_begin_resize(g_, XdgEdges(edges));
  return Error();
}

Error WaylandBackend::SetMaximised(bool on) {
  if (g_ == nullptr) return backend::ErrNotOpen;
  lumel_wl_set_maximised(g_, on ? 1 : 0);
  return Error();
}

Error WaylandBackend::MakeCurrent() {
  if (g_ == nullptr) return backend::ErrNotOpen;
  return lumel_wl_egl_make_current(g_) != 0 ? Error() : ErrEGLSurface;
}

// A Wayland toplevel has no icon, corner radius or visibility of its own to set.
Error WaylandBackend::SetCornerRadius(int64_t) { return g_ == nullptr ? backend::ErrNotOpen : Error(); }
Error WaylandBackend::SetIcon(const backend::Icon&) { return g_ == nullptr ? backend::ErrNotOpen : Error(); }
Error WaylandBackend::SetVisible(bool) { return g_ == nullptr ? backend::ErrNotOpen : Error(); }

Error WaylandBackend::SetCursor(std::string_view c) {
  if (g_ == nullptr) return backend::ErrNotOpen;
  lumel_wl_set_cursor(g_, std::string(CursorName(c)).c_str());
  return Error();
}

Error WaylandBackend::SwapBuffers() {
  if (g_ == nullptr) return backend::ErrNotOpen;
  if (lumel_wl_egl_swap(g_) != 0) return Error();
  // A swap that failed because the compositor went away says so, as the next pump would.
  if (Error lost = goneCompositor(g_)) return lost;
  return ErrSwapFailed;
}

Result<std::shared_ptr<const backend::Backdrop>> WaylandBackend::Backdrop(backend::Rect r) {
  if (drop_ != nullptr) return drop_;
  switch (mode_) {
    case LumelMode::Wallpaper: {
      auto bd = wallpaperFile_.Load(r);
      if (!bd) return Fail(bd.error());
      drop_ = std::move(*bd);
      return drop_;
    }
    case LumelMode::Blur:
    case LumelMode::Clear: {
      auto bd = backend::FlatBackdrop(r, kBlurGrey);
      if (bd == nullptr) return Fail(backend::ErrEmptyRegion);
      bd->Fidelity = std::string(backend::FidelityCompositorBlur);
      drop_ = std::move(bd);
      return drop_;
    }
    case LumelMode::Flat:
      break;
  }
  return Fail(backend::ErrBackdropUnavailable);
}

backend::BackdropChanges WaylandBackend::TakeBackdropChanges() {
  return {.Background = mode_ == LumelMode::Wallpaper && drop_ == nullptr && wallpaperFile_.Changed()};
}

Result<std::vector<backend::Event>> WaylandBackend::PumpEvents() {
  if (g_ == nullptr) return Fail(backend::ErrNotOpen);
  if (lumel_wl_pump(g_) < 0) return Fail(lostConnection(g_));
  const base::TimePoint now = clock_.Now();
  std::vector<backend::Event> out;
  for (lumel_wl_record rec; lumel_wl_next(g_, &rec) != 0;) {
    const Record r = RecordOf(rec);
    std::vector<backend::Event> events = Translate(r);
    repeat_.Observe(r, events, now, g_->repeat_delay, g_->repeat_rate);
    out.insert(out.end(), events.begin(), events.end());
  }
  std::vector<backend::Event> due = repeat_.Due(now);
  out.insert(out.end(), due.begin(), due.end());
  return out;
}

int WaylandBackend::EventFd() { return g_ == nullptr ? -1 : lumel_wl_wait_fd(g_); }

bool WaylandBackend::EventsPending() {
  return g_ != nullptr && (lumel_wl_queued(g_) != 0 || repeat_.DueAt(clock_.Now()));
}

int64_t WaylandBackend::TimerDueNanos() {
  if (g_ == nullptr || !repeat_.Holding()) return -1;
  return std::max<int64_t>((repeat_.NextAt() - clock_.Now()).count(), 0);
}

Error WaylandBackend::SetClipboard(std::string_view text) {
  if (g_ == nullptr) return backend::ErrNotOpen;
  return lumel_wl_set_selection(g_, std::string(text).c_str()) != 0 ? Error() : ErrNoDataDevice;
}

Result<std::string> WaylandBackend::Clipboard() {
  if (g_ == nullptr) return Fail(backend::ErrNotOpen);
  // A selection change or a cancellation that has arrived must be seen first; the events this
  // pump queues, and a configure, wait for the next PumpEvents.
  lumel_wl_pump_wait(g_, 0);
  if (g_->selection_source != nullptr && g_->selection_text != nullptr) return std::string(g_->selection_text);
  int fd = -1;
  if (lumel_wl_selection_fd(g_, &fd) == 0) return std::string();
  // Real time even when key repeat runs on a test clock: this wait must end.
  return PasteOf(ReadSelection(fd, kSelectionSilence, kSelectionTotal, kSelectionLimit, base::SystemClock()), warn_);
}

Result<std::string> PasteOf(SelectionRead got, const std::function<void(const Error&)>& warn) {
  // The paste itself cannot carry both the text and why it is not whole: the sink hears why.
  if (got.Cut) backend::Warn(warn, ErrClipboardCut);
  if (!got.Err) return std::move(got.Text);
  if (got.Text.empty()) {
    backend::Warn(warn, got.Err);
    return Fail(got.Err);
  }
  backend::Warn(warn, errors::Is(got.Err, ErrClipboardTimeout) ? backend::PasteIncomplete(got.Text.size()) : got.Err);
  return std::move(got.Text);
}

// --- factory -------------------------------------------------------------------------------------

Result<std::shared_ptr<backend::Backend>> Factory::New() {
  return std::shared_ptr<backend::Backend>(std::make_shared<WaylandBackend>(Env, clock_));
}

Error Factory::Available() {
  // A socket that accepts is not enough: a hung compositor, or a stale socket some program still
  // holds, accepts and never answers. The compositor must answer a round trip within the probe's
  // time.
  return backend::ProbeWayland(Env.get(), [this](base::Fd socket, base::Duration left) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (lumel_wl_answers(socket.Release(), static_cast<int>(std::clamp<int64_t>(ms, 1, 1000))) != 0) return Error();
    // The probe found the socket: it is named, since the probe's line may be all the user sees.
    auto path = backend::WaylandSocketPath(*Env);
    return backend::CompositorSilent(path ? *path : std::string("WAYLAND_DISPLAY"));
  });
}

}  // namespace lumelui::wayland
