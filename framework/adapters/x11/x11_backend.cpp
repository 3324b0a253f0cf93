#include "framework/adapters/x11/x11_backend.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "framework/backend/geometry.h"
#include "framework/base/format.h"
#include "framework/base/utf8.h"

namespace lumelui::x11 {

unsigned CursorShape(std::string_view name) {
  if (name == backend::CursorResizeLeft) return 70;      // left_side
  if (name == backend::CursorResizeRight) return 96;     // right_side
  if (name == backend::CursorResizeTop) return 138;      // top_side
  if (name == backend::CursorResizeBottom) return 16;    // bottom_side
  if (name == backend::CursorResizeNWSE) return 14;      // bottom_right_corner
  if (name == backend::CursorResizeNESW) return 12;      // bottom_left_corner
  if (name == backend::CursorMove) return 52;            // fleur
  if (name == backend::CursorVerticalScroll) return 116;  // sb_v_double_arrow
  return 68;                                             // left_ptr, also for unknown names
}

std::vector<long> IconValues(const backend::Icon& icon) {
  std::vector<long> v;
  if (icon.Empty()) return v;
  const size_t n = static_cast<size_t>(icon.Width) * static_cast<size_t>(icon.Height);
  v.reserve(n + 2);
  v.push_back(static_cast<long>(icon.Width));
  v.push_back(static_cast<long>(icon.Height));
  const uint8_t* p = icon.Pixels.data();
  for (size_t i = 0; i < n; ++i, p += 4) {
    unsigned long argb = (static_cast<unsigned long>(p[3]) << 24) | (static_cast<unsigned long>(p[0]) << 16) |
                         (static_cast<unsigned long>(p[1]) << 8) | static_cast<unsigned long>(p[2]);
    v.push_back(static_cast<long>(argb));
  }
  return v;
}

bool DriverPacesSwaps(std::string_view glxExtensions, std::string_view renderer, int interval) {
  auto has = [glxExtensions](std::string_view name) { return lumel_list_has(glxExtensions, name); };
  if (renderer.empty()) return false;
  for (std::string_view software : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
    if (renderer.find(software) != std::string_view::npos) return false;
  }
  if (has("GLX_EXT_swap_control") || has("GLX_MESA_swap_control")) return interval >= 1;
  return has("GLX_SGI_swap_control");
}

std::string Latin1ToUTF8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size() * 2);
  for (unsigned char c : latin1) base::AppendRune(out, c);
  return out;
}

Result<XDisplay*> OpenDisplay(const std::string& name) {
  std::string why;
  bool lost = false;
  if (XDisplay* dpy = lumel_open_display_named(name, &why, &lost)) return dpy;
  if (lost) return Fail(ErrConnectionLost);
  // Both may hold anything (an environment's variable, a server's words): one line, escaped.
  const std::string where = name.empty() ? "" : " " + base::Escape(name);
  return Fail(Error::Wrapping(fmt::format("{}{}: {}", ErrCannotOpenDisplay.Message(), where, base::Escape(why)),
                              ErrCannotOpenDisplay));
}

namespace {

// The display that DISPLAY names, opened as OpenDisplay opens it.
Result<XDisplay*> openDisplayOfEnvironment() {
  const char* name = std::getenv("DISPLAY");
  return OpenDisplay(name != nullptr ? name : "");
}

}  // namespace

X11Backend::X11Backend(XDisplay* dpy) : preDpy_(dpy) { lumel_mark_main_display(dpy); }

X11Backend::~X11Backend() {
  Close();
  // What the warm-up made on a connection since lost went with the server.
  if (preDpy_ != nullptr && !lumel_display_lost(preDpy_)) {
    if (preGlc_ != nullptr) lumel_destroy_context(preDpy_, preGlc_);
    lumel_close_im(preXim_);
  }
  lumel_close_display(preDpy_);
}

