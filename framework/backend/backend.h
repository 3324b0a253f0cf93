// The contract between the display systems (X11, Wayland) and everything above them: the plain
// records that cross that border, the interface every backend implements, the optional
// capabilities a caller looks for with dynamic_cast, and the sentinel errors.
//
// Geometry is in integer pixels, origin top-left, y growing downwards; every "int" field is a
// signed 64-bit integer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/context.h"
#include "framework/base/error.h"

namespace lumelui::backend {

struct Rect {
  int64_t X = 0, Y = 0, W = 0, H = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A rectangle is empty when W <= 0 or H <= 0.
bool IsEmpty(const Rect& r);

struct Monitor {
  std::string Name;           // the output's name, or "screen" for the X11 fall-back
  ::lumelui::backend::Rect Rect;  // the monitor's area in screen coordinates
  bool Primary = false;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// The space that a dock reserves at the screen's edges, in the order of the EWMH partial strut
// property. A band whose end is not greater than its start covers its whole edge.
struct Strut {
  int64_t Left = 0, Right = 0, Top = 0, Bottom = 0;
  int64_t LeftStartY = 0, LeftEndY = 0, RightStartY = 0, RightEndY = 0;
  int64_t TopStartX = 0, TopEndX = 0, BottomStartX = 0, BottomEndX = 0;
  friend bool operator==(const Strut&, const Strut&) = default;
};

// One window below ours, held as a GL texture.
struct Layer {
  ::lumelui::backend::Rect Rect;  // the window's position and size on the screen
  uint32_t Texture = 0;           // GL texture name, bound by the backend
  bool Inverted = false;          // the texture-from-pixmap configuration is y-inverted
  bool Opaque = false;            // the window has no alpha channel (depth is not 32)
  friend bool operator==(const Layer&, const Layer&) = default;
};

// Straight (non-premultiplied) RGBA, 4 bytes per pixel, rows top to bottom, each row exactly
// 4*Width bytes.
struct Icon {
  int64_t Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;
  // True when Width <= 0, Height <= 0, or Pixels is not exactly Width*Height*4 bytes long.
  bool Empty() const;
};

// Byte order of a backdrop's pixels. Readers test for "bgra" only; anything else is read as RGBA.
using PixelFormat = std::string;
inline constexpr std::string_view FormatBGRA = "bgra";
inline constexpr std::string_view FormatRGBA = "rgba";

// How a backdrop was obtained.
using BackdropFidelity = std::string;
inline constexpr std::string_view FidelityUnavailable = "unavailable";
inline constexpr std::string_view FidelityComposited = "composited";
inline constexpr std::string_view FidelityRootPixmap = "root-pixmap";
inline constexpr std::string_view FidelityRootSnapshot = "root-snapshot";
inline constexpr std::string_view FidelityCompositorBlur = "compositor-blur";
inline constexpr std::string_view FidelityWallpaperFile = "wallpaper-file";

// "composited", "root-pixmap", "root-snapshot" and "compositor-blur".
bool IsLiveFidelity(std::string_view f);
// "wallpaper-file" and "compositor-blur": a static backdrop is never captured again.
bool IsStaticFidelity(std::string_view f);

// The captured picture behind the window: 4 bytes per pixel, rows of exactly 4*Rect.W bytes,
// Rect.H rows, nothing between rows. Backends hand backdrops out through shared pointers; a
// backend may refill a backdrop it handed out earlier only when nobody else holds it any more.
struct Backdrop {
  ::lumelui::backend::Rect Rect;  // the screen rectangle that the pixels cover
  PixelFormat Format;
  BackdropFidelity Fidelity;
  std::vector<uint8_t> Pixels;
};

// Whether the backdrop's buffer holds at least Rect.W x Rect.H x 4 bytes (and the size is
// representable). Every reader of a backdrop must refuse one for which this is false.
bool BackdropComplete(const Backdrop& bd);

// The empty string for an ordinary window, "top" for a strip along the top of the screen, any
// other value for a strip along the bottom.
using Anchor = std::string;
inline constexpr std::string_view AnchorNone = "";
inline constexpr std::string_view AnchorTop = "top";
inline constexpr std::string_view AnchorBottom = "bottom";

// What the application asks a backend to open.
struct SurfaceSpec {
  std::string Title;
  ::lumelui::backend::Anchor Anchor;  // window or screen strip, see SurfaceRect
  int64_t Thickness = 0;              // height of a strip
  bool OverrideRedirect = false;      // bypass the window manager (X11)
  ::lumelui::backend::Icon Icon;      // window icon
  std::string AppID;                  // application id (Wayland) and window class (X11)
  int64_t MinWidth = 0, MinHeight = 0;
  bool ReadbackBackdrop = false;  // compose the windows below from read-back pixels only (X11)
  bool WallpaperOnly = false;     // never compose the windows below (X11)
  bool Undecorated = false;       // ask the window manager for no decorations
  int64_t CornerRadius = 0;       // radius of the rounded window shape, 0 for none
  int64_t Reserve = 0;            // height of the screen band that a dock reserves
  ::lumelui::backend::Rect Rect;  // requested position and size
  bool Dock = false, Dialog = false;
  uint64_t Parent = 0;  // native id of the window that a dialog belongs to, 0 for none
  bool Desktop = false;
};

using EventKind = std::string;
inline constexpr std::string_view EventKey = "key";
inline constexpr std::string_view EventButton = "button";
inline constexpr std::string_view EventMotion = "motion";
inline constexpr std::string_view EventResize = "resize";
inline constexpr std::string_view EventExpose = "expose";
inline constexpr std::string_view EventFocus = "focus";
inline constexpr std::string_view EventQuit = "quit";
inline constexpr std::string_view EventDrop = "drop";

// X and Y of the "motion" event that reports the pointer leaving the surface.
inline constexpr int64_t PointerLeft = -1048576;

// Modifier bits: 1 Shift, 2 Control, 4 Alt, 8 Super.
struct Mods {
  uint8_t Bits = 0;
  constexpr Mods() = default;
  constexpr Mods(uint8_t bits) : Bits(bits) {}  // NOLINT: implicit, like Go's typed constant
  // True when every bit of m is set.
  constexpr bool Has(Mods m) const { return (Bits & m.Bits) == m.Bits; }
  constexpr Mods operator|(Mods o) const { return Mods(static_cast<uint8_t>(Bits | o.Bits)); }
  friend constexpr bool operator==(Mods, Mods) = default;
};
inline constexpr Mods ModShift{1};
inline constexpr Mods ModControl{2};
inline constexpr Mods ModAlt{4};
inline constexpr Mods ModSuper{8};

// Which fields each kind fills:
//   "key"     Keysym, ShiftedKeysym, Text (UTF-8, may be empty), Mods, Pressed
//   "button"  Button (1 left, 2 middle, 3 right, 4/5 wheel up/down, 6/7 wheel left/right,
//             8/9 side), X, Y, RootX, RootY, Millis, Mods, Pressed
//   "motion"  X, Y, RootX, RootY, Mods; leaving the surface is X = Y = PointerLeft, nothing else
//   "resize"  Width, Height (under X11 also sent when the window only moved)
//   "expose"  nothing
//   "focus"   Pressed: focus gained (true) or lost
//   "quit"    nothing: the window manager asks the window to close, or the connection is lost
//   "drop"    Text (one item per line; file URIs become local paths), X, Y, RootX, RootY
struct Event {
  EventKind Kind;
  uint32_t Keysym = 0;         // the key's symbol without modifiers (an X11 keysym value)
  uint32_t ShiftedKeysym = 0;  // the symbol with the layout and modifiers applied
  std::string Text;
  ::lumelui::backend::Mods Mods;
  int64_t Button = 0;
  int64_t X = 0, Y = 0;  // pointer in surface pixels
  int64_t Width = 0, Height = 0;
  bool Pressed = false;
  int64_t RootX = 0, RootY = 0;  // pointer in screen pixels
  uint32_t Millis = 0;  // server time stamp in milliseconds; compare as unsigned 32-bit (wraps)
  friend bool operator==(const Event&, const Event&) = default;
};

// Pointer shape names. A backend shows the default for a name it does not know.
using Cursor = std::string;
inline constexpr std::string_view CursorDefault = "default";
inline constexpr std::string_view CursorResizeLeft = "resize-left";
inline constexpr std::string_view CursorResizeRight = "resize-right";
inline constexpr std::string_view CursorResizeTop = "resize-top";
inline constexpr std::string_view CursorResizeBottom = "resize-bottom";
inline constexpr std::string_view CursorResizeNWSE = "resize-nwse";
inline constexpr std::string_view CursorResizeNESW = "resize-nesw";
inline constexpr std::string_view CursorMove = "move";
inline constexpr std::string_view CursorVerticalScroll = "vertical-scroll";

// Window-edge bits of an interactive resize; corners combine two bits.
using Edge = uint8_t;
inline constexpr Edge EdgeLeft = 1;
inline constexpr Edge EdgeRight = 2;
inline constexpr Edge EdgeTop = 4;
inline constexpr Edge EdgeBottom = 8;

// Sentinel errors, compared by identity with errors::Is (which sees through wrapping and joins).
inline const Error ErrNoSuchBackend = Error::New("backend: no such backend");
inline const Error ErrAlreadyRegistered = Error::New("backend: backend already registered");
inline const Error ErrNotImplemented = Error::New("backend: not implemented for this substrate");
inline const Error ErrNotOpen = Error::New("backend: surface is not open");
inline const Error ErrBackdropUnavailable = Error::New("backend: backdrop unavailable");
inline const Error ErrEmptyRegion = Error::New("backend: capture region is empty");
inline const Error ErrLayersUnavailable = Error::New("backend: window layers unavailable");
// The display server took the connection and never answered it: nothing was opened on it.
inline const Error ErrNoAnswer = Error::New("backend: the display server did not answer");
inline const Error ErrNoDisplay =
    Error::New("backend: no display server found (set WAYLAND_DISPLAY or DISPLAY, or pass -backend)");

// A display system. Every operation is called from the one main thread that owns the window and
// its GL context; none is safe for concurrent use. Before Open and after Close, surface
// operations fail with ErrNotOpen (Geometry, Screen and WorkArea return their last values or the
// zero rectangle).
class Backend {
 public:
  virtual ~Backend() = default;

