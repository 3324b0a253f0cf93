// The X11 backend object: one top-level window with an OpenGL 3.3 core context, described to the
// window manager, and the events of that window. It works through the plain functions of
// glue.h and turns their results into errors and backend events.
#pragma once

#include <atomic>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/adapters/x11/glue.h"
#include "framework/adapters/x11/stale_area.h"
#include "framework/backend/backend.h"

namespace lumelui::x11 {

// Failures of this package.
inline const Error ErrCannotOpenDisplay = Error::New("x11: cannot open display");
inline const Error ErrNoFBConfig = Error::New("x11: no suitable GLX framebuffer config");
inline const Error ErrNoVisual = Error::New("x11: framebuffer config has no visual");
inline const Error ErrCannotCreateWindow = Error::New("x11: cannot create window");
inline const Error ErrCannotCreateContext = Error::New("x11: cannot create GL 3.3 core context");
inline const Error ErrCannotMakeCurrent = Error::New("x11: cannot make context current");
inline const Error ErrCannotCaptureBackdrop = Error::New("x11: cannot capture backdrop region");
inline const Error ErrBackdropOutsideScreen = Error::New("x11: backdrop region lies outside the screen");
// The X server went away (it ended or the connection broke): the frame loop stops with it, unlike
// a window closed by the user or the window manager, which is a "quit".
inline const Error ErrConnectionLost = Error::New("x11: connection to the X server lost");
// Warnings of a paste (see backend::Warner): the owner gave no answer in time, and a text longer
// than the 4 MiB a paste takes. A text cut short is backend::PasteIncomplete.
inline const Error ErrClipboardTimeout = Error::New("clipboard owner did not answer in time");
inline const Error ErrClipboardCut = Error::New("clipboard text cut at 4 MiB");

// A connection to the display named (as DISPLAY names one), its loss handled (glue.h), or
// ErrCannotOpenDisplay told with the display and why: "x11: cannot open display :1: Connection
// refused", "x11: cannot open display: DISPLAY is not set" for no name, "x11: cannot open display
// :1: the X server did not answer" after five seconds. Control characters of the name and of the
// server's reason are shown escaped (base::Escape).
Result<XDisplay*> OpenDisplay(const std::string& name);

// The X cursor-font glyph for a cursor name (68, the arrow, for a name it does not know).
unsigned CursorShape(std::string_view name);

// The _NET_WM_ICON values of an icon: width, height, then A<<24 | R<<16 | G<<8 | B per pixel in
// row order; none for an empty icon.
std::vector<long> IconValues(const backend::Icon& icon);

// Latin-1 bytes (each the code point of the same value) as UTF-8.
std::string Latin1ToUTF8(std::string_view latin1);
// UTF-8 text as Latin-1; none when it holds a character beyond U+00FF or is not valid UTF-8.
std::optional<std::string> UTF8ToLatin1(std::string_view utf8);

// The local paths of a text/uri-list, joined by "\n". A "file://" URI keeps its path when its
// host is empty, "localhost" or `hostname`, and is skipped otherwise; other lines are kept whole.
// Percent escapes are decoded; a line whose decoded bytes hold a control character (C0, DEL or
// C1) is skipped, so that nothing dropped can type a control into the terminal.
std::string PathsFromURIList(std::string_view text, std::string_view hostname);

// Whether a drawable of w x h holds the rectangle r (r not empty, inside 0..w, 0..h).
bool RegionFits(const backend::Rect& r, int64_t w, int64_t h);
// Whether the root has a background pixmap (its picture) that covers r; *pm is then that pixmap.
bool RootPictureCovers(XDisplay* dpy, int screenNo, const backend::Rect& r, uint64_t* pm = nullptr);
// Whether image rows of bytesPerLine x rows hold a w x h region at 4 bytes per pixel.
bool RowsFit(int64_t bytesPerLine, int64_t rows, int64_t w, int64_t h);
// "bgra" for red mask 0xff0000 and blue mask 0xff, "rgba" for the reverse, "" for any other
// layout (masks as read from a little-endian 32-bit pixel).
backend::PixelFormat PixelFormatFor(uint32_t redMask, uint32_t blueMask);
// Copies a window's pixels (rows of srcStride bytes, box its place on the screen) over the part of
// dst that box overlaps, exchanging red and blue when the formats differ; opaque sets each
// copied pixel's fourth byte to 255 (a window without alpha leaves it undefined, often 0).
void BlitWindow(backend::Backdrop* dst, std::span<const uint8_t> src, int64_t srcStride, const backend::Rect& box,
                std::string_view srcFormat, bool opaque);

// The whole screen as it shows now: the picture behind a window that is not mapped yet. None when
// the root window's background pixmap covers the screen (captures read that instead) or when the
// capture fails. Through shared memory where the display offers it and shm is set; without it the
// snapshot uses nothing but the core protocol, as a connection that another client may kill must:
// libXext, whose extension shared memory is, frees its record of a display whose first use of an
// extension meets a lost connection while the records of every display still lead to it.
std::unique_ptr<backend::Backdrop> ScreenSnapshot(XDisplay* dpy, int screenNo, const backend::Rect& screen,
                                                  bool shm = true);

// The work area: the screen intersected with the window manager's work area (when there is one)
// and with what every strut leaves of the screen, each strut cutting its whole edge; the screen
// when nothing is left.
backend::Rect WorkAreaOf(const backend::Rect& screen, const backend::Rect& net,
                         const std::vector<backend::Strut>& struts);
// The band a dock reserves: the last (Anchor other than "top") or first Reserve rows of its
// surface when 0 < Reserve < its height, else the whole surface.
backend::Rect DockBand(const backend::Rect& surface, const backend::SurfaceSpec& spec);
// The partial-strut values of a band along the top ("top") or bottom (any other anchor) of the
// screen; all 0 when the band or the screen is empty.
std::array<int64_t, 12> StrutPartial(std::string_view anchor, const backend::Rect& band, const backend::Rect& screen);

// Whether the driver itself keeps buffer swaps one refresh apart: it offers a swap-control
// extension (GLX_EXT_swap_control or GLX_MESA_swap_control with an interval of at least 1, or
// GLX_SGI_swap_control, whose interval cannot be read and starts at 1), and it is none of Mesa's
// software rasterisers (llvmpipe, softpipe, swrast: they present at once whatever the interval
// says, having no refresh to wait for). An unknown renderer counts as one that does not.
bool DriverPacesSwaps(std::string_view glxExtensions, std::string_view renderer, int interval);

class X11Backend : public backend::Backend,
                   public backend::VisibilityReporter,
                   public backend::MonitorLister,
                   public backend::StrutLister,
                   public backend::LayerSource,
                   public backend::EventWaiter,
                   public backend::Preloader,
                   public backend::BackdropWatcher,
                   public backend::Warner {
 public:
  X11Backend() = default;
  // A backend that opens its surface on dpy (from OpenDisplay), which it then owns.
  explicit X11Backend(XDisplay* dpy);
  ~X11Backend() override;
  X11Backend(const X11Backend&) = delete;
  X11Backend& operator=(const X11Backend&) = delete;

  // backend::Backend
  Result<std::shared_ptr<const backend::Backdrop>> Backdrop(backend::Rect r) override;
  Result<std::string> Clipboard() override;
  Error Close() override;
  backend::Rect Geometry() override { return surface_; }
  Error MakeCurrent() override;
  Error Minimise() override;
  Error Move(int64_t x, int64_t y) override;
  Error Open(const base::Context& ctx, const backend::SurfaceSpec& spec) override;
  Result<std::vector<backend::Event>> PumpEvents() override;
  Error Resize(int64_t w, int64_t h) override;
  backend::Rect Screen() override { return screen_; }
  Error SetClipboard(std::string_view text) override;
  Error SetCornerRadius(int64_t r) override;
  Error SetCursor(std::string_view c) override;
  Error SetIcon(const backend::Icon& icon) override;
  Error SetTitle(std::string_view title) override;
  Error SetVisible(bool shown) override;
  Error SwapBuffers() override;
  backend::Rect WorkArea() override;

  // backend::VisibilityReporter: whether the window is mapped.
  bool Visible() override { return mapped_; }
  // backend::MonitorLister
  Result<std::vector<backend::Monitor>> Monitors() override;
  // backend::StrutLister
  std::vector<backend::Strut> Struts() override;
  // backend::LayerSource
  Result<std::vector<backend::Layer>> Layers() override;
  bool LayersAvailable() override { return layered_; }
  // backend::EventWaiter: the connection's socket; events Xlib has queued (a reply read while
  // waiting for something else brings the events before it along) or a lost connection are
  // pending.
  int EventFd() override;
  bool EventsPending() override;
  // backend::Preloader: the connection and the frame-buffer configuration Open would choose first.
  void Preload() override;
  // backend::BackdropWatcher (backdrop_watch.cpp): with the Damage extension, every change behind
  // the window goes into the stale area (stale_area.h) wherever it happens: drawing in a window
  // below ours, such a window mapped, moved, resized, restacked or closed, a change of which
  // windows lie below ours (our own raise or lower included), drawing into the root's picture, or
  // without one damage to the root where the root itself shows, a new background picture. A change
  // is news when the stale area meets our box grown by the reach; a window below far from it is
  // stale once and then costs nothing until it comes near. Without Damage everything counts as
  // changed at every call.
  bool BackdropChangePending() override;
  backend::BackdropChanges TakeBackdropChanges() override;
  void SetBackdropReach(int64_t pixels) override;
  bool BackdropCatchUp() override;
  // backend::Warner: the warnings of a paste (clipboard.cpp).
  void SetWarn(std::function<void(const Error&)> warn) override { warn_ = std::move(warn); }

  // Native handles, for tests and for the glue helpers of later features; 0/null when closed.
  XDisplay* NativeDisplay() const { return dpy_; }
  XWindow NativeWindow() const { return win_; }
  // Whether the connection to the display was lost (the next pump then fails once with
  // ErrConnectionLost, and the backend behaves as closed).
  bool ConnectionLost() const { return lost_; }
  // Whether swaps are kept one refresh apart here, the driver not doing it (see DriverPacesSwaps).
  bool PacesSwaps() const { return pacesSwaps_; }
  // How many times the window layers' stack was rebuilt (after a stacking change), for tests.
  uint64_t LayerRebuilds() const { return rebuilds_; }
  // Windows the server refused to bind (gone or unmapped between listing and binding them).
  uint64_t LayerRefusals() const { return layerRefusals_; }
  // How many times a bound texture was refreshed from its window, for tests.
  uint64_t LayerRefreshes() const { return layerRefreshes_; }
  // The children of the root as the backend keeps them (bottom first), and how many times it read
  // that list whole from the server, for tests.
  const std::vector<TopWindow>& KeptTopWindows() const { return tops_; }
  uint64_t TopListReads() const { return topListReads_; }
  // How many takes found news at a new place of the plate (our window moved or grew to where
  // something changed), for tests.
  uint64_t CatchUps() const { return catchUps_; }

 private:
  friend struct EventAccess;

  bool connected() const { return dpy_ != nullptr && !lost_; }
  // Open's steps once connected, with the warm-up's configuration and snapshot (none: made here).
  Error openWindow(const backend::SurfaceSpec& spec, GLXConfigHandle config,
                   std::unique_ptr<backend::Backdrop> snapshot);
  bool hasWindow() const { return connected() && win_ != 0; }
  void sendHints();
  void markRole(const backend::SurfaceSpec& spec);
  void ensureInputContext();
  // Clipboard and drops (clipboard.cpp, drops.cpp), called from the event pump.
  void answerSelection(const NativeEvent& request);
  void stopPasteDrain();
  bool drainPaste(const NativeEvent& ev);
  bool translateDrag(const NativeEvent& ev);
  bool translateDrop(const NativeEvent& ev, backend::Event* out);
  // Rounds the window's shape to w x h with the current radius (none: the shape is removed) and
  // remembers the size it was made for.
  void shape(int64_t w, int64_t h);
  // Follows a size the server reports for the window, whoever changed it (our Resize, the window
  // manager's maximise, a tiling layout, a resize by another client): the shape is made again when
  // it was made for another size, so that no part of the window stays cut off.
  void followSize(int64_t w, int64_t h);
  static void onConnectionLost(void* self);
  void releaseAfterLoss();
  // Backdrop capture (backdrop.cpp).
  std::shared_ptr<backend::Backdrop> captureBuffer(const backend::Rect& r);
  Result<std::shared_ptr<backend::Backdrop>> flatCapture(const backend::Rect& r);
  void composeBelow(backend::Backdrop* bd);
  // The windows stacked below ours, bottom first (in below_, whose storage is reused).
  const std::vector<XWindow>& windowsBelow();
  void takeBaseSnapshot();
  bool shmCapture(uint64_t drawable, const backend::Rect& r, CapturedImage* out);
  // Change watch (backdrop_watch.cpp): started at the end of Open, stopped by Close. The pump
  // hands each event to followDesktop, with the window a structure notification is about: it
  // follows the top-level windows and adds what changed to the stale area; whether the kept
  // stacking order changed (as followTops says).
  void watchChanges();
  void stopWatch();
  bool followDesktop(const NativeEvent& ev, int type, XWindow subject);
  // The damage reported since the last take, asked of the server and added to the stale area.
  void takeDamage();
  // The child of the root that holds our window (asked once, and again after a reparent).
  XWindow selfTop();
  // The mapped windows below ours in the kept stacking order, bottom first, with their boxes: what
  // the picture shows of them (none without Composite).
  std::vector<BelowWindow> picturedBelow();
  // Watches the damage of the windows that came below ours, and no longer of those that went.
  void watchBelow(const BelowTurnover& turnover);
  // The windows below ours whose damage waits to be taken, in stacking order (one pass over it).
  std::vector<const TopWindow*> damagedBelow() const;
  // The root's damage object on what the captures read of the background: the root's picture
  // when it covers the screen, else the root window. Called at the start and whenever the
  // root's picture property changes.
  void watchRoot();
  // Windows below ours whose box came to meet region (ours moved or grew, or they did): their
  // damage, left untaken while they were far, is taken no more, their box counts as stale and
  // their drawing is news from now on.
  void wakeParked(const backend::Rect& region);
  // Reads what of the background the plate reads and the stale area holds as stale, through the
  // background window (composited, no root picture); follows a root picture that came or went.
  // Returns the box read, the one part of the background that may have changed since the last
  // call; empty when nothing was read that way (the background is then read whole, if at all).
  backend::Rect refreshBase();
  // The top-level boxes, learnt once and then kept from the root's structure notifications;
  // learnt again when a notification shows the list missed something.
  void learnTops();
  void relearnTops();
  // A kept top-level window by id, or tops_.end().
  std::vector<TopWindow>::iterator findTop(XWindow window);
  // Follows a structure notification of the root about subject in tops_; whether the kept
  // stacking order changed: the subject came into it (created, reparented to the root, first
  // heard of), left it (destroyed, reparented away) or moved within it. A map, an unmap, or a
  // move or resize in place leaves it as it was; unsure (the list relearnt) counts as changed.
  bool followTops(const NativeEvent& ev, int type, XWindow subject);
  // Our box grown by the reach, within the screen: what the plate can show.
  backend::Rect plateRegion() const;
  // Our window's box from now on (moved, resized, or so reported by the server): the one place it
  // changes once the window is open.
  void placeSurface(const backend::Rect& r);
  // Window layers (layers.cpp).
  void enableLayers();
  void rebuildStack();
  void releaseLayers();
  // The bound windows whose place the stale area holds as changed within r are refreshed at the
  // next Layers call; called by a take before it reads r.
  void staleLayers(const backend::Rect& r);
  // Clears what belongs to one connection: clipboard ownership, transfers, the drag in progress.
  void forgetSession();

  XDisplay* dpy_ = nullptr;
  // A connection made by the factory's probe or by Preload, with Preload's configuration, until
  // Open takes it over.
  XDisplay* preDpy_ = nullptr;
  GLXConfigHandle preConfig_ = nullptr;
  Error preFailed_;  // why Preload could not open the display, for Open to report without trying again
  // The context and the input method Preload opened on that connection, and the screen snapshot
  // it took (none when a root pixmap covers the screen or the capture failed).
  GLXContextHandle preGlc_ = nullptr;
  XIMHandle preXim_ = nullptr;
  std::unique_ptr<backend::Backdrop> preBase_;
  int screenNo_ = 0;
  XWindow selfTop_ = 0;
  XWindow win_ = 0;
  GLXContextHandle glc_ = nullptr;
  XAtom wmDelete_ = 0;
  backend::Rect surface_;
  int64_t minW_ = 0, minH_ = 0;
  backend::Rect screen_;
  bool opened_ = false;
  bool overrideRedirect_ = false;
  bool mapped_ = false;
  std::string cursor_;
  int64_t cornerRadius_ = 0;
  // The size the current shape was made for (0 x 0: no shape made yet).
  int64_t shapeW_ = 0, shapeH_ = 0;
  std::string clipboard_;
  XIMHandle xim_ = nullptr;
  XICHandle xic_ = nullptr;
  bool imTried_ = false;
  // Server time of the last key or button event: the time stamp of the requests it triggers.
  unsigned long inputTime_ = 0;
  // An INCR transfer that a paste gave up on is being drained from LUMEL_PASTE.
  bool pasteDraining_ = false;
  bool ownsClipboard_ = false;
  std::function<void(const Error&)> warn_;  // the host's sink for a paste's warnings
  uint64_t dragSource_ = 0;
  int64_t dropX_ = 0, dropY_ = 0, dropRootX_ = 0, dropRootY_ = 0;
  unsigned long dropTime_ = 0;  // time stamp of the drop whose data was asked for
  bool layered_ = false;
  bool composited_ = false;
  // Capture buffers, handed out in turn: one is refilled only when no caller holds it any more.
  std::array<std::shared_ptr<backend::Backdrop>, 2> drops_;
  size_t lastDrop_ = 0;
  // The screen as it was before our window was mapped, when no root pixmap covered it: the
  // picture behind the window without the window itself. With Composite, the root's background
  // is read into it through the background window, and it keeps every part read: the stale
  // area's background cells tell what was never read there or changed since.
  std::unique_ptr<backend::Backdrop> base_;
  std::vector<XWindow> below_;
  // The shared-memory image captures of the background go through, while their size holds.
  ShmImage* shm_ = nullptr;
  backend::Rect shmSize_;
  bool shmUnusable_ = false;
  // A window's binding, its depth (fixed for the window's life), and whether its texture may no
  // longer show what the window holds (it drew, or its place went stale, since the last refresh).
  struct BoundLayer {
    LayerRecord rec;
    int depth = 0;
    bool stale = false;
  };
  // Bound window textures by window; the windows of the current stack bottom to top, and what
  // Layers returns.
  std::map<XWindow, BoundLayer> layers_;
  std::vector<XWindow> stack_;
  std::vector<backend::Layer> visible_;
  uint64_t rebuilds_ = 0;
  uint64_t layerRefusals_ = 0;
  uint64_t layerRefreshes_ = 0;
  bool stackDirty_ = false;
  // The change watch: on when Damage is there. damageEvent_ is Damage's first event number; one
  // damage object on the root and one per window below ours (when composited). bgWindow_ shows
  // the root's background off the screen (composited, no root picture).
  bool watching_ = false;
  int damageEvent_ = 0;
  int fixesEvent_ = 0;  // XFixes' first event number (its selection owner notifications)
  uint64_t rootDamage_ = 0;
  // What the root's damage object watches: the root's picture (its drawing is all that changes
  // there), the root window (rootOnWindow_: where the root shows, its repaint may be news) or,
  // under a compositing manager without a picture, nothing (0).
  uint64_t rootWatched_ = 0;
  bool rootOnWindow_ = true;
  // A compositing manager owns the screen: the root window shows its painting, and is not watched.
  bool compositor_ = false;
  // Damage objects of windows below ours whose box lay clear of the plate's region when they
  // reported: their box went stale once and their damage is left untaken, so the server reports
  // them no more (Damage reports a region only when it stops being empty): a busy window far away
  // costs no round trip to learn what is known. parkedRegion_: the region they were last checked
  // against; topsNotified_: a structure notification of a top-level window arrived since (a
  // parked window may have moved, been resized or gone, so each is checked again).
  std::set<uint64_t> parked_;
  backend::Rect parkedRegion_;
  bool topsNotified_ = false;
  std::unordered_map<XWindow, uint64_t> belowDamage_;
  std::unordered_map<uint64_t, XWindow> damageOwner_;  // the other way round
  XWindow bgWindow_ = 0;
  // What may differ from the picture last taken, the damage objects that reported since their
  // damage was last taken, and the boxes windows left since the last take and the one before
  // (where the root's repainting is no new background; at most kMaxVacated, else their bounds).
  StaleArea stale_;
  std::set<uint64_t> toFetch_;
  std::vector<backend::Rect> vacated_, vacatedBefore_;
  static constexpr size_t kMaxVacated = 64;
  uint64_t catchUps_ = 0;
  // How far the plate reads beyond our box, and that box grown by it as of the last take.
  int64_t reach_ = 0;
  backend::Rect region_;
  // Every child of the root with its box and mapping in stacking order (bottom first), kept from
  // the root's structure notifications (topsKnown_ once learnt; topListReads_ counts the times it
  // was read whole from the server). One list walked in one pass, with no index beside it to keep
  // in step. pictured_: the windows below ours as the picture shows them, as of the last
  // notification.
  std::vector<TopWindow> tops_;
  bool topsKnown_ = false;
  uint64_t topListReads_ = 0;
  std::vector<BelowWindow> pictured_;
  // The screen's refresh period, which consecutive swaps keep apart, and the last swap's end.
  static constexpr int kDefaultRefresh = 60;  // hertz, when RandR does not say
  std::chrono::nanoseconds swapPeriod_{};
  std::chrono::steady_clock::time_point lastSwap_{};
  bool pacesSwaps_ = true;
  // Set by the I/O error handling when the server goes away, on whichever thread met it (the
  // warm-up's among them); lostReported_ once a pump failed with ErrConnectionLost.
  std::atomic<bool> lost_{false};
  bool lostReported_ = false;
};

}  // namespace lumelui::x11
