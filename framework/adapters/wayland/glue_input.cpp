// The seat: pointer and keyboard listeners that queue event records, xkbcommon keymaps and
// modifiers, the event queue and the pointer cursor.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "framework/adapters/wayland/glue.h"
#include "framework/adapters/wayland/glue_internal.h"

namespace lumelui::wayland {
namespace {

// wl_fixed_t is a signed 24.8 fixed-point value; for example 2688 / 256 gives 10.5.
double fixed(wl_fixed_t v) { return static_cast<double>(v) / 256.0; }

// The position comes from the last enter or motion, truncated toward zero (10.9 gives 10). The
// modifiers come from the last modifiers event.
lumel_wl_record pointerRecord(const lumel_wl* g, int32_t kind, uint32_t time) {
  lumel_wl_record rec{};
  rec.kind = kind;
  rec.time = time;
  rec.mods = g->mods;
  rec.x = static_cast<int32_t>(g->pointer_x);
  rec.y = static_cast<int32_t>(g->pointer_y);
  return rec;
}

// --- pointer -----------------------------------------------------------------------------------

void pEnter(void* d, wl_pointer*, uint32_t serial, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
  // The listeners only convert fixed values and forward them, so the forwarded functions are where
  // behaviour changes.
  lumel_wl_pointer_enter(static_cast<lumel_wl*>(d), serial, fixed(x), fixed(y));
}
void pLeave(void* d, wl_pointer*, uint32_t, wl_surface*) { lumel_wl_pointer_leave(static_cast<lumel_wl*>(d)); }
void pMotion(void* d, wl_pointer*, uint32_t time, wl_fixed_t x, wl_fixed_t y) {
  lumel_wl_pointer_motion(static_cast<lumel_wl*>(d), time, fixed(x), fixed(y));
}
void pButton(void* d, wl_pointer*, uint32_t serial, uint32_t time, uint32_t button, uint32_t state) {
  lumel_wl_pointer_button(static_cast<lumel_wl*>(d), serial, time, button, state);
}
void pAxis(void* d, wl_pointer*, uint32_t time, uint32_t axis, wl_fixed_t value) {
  lumel_wl_pointer_axis(static_cast<lumel_wl*>(d), time, axis, fixed(value));
}
void pFrame(void* d, wl_pointer*) { lumel_wl_pointer_frame(static_cast<lumel_wl*>(d)); }
// The axis source and the 120-based wheel values are ignored; scrolling comes from the axis and
// axis_discrete events.
void pAxisSource(void*, wl_pointer*, uint32_t) {}
void pAxisStop(void* d, wl_pointer*, uint32_t, uint32_t axis) {
  lumel_wl_pointer_axis_stop(static_cast<lumel_wl*>(d), axis);
}
void pAxisDiscrete(void* d, wl_pointer*, uint32_t axis, int32_t discrete) {
  lumel_wl_pointer_axis_discrete(static_cast<lumel_wl*>(d), axis, discrete);
}
void pAxisValue120(void*, wl_pointer*, uint32_t, int32_t) {}
const wl_pointer_listener kPointerListener = {
    .enter = pEnter,
    .leave = pLeave,
    .motion = pMotion,
    .button = pButton,
    .axis = pAxis,
    .frame = pFrame,
    .axis_source = pAxisSource,
    .axis_stop = pAxisStop,
    .axis_discrete = pAxisDiscrete,
    .axis_value120 = pAxisValue120,
};

// --- keyboard ----------------------------------------------------------------------------------

void kKeymap(void* d, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  lumel_wl_keymap(static_cast<lumel_wl*>(d), format, fd, size);
}
void kEnter(void* d, wl_keyboard*, uint32_t serial, wl_surface*, wl_array*) {
  // The keys held at enter (the array) are ignored. The serial is kept for taking the selection.
  auto* g = static_cast<lumel_wl*>(d);
  g->input_serial = serial;
  lumel_wl_record rec{};
  rec.kind = kRecordFocus;
  rec.pressed = 1;
  lumel_wl_push(g, rec);
}
void kLeave(void* d, wl_keyboard*, uint32_t, wl_surface*) {
  // pressed stays 0, which marks focus lost.
  lumel_wl_record rec{};
  rec.kind = kRecordFocus;
  lumel_wl_push(static_cast<lumel_wl*>(d), rec);
}
void kKey(void* d, wl_keyboard*, uint32_t serial, uint32_t time, uint32_t key, uint32_t state) {
  lumel_wl_key(static_cast<lumel_wl*>(d), serial, time, key, state);
}
void kModifiers(void* d, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked,
                uint32_t group) {
  lumel_wl_modifiers(static_cast<lumel_wl*>(d), depressed, latched, locked, group);
}
void kRepeatInfo(void* d, wl_keyboard*, int32_t rate, int32_t delay) {
  // Stored only; no record is queued for a change of rate or delay.
  auto* g = static_cast<lumel_wl*>(d);
  g->repeat_rate = rate;
  g->repeat_delay = delay;
}
const wl_keyboard_listener kKeyboardListener = {
    .keymap = kKeymap,
    .enter = kEnter,
    .leave = kLeave,
    .key = kKey,
    .modifiers = kModifiers,
    .repeat_info = kRepeatInfo,
};

// --- seat --------------------------------------------------------------------------------------

// Releases an input object: with the release request where the object's version has it.
template <typename T>
void releaseObject(T*& p, void (*release)(T*), void (*destroy)(T*)) {
  // The release request exists from wl_pointer and wl_keyboard version 3 on, and it also destroys
  // the client proxy.
  if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(p)) >= 3) {
    release(p);
  } else {
    destroy(p);
  }
  p = nullptr;
}