  // The picture behind the window over r (screen coordinates).
  virtual Result<std::shared_ptr<const ::lumelui::backend::Backdrop>> Backdrop(Rect r) = 0;
  // The desktop clipboard's text; no text is "" with no error.
  virtual Result<std::string> Clipboard() = 0;
  // Releases the GL context, the window and the connection.
  virtual Error Close() = 0;
  // The surface's last known rectangle (screen coordinates).
  virtual Rect Geometry() = 0;
  // Makes the surface's GL context current on the calling thread.
  virtual Error MakeCurrent() = 0;
  // Iconifies the window.
  virtual Error Minimise() = 0;
  // Moves the window's top-left corner.
  virtual Error Move(int64_t x, int64_t y) = 0;
  // Connects, creates the window and its GL context (made current) and applies `spec`. ctx is
  // the lifetime context.
  virtual Error Open(const base::Context& ctx, const SurfaceSpec& spec) = 0;
  // Every event pending now, in order, without blocking.
  virtual Result<std::vector<Event>> PumpEvents() = 0;
  virtual Error Resize(int64_t w, int64_t h) = 0;
  // The whole screen.
  virtual Rect Screen() = 0;
  // Owns the desktop clipboard with text.
  virtual Error SetClipboard(std::string_view text) = 0;
  // Changes the rounded-corner radius.
  virtual Error SetCornerRadius(int64_t r) = 0;
  // Pointer shape over the window.
  virtual Error SetCursor(std::string_view c) = 0;
  // Window icon; an empty icon removes it.
  virtual Error SetIcon(const ::lumelui::backend::Icon& icon) = 0;
  virtual Error SetTitle(std::string_view title) = 0;
  // Maps or unmaps the window.
  virtual Error SetVisible(bool shown) = 0;
  // Presents the frame drawn into the GL back buffer.
  virtual Error SwapBuffers() = 0;
  // The screen area not reserved by docks and panels.
  virtual Rect WorkArea() = 0;
};

// Optional capabilities. Each is its own abstract class; a caller finds one on the backend the
// registry returned with dynamic_cast (e.g. dynamic_cast<backend::LayerSource*>(b.get())) and uses
// its fall-back when it is absent.

// Windows below ours as GL textures (X11).
class LayerSource {
 public:
  virtual ~LayerSource() = default;
  virtual Result<std::vector<Layer>> Layers() = 0;
  virtual bool LayersAvailable() = 0;
};

// Whether the window is shown (X11).
class VisibilityReporter {
 public:
  virtual ~VisibilityReporter() = default;
  virtual bool Visible() = 0;
};

// The monitors of the screen (X11, Wayland).
class MonitorLister {
 public:
  virtual ~MonitorLister() = default;
  virtual Result<std::vector<Monitor>> Monitors() = 0;
};

// The docks' reserved bands (X11).
class StrutLister {
 public:
  virtual ~StrutLister() = default;
  virtual std::vector<Strut> Struts() = 0;
};

// Waiting for the backend's next events (X11, Wayland): the frame loop sleeps on the descriptor
// instead of a fixed interval, so a key reaches the scene as soon as it arrives.
class EventWaiter {
 public:
  virtual ~EventWaiter() = default;
  // A descriptor that becomes readable when new events arrive from the display, or -1 when the
  // surface is not open. Requests still buffered for the display are sent first, so that the
  // answers they cause can arrive while the caller waits.
  virtual int EventFd() = 0;
  // Whether events were already taken off the connection (or fell due from a timer) and wait for
  // PumpEvents: those never make the descriptor readable.
  virtual bool EventsPending() = 0;
  // How long until events fall due from a timer of the backend's own (client-side key repeat):
  // a waiter that sleeps longer than that wakes by then to see them. Negative when no timer runs.
  virtual int64_t TimerDueNanos() { return -1; }
};

// What changed behind the window since the backend last said (see BackdropWatcher).
struct BackdropChanges {
  bool Background = false;  // the desktop background (the root's picture or colour)
  bool Windows = false;     // the contents, place, size, mapping or stacking of windows below ours
  // With Background: the part of the screen where the background beneath the windows changed,
  // when it changed there alone (the background read where the plate reached new ground); empty:
  // anywhere. Under window layers, with Windows false, what lies outside it need not be composed
  // again: windows that changed far away stay news for later.
  Rect BackgroundWithin{};
  // With Windows: the part of the screen where windows below ours changed within the plate's
  // reach, when the backend tells it (under window layers); empty: anywhere. What lies outside it
  // need not be composed again: windows that changed far away stay news for later.
  Rect WindowsWithin{};
  bool Any() const { return Background || Windows; }
};

// Telling when what lies behind the window changed (X11), so that the frame loop recaptures or
// recomposes the backdrop only then. News arrives with PumpEvents, so a change wakes a caller
// that waits on the EventWaiter's descriptor. Changes of the window itself never count.
class BackdropWatcher {
 public:
  virtual ~BackdropWatcher() = default;
  // Whether news of a change arrived since the last TakeBackdropChanges; asks nothing of the
  // display. (The news may still turn out to be no change: TakeBackdropChanges decides.)
  virtual bool BackdropChangePending() = 0;
  // What changed since the last call; from then on only later changes are reported. A backend
  // that cannot tell reports everything as changed at every call.
  virtual BackdropChanges TakeBackdropChanges() = 0;
  // How far, in pixels, the plate reads the backdrop beyond the window's edges (its blur and edge
  // refraction): what changes farther away cannot show and is no news. Until told, the backend
  // watches the window's own box only.
  virtual void SetBackdropReach(int64_t pixels) { (void)pixels; }
  // Whether the window moved or grew to where something changed while it was far (news that was
  // not news then): the caller takes the changes before it draws the window at its new place,
  // without waiting for its usual interval. Asks nothing of the display.
  virtual bool BackdropCatchUp() { return false; }
};

// Connecting and loading the display's GL driver ahead of Open (X11), which takes long with a
// software driver: a caller can have it done on another thread while it builds other things.
class Preloader {
 public:
  virtual ~Preloader() = default;
  // Connects and loads the driver, and makes ahead what Open would make first (X11: the GL
  // context, the input method and the snapshot of the screen behind the window); Open then uses
  // them. Nothing else may be called on the backend until it returns. A failure is left for Open
  // to meet and report.
  virtual void Preload() = 0;
};

// Telling the host what a result cannot carry (X11, Wayland): a paste cut at the backend's size
// limit, cut short, or given nothing because the clipboard's owner fell silent returns what came,
// and why it is not the whole text goes to the sink, so that the host says it in its own name.
// Warnings come on the calling thread, from inside the operation that meets them.
class Warner {
 public:
  virtual ~Warner() = default;
  // Installs the sink; until one is (or with an empty one) each warning goes where Warn sends a
  // warning without a sink of its own.
  virtual void SetWarn(std::function<void(const Error&)> warn) = 0;
};

// The process's sink for the framework's warnings that no object's own sink takes (a backend
// without a Warner sink, the frame loop without Deps::Warn, the lifetime's signal watch): the
// program installs one so that those lines are said in its name and go where its own lines go.
// An empty function removes it. Safe to call from any thread; the sink is called on the thread
// that warns.
void UseWarn(std::function<void(const Error&)> warn);

// Gives err to warn; when warn is empty, to the process's sink (UseWarn); when there is none
// either, writes "lumelui: <err>" to standard error.
void Warn(const std::function<void(const Error&)>& warn, const Error& err);

// A paste that stopped before its owner sent the whole text (the owner fell silent, or ran past
// the paste's time in all), and what the paste keeps of it: ErrPasteIncomplete wrapped as
// "clipboard owner did not send the whole text in time; pasting the first N bytes".
inline const Error ErrPasteIncomplete = Error::New("clipboard owner did not send the whole text in time");
Error PasteIncomplete(size_t bytes);

// The window's size from the display before anything is drawn (Wayland: the compositor's first
// configure), so that what depends on the size (a terminal's grid) can start at the size the
// window will have.
class FirstSizer {
 public:
  virtual ~FirstSizer() = default;
  // Connects, creates the window for spec and waits for the size the display gives it first; Open
  // with the same spec then finishes that window. Fails with Open's errors, or with ctx's error
  // when ctx is done first (the window is then gone). Nothing else may be called on the backend
  // between this and Open but Close.
  virtual Result<Rect> FirstSize(const base::Context& ctx, const SurfaceSpec& spec) = 0;
};

// Moves and resizes driven by the compositor (Wayland).
class InteractiveMover {
 public:
  virtual ~InteractiveMover() = default;
  virtual Error BeginMove() = 0;
  virtual Error BeginResize(Edge edges) = 0;
  virtual Error SetMaximised(bool maximised) = 0;
};

}  // namespace lumelui::backend
