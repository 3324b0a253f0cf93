// The picture behind the window: the root window's background pixmap, or the screen as it was
// before the window was mapped, with the windows stacked below ours copied over it when Composite
// redirection is on and GPU window layers are not.
#include <algorithm>
#include <cstring>

#include "framework/adapters/x11/x11_backend.h"
#include "framework/backend/geometry.h"
#include "framework/base/scope.h"

namespace lumelui::x11 {

bool RegionFits(const backend::Rect& r, int64_t w, int64_t h) {
  return !backend::IsEmpty(r) && w > 0 && h > 0 && r.X >= 0 && r.Y >= 0 && r.W <= w - r.X && r.H <= h - r.Y;
}

bool RowsFit(int64_t bytesPerLine, int64_t rows, int64_t w, int64_t h) {
  const int64_t stride = backend::PixelStride(w);
  return bytesPerLine > 0 && rows > 0 && stride > 0 && stride <= bytesPerLine && h <= rows;
}

backend::PixelFormat PixelFormatFor(uint32_t redMask, uint32_t blueMask) {
  if (redMask == 0xff0000 && blueMask == 0xff) return std::string(backend::FormatBGRA);
  if (redMask == 0xff && blueMask == 0xff0000) return std::string(backend::FormatRGBA);
  return {};
}

namespace {

void makeOpaque(uint8_t* row, int64_t pixels) {
  for (int64_t i = 0; i < pixels; ++i) row[i * 4 + 3] = 255;
}

void swapRedBlue(uint8_t* row, int64_t pixels) {
  for (int64_t i = 0; i < pixels; ++i) std::swap(row[i * 4], row[i * 4 + 2]);
}

// Copies the w x h block at (sx, sy) of an image into dst, which holds exactly that block.
Error copyImage(const CapturedImage& img, int64_t sx, int64_t sy, backend::Backdrop* dst) {
  const backend::Rect& r = dst->Rect;
  if (img.bits_per_pixel != 32 || sx < 0 || sy < 0 || !RowsFit(img.bytes_per_line, img.height, sx + r.W, sy + r.H)) {
    return ErrCannotCaptureBackdrop;
  }
  backend::PixelFormat format = PixelFormatFor(img.red_mask, img.blue_mask);
  if (format.empty()) return ErrCannotCaptureBackdrop;  // a layout that neither format describes
  const size_t rowBytes = static_cast<size_t>(backend::PixelStride(r.W));
  // Depth-24 pixels leave their fourth byte undefined (0 under Xvfb): the picture is opaque.
  const bool opaque = img.depth != 32;
  for (int64_t y = 0; y < r.H; ++y) {
    uint8_t* out = dst->Pixels.data() + static_cast<size_t>(y) * rowBytes;
    std::memcpy(out, img.data + (sy + y) * img.bytes_per_line + sx * 4, rowBytes);
    if (opaque) makeOpaque(out, r.W);
  }
  dst->Format = std::move(format);
  return Error();
}

// An image that frees itself.
struct Image : CapturedImage {
  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image() { lumel_free_image(this); }
};

// The whole screen from an image of it (none when the image does not fit).
std::unique_ptr<backend::Backdrop> screenBackdrop(const CapturedImage& img, const backend::Rect& screen) {
  auto bd = std::make_unique<backend::Backdrop>();
  bd->Rect = screen;
  bd->Fidelity = std::string(backend::FidelityRootSnapshot);
  bd->Pixels.resize(static_cast<size_t>(backend::BackdropSize(screen.W, screen.H)));
  if (copyImage(img, 0, 0, bd.get())) return nullptr;
  return bd;
}

}  // namespace

bool RootPictureCovers(XDisplay* dpy, int screenNo, const backend::Rect& r, uint64_t* pm) {
  int64_t w = 0, h = 0;
  int depth = 0;
  const uint64_t root = lumel_root_pixmap(dpy, screenNo);
  if (root == 0 || !lumel_drawable_size(dpy, root, &w, &h, &depth) || !RegionFits(r, w, h)) return false;
  if (pm != nullptr) *pm = root;
  return true;
}

void BlitWindow(backend::Backdrop* dst, std::span<const uint8_t> src, int64_t srcStride, const backend::Rect& box,
                std::string_view srcFormat, bool opaque) {
  if (dst == nullptr || src.empty() || srcStride <= 0) return;
  const backend::Rect o = backend::Overlap(box, dst->Rect);
  if (backend::IsEmpty(o)) return;
  const int64_t dstStride = backend::PixelStride(dst->Rect.W);
  const int64_t rowBytes = backend::PixelStride(o.W);
  if (rowBytes == 0 || dstStride == 0) return;
  const bool swap = dst->Format != srcFormat;
  const int64_t dstLen = static_cast<int64_t>(dst->Pixels.size());
  const int64_t srcLen = static_cast<int64_t>(src.size());
  for (int64_t k = 0; k < o.H; ++k) {
    const int64_t dstOff = (o.Y - dst->Rect.Y + k) * dstStride + (o.X - dst->Rect.X) * 4;
    const int64_t srcOff = (o.Y - box.Y + k) * srcStride + (o.X - box.X) * 4;
    if (dstOff < 0 || srcOff < 0 || dstOff + rowBytes > dstLen || srcOff + rowBytes > srcLen) continue;
    uint8_t* out = dst->Pixels.data() + dstOff;
    std::memcpy(out, src.data() + srcOff, static_cast<size_t>(rowBytes));
    if (swap) swapRedBlue(out, o.W);
    if (opaque) makeOpaque(out, o.W);
  }
}

void X11Backend::takeBaseSnapshot() { base_ = ScreenSnapshot(dpy_, screenNo_, screen_); }

// With Composite and no root picture that covers the screen, the picture under the windows is the
// root's own background, read through an off-screen window that shows it: the snapshot taken before
// our window was mapped kept every window then on the screen, so one that closed stayed in the plate
// for good. (Without Composite that window shows nothing and the snapshot stays.) Only what the
// plate reads is ever read, and of that only what the stale area holds (never read, or changed
// since), through a window no larger than ours moved across it in tiles: a window the size of the
// screen cost the server 66 MB per terminal on two 4K monitors, and tools that look for the
// largest window on the screen found it instead of the terminal. base_ keeps all that was read,
// so a drag over a still desktop reads each piece of ground once: were only the plate's last
// place known, every step of a drag would be background news.
backend::Rect X11Backend::refreshBase() {
  if (!composited_) return {};
  if (RootPictureCovers(dpy_, screenNo_, screen_)) {
    // Captures read the root picture: the background window, made while the root had none (a
    // terminal started before the desktop's wallpaper), goes with the screen-sized picture it
    // filled, and comes back if the picture does.
    if (bgWindow_ != 0) {
      lumel_background_window_destroy(dpy_, bgWindow_);
      bgWindow_ = 0;
      base_.reset();
    }
    return {};
  }
  const backend::Rect need = plateRegion();
  if (backend::IsEmpty(need)) return {};
  if (!base_ || base_->Rect.W != screen_.W || base_->Rect.H != screen_.H) {
    // Only what the plate reads is ever filled in; the rest stays black, and stale.
    base_ = std::make_unique<backend::Backdrop>();
    base_->Rect = screen_;
    base_->Fidelity = std::string(backend::FidelityRootSnapshot);
    base_->Pixels.assign(static_cast<size_t>(backend::BackdropSize(screen_.W, screen_.H)), 0);
    stale_.AddScreen(StaleArea::kBackground);
  }
  // One box round all that is stale there: where the root was repainted around our window (a new
  // root colour repaints only where the root shows), the ground under the windows there may have
  // changed as well.
  const backend::Rect box = stale_.StaleBackground(need);
  if (backend::IsEmpty(box)) return {};
  // From now on the box counts as read, also when reading it fails (then it stays as it was
  // rather than being asked for again at every take).
  base::Defer read([&] { stale_.Read(box, StaleArea::kBackground); });
  constexpr int64_t kMinTile = 64;
  const int64_t tileW = std::min(box.W, std::max(kMinTile, surface_.W - 1));
  const int64_t tileH = std::min(box.H, std::max(kMinTile, surface_.H - 1));
  // Left of the screen, where no monitor ever shows it: a background tiled from the root's origin
  // lines up when the tile's width divides the screen's, as a whole-screen picture's does.
  if (bgWindow_ == 0) {
    bgWindow_ = lumel_background_window(dpy_, screenNo_, box.X - screen_.W, box.Y, tileW, tileH);
    if (bgWindow_ == 0) return box;
  }
  for (int64_t y = box.Y; y < box.Y + box.H; y += tileH) {
    // The last row and column of tiles end at the box's edge, overlapping the tile before.
    const int64_t ty = std::min(y, box.Y + box.H - tileH);
    for (int64_t x = box.X; x < box.X + box.W; x += tileW) {
      const int64_t tx = std::min(x, box.X + box.W - tileW);
      lumel_background_window_place(dpy_, bgWindow_, tx - screen_.W, ty, tileW, tileH);
      Image img;
      if (!lumel_background_image(dpy_, screenNo_, bgWindow_, tileW, tileH, &img) || img.bits_per_pixel != 32) {
        return box;
      }
      backend::PixelFormat format = PixelFormatFor(img.red_mask, img.blue_mask);
      const int64_t bytes = img.bytes_per_line * img.height;
      if (format.empty() || bytes <= 0) return box;
      if (base_->Format.empty()) base_->Format = format;
      BlitWindow(base_.get(), std::span<const uint8_t>(img.data, static_cast<size_t>(bytes)), img.bytes_per_line,
                 {tx, ty, tileW, tileH}, format, img.depth != 32);
    }
  }
  return box;
}

std::shared_ptr<backend::Backdrop> X11Backend::captureBuffer(const backend::Rect& r) {
  // The caller keeps the backdrop it has until the next one is returned, so the buffer handed out
  // last is usually still held: the other one is refilled. Only when both are held is a new one
  // made, which then takes the place of the older.
  size_t pick = (lastDrop_ + 1) % drops_.size();
  if (drops_[pick] && drops_[pick].use_count() > 1) {
    if (drops_[lastDrop_] && drops_[lastDrop_].use_count() == 1) {
      pick = lastDrop_;
    } else {
      drops_[pick].reset();
    }
  }
  if (!drops_[pick]) drops_[pick] = std::make_shared<backend::Backdrop>();
  lastDrop_ = pick;
  std::shared_ptr<backend::Backdrop> bd = drops_[pick];
  bd->Rect = r;
  const auto size = static_cast<size_t>(backend::BackdropSize(r.W, r.H));
  // A buffer that held the whole screen and now holds a strip of new ground (a drag under window
  // layers) gives the rest back.
  if (bd->Pixels.capacity() > 4 * size) {
    bd->Pixels.clear();
    bd->Pixels.shrink_to_fit();
  }
  bd->Pixels.resize(size);
  return bd;
}

bool X11Backend::shmCapture(uint64_t drawable, const backend::Rect& r, CapturedImage* out) {
  if (shmUnusable_) return false;
  if (shm_ != nullptr && (shmSize_.W != r.W || shmSize_.H != r.H)) {
    lumel_shm_close(dpy_, shm_);
    shm_ = nullptr;
  }
  if (shm_ == nullptr) {
    shm_ = lumel_shm_open(dpy_, screenNo_, r.W, r.H);
    shmSize_ = r;
    if (shm_ == nullptr) {
      shmUnusable_ = true;  // a remote display, or no shared memory here: plain requests from now on
      return false;
    }
  }
  return lumel_shm_capture(dpy_, screenNo_, shm_, drawable, r.X, r.Y, out);
}

std::unique_ptr<backend::Backdrop> ScreenSnapshot(XDisplay* dpy, int screenNo, const backend::Rect& screen,
                                                  bool shm) {
  if (RootPictureCovers(dpy, screenNo, screen)) return nullptr;  // the background pixmap will do
  // Through shared memory when the display offers it: a whole screen sent over the socket takes
  // tens of milliseconds of the start.
  Image img;
  const uint64_t root = lumel_root_window(dpy, screenNo);
  ShmImage* shared = shm ? lumel_shm_open(dpy, screenNo, screen.W, screen.H) : nullptr;
  const bool shmOK = shared != nullptr && lumel_shm_capture(dpy, screenNo, shared, root, 0, 0, &img);
  base::Defer closeShm([&] {
    if (shared != nullptr) lumel_shm_close(dpy, shared);
  });
  if (!shmOK && !lumel_capture(dpy, screenNo, root, false, 0, 0, screen.W, screen.H, &img)) return nullptr;
  return screenBackdrop(img, screen);
}

Result<std::shared_ptr<backend::Backdrop>> X11Backend::flatCapture(const backend::Rect& r) {
  if (uint64_t pm = 0; RootPictureCovers(dpy_, screenNo_, r, &pm)) {
    Image img;
    if (!shmCapture(pm, r, &img) && !lumel_capture(dpy_, screenNo_, pm, true, r.X, r.Y, r.W, r.H, &img)) {
      return Fail(ErrCannotCaptureBackdrop);
    }
    std::shared_ptr<backend::Backdrop> bd = captureBuffer(r);
    if (Error err = copyImage(img, 0, 0, bd.get())) return Fail(err);
    bd->Fidelity = std::string(backend::FidelityRootPixmap);
    return bd;
  }
  // Without a background pixmap that covers r, the root window would show our own window (the
  // plate frosting its previous frame): the screen as it was before the window was mapped
  // stands in.
  int64_t w = 0, h = 0;
  int depth = 0;
  if (!lumel_drawable_size(dpy_, lumel_root_window(dpy_, screenNo_), &w, &h, &depth) || !RegionFits(r, w, h)) {
    return Fail(ErrBackdropOutsideScreen);
  }
  if (!base_ || !RegionFits(r, base_->Rect.W, base_->Rect.H)) return Fail(ErrCannotCaptureBackdrop);
  std::shared_ptr<backend::Backdrop> bd = captureBuffer(r);
  const int64_t stride = backend::PixelStride(base_->Rect.W);
  const size_t rowBytes = static_cast<size_t>(backend::PixelStride(r.W));
  for (int64_t y = 0; y < r.H; ++y) {
    std::memcpy(bd->Pixels.data() + static_cast<size_t>(y) * rowBytes,
                base_->Pixels.data() + (r.Y + y) * stride + r.X * 4, rowBytes);
  }
  bd->Format = base_->Format;
  bd->Fidelity = std::string(backend::FidelityRootSnapshot);
  return bd;
}

const std::vector<XWindow>& X11Backend::windowsBelow() {
  below_.clear();
  const XWindow self = selfTop();
  if (self == 0) return below_;
  lumel_stack(dpy_, screenNo_, &below_);
  auto top = std::find(below_.begin(), below_.end(), self);
  if (top == below_.end()) {
    below_.clear();
  } else {
    below_.erase(top, below_.end());
  }
  if (bgWindow_ != 0) std::erase(below_, bgWindow_);
  return below_;
}

void X11Backend::composeBelow(backend::Backdrop* bd) {
  for (XWindow w : windowsBelow()) {
    WindowBox box = lumel_window_box(dpy_, w);
    if (!box.valid) continue;
    const backend::Rect rect{box.x, box.y, box.w, box.h};
    if (backend::IsEmpty(backend::Overlap(rect, bd->Rect))) continue;
    Image img;
    if (!lumel_window_image(dpy_, w, box, &img) || img.bits_per_pixel != 32) continue;
    backend::PixelFormat format = PixelFormatFor(img.red_mask, img.blue_mask);
    const int64_t bytes = img.bytes_per_line * img.height;
    if (format.empty() || bytes <= 0) continue;
    BlitWindow(bd, std::span<const uint8_t>(img.data, static_cast<size_t>(bytes)), img.bytes_per_line, rect, format,
               img.depth != 32);
  }
}

Result<std::shared_ptr<const backend::Backdrop>> X11Backend::Backdrop(backend::Rect r) {
  // The server went away since the last pump: a plain picture and no error, as a swap then, so
  // that the frame loop stops on the loss that the next pump reports rather than warning first.
  if (lost_ && opened_ && !backend::IsEmpty(r)) {
    return std::shared_ptr<const backend::Backdrop>(backend::FlatBackdrop(r, 0));
  }
  if (!opened_ || !connected()) return Fail(backend::ErrNotOpen);
  if (backend::IsEmpty(r)) return Fail(backend::ErrEmptyRegion);
  Result<std::shared_ptr<backend::Backdrop>> bd = flatCapture(r);
  if (!bd) return Fail(bd.error());
  if (composited_ && !layered_) {
    composeBelow(bd->get());
    (*bd)->Fidelity = std::string(backend::FidelityComposited);
  }
  return std::shared_ptr<const backend::Backdrop>(std::move(*bd));
}

}  // namespace lumelui::x11
