// Logic of the Wayland backend without a compositor: plate modes, request tables, record
// translation, key repeat, the listeners' work on a bare state record, and the clipboard pipes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <csignal>
#include <cstdlib>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "framework/adapters/wayland/glue.h"
#include "framework/adapters/wayland/wayland_backend.h"
#include "framework/base/scope.h"

// The cases name only the fields of a record or event that they set; the rest stay zero.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace lumelui::wayland {
namespace {

using std::chrono::milliseconds;

// A state record without a connection, freed at the end of the test.
struct Bare {
  lumel_wl* g = lumel_wl_new();
  ~Bare() { lumel_wl_close(g); }
  std::vector<lumel_wl_record> Drain() {
    std::vector<lumel_wl_record> out;
    for (lumel_wl_record r; lumel_wl_next(g, &r) != 0;) out.push_back(r);
    return out;
  }
};

std::vector<backend::Event> EventsOf(const std::vector<lumel_wl_record>& recs) {
  std::vector<backend::Event> out;
  for (const auto& r : recs) {
    auto ev = Translate(RecordOf(r));
    out.insert(out.end(), ev.begin(), ev.end());
  }
  return out;
}

TEST(WaylandMode, Choice) {
  struct Case {
    const char* value;
    bool blur, wallpaper;
    LumelMode want;
  } cases[] = {
      {"  Flat ", true, true, LumelMode::Flat},
      {"CLEAR", false, false, LumelMode::Clear},
      {"wallpaper", true, true, LumelMode::Wallpaper},
      {"wallpaper", true, false, LumelMode::Flat},
      {"", true, true, LumelMode::Blur},
      {"", false, true, LumelMode::Wallpaper},
      {"", false, false, LumelMode::Flat},
      {"blur", false, false, LumelMode::Flat},
      {"frosted", true, false, LumelMode::Blur},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseMode(c.value, c.blur, c.wallpaper), c.want) << '"' << c.value << '"' << c.blur << c.wallpaper;
  }
  EXPECT_FALSE(Translucent(LumelMode::Flat));
  EXPECT_FALSE(Translucent(LumelMode::Wallpaper));
  EXPECT_TRUE(Translucent(LumelMode::Blur));
  EXPECT_TRUE(Translucent(LumelMode::Clear));
}

TEST(WaylandRequests, EdgesCursorsAndWheel) {
  EXPECT_EQ(XdgEdges(backend::EdgeLeft | backend::EdgeTop), 5u);
  EXPECT_EQ(XdgEdges(backend::EdgeRight | backend::EdgeBottom), 10u);
  EXPECT_EQ(XdgEdges(backend::EdgeTop), 1u);
  EXPECT_EQ(XdgEdges(0), 0u);
  struct Case {
    std::string_view cursor, theme;
  } cursors[] = {
      {"default", "left_ptr"},           {"resize-left", "left_side"},
      {"resize-right", "right_side"},    {"resize-top", "top_side"},
      {"resize-bottom", "bottom_side"},  {"resize-nwse", "bottom_right_corner"},
      {"resize-nesw", "bottom_left_corner"}, {"move", "fleur"},
      {"vertical-scroll", "sb_v_double_arrow"}, {"text", "left_ptr"},
      {"", "left_ptr"},
  };
  for (const auto& c : cursors) EXPECT_EQ(CursorName(c.cursor), c.theme) << c.cursor;
  EXPECT_EQ(WheelButton(true, -1), 4);
  EXPECT_EQ(WheelButton(true, 3), 5);
  EXPECT_EQ(WheelButton(false, -2), 6);
  EXPECT_EQ(WheelButton(false, 1), 7);
}