void X11Backend::Preload() {
  if (preConfig_ != nullptr || dpy_ != nullptr) return;
  lumel_init_threads();
  // Every connection here is opened with its loss handled (glue.h): a server lost meanwhile ends
  // each call on it at once, on whichever thread, and Open reports the loss.
  if (preDpy_ == nullptr) {
    auto opened = openDisplayOfEnvironment();
    // A display that cannot be opened is Open's to report, as it failed here: an open that ran
    // out of time is not waited for twice.
    if (!opened) {
      preFailed_ = opened.error();
      return;
    }
    preDpy_ = *opened;
  }
  XDisplay* dpy = preDpy_;
  // The connection Open takes over is the program's (glue.h).
  lumel_mark_main_display(dpy);
  // The screen before the window shows, on a connection of its own while this thread loads the
  // driver: a whole screen's pixels take tens of milliseconds of their own. That connection's loss
  // (its server gone, or the connection killed by another client) is this thread's alone: the
  // snapshot is dropped and the start goes on.
  std::unique_ptr<backend::Backdrop> snapshot;
  std::jthread snap([&snapshot] {
    XDisplay* own = lumel_open_display();
    if (own == nullptr) return;
    const int no = lumel_default_screen(own);
    int64_t w = 0, h = 0;
    lumel_screen_size(own, no, &w, &h);
    // Over the socket: any other client may kill this connection (ScreenSnapshot).
    snapshot = ScreenSnapshot(own, no, backend::Rect{0, 0, w, h}, /*shm=*/false);
    if (lumel_display_lost(own)) snapshot.reset();
    lumel_close_display(own);
  });
  // The input method too, which reads the locale's whole compose table (tens of milliseconds),
  // on yet another thread: it belongs to the kept connection, which Xlib lets threads share.
  XIMHandle im = nullptr;
  std::jthread keyboard([dpy, &im] { im = lumel_open_im_in_locale(dpy); });
  // Choosing a configuration is what loads the driver; the driver stays loaded while a connection
  // that used it is open, so the connection is kept for Open.
  GLXConfigHandle config = nullptr;
  const bool chosen = !lumel_display_lost(dpy) && lumel_choose_fbconfig(dpy, lumel_default_screen(dpy), &config);
  // Joined before the context is made: the capture quiets X errors for a moment, and that
  // handler is the whole process's.
  snap.join();
  keyboard.join();
  if (lumel_display_lost(dpy)) return;  // Open reports it
  if (!chosen) {
    lumel_close_im(im);
    return;
  }
  lumel_install_error_handler();
  preConfig_ = config;
  if (lumel_display_lost(dpy)) return;  // lost while the threads joined: Open reports it
  preGlc_ = lumel_create_context(dpy, config);  // none: Open tries again and reports it
  preBase_ = std::move(snapshot);
  preXim_ = im;
}

void X11Backend::onConnectionLost(void* self) { static_cast<X11Backend*>(self)->lost_ = true; }

Error X11Backend::Open(const base::Context& ctx, const backend::SurfaceSpec& spec) {
  if (Error err = ctx.Err()) return err;
  if (dpy_ != nullptr) Close();  // a second Open starts afresh rather than leaking the first

  lumel_init_threads();
  GLXConfigHandle config = std::exchange(preConfig_, nullptr);
  dpy_ = std::exchange(preDpy_, nullptr);
  // From here the preloaded context is the surface's: Close releases it on any way out.
  glc_ = std::exchange(preGlc_, nullptr);
  xim_ = std::exchange(preXim_, nullptr);
  std::unique_ptr<backend::Backdrop> snapshot = std::move(preBase_);
  if (Error failed = std::exchange(preFailed_, Error())) return failed;
  if (dpy_ == nullptr) {
    auto opened = openDisplayOfEnvironment();
    if (!opened) return opened.error();
    dpy_ = *opened;
  }
  lost_ = false;
  lostReported_ = false;
  // At once when the warm-up's connection was lost already.
  lumel_on_display_lost(dpy_, &X11Backend::onConnectionLost, this);
  lumel_mark_main_display(dpy_);
  Error err = lost_ ? ErrConnectionLost : openWindow(spec, config, std::move(snapshot));
  // A server lost at any step reads as lost, whatever that step made of it: every glue call on a
  // lost display does nothing and fails (glue.h), and the GL driver's requests go through xcb, so
  // a configuration it could not read off a dead server fails before Xlib hears of the loss.
  return lost_ || (err && lumel_display_failed(dpy_)) ? ErrConnectionLost : err;
}

