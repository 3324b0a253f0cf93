// The Wayland backend object: one xdg-shell toplevel drawn with OpenGL 3.3 core through EGL, its
// plate mode and backdrop, input with client-side key repeat, and the clipboard. It works through
// the plain functions of glue.h and turns their codes and records into errors and events.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/adapters/wayland/glue.h"
#include "framework/adapters/wayland/wallpaper.h"
#include "framework/backend/backend.h"
#include "framework/backend/registry.h"
#include "framework/backend/wayland_probe.h"
#include "framework/base/duration.h"

namespace lumelui::wayland {

// Failures of this package.
inline const Error ErrPanelSurface = Error::New("wayland: panel and desktop surfaces are not supported yet");
// Told with the socket tried and the system's reason: "wayland: cannot connect to the compositor
// at /run/user/1000/wayland-1: Connection refused"; the automatic choice's probe says the same.
inline const Error ErrNoConnection = backend::ErrNoCompositor;
// The compositor accepted the connection and did not answer it within kAnswerLimit.
inline const Error ErrNoAnswer = Error::Wrapping("wayland: the compositor did not answer", backend::ErrNoAnswer);
inline const Error ErrMissingGlobals = Error::New("wayland: compositor lacks wl_compositor or xdg_wm_base");
inline const Error ErrEGLDisplay = Error::New("wayland: EGL cannot use this display for desktop OpenGL");
inline const Error ErrEGLConfig = Error::New("wayland: no EGL config offers 8-bit RGB OpenGL windows");
inline const Error ErrEGLContext = Error::New("wayland: cannot create an OpenGL 3.3 core context");
inline const Error ErrEGLSurface = Error::New("wayland: cannot create or bind the EGL window surface");
inline const Error ErrSwapFailed = Error::New("wayland: buffer swap failed");
// The compositor went away or ended the connection: the frame loop stops with it, unlike a window
// closed by the user or the compositor, which is a "quit".
inline const Error ErrConnectionLost = Error::New("wayland: connection to the compositor lost");
inline const Error ErrNoDataDevice = Error::New("wayland: compositor offers no data device");
inline const Error ErrClipboardTimeout = Error::New("wayland: clipboard owner did not answer in time");
// A paste's warning (see backend::Warner): a text longer than the 16 MiB a paste takes.
inline const Error ErrClipboardCut = Error::New("clipboard text cut at 16 MiB");

// How long a request of the start waits for the compositor's answer before the start gives up.
inline constexpr base::Duration kAnswerLimit = std::chrono::seconds(5);

// The error of a glue failure code (1 to 7); no error for 0.
Error GlueError(int code);

// --- Plate mode -----------------------------------------------------------------------------

// How the plate gets its picture, chosen once at Open.
enum class LumelMode : int {
  Flat = 0,       // no picture: the frame loop's flat grey
  Wallpaper = 1,  // the desktop wallpaper decoded from its file
  Blur = 2,       // the compositor's background blur through a translucent window
  Clear = 3,      // a translucent window, asked for explicitly
};
bool Translucent(LumelMode m);
// The mode for LUMELUI_WAYLAND_LUMEL's value (trimmed, any case): "flat", "clear", "wallpaper"
// (flat without a wallpaper); anything else blur when the compositor can blur, else wallpaper
// when one was found, else flat.
LumelMode ChooseMode(std::string_view value, bool blurCapable, bool wallpaperFound);

// --- Requests and input ---------------------------------------------------------------------

// xdg resize edges of backend edge bits: top 1, bottom 2, left 4, right 8 (left and top give 5).
uint32_t XdgEdges(backend::Edge edges);
// The cursor theme's name for a backend cursor; "left_ptr" for one it does not know.
std::string_view CursorName(std::string_view cursor);
// Wheel button of one step: 4 up, 5 down, 6 left, 7 right.
int64_t WheelButton(bool vertical, int steps);

// The backend's copy of one event record.
struct Record {
  int32_t Kind = 0;
  uint32_t Time = 0;
  bool Pressed = false;
  uint32_t Keysym = 0, Shifted = 0;
  std::string Text;
  bool Repeats = false;
  uint8_t Mods = 0;
  int64_t Button = 0;
  int64_t X = 0, Y = 0;
  bool Vertical = false;
  int64_t Steps = 0;
  int64_t Width = 0, Height = 0;
};
Record RecordOf(const lumel_wl_record& r);
// The "quit" event.
backend::Event QuitEvent();
// The events of one record; none for a kind without a translator.
std::vector<backend::Event> Translate(const Record& r);

// Client-side key repeat: a held repeating key's press is delivered again after the delay, then
// at the rate, as the frame loop pumps; at most 4 in one pump, dropping a longer backlog.
class Repeater {
 public:
  // Starts or stops repeating after a record and the events it was translated into.
  void Observe(const Record& r, const std::vector<backend::Event>& events, base::TimePoint now, int delayMs,
               int rate);
  void Press(const backend::Event& e, base::TimePoint now, int delayMs, int rate);
  std::vector<backend::Event> Due(base::TimePoint now);
  bool Holding() const { return holding_; }
  // Whether Due would deliver a repeat at now.
  bool DueAt(base::TimePoint now) const { return holding_ && now >= next_; }
  // When the next repeat falls due; the largest time point while no key is held.
  base::TimePoint NextAt() const { return holding_ ? next_ : base::TimePoint::max(); }