TEST(WaylandRecords, Translation) {
  Record key{.Kind = kRecordKey, .Time = 77, .Pressed = true, .Keysym = 0x61, .Shifted = 0x41, .Text = "A",
             .Repeats = true, .Mods = 1};
  auto ev = Translate(key);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Kind, "key");
  EXPECT_EQ(ev[0].Keysym, 0x61u);
  EXPECT_EQ(ev[0].ShiftedKeysym, 0x41u);
  EXPECT_EQ(ev[0].Text, "A");
  EXPECT_EQ(ev[0].Mods, backend::ModShift);
  EXPECT_TRUE(ev[0].Pressed);
  EXPECT_EQ(ev[0].Millis, 77u);

  ev = Translate(Record{.Kind = kRecordButton, .Time = 5, .Pressed = true, .Mods = 2, .Button = 3, .X = 10, .Y = 20});
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0], (backend::Event{.Kind = "button", .Mods = 2, .Button = 3, .X = 10, .Y = 20, .Pressed = true,
                                   .RootX = 10, .RootY = 20, .Millis = 5}));

  ev = Translate(Record{.Kind = kRecordLeave});
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0], (backend::Event{.Kind = "motion", .X = backend::PointerLeft, .Y = backend::PointerLeft}));

  ev = Translate(Record{.Kind = kRecordAxis, .X = 4, .Y = 6, .Vertical = false, .Steps = -2});
  ASSERT_EQ(ev.size(), 4u);
  for (size_t k = 0; k < ev.size(); ++k) {
    EXPECT_EQ(ev[k].Kind, "button");
    EXPECT_EQ(ev[k].Button, 6);
    EXPECT_EQ(ev[k].Pressed, k % 2 == 0);
    EXPECT_EQ(ev[k].X, 4);
  }
  EXPECT_TRUE(Translate(Record{.Kind = kRecordAxis, .Steps = 0}).empty());

  ev = Translate(Record{.Kind = kRecordConfigure, .Width = 640, .Height = 480});
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0], (backend::Event{.Kind = "resize", .Width = 640, .Height = 480}));
  EXPECT_EQ(Translate(Record{.Kind = kRecordClose}), std::vector<backend::Event>{QuitEvent()});
  ev = Translate(Record{.Kind = kRecordFocus, .Pressed = false});
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Kind, "focus");
  EXPECT_FALSE(ev[0].Pressed);
  EXPECT_TRUE(Translate(Record{.Kind = 0}).empty());
  EXPECT_TRUE(Translate(Record{.Kind = 99}).empty());
  EXPECT_TRUE(Translate(Record{.Kind = -1}).empty());
}

TEST(WaylandRecords, TextStopsAtItsEndEvenWithoutNul) {
  lumel_wl_record r{};
  r.kind = kRecordKey;
  std::memset(r.text, 'x', sizeof r.text);
  EXPECT_EQ(RecordOf(r).Text, std::string(32, 'x'));
}

// Key repeat with the compositor's usual 600 ms delay and 25 keys per second.
class WaylandRepeat : public ::testing::Test {
 protected:
  base::FakeClock clock;
  Repeater rep;
  static Record Key(uint32_t sym, bool pressed, bool repeats = true) {
    return Record{.Kind = kRecordKey, .Pressed = pressed, .Keysym = sym, .Text = pressed ? "a" : "",
                  .Repeats = repeats};
  }
  void Feed(const Record& r, int delay = 600, int rate = 25) {
    rep.Observe(r, Translate(r), clock.Now(), delay, rate);
  }
  size_t After(milliseconds d) {
    clock.Advance(d);
    return rep.Due(clock.Now()).size();
  }
};

TEST_F(WaylandRepeat, DelayThenRateThenStallBound) {
  Feed(Key(0x61, true));
  EXPECT_EQ(After(milliseconds(599)), 0u);
  auto due = [&] {
    clock.Advance(milliseconds(1));
    return rep.Due(clock.Now());
  }();
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0], Translate(Key(0x61, true))[0]);  // the press exactly as delivered
  EXPECT_EQ(After(milliseconds(39)), 0u);
  EXPECT_EQ(After(milliseconds(1)), 1u);
  EXPECT_EQ(After(milliseconds(40)), 1u);
  // A stalled loop: one pump gives at most four, and the next comes one interval later.
  EXPECT_EQ(After(milliseconds(1000)), 4u);
  EXPECT_EQ(After(milliseconds(39)), 0u);
  EXPECT_EQ(After(milliseconds(1)), 1u);
}

TEST_F(WaylandRepeat, WhatStopsAndWhatDoesNot) {
  struct Case {
    const char* what;
    Record then;
    bool holding;
  } cases[] = {
      {"release of another key", Key(0x62, false), true},
      {"press of a key that does not repeat", Key(0xffe1, true, false), true},
      {"release of the held key", Key(0x61, false), false},
      {"focus lost", Record{.Kind = kRecordFocus, .Pressed = false}, false},
      {"focus gained", Record{.Kind = kRecordFocus, .Pressed = true}, true},
      {"pointer motion", Record{.Kind = kRecordMotion}, true},
  };
  for (const auto& c : cases) {
    rep = Repeater();
    Feed(Key(0x61, true));
    Feed(c.then);
    EXPECT_EQ(rep.Holding(), c.holding) << c.what;
    EXPECT_EQ(After(milliseconds(700)) > 0, c.holding) << c.what;
  }
}

