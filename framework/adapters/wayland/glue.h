// The native layer of the Wayland backend: one plain state record, lumel_wl, and the lumel_wl_*
// functions over libwayland-client, wayland-egl, wayland-cursor, EGL and xkbcommon. They run the
// protocol listeners, which queue fixed-size event records for the backend object, and report
// failure by small integer codes. The only resources handed out are the record itself (freed by
// lumel_wl_close), the read end of a clipboard pipe (closed by the caller) and an answer watch
// (freed by lumel_wl_watch_free).
#pragma once

#include <cstdint>

struct wl_display;
struct wl_registry;
struct wl_compositor;
struct wl_seat;
struct wl_pointer;
struct wl_keyboard;
struct wl_data_device_manager;
struct wl_data_device;
struct wl_data_offer;
struct wl_data_source;
struct wl_output;
struct wl_surface;
struct wl_callback;
struct wl_shm;
struct wl_buffer;
struct wl_cursor_theme;
struct wl_egl_window;
struct xdg_wm_base;
struct xdg_surface;
struct xdg_toplevel;
struct zxdg_decoration_manager_v1;
struct zxdg_toplevel_decoration_v1;
struct ext_background_effect_manager_v1;
struct ext_background_effect_surface_v1;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace lumelui::wayland {

inline constexpr int kMaxOutputs = 8;

// Failure codes of lumel_wl_connect, lumel_wl_take_globals, lumel_wl_create_toplevel and
// lumel_wl_egl_open.
enum : int {
  kGlueNoConnection = 1,
  kGlueMissingGlobals = 2,
  kGlueConnectionLost = 3,
  kGlueEGLDisplay = 4,
  kGlueEGLConfig = 5,
  kGlueEGLContext = 6,
  kGlueEGLSurface = 7,
};

// Record kinds.
enum : int32_t {
  kRecordKey = 1,
  kRecordButton = 2,
  kRecordMotion = 3,
  kRecordLeave = 4,
  kRecordAxis = 5,
  kRecordConfigure = 6,
  kRecordClose = 7,
  kRecordFocus = 8,
};

// One event as the listeners queue it: 88 bytes, every field 4 bytes. Fields a kind does not use
// are zero.
struct lumel_wl_record {
  int32_t kind;
  uint32_t time;      // the compositor's time stamp in milliseconds, 0 where the event has none
  int32_t pressed;    // key or button pressed (1) or released; focus gained (1) or lost
  uint32_t keysym;    // key: the keysym at shift level 0 of the key's current layout
  uint32_t shifted;   // key: the keysym the current state produces
  char text[32];      // key press: UTF-8, NUL-terminated
  int32_t repeats;    // key: the keymap marks the key as repeating
  int32_t mods;       // modifier bits: Shift 1, Control 2, Mod1 4, Mod4 8
  int32_t button;     // button: the X11 button number
  int32_t x, y;       // pointer position in surface pixels, truncated
  int32_t axis_vertical;
  int32_t steps;      // axis: signed whole steps
  int32_t width, height;  // configure: the new size
};
static_assert(sizeof(lumel_wl_record) == 88);

struct lumel_wl_output_slot {
  wl_output* output;
  uint32_t global;
  int32_t x, y;           // from the geometry event
  int32_t width, height;  // of the mode flagged current, in the output's pixels
  char name[32];
};

// The native state, allocated zeroed by lumel_wl_new.
struct lumel_wl {
  wl_display* display;
  wl_registry* registry;
  wl_compositor* compositor;
  xdg_wm_base* wm_base;
  wl_seat* seat;
  wl_pointer* pointer;
  wl_keyboard* keyboard;
  wl_data_device_manager* ddm;
  wl_data_device* data_device;
  zxdg_decoration_manager_v1* decoration_manager;
  zxdg_toplevel_decoration_v1* decoration;
  ext_background_effect_manager_v1* effect_manager;
  ext_background_effect_surface_v1* effect;
  int blur_capable, translucent;
  lumel_wl_output_slot outputs[kMaxOutputs];
  int output_count;
  wl_surface* surface;
  xdg_surface* xdg_surface_;
  xdg_toplevel* toplevel;
  int configured;
  int configures;          // configures applied
  int configure_unsized;   // the last toplevel configure left the size to the window (0 wide or high)
  wl_buffer* placeholder;  // the flat picture shown until the first frame, until released
  wl_callback* sync;       // the round trip lumel_wl_await_round_trip waits for
  int width, height;
  int pending_width, pending_height;
  int maximised, pending_maximised;
  int float_width, float_height;
  uint32_t pending_serial;
  int has_pending_configure;
  wl_callback* frame;
  int frames_given_up;  // swaps that stopped waiting for the last frame's callback
  void* egl_display;  // EGLDisplay
  void* egl_context;  // EGLContext
  void* egl_surface;  // EGLSurface
  wl_egl_window* egl_window;
  xkb_context* xkb;
  xkb_keymap* keymap;
  xkb_state* xkb_state_;
  int mods;
  int repeat_rate, repeat_delay;
  uint32_t input_serial, pointer_serial, button_serial;
  int pointer_inside;
  double pointer_x, pointer_y;
  double axis_remainder[2];
  int axis_discrete_seen[2];
  wl_shm* shm;
  wl_cursor_theme* cursor_theme;
  wl_surface* cursor_surface;
  char cursor_name[48];
  wl_data_offer* selection_offer;
  wl_data_source* selection_source;
  char* selection_text;
  lumel_wl_record* queue;
  int queue_len, queue_cap, queue_head;
};

// --- Connection and toplevel ---------------------------------------------------------------

// A zeroed record (null without memory). The first call also takes libwayland's own log from
// standard error (see lumel_wl_protocol_message), for the whole process.
lumel_wl* lumel_wl_new();
// Connects and asks for the globals without waiting for an answer: 0 or kGlueNoConnection (errno
// then says why, as libwayland's connect left it; display stays null when no socket was reached).
// Two round trips (lumel_wl_await_round_trip) then bind the globals and bring the bound objects'
// first events, and lumel_wl_take_globals checks them.
int lumel_wl_connect(lumel_wl* g);
// After the round trips: 0, or kGlueMissingGlobals without wl_compositor or xdg_wm_base. Makes the
// data device and loads the cursor theme.
int lumel_wl_take_globals(lumel_wl* g);
// Whether the compositor on the connected socket fd (taken over and closed) answers a round trip
// within timeout_ms: 1 when it does.
int lumel_wl_answers(int fd, int timeout_ms);
// Creates the toplevel and commits it, which asks the compositor for the first configure; 0, or
// kGlueConnectionLost when the requests cannot be sent.
int lumel_wl_create_toplevel(lumel_wl* g, const char* title, const char* app_id, int width, int height,
                             int min_width, int min_height);
// Reads and dispatches until the first configure has been applied (0), the connection breaks
// (kGlueConnectionLost), or wake_fd (may be -1) becomes readable or timeout_ms (-1: none) passes
// without a configure (-1); the time limit holds for the whole call, however much else the
// compositor sends meanwhile. wake_fd is not drained.
int lumel_wl_await_configure(lumel_wl* g, int wake_fd, int timeout_ms);
// Attaches and commits a flat picture of the window's size in one colour (0xAARRGGBB, the colour
// premultiplied by alpha; the alpha holds whether or not the window is translucent, so 0 shows
// nothing), which maps the window before its first frame: a compositor that places a window only
// once it shows (tiling it) then configures its size. The picture is destroyed when the
// compositor releases it (the first frame replaces it) or at close.
// 0, kGlueConnectionLost when the requests cannot be sent, or -1 without shared memory.
int lumel_wl_commit_placeholder(lumel_wl* g, uint32_t argb);
// Starts a round trip, or keeps the one started and not yet answered, and waits for its answer
// (0), a broken connection (kGlueConnectionLost), or wake_fd (may be -1) readable or timeout_ms
// (-1: none, and for the whole call) passed first (-1: call it again to wait on). Configures
// arriving meanwhile are applied.
int lumel_wl_await_round_trip(lumel_wl* g, int wake_fd, int timeout_ms);
// Negative on a broken connection, else the number of events dispatched. A configure that
// arrived is applied (acknowledged, its size taken): call it only where a frame drawn afterwards
// is the next one committed, that is at the start of a frame.
int lumel_wl_pump(lumel_wl* g);
// Reads and dispatches without applying a configure (it waits for the next lumel_wl_pump),
// waiting at most timeout_ms for the connection to become readable: safe between drawing a frame
// and committing it. Negative on a broken connection, else the number of events dispatched.
int lumel_wl_pump_wait(lumel_wl* g, int timeout_ms);
// The connection's socket after sending what is buffered for the compositor (a full socket is sent
// at a later pump).
int lumel_wl_wait_fd(lumel_wl* g);
// Whether records, a configure not yet applied, or events read but not yet dispatched wait for
// the next pump.
int lumel_wl_queued(lumel_wl* g);
// Why the connection broke: 0 while it holds, else the error number libwayland recorded (EPROTO
// when the compositor ended the client for a protocol error, whose interface, object id and code
// are then filled in; iface gets "" when it names none).
int lumel_wl_connection_error(lumel_wl* g, char* iface, int iface_size, uint32_t* object, uint32_t* code);
// The compositor's own words for the protocol error on iface@object with code, as libwayland logged
// them (its log is kept, not printed, from the first lumel_wl_new on): their length, written
// to message (size bytes with the end), or 0 when it logged none for that error.
int lumel_wl_protocol_message(const char* iface, uint32_t object, uint32_t code, char* message, int size);
void lumel_wl_set_title(lumel_wl* g, const char* title);
void lumel_wl_minimise(lumel_wl* g);
void lumel_wl_set_maximised(lumel_wl* g, int on);
void lumel_wl_resize(lumel_wl* g, int width, int height);
void lumel_wl_begin_move(lumel_wl* g);
void lumel_wl_begin_resize(lumel_wl* g, uint32_t xdg_edges);
void lumel_wl_output_at(const lumel_wl* g, int i, int32_t* x, int32_t* y, int32_t* width, int32_t* height,
                        char* name, int name_size);
// Frees everything and the record; nothing for null.
void lumel_wl_close(lumel_wl* g);

// Applies a toplevel configure (as the pump does for one that waits): acknowledges the serial,
// takes the pending size and queues a configure record when the size changed.
void lumel_wl_apply_configure(lumel_wl* g, uint32_t serial);
// Drops the configure records not yet taken: their size is the one the window already has.
void lumel_wl_drop_configure_records(lumel_wl* g);
// The toplevel configure listener's work: the announced size (0 or less keeps the floating size)
// and whether it is maximised.
void lumel_wl_toplevel_configure(lumel_wl* g, int width, int height, int maximised);

// --- Answer watch ------------------------------------------------------------------------------

// Whether the compositor still answers, watched from a thread of its own while another thread
// holds the connection in a wait that no time limit or cancel reaches (EGL's start on the window).
// The watch sends round trips of its own on an event queue of its own and reads the connection in
// turn with the other thread, as libwayland's prepare/read protocol lets threads do. A watch is
// used by one thread at a time; the record g must outlive it.
struct lumel_wl_watch;
// A watch on g's connection; null without memory.
lumel_wl_watch* lumel_wl_watch_new(lumel_wl* g);
// Keeps one round trip of the watch's under way, sending the next every_ms after the last was
// sent once it is answered, and reads what comes. 1 as soon as one has gone limit_ms without its
// answer (the compositor answers in order: every request sent before it, another thread's too,
// has waited as long); 0 when wake_fd (may be -1; not drained) becomes readable or timeout_ms
// (-1: none) has passed; -1 when the connection broke. Call it again to watch on.
int lumel_wl_watch_await(lumel_wl_watch* w, int wake_fd, int limit_ms, int every_ms, int timeout_ms);
// Frees the watch and its round trip still under way; nothing for null.
void lumel_wl_watch_free(lumel_wl_watch* w);

// --- Drawing surface -----------------------------------------------------------------------

void lumel_wl_attach_blur(lumel_wl* g);
// 0, or kGlueEGLDisplay .. kGlueEGLSurface.
int lumel_wl_egl_open(lumel_wl* g);
// The EGL swap result; 0 on failure or when the connection broke while waiting.
int lumel_wl_egl_swap(lumel_wl* g);
// Makes the window's context current on the calling thread; 1 on success.
int lumel_wl_egl_make_current(lumel_wl* g);

// --- Input ----------------------------------------------------------------------------------

// 1 and the oldest queued record, or 0 when the queue is empty.
int lumel_wl_next(lumel_wl* g, lumel_wl_record* out);
// Appends a record (growing the queue; dropped silently when memory runs out).
void lumel_wl_push(lumel_wl* g, const lumel_wl_record& rec);
void lumel_wl_set_cursor(lumel_wl* g, const char* name);

// The pointer and keyboard listeners' work, callable on a record without a connection.
void lumel_wl_pointer_enter(lumel_wl* g, uint32_t serial, double x, double y);
void lumel_wl_pointer_leave(lumel_wl* g);
void lumel_wl_pointer_motion(lumel_wl* g, uint32_t time, double x, double y);
void lumel_wl_pointer_button(lumel_wl* g, uint32_t serial, uint32_t time, uint32_t button, uint32_t state);
void lumel_wl_pointer_axis(lumel_wl* g, uint32_t time, uint32_t axis, double value);
void lumel_wl_pointer_axis_discrete(lumel_wl* g, uint32_t axis, int32_t discrete);
void lumel_wl_pointer_frame(lumel_wl* g);
void lumel_wl_pointer_axis_stop(lumel_wl* g, uint32_t axis);
// The X11 button number of a Linux button code; 0 for a code without one.
int lumel_wl_button_number(uint32_t code);
// Reads and compiles a keymap of `size` bytes from fd (closed in every case); 1 when it replaced
// the current keymap.
int lumel_wl_keymap(lumel_wl* g, uint32_t format, int fd, uint32_t size);
void lumel_wl_key(lumel_wl* g, uint32_t serial, uint32_t time, uint32_t key, uint32_t state);
void lumel_wl_modifiers(lumel_wl* g, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group);

// --- Clipboard -------------------------------------------------------------------------------

// 1 when the selection was taken with text (up to its first NUL), 0 without a data device.
int lumel_wl_set_selection(lumel_wl* g, const char* text);
// 1 and the non-blocking read end of a pipe the selection owner writes into; 0 when there is
// nothing to read.
int lumel_wl_selection_fd(lumel_wl* g, int* fd);
// Writes len bytes to fd for a reader, without blocking for longer than timeout_ms in all; closes
// fd. The number of bytes written.
long lumel_wl_serve_selection(int fd, const char* text, long len, int timeout_ms);

}  // namespace lumelui::wayland
