// Event records turned into backend events, client-side key repeat, the plate-mode choice and
// the small tables of requests (resize edges, cursor names), and the bounded selection read.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "framework/adapters/wayland/wayland_backend.h"
#include "framework/base/scope.h"
#include "framework/base/utf8.h"

namespace lumelui::wayland {
namespace {

// Fields every pointer event shares; root coordinates copy the surface ones.
backend::Event pointerAt(std::string_view kind, const Record& r) {
  backend::Event e;
  e.Kind = std::string(kind);
  e.X = e.RootX = r.X;
  e.Y = e.RootY = r.Y;
  e.Mods = r.Mods;
  e.Millis = r.Time;
  return e;
}

// Releases reach here as well; their Text is whatever the record carried.
std::vector<backend::Event> translateKey(const Record& r) {
  backend::Event e;
  e.Kind = std::string(backend::EventKey);
  e.Keysym = r.Keysym;
  e.ShiftedKeysym = r.Shifted;
  e.Text = r.Text;
  e.Mods = r.Mods;
  e.Pressed = r.Pressed;
  e.Millis = r.Time;
  return {e};
}

std::vector<backend::Event> translateButton(const Record& r) {
  backend::Event e = pointerAt(backend::EventButton, r);
  e.Button = r.Button;
  e.Pressed = r.Pressed;
  return {e};
}

std::vector<backend::Event> translateMotion(const Record& r) { return {pointerAt(backend::EventMotion, r)}; }

// Leaving the surface is reported as a motion to backend::PointerLeft on both axes, with no time
// or modifiers.
std::vector<backend::Event> translateLeave(const Record&) {
  backend::Event e;
  e.Kind = std::string(backend::EventMotion);
  e.X = e.Y = backend::PointerLeft;
  return {e};
}

// Each wheel step becomes a press and a release of one wheel button. For example, Steps = -2 on
// the horizontal axis gives four events of button 6: pressed, released, pressed, released. Zero
// steps gives none.
std::vector<backend::Event> translateAxis(const Record& r) {
  std::vector<backend::Event> out;
  // The sign picks the direction through WheelButton; the magnitude is the number of clicks.
  const int64_t n = r.Steps < 0 ? -r.Steps : r.Steps;
  if (n == 0) return out;
  backend::Event e = pointerAt(backend::EventButton, r);
  e.Button = WheelButton(r.Vertical, static_cast<int>(r.Steps));
  out.reserve(static_cast<size_t>(2 * n));
  for (int64_t k = 0; k < n; ++k) {
    e.Pressed = true;
    out.push_back(e);
    e.Pressed = false;
    out.push_back(e);
  }
  return out;
}

std::vector<backend::Event> translateConfigure(const Record& r) {
  backend::Event e;
  e.Kind = std::string(backend::EventResize);
  e.Width = r.Width;
  e.Height = r.Height;
  return {e};
}

// The compositor's close request ends the application through the same quit event that QuitEvent
// builds.
std::vector<backend::Event> translateClose(const Record&) { return {QuitEvent()}; }

std::vector<backend::Event> translateFocus(const Record& r) {
  backend::Event e;
  e.Kind = std::string(backend::EventFocus);
  e.Pressed = r.Pressed;
  return {e};
}

using Translator = std::vector<backend::Event> (*)(const Record&);
// One translator per record kind, indexed by the kind.
constexpr Translator kTranslators[] = {
    nullptr,         translateKey,       translateButton, translateMotion, translateLeave,
    translateAxis,   translateConfigure, translateClose,  translateFocus,
};

}  // namespace

backend::Event QuitEvent() {
  backend::Event e;
  e.Kind = std::string(backend::EventQuit);
  return e;
}

bool Translucent(LumelMode m) { return m == LumelMode::Blur || m == LumelMode::Clear; }

// The value is trimmed and lower-cased before matching. "flat" and "clear" are always honoured,
// and "wallpaper" needs a wallpaper or gives Flat. Any other value, including "" and "blur",
// prefers Blur when possible, then Wallpaper, then Flat. So "blur" with neither blur nor wallpaper
// gives Flat.
LumelMode ChooseMode(std::string_view value, bool blurCapable, bool wallpaperFound) {
  std::string v(base::TrimSpace(value));
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (v == "flat") return LumelMode::Flat;
  if (v == "clear") return LumelMode::Clear;
  if (v == "wallpaper") return wallpaperFound ? LumelMode::Wallpaper : LumelMode::Flat;
  if (blurCapable) return LumelMode::Blur;
  return wallpaperFound ? LumelMode::Wallpaper : LumelMode::Flat;
}

// The bits the xdg-shell resize edge uses: top 1, bottom 2, left 4, right 8; left plus top gives
// 5.
uint32_t XdgEdges(backend::Edge edges) {
  uint32_t out = 0;
  if (edges & backend::EdgeTop) out |= 1;
  if (edges & backend::EdgeBottom) out |= 2;
  if (edges & backend::EdgeLeft) out |= 4;
  if (edges & backend::EdgeRight) out |= 8;
  return out;
}

std::string_view CursorName(std::string_view cursor) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {backend::CursorDefault, "left_ptr"},
      {backend::CursorResizeLeft, "left_side"},
      {backend::CursorResizeRight, "right_side"},
      {backend::CursorResizeTop, "top_side"},
      {backend::CursorResizeBottom, "bottom_side"},
      {backend::CursorResizeNWSE, "bottom_right_corner"},
      {backend::CursorResizeNESW, "bottom_left_corner"},
      {backend::CursorMove, "fleur"},
      {backend::CursorVerticalScroll, "sb_v_double_arrow"},
  };
  for (const auto& [name, theme] : kNames) {
    if (name == cursor) return theme;
  }
  // Unknown names, such as "text" or "", get the default arrow.
  return "left_ptr";
}