TEST_F(WaylandRepeat, RatesAndReplacement) {
  Feed(Key(0x61, true), 600, 0);  // rate 0: the compositor asks for no repeat
  EXPECT_FALSE(rep.Holding());
  Feed(Key(0x61, true), 300, 50);
  EXPECT_EQ(After(milliseconds(300)), 1u);
  EXPECT_EQ(After(milliseconds(20)), 1u);
  Feed(Key(0x62, true), 300, 50);  // another repeating key replaces the held one
  EXPECT_EQ(After(milliseconds(300)), 1u);
  Feed(Key(0x61, false));  // releasing the replaced key changes nothing
  EXPECT_TRUE(rep.Holding());
  Feed(Key(0x62, false));
  EXPECT_FALSE(rep.Holding());
}

TEST(WaylandListeners, WheelAccumulation) {
  Bare b;
  // A notch sent as a discrete step and a distance in one frame is one step.
  lumel_wl_pointer_axis_discrete(b.g, 0, 1);
  lumel_wl_pointer_axis(b.g, 10, 0, 15.0);
  lumel_wl_pointer_frame(b.g);
  auto ev = EventsOf(b.Drain());
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].Button, 5);
  EXPECT_TRUE(ev[0].Pressed);
  EXPECT_FALSE(ev[1].Pressed);
  EXPECT_EQ(b.g->axis_remainder[0], 0.0);

  // Continuous scrolling of 4 units an event: a step on the third, 2 units left over.
  for (int k = 0; k < 2; ++k) {
    lumel_wl_pointer_axis(b.g, 20, 0, 4.0);
    lumel_wl_pointer_frame(b.g);
    EXPECT_TRUE(b.Drain().empty());
  }
  lumel_wl_pointer_axis(b.g, 30, 0, 4.0);
  auto recs = b.Drain();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].steps, 1);
  EXPECT_EQ(recs[0].axis_vertical, 1);
  EXPECT_DOUBLE_EQ(b.g->axis_remainder[0], 2.0);

  lumel_wl_pointer_axis_stop(b.g, 0);
  lumel_wl_pointer_axis(b.g, 40, 0, -25.0);
  recs = b.Drain();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].steps, -2);
  EXPECT_DOUBLE_EQ(b.g->axis_remainder[0], -5.0);
  ev = EventsOf(recs);
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].Button, 4);

  // Horizontal axes keep their own remainder; unknown axes are ignored.
  lumel_wl_pointer_axis(b.g, 50, 1, 12.0);
  lumel_wl_pointer_axis(b.g, 50, 2, 100.0);
  lumel_wl_pointer_axis_discrete(b.g, 5, 1);
  ev = EventsOf(b.Drain());
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].Button, 7);
  EXPECT_DOUBLE_EQ(b.g->axis_remainder[1], 2.0);
}

TEST(WaylandListeners, ButtonsMotionAndLeave) {
  Bare b;
  lumel_wl_pointer_enter(b.g, 9, 12.5, 30.75);
  lumel_wl_pointer_button(b.g, 10, 100, 272, 1);
  lumel_wl_pointer_button(b.g, 11, 101, 272, 0);
  lumel_wl_pointer_button(b.g, 12, 102, 277, 1);  // no X11 number: no event, serial still taken
  lumel_wl_pointer_motion(b.g, 103, 40.9, 50.2);
  lumel_wl_pointer_leave(b.g);
  EXPECT_EQ(b.g->pointer_serial, 9u);
  EXPECT_EQ(b.g->input_serial, 12u);
  EXPECT_EQ(b.g->button_serial, 12u);
  EXPECT_EQ(b.g->pointer_inside, 0);
  auto ev = EventsOf(b.Drain());
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[0], (backend::Event{.Kind = "motion", .X = 12, .Y = 30, .RootX = 12, .RootY = 30}));
  EXPECT_EQ(ev[1].Button, 1);
  EXPECT_TRUE(ev[1].Pressed);
  EXPECT_EQ(ev[1].Millis, 100u);
  EXPECT_FALSE(ev[2].Pressed);
  EXPECT_EQ(ev[3], (backend::Event{.Kind = "motion", .X = 40, .Y = 50, .RootX = 40, .RootY = 50, .Millis = 103}));
  EXPECT_EQ(ev[4], (backend::Event{.Kind = "motion", .X = backend::PointerLeft, .Y = backend::PointerLeft}));

  const std::pair<uint32_t, int> buttons[] = {{272, 1}, {273, 3}, {274, 2}, {275, 8}, {276, 9}, {277, 0}, {0, 0}};
  for (auto [code, want] : buttons) EXPECT_EQ(lumel_wl_button_number(code), want) << code;
}