// Objects of capabilities that went away are released first. New ones are then asked for only
// where the field is null, so a repeated announcement makes no duplicates.
void seatCapabilities(void* d, wl_seat* seat, uint32_t caps) {
  auto* g = static_cast<lumel_wl*>(d);
  // A compositor makes the objects of a capability that went away inert for good (wlroots does, when
  // the last keyboard is unplugged): they are given up, and new ones asked for when it comes back.
  if ((caps & WL_SEAT_CAPABILITY_POINTER) == 0 && g->pointer != nullptr) {
    releaseObject(g->pointer, wl_pointer_release, wl_pointer_destroy);
    // The released pointer will send no leave, so pointer_inside is cleared here to stop
    // lumel_wl_set_cursor using it.
    g->pointer_inside = 0;
  }
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) == 0 && g->keyboard != nullptr) {
    releaseObject(g->keyboard, wl_keyboard_release, wl_keyboard_destroy);
  }
  if ((caps & WL_SEAT_CAPABILITY_POINTER) != 0 && g->pointer == nullptr) {
    g->pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(g->pointer, &kPointerListener, g);
  }
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0 && g->keyboard == nullptr) {
    g->keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(g->keyboard, &kKeyboardListener, g);
  }
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {.capabilities = seatCapabilities, .name = seatName};

template <typename T>
void destroyWith(T*& p, void (*destroy)(T*)) {
  // Null fields are skipped and every field ends null, so a partly set up record can be torn down.
  if (p != nullptr) destroy(p);
  p = nullptr;
}

}  // namespace

// g is the user data of the seat listener and of the pointer and keyboard listeners made from it,
// so it must outlive the seat.
void ListenToSeat(lumel_wl* g) { wl_seat_add_listener(g->seat, &kSeatListener, g); }

void LoadCursorTheme(lumel_wl* g) {
  // XCURSOR_SIZE counts only when the whole string is a positive decimal number: "32" gives 32,
  // while "32px", "0" or "" keep 24.
  int size = 24;
  if (const char* s = std::getenv("XCURSOR_SIZE")) {
    const std::string_view v = s;
    int n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc() && end == v.data() + v.size() && n > 0) size = n;
  }
  // A null XCURSOR_THEME makes wl_cursor_theme_load choose its default theme. The cursor surface
  // exists only when a theme loaded, and lumel_wl_set_cursor checks for both.
  g->cursor_theme = wl_cursor_theme_load(std::getenv("XCURSOR_THEME"), size, g->shm);
  if (g->cursor_theme != nullptr) g->cursor_surface = wl_compositor_create_surface(g->compositor);
}

