// The native layer of the X11 backend: plain functions over Xlib, the Shape extension and GLX
// that take and return plain values (handles, integers, fixed records, std::string). Only the
// backend object turns their results into errors and events. Xlib's headers stay in glue.cpp:
// their macros clash with the rest of the code, so the handles are declared opaquely here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;
struct _XIM;
struct _XIC;
struct __GLXcontextRec;
struct __GLXFBConfigRec;

namespace lumelui::x11 {

using XDisplay = ::_XDisplay;  // Xlib's Display
using XWindow = unsigned long;  // Xlib's Window (an XID)
using XAtom = unsigned long;
using XIMHandle = ::_XIM*;
using XICHandle = ::_XIC*;
using GLXContextHandle = ::__GLXcontextRec*;
using GLXConfigHandle = ::__GLXFBConfigRec*;

// Storage for one XEvent (a union of 24 longs), copied out of the queue.
struct NativeEvent {
  alignas(long) unsigned char bytes[24 * sizeof(long)];
};

// --- Connection -----------------------------------------------------------------------------

// Enables Xlib's thread support; must precede every other Xlib call of the process.
void lumel_init_threads();
// Opens the display named (as DISPLAY names one), its loss handled from its first request (below):
// Xlib and xcb print nothing and end nothing, whatever happens to it. Null when it cannot be
// opened, with why in one line: "DISPLAY is not set" for no name, the system's reason for a server
// that cannot be reached ("No such file or directory", "Connection refused"), the server's own for
// one that refused the client ("Authorization required, but no authorization protocol
// specified"). A server that took the connection and went away before XOpenDisplay returned
// sets lost instead. Gives up after five seconds in all ("the X server did not answer", or "reading
// the authority file F did not end"), leaving XOpenDisplay to end on a thread of its own. Safe on
// any thread.
XDisplay* lumel_open_display_named(const std::string& name, std::string* why, bool* lost);
// The same for the display that DISPLAY names.
XDisplay* lumel_open_display();
// Closes the connection; one that was lost is only forgotten, since closing it through Xlib would
// send to a server that is gone: its socket is closed, its descriptor left pointing at /dev/null so
// that the number is not handed to another file while Xlib still holds it.
void lumel_close_display(XDisplay* dpy);
int lumel_default_screen(XDisplay* dpy);
void lumel_screen_size(XDisplay* dpy, int screen, int64_t* w, int64_t* h);
void lumel_flush(XDisplay* dpy);
void lumel_sync(XDisplay* dpy);

// Installs the process-wide X error handler: it only raises a flag (read by context creation),
// so no X protocol error ends the process.
void lumel_install_error_handler();
bool lumel_error_flag();
void lumel_clear_error_flag();

// A connection opened here is lost when its socket fails (the server ended, or the connection
// broke), on whichever thread meets it: the connection is marked lost and Xlib's call returns to
// its caller with nothing read, where Xlib's own handling would print and end the process from
// that thread while others run on. Whether dpy was lost:
bool lumel_display_lost(XDisplay* dpy);
// Whether dpy was lost or its socket was already hung up by the server: the GL driver talks
// through xcb, so a call of its can fail on a dead connection that Xlib has not heard of yet.
bool lumel_display_failed(XDisplay* dpy);
// Called once when the connection is lost, on the thread that meets the loss, or at once when it
// already is. `data` is passed back unchanged.
using IOLostCallback = void (*)(void* data);
void lumel_on_display_lost(XDisplay* dpy, IOLostCallback lost, void* data);
// The program's connection: the one its window lives on, or will (the connection Open takes over).
// Only its loss ends a program that cannot go on without its X server; any other connection's
// (a short-lived one of the program's own, or one another client killed) is its owner's to handle.
// Marking another display makes that one the program's; marking one already lost counts as its
// loss at once. Closing it unmarks it.
void lumel_mark_main_display(XDisplay* dpy);
// Called once in the life of the process, when the program's connection is lost, on the thread
// that met the loss and before that thread's call returns (or at once, when it is lost already).
// Another connection lost while the program's socket is hung up too counts: the server went away,
// and whichever connection meets that first tells it. Unset (none) by default.
using MainLostCallback = void (*)();
void lumel_on_main_display_lost(MainLostCallback lost);
// Whether the program's connection has failed: marked lost, or its socket already hung up by the
// server though no call has met that yet (the GL driver's requests go through xcb and can meet it
// first). Stays true once it was. Only reads flags and polls a socket: safe in a signal handler.
bool lumel_main_display_failed();

// Every call here that talks to the X server or the GL driver marks the calling thread as inside
// such a call on its display for as long as it runs; one on a display that was lost asks nothing
// and returns its failure value (false, 0, null, empty), since Xlib would only print a line of its
// own for each request and read nothing. Whether the calling thread is inside such a call on a
// display whose server is gone (lost, or its socket hung up): where a fault is the GL driver's or
// Xlib's known reaction to the loss. Safe in a signal handler.
bool lumel_inside_call_on_failed_display();

// --- GLX -----------------------------------------------------------------------------------

// The first configuration for an RGB 8-8-8 double-buffered true-colour window; false when none.
bool lumel_choose_fbconfig(XDisplay* dpy, int screen, GLXConfigHandle* out);
// The visual (opaque Visual*) and depth of a configuration; false when it has none. The visual
// description is freed before returning.
bool lumel_fbconfig_visual(XDisplay* dpy, GLXConfigHandle config, void** visual, int* depth);
// A direct OpenGL 3.3 core context through glXCreateContextAttribsARB; null when the entry point
// is missing or creation raised an X error or failed.
GLXContextHandle lumel_create_context(XDisplay* dpy, GLXConfigHandle config);
bool lumel_make_current(XDisplay* dpy, XWindow win, GLXContextHandle ctx);
void lumel_release_current(XDisplay* dpy);
void lumel_destroy_context(XDisplay* dpy, GLXContextHandle ctx);
void lumel_swap_buffers(XDisplay* dpy, XWindow win);
// What tells whether the driver keeps swaps on win one refresh apart by itself, read with the
// window's context current: the screen's GLX extensions, the renderer's name ("" when the driver
// does not give it) and the window's swap interval (-1 when no extension reads it back).
struct SwapSyncRecord {
  std::string extensions;
  std::string renderer;
  int interval = -1;
};
SwapSyncRecord lumel_swap_sync(XDisplay* dpy, XWindow win);
// Whether a blank-separated list (of GLX extensions) holds name as a whole word.
bool lumel_list_has(std::string_view list, std::string_view name);

// --- Window --------------------------------------------------------------------------------

// The event mask of our window: key press and release, button press and release, leave,
// pointer motion, exposure, structure notify, focus change.
inline constexpr long kWindowEventMask = 0x22806F;

// An input-output window with its own colormap for the visual; 0 when it cannot be made.
XWindow lumel_create_window(XDisplay* dpy, int screen, void* visual, int depth, int64_t x, int64_t y, int64_t w,
                            int64_t h, bool override_redirect);
// Destroys the window and frees the colormap made for it.
void lumel_destroy_window(XDisplay* dpy, XWindow win);

// WM_CLASS (instance and class both cls) and _NET_WM_NAME (UTF8_STRING).
void lumel_set_identity(XDisplay* dpy, XWindow win, std::string_view cls, std::string_view title);
void lumel_set_net_name(XDisplay* dpy, XWindow win, std::string_view title);
// The legacy WM_NAME, written as UTF8_STRING so that a UTF-8 title is not misread as Latin-1.
void lumel_set_wm_name(XDisplay* dpy, XWindow win, std::string_view title);
void lumel_set_pid(XDisplay* dpy, XWindow win, int64_t pid);
// _NET_WM_WINDOW_TYPE (and _NET_WM_STATE where the role has one).
void lumel_mark_normal(XDisplay* dpy, XWindow win);
void lumel_mark_dock(XDisplay* dpy, XWindow win);
void lumel_mark_desktop(XDisplay* dpy, XWindow win);
void lumel_mark_dialog(XDisplay* dpy, XWindow win, uint64_t parent);
// _MOTIF_WM_HINTS asking for no decorations.
void lumel_undecorate(XDisplay* dpy, XWindow win);
// WM_PROTOCOLS = [WM_DELETE_WINDOW]; returns that atom.
XAtom lumel_register_delete(XDisplay* dpy, XWindow win);
// XdndAware = 5.
void lumel_set_xdnd_aware(XDisplay* dpy, XWindow win);
// WM_NORMAL_HINTS: user position, user size and minimum size.
void lumel_set_hints(XDisplay* dpy, XWindow win, int64_t x, int64_t y, int64_t w, int64_t h, int64_t minw,
                     int64_t minh);
// _NET_WM_ICON from the values (each a native long, as format-32 properties are); deleted when
// there are none.
void lumel_set_icon(XDisplay* dpy, XWindow win, const long* values, size_t n);
void lumel_iconify(XDisplay* dpy, XWindow win, int screen);
void lumel_present(XDisplay* dpy, XWindow win);
void lumel_unmap(XDisplay* dpy, XWindow win);
void lumel_move_window(XDisplay* dpy, XWindow win, int64_t x, int64_t y);
void lumel_resize_window(XDisplay* dpy, XWindow win, int64_t w, int64_t h);
// Defines the cursor-font glyph `shape` as the window's pointer.
void lumel_set_cursor(XDisplay* dpy, XWindow win, unsigned shape);

// One row (or the middle block) of a rounded shape.
struct ShapeRect {
  int64_t x, y, w, h;
  friend bool operator==(const ShapeRect&, const ShapeRect&) = default;
};
// The 2r+1 rectangles of a w x h shape with corners of radius r (limited to half the smaller
// side); empty when r, w or h is not positive.
std::vector<ShapeRect> RoundCornerRects(int64_t w, int64_t h, int64_t r);
// Sets the bounding shape to RoundCornerRects(w, h, r), or clears it when that is empty.
void lumel_round_corners(XDisplay* dpy, XWindow win, int64_t w, int64_t h, int64_t r);

// The window's origin in root coordinates; false when the translation fails.
bool lumel_window_origin(XDisplay* dpy, XWindow win, int64_t* x, int64_t* y);

// --- Events --------------------------------------------------------------------------------

// Events that the connection already holds or can read without blocking.
int lumel_pending(XDisplay* dpy);
// Events already read from the connection and queued, without reading or flushing.
int lumel_queued(XDisplay* dpy);
// The connection's socket (readable when the server has sent something).
int lumel_connection_fd(XDisplay* dpy);
void lumel_next_event(XDisplay* dpy, NativeEvent* ev);

int lumel_evt_type(const NativeEvent& ev);
XWindow lumel_evt_target(const NativeEvent& ev);
// CreateNotify, DestroyNotify, UnmapNotify, MapNotify, ReparentNotify, ConfigureNotify and
// CirculateNotify.
bool lumel_evt_restacks(const NativeEvent& ev);

unsigned lumel_evt_button(const NativeEvent& ev);
unsigned long lumel_evt_btime(const NativeEvent& ev);
int64_t lumel_evt_bx(const NativeEvent& ev);
int64_t lumel_evt_by(const NativeEvent& ev);
int64_t lumel_evt_brx(const NativeEvent& ev);
int64_t lumel_evt_bry(const NativeEvent& ev);
unsigned lumel_evt_bmods(const NativeEvent& ev);
int64_t lumel_evt_mx(const NativeEvent& ev);
int64_t lumel_evt_my(const NativeEvent& ev);
int64_t lumel_evt_mrx(const NativeEvent& ev);
int64_t lumel_evt_mry(const NativeEvent& ev);
unsigned lumel_evt_mmods(const NativeEvent& ev);
int64_t lumel_evt_cx(const NativeEvent& ev);
int64_t lumel_evt_cy(const NativeEvent& ev);
int64_t lumel_evt_cw(const NativeEvent& ev);
int64_t lumel_evt_ch(const NativeEvent& ev);
// Whether the event is a client message of type WM_PROTOCOLS whose first data value is atom.
bool lumel_evt_delete(const NativeEvent& ev, XAtom atom);
// Whether another client made the event with XSendEvent (its send_event flag).
bool lumel_evt_synthetic(const NativeEvent& ev);
// The server time of a key or button event; 0 for other events.
unsigned long lumel_evt_time(const NativeEvent& ev);

unsigned lumel_mod_shift();
unsigned lumel_mod_control();
unsigned lumel_mod_alt();
unsigned lumel_mod_super();

// X event type numbers the backend dispatches on.
inline constexpr int kKeyPress = 2, kKeyRelease = 3, kButtonPress = 4, kButtonRelease = 5, kMotionNotify = 6,
                     kLeaveNotify = 8, kFocusIn = 9, kFocusOut = 10, kExpose = 12, kCreateNotify = 16,
                     kDestroyNotify = 17, kUnmapNotify = 18, kCirculateNotify = 26,
                     kMapNotify = 19, kReparentNotify = 21, kConfigureNotify = 22, kPropertyNotify = 28,
                     kSelectionClear = 29, kSelectionRequest = 30, kSelectionNotify = 31, kClientMessage = 33;

// --- Keyboard ------------------------------------------------------------------------------

// Sets the character-type locale from the environment and opens the input method; null when
// Xlib does not support that locale or no method opens.
XIMHandle lumel_open_im(XDisplay* dpy);
// The same without first setting the character type from the environment: for a thread other
// than the main one (setlocale is not safe beside other threads), once the program has set it.
XIMHandle lumel_open_im_in_locale(XDisplay* dpy);
// An input context (no pre-edit, no status) on the window; null without an input method.
XICHandle lumel_open_ic(XIMHandle im, XWindow win);
void lumel_focus_ic(XICHandle ic);
void lumel_close_ic(XICHandle ic);
void lumel_close_im(XIMHandle im);
// True when the input method consumed the event.
bool lumel_filter_event(NativeEvent* ev, XWindow win);
// UTF-8 lookup through the input context: writes the keysym (0 when none) and the state;
// returns -1 on buffer overflow, the byte count for XLookupChars or XLookupBoth, else 0.
int lumel_evt_utf8(XICHandle ic, NativeEvent* ev, char* buf, int size, uint32_t* keysym, unsigned* state);
// Latin-1 lookup without an input method; writes keysym and state; returns the byte count.
int lumel_evt_text(NativeEvent* ev, char* buf, int size, uint32_t* keysym, unsigned* state);
// The keysym of the event's keycode at index 0 (no modifiers).
uint32_t lumel_evt_key(NativeEvent* ev);

// --- Work area, struts and monitors ---------------------------------------------------------

// The current desktop's entry of the root's _NET_WORKAREA (four values at 4 x
// _NET_CURRENT_DESKTOP, desktop 0 when that is unset); true only for a non-empty area.
bool lumel_net_workarea(XDisplay* dpy, int screen, int64_t* x, int64_t* y, int64_t* w, int64_t* h);
// The partial struts (or the older four-value struts, the rest 0) of the first 1024 windows of
// _NET_CLIENT_LIST, in that order, at most max of them.
std::vector<std::array<int64_t, 12>> lumel_struts(XDisplay* dpy, int screen, size_t max);
struct MonitorRecord {
  int64_t x = 0, y = 0, w = 0, h = 0;
  bool primary = false;
  std::string name;  // at most 63 bytes
};
// The server's active monitors through RandR, at most max; none without RandR.
std::vector<MonitorRecord> lumel_monitors(XDisplay* dpy, size_t max);
// The refresh rate in hertz of the fastest screen that shows a picture, from RandR's current
// modes; 0 when RandR does not say.
int lumel_refresh_rate(XDisplay* dpy);
// _NET_WM_STRUT_PARTIAL on the window (CARDINAL, format 32).
void lumel_set_strut(XDisplay* dpy, XWindow win, const std::array<int64_t, 12>& values);

// --- Backdrop capture -----------------------------------------------------------------------

// An image taken from a drawable. The masks say where red and blue lie in a pixel read as a
// little-endian 32-bit number (the image's byte order is folded in); images of pixmaps carry no
// masks of their own, so they come from the visual the pixels were drawn with, 0 when unknown.
struct CapturedImage {
  void* handle = nullptr;  // the XImage, freed by lumel_free_image
  const uint8_t* data = nullptr;
  int64_t width = 0, height = 0;
  int64_t bytes_per_line = 0;
  int bits_per_pixel = 0;
  int depth = 0;
  uint32_t red_mask = 0, blue_mask = 0;
};

// The root window's background pixmap: _XROOTPMAP_ID, then ESETROOT_PMAP_ID; 0 when neither.
uint64_t lumel_root_pixmap(XDisplay* dpy, int screen);
XWindow lumel_root_window(XDisplay* dpy, int screen);
// A drawable's size and depth; false when it cannot be read (an error is ignored meanwhile).
bool lumel_drawable_size(XDisplay* dpy, uint64_t drawable, int64_t* w, int64_t* h, int* depth);
// The drawable's pixels of the rectangle (all planes, Z format); false on failure. For a pixmap
// (pixmap true) the masks are those of the screen's default visual when the depths match.
bool lumel_capture(XDisplay* dpy, int screen, uint64_t drawable, bool pixmap, int64_t x, int64_t y, int64_t w,
                   int64_t h, CapturedImage* out);
void lumel_free_image(CapturedImage* image);

// A w x h image of the screen's default depth in memory shared with the server (MIT-SHM): the
// server writes captures straight into it, with no transfer over the connection and no
// allocation per capture. Null when the extension or shared memory cannot be used.
struct ShmImage;
ShmImage* lumel_shm_open(XDisplay* dpy, int screen, int64_t w, int64_t h);
// Captures the drawable's rectangle at (x, y) of the image's size into it; false on failure (a
// drawable of another depth, for one). The result's pixels belong to the shared image: valid
// until the next capture, never freed by the caller (its handle is null).
bool lumel_shm_capture(XDisplay* dpy, int screen, ShmImage* image, uint64_t drawable, int64_t x, int64_t y,
                       CapturedImage* out);
void lumel_shm_close(XDisplay* dpy, ShmImage* image);

// Redirects every child of the root automatically (Composite 0.2 or later) and from then on
// ignores every X error of the process; false when Composite is missing or older.
bool lumel_composite_init(XDisplay* dpy, int screen);
void lumel_composite_shutdown(XDisplay* dpy, int screen);
// The root's children from the bottom of the stacking order to the top, into *out (whose
// storage is reused); empty when the query fails.
void lumel_stack(XDisplay* dpy, int screen, std::vector<XWindow>* out);
// The window's ancestor whose parent is the root (itself when not reparented); 0 when the walk
// fails, reaches the root or passes 32 steps.
XWindow lumel_toplevel_of(XDisplay* dpy, int screen, XWindow win);

// A window's place on the screen, depth and visual masks; valid only for a viewable
// input-output window.
struct WindowBox {
  bool valid = false;
  int64_t x = 0, y = 0, w = 0, h = 0;
  int depth = 0;
  uint32_t red_mask = 0, blue_mask = 0;
};
WindowBox lumel_window_box(XDisplay* dpy, XWindow win);
// The window's off-screen contents (0, 0, w, h) through its Composite pixmap, with the masks of
// its visual; false when the pixmap cannot be named or read.
bool lumel_window_image(XDisplay* dpy, XWindow win, const WindowBox& box, CapturedImage* out);

// --- Window layers (GLX texture from pixmap) ---------------------------------------------------

// One window's contents bound as a GL texture.
struct LayerRecord {
  uint64_t pixmap = 0;   // the window's Composite pixmap
  uint64_t glx = 0;      // the GLX pixmap made from it
  uint32_t texture = 0;  // GL texture name
  int32_t width = 0, height = 0;
  int32_t inverted = 0;  // GLX_Y_INVERTED_EXT of the configuration (-1: "don't care")
};
// Whether GLX_EXT_texture_from_pixmap is usable: the extension, its bind and release entry points,
// and a pixmap configuration that binds to a 2D texture for depth 24 (RGB) or 32 (RGBA).
// Remembers them for the process.
bool lumel_layers_init(XDisplay* dpy, int screen);
// Binds the window's Composite pixmap to a new texture (the GL context must be current); an
// all-zero record when anything fails. Each request is checked with the server before the next
// one relies on it; *refused (when given) tells whether the server refused one (the window went
// away meanwhile).
LayerRecord lumel_layer_open(XDisplay* dpy, XWindow win, int depth, int64_t w, int64_t h, bool* refused = nullptr);
// Releases and binds the pixmap's image again, so that the texture shows the current contents.
void lumel_layer_refresh(XDisplay* dpy, const LayerRecord& layer);
// Releases everything the record holds and zeroes it.
void lumel_layer_close(XDisplay* dpy, LayerRecord* layer);
// Selects on the root its substructure notifications (the mapping, place, size and stacking of
// every top-level window), and with properties its property changes (the background picture's
// properties). Each call replaces the selection of the one before.
void lumel_watch_root(XDisplay* dpy, int screen, bool properties);

// --- Clipboard (the CLIPBOARD selection) ---------------------------------------------------

XAtom lumel_clipboard_atom(XDisplay* dpy);
// Makes the window CLIPBOARD's owner as of `time` (CurrentTime when 0); true when the server
// then names it the owner.
bool lumel_own_clipboard(XDisplay* dpy, XWindow win, unsigned long time);
// Takes a SelectionClear of the window from the queue, without a round trip; true when there was
// one (another client owns CLIPBOARD now).
bool lumel_clipboard_lost(XDisplay* dpy, XWindow win);

// What a selection request asks for.
enum class SelectionTarget { Other, Targets, UTF8, Latin1 };
SelectionTarget lumel_selection_target(const NativeEvent& request);
// Answers a selection request: TARGETS gets [TARGETS, UTF8_STRING]; UTF8 and Latin1 get data as
// format-8 bytes typed as the request's target; Other is refused (no property). A text larger
// than one request can carry is refused too. Sends the notification to the requestor, flushes.
void lumel_answer_selection(XDisplay* dpy, const NativeEvent& request, SelectionTarget target,
                            std::string_view data);

// Asks CLIPBOARD's owner for UTF8_STRING into the property LUMEL_PASTE of the window, as of
// `time` (CurrentTime when 0); flushes.
void lumel_request_clipboard(XDisplay* dpy, XWindow win, unsigned long time);

// At most this much of another owner's text is taken (a read of 1048576 32-bit units).
inline constexpr size_t kPasteLimit = 4194304;

enum class PasteStatus {
  Nothing,      // a refusal, a failed read, or data that is not text
  Silent,       // no answer came in time
  Text,         // a UTF-8 text was read
  Latin1,       // a Latin-1 text (STRING) was read
  Incremental,  // the owner started an INCR transfer: lumel_take_incremental receives it
};
// Waits up to timeout_ms of wall time for the SelectionNotify that answers the request made with
// `time` (taking that event only; every other event stays queued), looking at least every 5 ms;
// Silent when none came. Then reads and deletes LUMEL_PASTE: its first kPasteLimit bytes, *cut set
// when it held more (the rest goes with the property). Data other than UTF8_STRING or STRING of format 8 gives
// Nothing with the property deleted. INCR leaves the property for lumel_take_incremental.
PasteStatus lumel_take_clipboard(XDisplay* dpy, XWindow win, unsigned long time, int timeout_ms, std::string* text,
                                 bool* cut);

// What an INCR transfer gave.
struct IncrementalPaste {
  PasteStatus status = PasteStatus::Nothing;  // Text, Latin1, or Nothing when no text came
  bool complete = false;                      // the empty piece that ends the transfer came
  bool cut = false;                           // more than kPasteLimit bytes came
  int pieces = 0;                             // pieces taken, the empty one included
};
// Receives the INCR transfer announced in LUMEL_PASTE. Property notifications must already be
// selected on the window (lumel_watch_properties), or the first piece could pass unseen. Deletes
// the INCR property, which starts the owner's transfer, then reads and deletes each piece as the
// owner writes it, until the empty piece that ends the transfer: the first kPasteLimit bytes are
// kept, later pieces are deleted unread. Gives up when the next piece does not come within
// piece_timeout_ms, or total_timeout_ms after the call (the caller gives what is left of the
// whole paste's time, its first answer's wait counted). Takes from the queue only
// the property notifications of LUMEL_PASTE on the window; every other event stays queued.
IncrementalPaste lumel_take_incremental(XDisplay* dpy, XWindow win, int piece_timeout_ms, int total_timeout_ms,
                                        std::string* text);

// Selects property notifications on the window (on) or the window's usual events only (off).
void lumel_watch_properties(XDisplay* dpy, XWindow win, bool on);
// Whether the event reports a new value of LUMEL_PASTE on the window.
bool lumel_evt_paste_written(XDisplay* dpy, const NativeEvent& ev, XWindow win);
// Deletes LUMEL_PASTE from the window; true when it held nothing (an INCR transfer's last piece).
bool lumel_discard_paste(XDisplay* dpy, XWindow win);
// Deletes LUMEL_PASTE; true when it was there.
bool lumel_delete_paste(XDisplay* dpy, XWindow win);

// --- File drops (XDND, protocol version 5) ---------------------------------------------------

// Message kinds: 1 XdndEnter, 2 XdndPosition, 3 XdndLeave, 4 XdndDrop, 0 anything else.
inline constexpr int kXdndEnter = 1, kXdndPosition = 2, kXdndLeave = 3, kXdndDrop = 4;
int lumel_xdnd_message(const NativeEvent& ev);
// The message's first data value: the source window.
XWindow lumel_xdnd_source(const NativeEvent& ev);
// Data value 3 of a position message, data value 2 otherwise.
unsigned long lumel_xdnd_timestamp(const NativeEvent& ev, int kind);
// Data value 2 split into its upper (x) and lower (y) 16 bits: root coordinates.
void lumel_xdnd_point(const NativeEvent& ev, int64_t* x, int64_t* y);
// XdndStatus to the source: accepted, no rectangle, action XdndActionCopy; flushes.
void lumel_xdnd_accept(XDisplay* dpy, XWindow win, XWindow source);
// Converts XdndSelection to text/uri-list into the property XdndSelection of the window; flushes.
void lumel_xdnd_request(XDisplay* dpy, XWindow win, unsigned long time);
// XdndFinished to the source, successful or not, action XdndActionCopy; flushes.
void lumel_xdnd_finish(XDisplay* dpy, XWindow win, XWindow source, bool accepted);
// Reads and deletes the property XdndSelection of the window (at most 65536 32-bit units).
// False when there is none; *cut is set when the data was longer than the read.
bool lumel_xdnd_take(XDisplay* dpy, XWindow win, std::string* data, bool* cut);
// Whether the event is a SelectionNotify whose selection is XdndSelection.
bool lumel_xdnd_is_answer(const NativeEvent& ev);
// The time of a SelectionNotify.
unsigned long lumel_evt_selection_time(const NativeEvent& ev);

// --- Change watch (Damage) -------------------------------------------------------------------

// Whether the Damage extension and XFixes 2 (for its regions) are there; Damage's first event
// number in *event, XFixes' in *fixesEvent.
bool lumel_damage_init(XDisplay* dpy, int* event, int* fixesEvent);
// A damage object that reports once when the window's damage goes from none to some (a redirected
// window's damage includes what its children draw); 0 on failure.
uint64_t lumel_damage_create(XDisplay* dpy, XWindow win);
void lumel_damage_destroy(XDisplay* dpy, uint64_t damage);
// Forgets the damage so far, so that the next drawing is reported again (no round trip).
void lumel_damage_clear(XDisplay* dpy, uint64_t damage);
// Forgets the damage so far of new damage objects, which report their whole window at once, and
// drops those reports from the queue (one round trip).
void lumel_damage_settle(XDisplay* dpy, int event, const std::vector<uint64_t>& damages);
// Forgets the damage so far and returns its rectangles (one round trip).
std::vector<ShapeRect> lumel_damage_take(XDisplay* dpy, uint64_t damage);
// The damage object a damage notification is about; 0 for any other event.
uint64_t lumel_evt_damage(const NativeEvent& ev, int event);
// The window a structure notification is about (the created, destroyed, mapped, configured ...
// one, not the window it was reported to); 0 for other events.
XWindow lumel_evt_subject(const NativeEvent& ev);
// A child of the root as the backdrop's watch keeps it: its box on the screen (border included)
// and whether it is mapped.
struct TopWindow {
  XWindow window = 0;
  ShapeRect box{0, 0, 0, 0};
  bool mapped = false;
};
// Every child of the root, bottom first (two round trips per window: asked when the watch starts,
// and again only when the root's structure notifications that keep the list cannot be trusted).
void lumel_top_windows(XDisplay* dpy, int screen, std::vector<TopWindow>* out);
// One such window; false when it cannot be asked.
bool lumel_top_window(XDisplay* dpy, XWindow win, TopWindow* out);
// The windows whose configure notifications to the root (children of it moved or resized) wait in
// the queue, not yet handled, with the box each gives (border included), oldest first; the queue
// is left as it was (no round trip).
std::vector<TopWindow> lumel_queued_configures(XDisplay* dpy, XWindow root);
// Whether a circulate notification put its window on top of its siblings (else at the bottom).
bool lumel_evt_circulated_up(const NativeEvent& ev);
// The new parent a reparent notification reports; 0 for other events.
XWindow lumel_evt_new_parent(const NativeEvent& ev);
// The box (border included) a create or configure notification gives its window, and for a
// configure the sibling it now lies directly above; false for other events.
bool lumel_evt_box(const NativeEvent& ev, ShapeRect* box, XWindow* above);
// Whether the event reports a change of the root's _XROOTPMAP_ID or ESETROOT_PMAP_ID.
bool lumel_evt_root_background(XDisplay* dpy, const NativeEvent& ev, int screen);
// Whether a compositing manager owns the screen (the _NET_WM_CM_Sn selection has an owner), and
// asks XFixes to report when that owner changes, goes away or closes (needs lumel_damage_init).
bool lumel_watch_compositor(XDisplay* dpy, int screen);
// Whether the event is XFixes' report (fixesEvent: XFixes' first event number) that the screen's
// compositing manager selection changed hands; its new owner's presence in *present.
bool lumel_evt_compositor(XDisplay* dpy, const NativeEvent& ev, int fixesEvent, int screen, bool* present);
// A mapped override-redirect window of w x h at (x, y) whose background is its parent's (the
// root's) and which takes no input: placed off the screen, and redirected like every child of the
// root, its off-screen contents are the root's background, whatever lies on the screen; 0 on
// failure.
XWindow lumel_background_window(XDisplay* dpy, int screen, int64_t x, int64_t y, int64_t w, int64_t h);
void lumel_background_window_destroy(XDisplay* dpy, XWindow win);
// Moves such a window to (x, y) and gives it the size w x h.
void lumel_background_window_place(XDisplay* dpy, XWindow win, int64_t x, int64_t y, int64_t w, int64_t h);
// The w x h image of such a window, repainted from the root's background first.
bool lumel_background_image(XDisplay* dpy, int screen, XWindow win, int64_t w, int64_t h, CapturedImage* out);

}  // namespace lumelui::x11