TEST(WaylandListeners, CursorNameRememberedUntilThePointerEnters) {
  Bare b;
  lumel_wl_set_cursor(b.g, "bottom_right_corner");
  EXPECT_STREQ(b.g->cursor_name, "bottom_right_corner");
  lumel_wl_pointer_enter(b.g, 1, 0, 0);  // re-applies the name it remembered
  EXPECT_STREQ(b.g->cursor_name, "bottom_right_corner");
  lumel_wl_set_cursor(b.g, std::string(100, 'c').c_str());
  EXPECT_EQ(std::strlen(b.g->cursor_name), 47u);
}

TEST(WaylandListeners, QueueGrowsAndKeepsOrder) {
  Bare b;
  for (int k = 0; k < 50; ++k) lumel_wl_pointer_motion(b.g, static_cast<uint32_t>(k), k, 0);
  lumel_wl_record r;
  for (int k = 0; k < 30; ++k) ASSERT_EQ(lumel_wl_next(b.g, &r), 1);
  EXPECT_EQ(r.time, 29u);
  // Growing with unread records moves them to the front of the new array.
  for (int k = 50; k < 200; ++k) lumel_wl_pointer_motion(b.g, static_cast<uint32_t>(k), k, 0);
  auto rest = b.Drain();
  ASSERT_EQ(rest.size(), 170u);
  for (size_t k = 0; k < rest.size(); ++k) EXPECT_EQ(rest[k].time, 30 + k);
  EXPECT_EQ(b.g->queue_head, 0);
  EXPECT_EQ(b.g->queue_len, 0);
  EXPECT_EQ(b.g->queue_cap, 256);
}

TEST(WaylandListeners, ConfigureSizes) {
  Bare b;
  lumel_wl* g = b.g;
  g->width = g->float_width = 800;
  g->height = g->float_height = 600;
  struct Step {
    const char* what;
    int w, h, maximised;
    int wantW, wantH;
    bool record;
  } steps[] = {
      {"0 x 0 keeps the floating size", 0, 0, 0, 800, 600, false},
      {"same size: no record", 800, 600, 0, 800, 600, false},
      {"new size", 1024, 700, 0, 1024, 700, true},
      {"maximised", 1280, 720, 1, 1280, 720, true},
      {"unmaximised with 0 x 0 restores the size before", 0, 0, 0, 1024, 700, true},
  };
  for (const auto& s : steps) {
    lumel_wl_toplevel_configure(g, s.w, s.h, s.maximised);
    lumel_wl_apply_configure(g, 1);
    EXPECT_EQ(g->width, s.wantW) << s.what;
    EXPECT_EQ(g->height, s.wantH) << s.what;
    EXPECT_EQ(g->configured, 1) << s.what;
    auto recs = b.Drain();
    ASSERT_EQ(recs.size(), s.record ? 1u : 0u) << s.what;
    if (s.record) {
      EXPECT_EQ(recs[0].kind, kRecordConfigure);
      EXPECT_EQ(recs[0].width, s.wantW);
    }
  }
  lumel_wl_resize(g, 300, 200);
  EXPECT_EQ(g->float_width, 300);
  ASSERT_EQ(b.Drain().size(), 1u);
}

// A keymap text in a sealed-size memory file, as compositors send it; nul adds the terminator.
int KeymapFile(const std::string& text, bool nul) {
  int fd = memfd_create("keymap", MFD_CLOEXEC);
  if (fd < 0) return -1;
  const size_t n = text.size() + (nul ? 1 : 0);
  if (write(fd, text.c_str(), n) != static_cast<ssize_t>(n)) return -1;
  return fd;
}