Error X11Backend::openWindow(const backend::SurfaceSpec& spec, GLXConfigHandle config,
                             std::unique_ptr<backend::Backdrop> snapshot) {
  lumel_install_error_handler();
  screenNo_ = lumel_default_screen(dpy_);
  int64_t sw = 0, sh = 0;
  lumel_screen_size(dpy_, screenNo_, &sw, &sh);
  screen_ = backend::Rect{0, 0, sw, sh};

  surface_ = backend::SurfaceRect(screen_, spec);
  overrideRedirect_ = spec.OverrideRedirect;

  if (config == nullptr && !lumel_choose_fbconfig(dpy_, screenNo_, &config)) return ErrNoFBConfig;
  void* visual = nullptr;
  int depth = 0;
  if (!lumel_fbconfig_visual(dpy_, config, &visual, &depth)) return ErrNoVisual;

  win_ = lumel_create_window(dpy_, screenNo_, visual, depth, surface_.X, surface_.Y, surface_.W, surface_.H,
                             overrideRedirect_);
  if (win_ == 0) return ErrCannotCreateWindow;

  minW_ = spec.MinWidth;
  minH_ = spec.MinHeight;
  // Nothing of an earlier surface carries over: a radius remembered from it would round the
  // corners of this one at the next Resize.
  cornerRadius_ = 0;
  shapeW_ = shapeH_ = 0;
  lumel_set_wm_name(dpy_, win_, spec.Title);
  lumel_set_identity(dpy_, win_, spec.AppID.empty() ? std::string_view("lumelui") : std::string_view(spec.AppID),
                     spec.Title);
  SetIcon(spec.Icon);
  lumel_set_xdnd_aware(dpy_, win_);
  lumel_set_pid(dpy_, win_, static_cast<int64_t>(::getpid()));
  markRole(spec);
  if (spec.Undecorated) lumel_undecorate(dpy_, win_);
  wmDelete_ = lumel_register_delete(dpy_, win_);
  if (spec.CornerRadius > 0) {
    cornerRadius_ = spec.CornerRadius;
    shape(surface_.W, surface_.H);
  }
  if (snapshot && snapshot->Rect == screen_) {
    base_ = std::move(snapshot);
  } else {
    takeBaseSnapshot();
  }
  lumel_present(dpy_, win_);

  const int hz = lumel_refresh_rate(dpy_);
  swapPeriod_ = std::chrono::nanoseconds(1'000'000'000 / (hz > 0 ? hz : kDefaultRefresh));
  lastSwap_ = {};
  if (glc_ == nullptr) glc_ = lumel_create_context(dpy_, config);
  if (glc_ == nullptr) return ErrCannotCreateContext;
  opened_ = true;
  mapped_ = true;
  if (Error err = MakeCurrent()) return err;
  const SwapSyncRecord sync = lumel_swap_sync(dpy_, win_);
  pacesSwaps_ = !DriverPacesSwaps(sync.extensions, sync.renderer, sync.interval);
  if (!spec.WallpaperOnly) composited_ = lumel_composite_init(dpy_, screenNo_);
  if (!spec.ReadbackBackdrop) enableLayers();
  watchChanges();
  return Error();
}

void X11Backend::markRole(const backend::SurfaceSpec& spec) {
  if (spec.Desktop) {
    lumel_mark_desktop(dpy_, win_);
  } else if (spec.Dock) {
    lumel_mark_dock(dpy_, win_);
    lumel_set_strut(dpy_, win_, StrutPartial(spec.Anchor, DockBand(surface_, spec), screen_));
  } else if (spec.Dialog) {
    lumel_mark_dialog(dpy_, win_, spec.Parent);
    sendHints();
  } else {
    lumel_mark_normal(dpy_, win_);
    sendHints();
  }
}

void X11Backend::sendHints() {
  lumel_set_hints(dpy_, win_, surface_.X, surface_.Y, surface_.W, surface_.H, std::max<int64_t>(minW_, 220),
                  std::max<int64_t>(minH_, 120));
}

Error X11Backend::MakeCurrent() {
  if (!opened_ || !connected()) return backend::ErrNotOpen;
  if (!lumel_make_current(dpy_, win_, glc_)) return ErrCannotMakeCurrent;
  return Error();
}

Error X11Backend::SwapBuffers() {
  // The connection went away since the last pump (noticed by a flush while the frame was being
  // built): the frame is dropped without an error, so that the frame loop stops on the loss that
  // the next pump reports, in its own words, instead of on a failed swap.
  if (lost_ && opened_) return Error();
  if (!opened_ || !connected()) return backend::ErrNotOpen;
  // Swaps keep one refresh apart, as vertical sync keeps them. A driver without it (Mesa's
  // software one) presents at once, and the frame loop, which leaves its pacing to the swap, would
  // draw as fast as the processor allows while output floods in, taking it from the shell and
  // from the reading of its output. A driver that syncs swaps itself waits on its own, and a sleep
  // here would only add up to a refresh of latency to every frame.
  if (pacesSwaps_) {
    const auto due = lastSwap_ + swapPeriod_;
    if (const auto now = std::chrono::steady_clock::now(); now < due) std::this_thread::sleep_for(due - now);
  }
  lumel_swap_buffers(dpy_, win_);
  lastSwap_ = std::chrono::steady_clock::now();
  return Error();
}

Error X11Backend::Move(int64_t x, int64_t y) {
  if (!opened_ || !connected()) return backend::ErrNotOpen;
  // X positions are 16-bit signed: a position beyond that range is clamped rather than wrapped
  // to the other side of the screen.
  x = std::clamp<int64_t>(x, -32768, 32767);
  y = std::clamp<int64_t>(y, -32768, 32767);
  lumel_move_window(dpy_, win_, x, y);
  placeSurface({x, y, surface_.W, surface_.H});
  sendHints();
  lumel_flush(dpy_);
  return Error();
}

Error X11Backend::Resize(int64_t w, int64_t h) {
  if (!opened_ || !connected()) return backend::ErrNotOpen;
  if (w <= 0 || h <= 0) return backend::ErrEmptyRegion;
  // A larger request is clamped rather than wrapped into a tiny window. The limit is that of X
  // coordinates (signed 16-bit), not of sizes: pixels beyond it cannot be addressed, and the rows
  // of the rounded shape would wrap to negative positions and lose the far corners.
  w = std::min<int64_t>(w, 32767);
  h = std::min<int64_t>(h, 32767);
  lumel_resize_window(dpy_, win_, w, h);
  placeSurface({surface_.X, surface_.Y, w, h});
  sendHints();
  if (cornerRadius_ > 0) shape(w, h);
  lumel_flush(dpy_);
  return Error();
}

void X11Backend::shape(int64_t w, int64_t h) {
  lumel_round_corners(dpy_, win_, w, h, cornerRadius_);
  shapeW_ = w;
  shapeH_ = h;
}

void X11Backend::followSize(int64_t w, int64_t h) {
  if (cornerRadius_ <= 0 || w <= 0 || h <= 0 || (w == shapeW_ && h == shapeH_)) return;
  // Made before the resize event reaches the frame loop, so that the frame drawn at the new size
  // is the first one the shape lets through whole.
  shape(w, h);
  lumel_flush(dpy_);
}

Error X11Backend::Minimise() {
  if (!opened_ || !connected()) return backend::ErrNotOpen;
  if (overrideRedirect_) return SetVisible(false);  // no window manager iconifies it
  lumel_iconify(dpy_, win_, screenNo_);
  lumel_flush(dpy_);
  return Error();
}

Error X11Backend::SetVisible(bool shown) {
  if (!opened_ || !connected()) return backend::ErrNotOpen;
  if (shown) {
    lumel_present(dpy_, win_);
  } else {
    lumel_unmap(dpy_, win_);
  }
  lumel_flush(dpy_);
  return Error();
}

Error X11Backend::SetTitle(std::string_view title) {
  if (!hasWindow()) return backend::ErrNotOpen;
  lumel_set_wm_name(dpy_, win_, title);
  lumel_set_net_name(dpy_, win_, title);
  lumel_flush(dpy_);
  return Error();
}

Error X11Backend::SetCursor(std::string_view c) {
  if (!opened_ || !connected()) return backend::ErrNotOpen;
  if (c == cursor_) return Error();
  cursor_ = std::string(c);
  lumel_set_cursor(dpy_, win_, CursorShape(c));
  lumel_flush(dpy_);
  return Error();
}

Error X11Backend::SetIcon(const backend::Icon& icon) {
  if (!hasWindow()) return backend::ErrNotOpen;
  std::vector<long> values = IconValues(icon);
  lumel_set_icon(dpy_, win_, values.data(), values.size());
  lumel_flush(dpy_);
  return Error();
}

Error X11Backend::SetCornerRadius(int64_t r) {
  if (!opened_ || !connected()) return backend::ErrNotOpen;
  cornerRadius_ = r > 0 ? r : 0;
  shape(surface_.W, surface_.H);
  lumel_flush(dpy_);
  return Error();
}

Error X11Backend::Close() {
  if (dpy_ == nullptr) return Error();
  if (lost_) {
    releaseAfterLoss();
    return Error();
  }
  lumel_close_ic(xic_);
  lumel_close_im(xim_);
  xic_ = nullptr;
  xim_ = nullptr;
  imTried_ = false;
  lumel_shm_close(dpy_, shm_);
  shm_ = nullptr;
  releaseLayers();
  stopWatch();
  if (composited_) {
    lumel_composite_shutdown(dpy_, screenNo_);
    composited_ = false;
  }
  if (glc_ != nullptr) {
    lumel_release_current(dpy_);
    lumel_destroy_context(dpy_, glc_);
    glc_ = nullptr;
  }
  if (win_ != 0) {
    lumel_destroy_window(dpy_, win_);
    win_ = 0;
  }
  lumel_close_display(dpy_);
  dpy_ = nullptr;
  opened_ = false;
  mapped_ = false;
  selfTop_ = 0;
  cursor_.clear();
  forgetSession();
  return Error();
}

void X11Backend::forgetSession() {
  shm_ = nullptr;  // after a lost connection the segment is only detached when the process ends
  shmUnusable_ = false;
  // After a lost connection the bindings' server objects are gone with it; the textures went with
  // the context.
  layers_.clear();
  stack_.clear();
  visible_.clear();
  layered_ = false;
  stackDirty_ = false;
  stopWatch();
  composited_ = false;
  base_.reset();
  inputTime_ = 0;
  pasteDraining_ = false;
  ownsClipboard_ = false;
  dragSource_ = 0;
  dropTime_ = 0;
}

void X11Backend::releaseAfterLoss() {
  // The server is gone: nothing can be sent any more, and Xlib's own clean-up would try to. The
  // client-side objects are dropped without telling the server; the GL context is released from
  // this thread so that no later GL call draws into a dead window.
  if (glc_ != nullptr) {
    lumel_release_current(dpy_);
    glc_ = nullptr;
  }
  xic_ = nullptr;
  xim_ = nullptr;
  imTried_ = false;
  win_ = 0;
  dpy_ = nullptr;
  opened_ = false;
  mapped_ = false;
  selfTop_ = 0;
  forgetSession();
}

}  // namespace lumelui::x11