void ReleaseInput(lumel_wl* g) {
  // The cursor surface goes before the theme whose buffers it may show. The xkb state goes before
  // its keymap, and the keymap before its context.
  destroyWith(g->cursor_surface, wl_surface_destroy);
  destroyWith(g->cursor_theme, wl_cursor_theme_destroy);
  destroyWith(g->pointer, wl_pointer_destroy);
  destroyWith(g->keyboard, wl_keyboard_destroy);
  destroyWith(g->seat, wl_seat_destroy);
  destroyWith(g->xkb_state_, xkb_state_unref);
  destroyWith(g->keymap, xkb_keymap_unref);
  destroyWith(g->xkb, xkb_context_unref);
}

// --- queue -------------------------------------------------------------------------------------

void lumel_wl_push(lumel_wl* g, const lumel_wl_record& rec) {
  // Growth happens only when len reaches cap, even if head has moved on. For example, cap 64, head
  // 60 and len 64 give cap 128 with the 4 unread records moved to index 0. On a failed allocation
  // the old queue is kept unchanged.
  if (g->queue_len == g->queue_cap) {
    const int cap = g->queue_cap == 0 ? 64 : g->queue_cap * 2;
    auto* grown = static_cast<lumel_wl_record*>(std::malloc(sizeof(lumel_wl_record) * static_cast<size_t>(cap)));
    if (grown == nullptr) return;
    const int unread = g->queue_len - g->queue_head;
    if (unread > 0) std::memcpy(grown, g->queue + g->queue_head, sizeof(lumel_wl_record) * static_cast<size_t>(unread));
    std::free(g->queue);
    g->queue = grown;
    g->queue_cap = cap;
    g->queue_len = unread;
    g->queue_head = 0;
  }
  g->queue[g->queue_len++] = rec;
}

int lumel_wl_next(lumel_wl* g, lumel_wl_record* out) {
  // Once drained, head and len return to 0, so later pushes reuse the buffer without growing it.
  if (g->queue_head >= g->queue_len) {
    g->queue_head = g->queue_len = 0;
    return 0;
  }
  *out = g->queue[g->queue_head++];
  return 1;
}

// --- pointer handlers --------------------------------------------------------------------------

void lumel_wl_pointer_enter(lumel_wl* g, uint32_t serial, double x, double y) {
  // pointer_serial is what wl_pointer_set_cursor needs. The cursor is set again on every enter
  // from the stored name.
  g->pointer_serial = serial;
  g->pointer_inside = 1;
  g->pointer_x = x;
  g->pointer_y = y;
  lumel_wl_set_cursor(g, g->cursor_name);
  // The enter is reported as a motion with time 0.
  lumel_wl_push(g, pointerRecord(g, kRecordMotion, 0));
}

void lumel_wl_pointer_leave(lumel_wl* g) {
  g->pointer_inside = 0;
  lumel_wl_record rec{};
  rec.kind = kRecordLeave;
  lumel_wl_push(g, rec);
}

void lumel_wl_pointer_motion(lumel_wl* g, uint32_t time, double x, double y) {
  g->pointer_x = x;
  g->pointer_y = y;
  lumel_wl_push(g, pointerRecord(g, kRecordMotion, time));
}

int lumel_wl_button_number(uint32_t code) {
  switch (code) {
    // Right is 3 and middle is 2, in X11's order rather than Linux's. Other codes return 0, so
    // lumel_wl_pointer_button queues nothing for them.
    case 272: return 1;  // BTN_LEFT
    case 273: return 3;  // BTN_RIGHT
    case 274: return 2;  // BTN_MIDDLE
    case 275: return 8;  // BTN_SIDE
    case 276: return 9;  // BTN_EXTRA
    default: return 0;
  }
}

void lumel_wl_pointer_button(lumel_wl* g, uint32_t serial, uint32_t time, uint32_t button, uint32_t state) {
  // input_serial follows releases too, while button_serial changes only on a press. Both are set
  // even for buttons that get no record.
  g->input_serial = serial;
  const int pressed = state == WL_POINTER_BUTTON_STATE_PRESSED;
  if (pressed) g->button_serial = serial;
  const int number = lumel_wl_button_number(button);
  if (number == 0) return;
  lumel_wl_record rec = pointerRecord(g, kRecordButton, time);
  rec.pressed = pressed;
  rec.button = number;
  lumel_wl_push(g, rec);
}