TEST(WaylandListeners, KeymapIsBoundedAndKeysNeedOne) {
  Bare b;
  lumel_wl_key(b.g, 1, 2, 30, 1);  // before any keymap: dropped
  lumel_wl_modifiers(b.g, 1, 0, 0, 0);
  EXPECT_TRUE(b.Drain().empty());

  b.g->xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  ASSERT_NE(b.g->xkb, nullptr);
  xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  xkb_keymap* us = xkb_keymap_new_from_names(b.g->xkb, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  ASSERT_NE(us, nullptr);
  char* s = xkb_keymap_get_as_string(us, XKB_KEYMAP_FORMAT_TEXT_V1);
  const std::string text = s;
  free(s);
  xkb_keymap_unref(us);

  // A size beyond the file is refused, and the descriptor closed.
  int fd = KeymapFile(text, false);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(lumel_wl_keymap(b.g, 1, fd, static_cast<uint32_t>(text.size() + 4096)), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  // Another format is refused.
  fd = KeymapFile(text, true);
  EXPECT_EQ(lumel_wl_keymap(b.g, 0, fd, static_cast<uint32_t>(text.size() + 1)), 0);
  EXPECT_EQ(b.g->keymap, nullptr);
  // Without a terminating NUL the text is read up to the size given.
  fd = KeymapFile(text, false);
  EXPECT_EQ(lumel_wl_keymap(b.g, 1, fd, static_cast<uint32_t>(text.size())), 1);
  ASSERT_NE(b.g->keymap, nullptr);
  // Garbage keeps the keymap in use.
  fd = KeymapFile("not a keymap", true);
  xkb_keymap* before = b.g->keymap;
  EXPECT_EQ(lumel_wl_keymap(b.g, 1, fd, 13), 0);
  EXPECT_EQ(b.g->keymap, before);

  lumel_wl_key(b.g, 5, 100, 30, 1);  // evdev 30 is "a"
  lumel_wl_modifiers(b.g, 1, 0, 0, 0);  // Shift down
  lumel_wl_key(b.g, 6, 101, 30, 1);
  lumel_wl_key(b.g, 7, 102, 30, 0);
  auto recs = b.Drain();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].keysym, 0x61u);
  EXPECT_EQ(recs[0].shifted, 0x61u);
  EXPECT_STREQ(recs[0].text, "a");
  EXPECT_EQ(recs[0].repeats, 1);
  EXPECT_EQ(recs[1].keysym, 0x61u);
  EXPECT_EQ(recs[1].shifted, 0x41u);
  EXPECT_STREQ(recs[1].text, "A");
  EXPECT_EQ(recs[1].mods, 1);
  EXPECT_EQ(recs[2].pressed, 0);
  EXPECT_STREQ(recs[2].text, "");  // releases carry no text
  EXPECT_EQ(b.g->input_serial, 7u);
}

TEST(WaylandBackendClosed, OperationsBeforeOpen) {
  WaylandBackend be(nullptr);
  EXPECT_EQ(be.Geometry(), backend::Rect{});
  EXPECT_EQ(be.Screen(), backend::Rect{});
  EXPECT_EQ(be.WorkArea(), backend::Rect{});
  EXPECT_EQ(be.Move(1, 2), backend::ErrNotOpen);
  EXPECT_EQ(be.Resize(10, 10), backend::ErrNotOpen);
  EXPECT_EQ(be.Minimise(), backend::ErrNotOpen);
  EXPECT_EQ(be.SetTitle("t"), backend::ErrNotOpen);
  EXPECT_EQ(be.SetCursor("move"), backend::ErrNotOpen);
  EXPECT_EQ(be.SetClipboard("x"), backend::ErrNotOpen);
  EXPECT_EQ(be.SwapBuffers(), backend::ErrNotOpen);
  EXPECT_EQ(be.MakeCurrent(), backend::ErrNotOpen);
  EXPECT_EQ(be.BeginMove(), backend::ErrNotOpen);
  EXPECT_EQ(be.BeginResize(backend::EdgeLeft), backend::ErrNotOpen);
  EXPECT_EQ(be.SetMaximised(true), backend::ErrNotOpen);
  EXPECT_EQ(be.PumpEvents().error(), backend::ErrNotOpen);
  EXPECT_EQ(be.Clipboard().error(), backend::ErrNotOpen);
  EXPECT_EQ(be.Monitors().error(), backend::ErrNotOpen);
  EXPECT_EQ(be.Backdrop({0, 0, 10, 10}).error(), backend::ErrBackdropUnavailable);  // flat before Open
  EXPECT_FALSE(be.Close());
  EXPECT_FALSE(be.Close());
}