 private:
  backend::Event held_;
  bool holding_ = false;
  base::TimePoint next_{};
  base::Duration interval_{};
};

// What a read of another client's selection gave.
struct SelectionRead {
  std::string Text;
  // ErrClipboardTimeout when the writer fell silent or ran past the total time, or the read's own
  // error;
  // Text holds what came before it, cut at a whole character.
  Error Err;
  // More than the limit came: Text holds its first limit bytes, cut at a whole character.
  bool Cut = false;
};

// Reads a selection from a non-blocking descriptor until the writer closes it, for at most limit
// bytes (a longer text is cut, and the descriptor closed without reading the rest). Gives up when
// nothing comes for `silence`, or when the read has taken `total` in all (the clock gives the
// time): a writer slowed down by a busy machine keeps the read going, one that hangs does not. The
// descriptor is closed in every case.
SelectionRead ReadSelection(int fd, base::Duration silence, base::Duration total, size_t limit,
                            const base::Clock& clock);

// What a paste gives of a read, and why it is not the whole text, told to warn (backend::Warn):
// a text over the limit is pasted cut, with ErrClipboardCut; one the writer stopped sending
// partway is pasted as far as it came, with backend::PasteIncomplete and its size; a read that
// failed partway (not for silence) is pasted as far as it came, with the read's error. A read that
// gave nothing fails with its error, which warn is told too (the callers of a paste drop it).
Result<std::string> PasteOf(SelectionRead got, const std::function<void(const Error&)>& warn);

// --- Backend --------------------------------------------------------------------------------

class WaylandBackend : public backend::Backend,
                       public backend::MonitorLister,
                       public backend::InteractiveMover,
                       public backend::EventWaiter,
                       public backend::BackdropWatcher,
                       public backend::Warner,
                       public backend::FirstSizer {
 public:
  // env may be null (every variable then reads as empty); the clock times key repeat.
  explicit WaylandBackend(std::shared_ptr<const backend::Environment> env,
                          const base::Clock& clock = base::SystemClock());
  ~WaylandBackend() override;
  WaylandBackend(const WaylandBackend&) = delete;
  WaylandBackend& operator=(const WaylandBackend&) = delete;

  // backend::Backend
  Result<std::shared_ptr<const backend::Backdrop>> Backdrop(backend::Rect r) override;
  Result<std::string> Clipboard() override;
  Error Close() override;
  backend::Rect Geometry() override;
  Error MakeCurrent() override;
  Error Minimise() override;
  Error Move(int64_t x, int64_t y) override;
  Error Open(const base::Context& ctx, const backend::SurfaceSpec& spec) override;
  Result<std::vector<backend::Event>> PumpEvents() override;
  Error Resize(int64_t w, int64_t h) override;
  backend::Rect Screen() override;
  Error SetClipboard(std::string_view text) override;
  Error SetCornerRadius(int64_t r) override;
  Error SetCursor(std::string_view c) override;
  Error SetIcon(const backend::Icon& icon) override;
  Error SetTitle(std::string_view title) override;
  Error SetVisible(bool shown) override;
  Error SwapBuffers() override;
  backend::Rect WorkArea() override;

  // backend::MonitorLister
  Result<std::vector<backend::Monitor>> Monitors() override;
  // backend::InteractiveMover
  Error BeginMove() override;
  Error BeginResize(backend::Edge edges) override;
  Error SetMaximised(bool on) override;
  // backend::EventWaiter: the connection's socket; queued records and a key repeat that fell due
  // are pending.
  int EventFd() override;
  bool EventsPending() override;
  // The held key's next repeat.
  int64_t TimerDueNanos() override;

  // backend::FirstSizer: connects (ErrNoAnswer when the compositor does not answer within
  // kAnswerLimit), creates the toplevel and waits for its first configure; when
  // that leaves the size to the window, shows the window with a flat placeholder picture and waits
  // two round trips for a configure with the size the compositor places it at. Open for a spec
  // asking for the same toplevel then only adds the drawing surface, whose first frame replaces
  // the placeholder (a transparent one: it shows nothing). The waits end with ctx (Open's too, the
  // driver's start on the window among them), and each gives up with ErrNoAnswer once a request
  // to the compositor has waited kAnswerLimit for its answer; while the compositor answers, the
  // driver's start takes as long as its own work does. A compositor lost during any of it, or
  // during Open, gives ErrConnectionLost, with the system's reason when libwayland recorded one; a
  // socket that cannot be reached gives ErrNoConnection with its path and the system's reason.
  Result<backend::Rect> FirstSize(const base::Context& ctx, const backend::SurfaceSpec& spec) override;

  // backend::BackdropWatcher: nothing changes behind the window that the backend would hear of;
  // only a wallpaper file that could not be loaded is looked at again, and reported changed once
  // its size or modification time differs from the failed one's.
  bool BackdropChangePending() override { return false; }
  backend::BackdropChanges TakeBackdropChanges() override;

  // backend::Warner: the warnings of a paste (see PasteOf).
  void SetWarn(std::function<void(const Error&)> warn) override { warn_ = std::move(warn); }

  // The plate mode chosen at Open (flat before), and the wallpaper found then.
  LumelMode Mode() const { return mode_; }
  const std::string& Wallpaper() const { return wallpaperFile_.Path(); }
  // The native state while open, for tests; null otherwise.
  lumel_wl* Native() const { return g_; }
  // How many times the wallpaper file was read and decoded, for tests.
  uint64_t WallpaperReads() const { return wallpaperFile_.Reads(); }

 private:
  // What the toplevel is made from.
  struct Toplevel {
    std::string Title, AppID;
    int Width = 0, Height = 0, MinWidth = 0, MinHeight = 0;
    bool operator==(const Toplevel&) const = default;
  };
  // Surfaces this backend cannot make (screen strips, docks, desktops, override-redirect).
  static bool Refused(const backend::SurfaceSpec& spec);
  static Toplevel ToplevelOf(const backend::SurfaceSpec& spec);

  std::string getenv(std::string_view name) const;
  void chooseLumel();
  // Connects and creates the toplevel with its first configure applied; closed again on failure.
  Error createWindow(const base::Context& ctx, const backend::SurfaceSpec& spec);
  // The connection's first round trips and the globals they bring, within kAnswerLimit.
  Error awaitGlobals(const base::Context& ctx);
  // A wait for the compositor's answer, given at most kAnswerLimit: ErrNoAnswer when the limit
  // passes, ctx's error when ctx ends it.
  Error awaitAnswer(const base::Context& ctx, const std::function<Error(const base::Context&)>& wait);
  // One round trip, or the lost connection.
  Error roundTrip(const base::Context& ctx);
  // Calls the glue's wait (lumel_wl_await_configure or lumel_wl_await_round_trip) until it is over
  // or ctx is done.
  Error await(const base::Context& ctx, int (*wait)(lumel_wl*, int, int));
  // Shows the placeholder and waits a few round trips for a configure that answers it.
  Error awaitPlacedSize(const base::Context& ctx);

  lumel_wl* g_ = nullptr;
  // The toplevel FirstSize made that Open has not finished yet.
  std::optional<Toplevel> ahead_;
  Repeater repeat_;
  std::shared_ptr<const backend::Environment> env_;
  const base::Clock& clock_;
  LumelMode mode_ = LumelMode::Flat;
  WallpaperFile wallpaperFile_{""};
  std::shared_ptr<const backend::Backdrop> drop_;
  std::function<void(const Error&)> warn_;  // the host's sink for a paste's warnings
};

// The factory registered as "wayland", and its probe for the automatic choice.
class Factory : public backend::Factory, public backend::Prober {
 public:
  explicit Factory(std::shared_ptr<const backend::Environment> env, const base::Clock& clock = base::SystemClock())
      : Env(std::move(env)), clock_(clock) {}
  std::string Name() const override { return "wayland"; }
  // A new backend holding Env; never fails and connects to nothing.
  Result<std::shared_ptr<backend::Backend>> New() override;
  // No error when WAYLAND_SOCKET is set, or when the compositor on the socket WAYLAND_DISPLAY names
  // answers a round trip within backend::kWaylandProbeTimeout.
  Error Available() override;

  std::shared_ptr<const backend::Environment> Env;

 private:
  const base::Clock& clock_;
};

}  // namespace lumelui::wayland