void lumel_wl_pointer_axis(lumel_wl* g, uint32_t time, uint32_t axis, double value) {
  // A wheel notch comes both as a discrete step and as a distance in the same frame: the step
  // alone counts.
  if (axis > 1 || g->axis_discrete_seen[axis]) return;
  g->axis_remainder[axis] += value;
  // Every 10 units make one step, truncated toward zero. For example, values 4, 4, 4 bring the
  // remainder to 12, giving 1 step with 2 left over; -15 gives -1 step with -5 left over.
  const int steps = static_cast<int>(g->axis_remainder[axis] / 10.0);
  if (steps == 0) return;
  g->axis_remainder[axis] -= 10.0 * steps;
  lumel_wl_record rec = pointerRecord(g, kRecordAxis, time);
  rec.axis_vertical = axis == WL_POINTER_AXIS_VERTICAL_SCROLL;
  rec.steps = steps;
  lumel_wl_push(g, rec);
}

void lumel_wl_pointer_axis_discrete(lumel_wl* g, uint32_t axis, int32_t discrete) {
  if (axis > 1) return;
  g->axis_discrete_seen[axis] = 1;
  // Discrete steps carry time 0, since the event has no time stamp.
  lumel_wl_record rec = pointerRecord(g, kRecordAxis, 0);
  rec.axis_vertical = axis == WL_POINTER_AXIS_VERTICAL_SCROLL;
  rec.steps = discrete;
  lumel_wl_push(g, rec);
}

// The flags last one frame, so the next frame's continuous scrolling counts again unless it has
// its own discrete event.
void lumel_wl_pointer_frame(lumel_wl* g) { g->axis_discrete_seen[0] = g->axis_discrete_seen[1] = 0; }

void lumel_wl_pointer_axis_stop(lumel_wl* g, uint32_t axis) {
  // An ended scroll drops its partial distance, so it does not add to the next scroll.
  if (axis <= 1) g->axis_remainder[axis] = 0;
}

// --- keyboard handlers -------------------------------------------------------------------------

int lumel_wl_keymap(lumel_wl* g, uint32_t format, int fd, uint32_t size) {
  xkb_keymap* keymap = nullptr;
  // The compositor's word on the size is checked against the file: mapping past its end would
  // fault on the first read beyond it.
  struct stat st{};
  // The size is checked against regular files only; for other kinds of fd the announced size is
  // taken as given. A size of 0 is refused on the next line.
  const bool fits = fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) >= size);
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && fits && g->xkb != nullptr) {
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      // The text is not trusted to end in a NUL within the mapping.
      const char* text = static_cast<const char*>(map);
      keymap = xkb_keymap_new_from_buffer(g->xkb, text, strnlen(text, size), XKB_KEYMAP_FORMAT_TEXT_V1,
                                          XKB_KEYMAP_COMPILE_NO_FLAGS);
      munmap(map, size);
    }
  }
  // fd is closed on every path, whether or not the keymap compiled.
  close(fd);
  if (keymap == nullptr) return 0;
  // The current keymap and state are replaced only when both new ones exist; on any failure the
  // previous pair stays in use.
  xkb_state* state = xkb_state_new(keymap);
  if (state == nullptr) {
    xkb_keymap_unref(keymap);
    return 0;
  }
  // The new state starts with no modifiers active until the next modifiers event updates it.
  if (g->xkb_state_ != nullptr) xkb_state_unref(g->xkb_state_);
  if (g->keymap != nullptr) xkb_keymap_unref(g->keymap);
  g->keymap = keymap;
  g->xkb_state_ = state;
  return 1;
}