TEST(WaylandBackendClosed, PanelSurfacesRefusedBeforeConnecting) {
  // WAYLAND_DISPLAY names nothing here: a refusal that connected first would fail differently.
  WaylandBackend be(nullptr);
  backend::SurfaceSpec specs[4];
  specs[0].Anchor = "top";
  specs[1].Dock = true;
  specs[2].Desktop = true;
  specs[3].OverrideRedirect = true;
  for (const auto& spec : specs) {
    Error err = be.Open(base::Context::Background(), spec);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "wayland: panel and desktop surfaces are not supported yet");
    EXPECT_EQ(be.Native(), nullptr);
  }
}

// --- clipboard pipes ---------------------------------------------------------------------------

TEST(WaylandSelection, ReadBounds) {
  // What the owner writes before closing its end, the limit, and what the read gives: a text
  // longer than the limit is cut, before a character the limit falls in, without an error.
  struct Case {
    std::string written;
    size_t limit;
    std::string want;
    bool cut;
  };
  const Case cases[] = {
      {"h\xc3\xa9llo", 1024, "h\xc3\xa9llo", false},  // a whole text
      {std::string(2048, 'y'), 2048, std::string(2048, 'y'), false},  // exactly the limit is whole
      {std::string(3000, 'z'), 2048, std::string(2048, 'z'), true},
      {std::string(2047, 'a') + "\xc3\xa9", 2048, std::string(2047, 'a'), true},  // inside a character
      {std::string(2046, 'a') + "\xe2\x9c\x93", 2048, std::string(2046, 'a'), true},
      {std::string(2045, 'a') + "\xe2\x9c\x93", 2048, std::string(2045, 'a') + "\xe2\x9c\x93", false},
      {"", 2048, "", false},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(write(fds[1], c.written.data(), c.written.size()), static_cast<ssize_t>(c.written.size()));
    close(fds[1]);
    SelectionRead got = ReadSelection(fds[0], std::chrono::seconds(1), std::chrono::seconds(5), c.limit, base::SystemClock());
    const std::string where = fmt::format("{} bytes, limit {}", c.written.size(), c.limit);
    EXPECT_FALSE(got.Err) << where;
    EXPECT_EQ(got.Text, c.want) << where;
    EXPECT_EQ(got.Cut, c.cut) << where;
  }
}

TEST(WaylandSelection, SilentOwnerTimesOut) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  base::Fd writer(fds[1]);
  // What came is kept, up to the last whole character.
  ASSERT_EQ(write(fds[1], "part\xe2\x9c", 6), 6);
  const auto start = std::chrono::steady_clock::now();
  SelectionRead got = ReadSelection(fds[0], std::chrono::seconds(1), std::chrono::seconds(5), 1 << 24,
                                    base::SystemClock());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(got.Text, "part");
  EXPECT_FALSE(got.Cut);
  EXPECT_EQ(got.Err.Message(), "wayland: clipboard owner did not answer in time");
  EXPECT_GE(took, milliseconds(950));
  EXPECT_LT(took, milliseconds(3000));
}

// What a paste gives of each kind of read, and the one warning (or none) the host is told: a
// text cut short says how much of it is pasted, as under X11.
TEST(WaylandSelection, PasteOfARead) {
  const Error broken = Error::New("wayland: clipboard read: Input/output error");
  struct Case {
    const char* name;
    SelectionRead read;
    std::string want;  // the paste's text
    Error fails;       // or its error
    std::string warned;
  };
  const Case cases[] = {
      {"a whole text", {"h\xc3\xa9llo", Error(), false}, "h\xc3\xa9llo", Error(), ""},
      {"an empty text", {"", Error(), false}, "", Error(), ""},
      {"over the limit", {"abc", Error(), true}, "abc", Error(), "clipboard text cut at 16 MiB\n"},
      {"silent after part",
       {"part", ErrClipboardTimeout, false},
       "part",
       Error(),
       "clipboard owner did not send the whole text in time; pasting the first 4 bytes\n"},
      {"silent from the start",
       {"", ErrClipboardTimeout, false},
       "",
       ErrClipboardTimeout,
       "wayland: clipboard owner did not answer in time\n"},
      {"failed after part", {"ab", broken, false}, "ab", Error(), "wayland: clipboard read: Input/output error\n"},
      {"failed from the start", {"", broken, false}, "", broken, "wayland: clipboard read: Input/output error\n"},
  };
  for (const Case& c : cases) {
    std::string warned;
    Result<std::string> got = PasteOf(c.read, [&](const Error& e) { warned += e.Message() + "\n"; });
    if (c.fails) {
      EXPECT_EQ(got.has_value() ? Error() : got.error(), c.fails) << c.name;
    } else {
      EXPECT_EQ(got.value_or("?"), c.want) << c.name;
    }
    EXPECT_EQ(warned, c.warned) << c.name;
  }
  // A read cut short by a silent writer, through to the paste.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  base::Fd writer(fds[1]);
  ASSERT_EQ(write(fds[1], "part\xe2\x9c", 6), 6);
  std::string warned;
  Result<std::string> got =
      PasteOf(ReadSelection(fds[0], milliseconds(200), milliseconds(5000), 1 << 24, base::SystemClock()),
              [&](const Error& e) { warned += e.Message() + "\n"; });
  EXPECT_EQ(got.value_or("?"), "part");
  EXPECT_EQ(warned, "clipboard owner did not send the whole text in time; pasting the first 4 bytes\n");
  EXPECT_TRUE(errors::Is(backend::PasteIncomplete(4), backend::ErrPasteIncomplete));
}