// X11-style wheel buttons: 4 and 5 for up and down, 6 and 7 for left and right.
int64_t WheelButton(bool vertical, int steps) {
  if (vertical) return steps < 0 ? 4 : 5;
  return steps < 0 ? 6 : 7;
}

Record RecordOf(const lumel_wl_record& r) {
  Record out;
  out.Kind = r.kind;
  out.Time = r.time;
  out.Pressed = r.pressed != 0;
  out.Keysym = r.keysym;
  out.Shifted = r.shifted;
  // Stops at the first NUL or at the end of the fixed array, so an unterminated array still gives
  // at most its size.
  out.Text.assign(r.text, strnlen(r.text, sizeof r.text));
  out.Repeats = r.repeats != 0;
  out.Mods = static_cast<uint8_t>(r.mods);
  out.Button = r.button;
  out.X = r.x;
  out.Y = r.y;
  out.Vertical = r.axis_vertical != 0;
  out.Steps = r.steps;
  out.Width = r.width;
  out.Height = r.height;
  return out;
}

std::vector<backend::Event> Translate(const Record& r) {
  // Kind 0, negative kinds and kinds past the table give no events.
  if (r.Kind < 0 || r.Kind >= static_cast<int32_t>(std::size(kTranslators)) || kTranslators[r.Kind] == nullptr) {
    return {};
  }
  return kTranslators[r.Kind](r);
}

// --- key repeat ------------------------------------------------------------------------------

void Repeater::Observe(const Record& r, const std::vector<backend::Event>& events, base::TimePoint now, int delayMs,
                       int rate) {
  // Losing focus always stops repeat. Only a press of a repeating key that translated to exactly
  // one event starts it. A release stops it only when it is the held keysym, so releasing an
  // earlier, replaced key changes nothing.
  if (r.Kind == kRecordFocus && !r.Pressed) {
    holding_ = false;
  } else if (r.Kind == kRecordKey && r.Pressed && r.Repeats && events.size() == 1) {
    Press(events.front(), now, delayMs, rate);
  } else if (r.Kind == kRecordKey && !r.Pressed && holding_ && held_.Keysym == r.Keysym) {
    holding_ = false;
  }
}

void Repeater::Press(const backend::Event& e, base::TimePoint now, int delayMs, int rate) {
  // A rate of 0 or less means the compositor asks for no repeat; returning here also keeps the
  // division below from using zero.
  if (rate <= 0) {
    holding_ = false;
    return;
  }
  held_ = e;
  holding_ = true;
  next_ = now + std::chrono::milliseconds(delayMs);
  // One second divided by the rate: 25 keys per second gives 40 ms between repeats.
  interval_ = base::Duration(std::chrono::nanoseconds(std::chrono::seconds(1)).count() / rate);
}

std::vector<backend::Event> Repeater::Due(base::TimePoint now) {
  std::vector<backend::Event> out;
  // At most four repeats per call, however long the loop stalled.
  while (holding_ && now >= next_ && out.size() < 4) {
    out.push_back(held_);
    next_ += interval_;
  }
  // After a stall the backlog is dropped: the next repeat comes one interval from now.
  if (holding_ && now >= next_) next_ = now + interval_;
  return out;
}

// --- selection read ----------------------------------------------------------------------------

SelectionRead ReadSelection(int fd, base::Duration silence, base::Duration total, size_t limit,
                            const base::Clock& clock) {
  // The descriptor is owned from here on and closed on every return path.
  base::Fd owned(fd);
  // Two limits: last caps the whole read, and deadline is the earlier of last and one silence
  // period after the latest data.
  const base::TimePoint last = clock.Now() + total;
  base::TimePoint deadline = std::min(last, clock.Now() + silence);
  SelectionRead out;
  // Ends the text where it was cut, before a character the cut falls in.
  auto cut = [&out](Error err) {
    // For example, "part" followed by the first two bytes of a three-byte character ends as
    // "part".
    out.Text.resize(base::CutPoint(out.Text, out.Text.size()));
    out.Err = std::move(err);
    return std::move(out);
  };
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      // The text never grows past limit. With limit 2048 and 3000 bytes written, 2048 are kept and
      // Cut is set.
      const size_t room = limit - out.Text.size();
      out.Text.append(buf, std::min(room, static_cast<size_t>(n)));
      // One byte past the limit is enough to know the text is longer.
      if (static_cast<size_t>(n) > room) {
        out.Cut = true;
        return cut(Error());
      }
      deadline = std::min(last, clock.Now() + silence);
      continue;
    }
    // End of file: the whole text, with no error.
    if (n == 0) return out;
    if (errno == EINTR) continue;
    // Only EAGAIN, the empty non-blocking pipe, leads to waiting; any other error ends the read
    // with what came so far.
    if (errno != EAGAIN) return cut(Error::New(fmt::format("wayland: clipboard read: {}", std::strerror(errno))));
    // Rounded up so that a remainder under a millisecond still polls once more instead of timing
    // out early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.Now()).count();
    if (left <= 0) return cut(ErrClipboardTimeout);
    pollfd p{fd, POLLIN, 0};
    // Waits at most a second per round; the result is not checked, because the loop reads again
    // and rechecks the deadline.
    poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
  }
}

}  // namespace lumelui::wayland