void lumel_wl_key(lumel_wl* g, uint32_t serial, uint32_t time, uint32_t key, uint32_t state) {
  // Keys that arrive before a usable keymap are dropped without a record, and their serial is not
  // taken.
  if (g->keymap == nullptr || g->xkb_state_ == nullptr) return;
  // xkb keycodes are the Linux codes plus 8; for example, Linux key 30 is xkb keycode 38.
  const xkb_keycode_t code = key + 8;
  g->input_serial = serial;
  lumel_wl_record rec{};
  rec.kind = kRecordKey;
  rec.time = time;
  rec.pressed = state == WL_KEYBOARD_KEY_STATE_PRESSED;
  const xkb_layout_index_t layout = xkb_state_key_get_layout(g->xkb_state_, code);
  const xkb_keysym_t* syms = nullptr;
  // The level-0 sym ignores modifiers: with Shift held, keysym is the unshifted sym while shifted
  // is what the state produces.
  if (layout != XKB_LAYOUT_INVALID && xkb_keymap_key_get_syms_by_level(g->keymap, code, layout, 0, &syms) > 0) {
    rec.keysym = syms[0];
  }
  rec.shifted = xkb_state_key_get_one_sym(g->xkb_state_, code);
  rec.repeats = xkb_keymap_key_repeats(g->keymap, code);
  rec.mods = g->mods;
  // Text is filled only on press; xkb truncates it to fit 32 bytes with the ending NUL.
  if (rec.pressed) xkb_state_key_get_utf8(g->xkb_state_, code, rec.text, sizeof rec.text);
  lumel_wl_push(g, rec);
}

void lumel_wl_modifiers(lumel_wl* g, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group) {
  if (g->xkb_state_ == nullptr) return;
  // The group is applied as the locked layout, with depressed and latched layouts set to 0.
  xkb_state_update_mask(g->xkb_state_, depressed, latched, locked, 0, 0, group);
  static constexpr struct {
    const char* name;
    int bit;
  } kMods[] = {{XKB_MOD_NAME_SHIFT, 1}, {XKB_MOD_NAME_CTRL, 2}, {XKB_MOD_NAME_ALT, 4}, {XKB_MOD_NAME_LOGO, 8}};
  int mods = 0;
  for (const auto& m : kMods) {
    // Only the effective state counts, so latched and locked modifiers set bits as well.
    if (xkb_state_mod_name_is_active(g->xkb_state_, m.name, XKB_STATE_MODS_EFFECTIVE) > 0) mods |= m.bit;
  }
  g->mods = mods;
}

// --- cursor ------------------------------------------------------------------------------------

void lumel_wl_set_cursor(lumel_wl* g, const char* name) {
  // Skipping the copy when name is the stored buffer itself, as from lumel_wl_pointer_enter,
  // avoids overlapping the copy. The name is kept even when the pointer is outside and applied at
  // the next enter.
  if (name != g->cursor_name) CopyText(g->cursor_name, sizeof g->cursor_name, name);
  if (!g->pointer_inside || g->pointer == nullptr || g->cursor_theme == nullptr || g->cursor_surface == nullptr) {
    return;
  }
  // An empty or unknown name falls back to left_ptr; if the theme lacks that too, the cursor is
  // left as it was.
  wl_cursor* cursor = g->cursor_name[0] != '\0' ? wl_cursor_theme_get_cursor(g->cursor_theme, g->cursor_name) : nullptr;
  if (cursor == nullptr) cursor = wl_cursor_theme_get_cursor(g->cursor_theme, "left_ptr");
  if (cursor == nullptr || cursor->image_count == 0) return;
  // Only the first image is shown, so an animated cursor stays on its first frame.
  wl_cursor_image* image = cursor->images[0];
  wl_buffer* buffer = wl_cursor_image_get_buffer(image);
  if (buffer == nullptr) return;
  wl_surface_attach(g->cursor_surface, buffer, 0, 0);
  wl_surface_damage(g->cursor_surface, 0, 0, static_cast<int32_t>(image->width), static_cast<int32_t>(image->height));
  wl_surface_commit(g->cursor_surface);
  // The hotspot is passed in surface coordinates from the theme image.
  wl_pointer_set_cursor(g->pointer, g->pointer_serial, g->cursor_surface, static_cast<int32_t>(image->hotspot_x),
                        static_cast<int32_t>(image->hotspot_y));
}

}  // namespace lumelui::wayland