// A writer slowed down by a busy machine, pausing 300 ms between pieces, is read to its end; one
// that keeps trickling is cut when the total time is up, with the timeout's error.
TEST(WaylandSelection, SlowWriterIsReadWholeWithinTheTotalTime) {
  struct Case {
    const char* name;
    int pieces;  // -1: until the read ends
    milliseconds total;
    std::string want;  // "" with a timeout: a prefix of "abc..." of at least 2 pieces
  };
  const Case cases[] = {
      {"5 pieces 300 ms apart", 5, milliseconds(5000), "abcde"},
      {"a trickle past the total", -1, milliseconds(1200), ""},
  };
  // The trickle's writer may write once more after the read has closed its end.
  auto oldPipe = signal(SIGPIPE, SIG_IGN);
  base::Defer restore([oldPipe] { signal(SIGPIPE, oldPipe); });
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    std::atomic<bool> stop{false};
    std::thread writer([&, fd = fds[1]] {
      for (int i = 0; (c.pieces < 0 || i < c.pieces) && !stop; ++i) {
        if (i > 0) std::this_thread::sleep_for(milliseconds(300));
        const char b = static_cast<char>('a' + i % 26);
        if (write(fd, &b, 1) != 1) break;
      }
      close(fd);
    });
    SelectionRead got = ReadSelection(fds[0], std::chrono::seconds(1), c.total, 1 << 24, base::SystemClock());
    stop = true;
    writer.join();
    if (!c.want.empty()) {
      EXPECT_FALSE(got.Err) << c.name;
      EXPECT_EQ(got.Text, c.want) << c.name;
    } else {
      EXPECT_EQ(got.Err.Message(), "wayland: clipboard owner did not answer in time") << c.name;
      EXPECT_GE(got.Text.size(), 2u) << c.name;
      EXPECT_EQ(got.Text, std::string("abcdefghijklmnopqrstuvwxyz").substr(0, got.Text.size())) << c.name;
    }
  }
}

TEST(WaylandSelection, ServingIsBoundedAndSurvivesAClosedReader) {
  std::string big(1 << 20, 'q');
  {  // a reader that never reads: the write gives up at its deadline
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    base::Fd reader(fds[0]);
    const auto start = std::chrono::steady_clock::now();
    long n = lumel_wl_serve_selection(fds[1], big.data(), static_cast<long>(big.size()), 200);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<long>(big.size()));
    EXPECT_LT(took, milliseconds(2000));
  }
  {  // a reader that already closed its end: no signal ends the process
    auto old = signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    close(fds[0]);
    EXPECT_EQ(lumel_wl_serve_selection(fds[1], big.data(), static_cast<long>(big.size()), 200), 0);
    signal(SIGPIPE, old);
  }
  {  // a reader that reads gets everything
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::string got;
    std::thread t([&] {
      char buf[65536];
      for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
      close(fds[0]);
    });
    EXPECT_EQ(lumel_wl_serve_selection(fds[1], big.data(), static_cast<long>(big.size()), 5000),
              static_cast<long>(big.size()));
    t.join();
    EXPECT_EQ(got, big);
  }
}

}  // namespace
}  // namespace lumelui::wayland
