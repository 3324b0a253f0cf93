/*
 * Implements the helpers of the backend contract that are not pure interfaces: rectangle and
 * buffer-size checks, fidelity classification, and the process-wide warning sink. UseWarn stores a
 * sink under a mutex. Warn prefers the caller's own sink, then the stored one, then standard
 * error.
 */
#include "framework/backend/backend.h"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>

#include "framework/backend/geometry.h"

namespace lumelui::backend {

bool IsEmpty(const Rect& r) { return r.W <= 0 || r.H <= 0; }

bool Icon::Empty() const {
  if (Width <= 0 || Height <= 0) return true;
  int64_t want = BackdropSize(Width, Height);
  // A size of zero from BackdropSize counts as empty, and the buffer must match that size exactly;
  // being large enough is not enough.
  return want == 0 || static_cast<uint64_t>(want) != Pixels.size();
}

bool IsLiveFidelity(std::string_view f) {
  return f == FidelityComposited || f == FidelityRootPixmap || f == FidelityRootSnapshot ||
         f == FidelityCompositorBlur;
}

// compositor-blur belongs to both sets: it is live, yet it is never captured again.
bool IsStaticFidelity(std::string_view f) { return f == FidelityWallpaperFile || f == FidelityCompositorBlur; }

bool BackdropComplete(const Backdrop& bd) {
  int64_t want = BackdropSize(bd.Rect.W, bd.Rect.H);
  // Unlike Icon::Empty, this allows extra bytes past W x H x 4.
  return want > 0 && bd.Pixels.size() >= static_cast<uint64_t>(want);
}

namespace {

struct processSink {
  std::mutex mu;
  std::function<void(const Error&)> warn;
};

processSink& sink() {
  // A function-local static is built once, on first use, even when several threads reach it.
  static processSink s;
  return s;
}

}  // namespace

void UseWarn(std::function<void(const Error&)> warn) {
  processSink& s = sink();
  std::lock_guard lock(s.mu);
  s.warn = std::move(warn);
}

void Warn(const std::function<void(const Error&)>& warn, const Error& err) {
  if (warn) {
    warn(err);
    return;
  }
  std::function<void(const Error&)> installed;
  {
    processSink& s = sink();
    std::lock_guard lock(s.mu);
    // The sink is copied under the lock and called after the lock is released, so a sink that
    // itself calls UseWarn does not deadlock on the non-recursive mutex.
    installed = s.warn;
  }
  if (installed) {
    installed(err);
    return;
  }
  fmt::print(stderr, "lumelui: {}\n", err.Message());
}

Error PasteIncomplete(size_t bytes) {
  // Wrapping keeps ErrPasteIncomplete findable by identity. With 100 bytes, the message ends ";
  // pasting the first 100 bytes".
  return Error::Wrapping(fmt::format("{}; pasting the first {} bytes", ErrPasteIncomplete.Message(), bytes),
                         ErrPasteIncomplete);
}

}  // namespace lumelui::backend
