// Keyboard, key repeat, focus and the clipboard under sway headless, driven by wtype and
// wl-clipboard as another user of the same session would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "framework/adapters/wayland/testing/clipboard_owner.h"
#include "framework/adapters/wayland/testing/session.h"
#include "framework/adapters/wayland/wayland_backend.h"
#include "framework/base/scope.h"
#include "framework/base/utf8.h"
#include "tests/support/displays.h"
#include "tests/support/sample_text.h"
#include "tests/support/temp_dir.h"

namespace lumelui::wayland {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::CompositorEnv;
using testing::CountKind;
using testing::HalfOwner;
using testing::PumpUntil;

backend::SurfaceSpec Spec(const char* app_id) {
  backend::SurfaceSpec s;
  s.Title = "wayland input test";
  s.AppID = app_id;
  return s;
}

class WaylandSeat : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    sway = lumelui::testing::SwayServer::Start(&why);
    if (!sway) GTEST_SKIP() << why;
    env = std::make_unique<CompositorEnv>(sway->RuntimeDir(), sway->Socket());
    // The headless seat has a keyboard only while a virtual one exists, and wlroots makes the
    // clients' keyboard objects inert when the last one goes: one stays for the whole test, as a
    // real keyboard would, and wtype's own come and go beside it.
    keyboard = sway->SpawnAsUser({"wtype", "-s", "600000"});
    ASSERT_NE(keyboard, nullptr);
  }
  // Opens a window and draws until it has keyboard focus.
  std::unique_ptr<WaylandBackend> OpenFocused(const char* app_id = "lumelui-input-test") {
    auto be = std::make_unique<WaylandBackend>(std::make_shared<backend::MapEnvironment>());
    if (Error err = be->Open(base::Context::Background(), Spec(app_id))) {
      ADD_FAILURE() << err.Message();
      return nullptr;
    }
    auto ev = PumpUntil(*be, [](const auto& all) {
      for (const auto& e : all) {
        if (e.Kind == "focus" && e.Pressed) return true;
      }
      return false;
    });
    EXPECT_GT(CountKind(ev, "focus"), 0u) << "the window never got keyboard focus";
    return be;
  }
  int Tool(const std::vector<std::string>& argv, std::string* out = nullptr) { return sway->RunAsUser(argv, out); }

  // Holds "a" for one second while pumping every few milliseconds; the arrival times of the
  // press of "a" and of each of its repeats, relative to the first.
  std::vector<Clock::duration> HoldA(WaylandBackend& be) {
    auto typing = std::async(std::launch::async, [&] { return Tool({"wtype", "-P", "a", "-s", "1000", "-p", "a"}); });
    std::vector<Clock::time_point> presses;
    bool released = false;
    const auto end = Clock::now() + 5s;
    while (!released && Clock::now() < end) {
      auto ev = be.PumpEvents();
      const auto now = Clock::now();
      if (ev) {
        for (const auto& e : *ev) {
          if (e.Kind != "key" || e.Keysym != 0x61) continue;
          if (e.Pressed) presses.push_back(now);
          if (!e.Pressed) released = true;
        }
      }
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(typing.get(), 0);
    EXPECT_TRUE(released);
    std::vector<Clock::duration> out;
    for (auto t : presses) out.push_back(t - presses.front());
    return out;
  }

  std::unique_ptr<lumelui::testing::SwayServer> sway;
  std::unique_ptr<CompositorEnv> env;
  std::unique_ptr<lumelui::testing::ChildProcess> keyboard;
};

TEST_F(WaylandSeat, TypedKeyAndItsRepeats) {
  auto be = OpenFocused();
  ASSERT_NE(be, nullptr);
  ASSERT_EQ(Tool({"wtype", "a"}), 0);
  auto ev = PumpUntil(*be, [](const auto& all) { return CountKind(all, "key") >= 2; }, 3s, false);
  std::vector<backend::Event> keys;
  for (const auto& e : ev) {
    if (e.Kind == "key") keys.push_back(e);
  }
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(keys[0].Keysym, 0x61u);
  EXPECT_EQ(keys[0].ShiftedKeysym, 0x61u);
  EXPECT_EQ(keys[0].Text, "a");
  EXPECT_TRUE(keys[0].Pressed);
  EXPECT_EQ(keys[1].Keysym, 0x61u);
  EXPECT_FALSE(keys[1].Pressed);
  EXPECT_EQ(keys[1].Text, "");

  // Held for a second at the compositor's 600 ms and 25 per second: about ten repeats, 40 ms apart.
  auto times = HoldA(*be);
  ASSERT_GE(times.size(), 8u);
  EXPECT_LE(times.size(), 13u);
  EXPECT_GE(times[1], 590ms);
  EXPECT_LT(times[1], 700ms);
  const auto spacing = (times.back() - times[1]) / static_cast<int>(times.size() - 2);
  EXPECT_GT(spacing, 34ms);
  EXPECT_LT(spacing, 46ms);
}

TEST_F(WaylandSeat, RepeatFollowsTheCompositorsRateAndDelay) {
  ASSERT_EQ(Tool({"swaymsg", "input type:keyboard repeat_rate 50"}), 0);
  ASSERT_EQ(Tool({"swaymsg", "input type:keyboard repeat_delay 300"}), 0);
  auto be = OpenFocused();
  ASSERT_NE(be, nullptr);
  auto times = HoldA(*be);
  ASSERT_GE(times.size(), 25u);
  EXPECT_GE(times[1], 290ms);
  EXPECT_LT(times[1], 400ms);
  const auto spacing = (times.back() - times[1]) / static_cast<int>(times.size() - 2);
  EXPECT_GT(spacing, 16ms);
  EXPECT_LT(spacing, 25ms);
}

TEST_F(WaylandSeat, KeysArriveAgainAfterTheKeyboardIsReplugged) {
  auto be = OpenFocused();
  ASSERT_NE(be, nullptr);
  // The last keyboard goes: the seat loses its keyboard capability.
  keyboard.reset();
  auto ev = PumpUntil(*be, [](const auto& all) { return CountKind(all, "focus") > 0; }, 3s);
  EXPECT_EQ(CountKind(ev, "focus"), 1u);
  EXPECT_EQ(be->Native()->keyboard, nullptr);
  // A keyboard comes back: a new keyboard object gets the keys.
  keyboard = sway->SpawnAsUser({"wtype", "-s", "600000"});
  ASSERT_NE(keyboard, nullptr);
  ev = PumpUntil(*be, [](const auto& all) { return CountKind(all, "focus") > 0; }, 3s);
  ASSERT_EQ(CountKind(ev, "focus"), 1u);
  ASSERT_EQ(Tool({"wtype", "z"}), 0);
  ev = PumpUntil(*be, [](const auto& all) { return CountKind(all, "key") >= 2; }, 3s, false);
  ASSERT_EQ(CountKind(ev, "key"), 2u);
  for (const auto& e : ev) {
    if (e.Kind == "key") {
      EXPECT_EQ(e.Keysym, 0x7au);
    }
  }
}

TEST_F(WaylandSeat, FocusFollowsTheOtherWindow) {
  auto first = OpenFocused("lumelui-first");
  ASSERT_NE(first, nullptr);
  auto second = OpenFocused("lumelui-second");
  ASSERT_NE(second, nullptr);
  auto ev = PumpUntil(*first, [](const auto& all) { return CountKind(all, "focus") > 0; }, 3s);
  ASSERT_EQ(CountKind(ev, "focus"), 1u);
  for (const auto& e : ev) {
    if (e.Kind == "focus") {
      EXPECT_FALSE(e.Pressed);
    }
  }
  second.reset();
  ev = PumpUntil(*first, [](const auto& all) { return CountKind(all, "focus") > 0; }, 3s);
  ASSERT_EQ(CountKind(ev, "focus"), 1u);
  for (const auto& e : ev) {
    if (e.Kind == "focus") {
      EXPECT_TRUE(e.Pressed);
    }
  }
}

TEST_F(WaylandSeat, ClipboardBothWays) {
  auto be = OpenFocused();
  ASSERT_NE(be, nullptr);

  // Another client's selection, read through a pipe.
  ASSERT_EQ(Tool({"wl-copy", "copied by wl-copy ✓"}), 0);
  std::string got;
  const auto end = Clock::now() + 5s;
  while (got != "copied by wl-copy ✓" && Clock::now() < end) {
    auto text = be->Clipboard();
    ASSERT_TRUE(text.has_value()) << text.error().Message();
    got = *text;
    be->PumpEvents();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(got, "copied by wl-copy ✓");

  // Ours, after a key gave a serial; read back without a pipe, and by wl-paste while we serve it.
  ASSERT_EQ(Tool({"wtype", "x"}), 0);
  PumpUntil(*be, [](const auto& all) { return CountKind(all, "key") >= 2; }, 3s, false);
  ASSERT_FALSE(be->SetClipboard(std::string("set by lumelui\0 after the NUL", 29)));
  auto own = be->Clipboard();
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(*own, "set by lumelui");
  std::string pasted;
  auto paste = std::async(std::launch::async, [&] { return Tool({"wl-paste", "-n"}, &pasted); });
  while (paste.wait_for(5ms) != std::future_status::ready) be->PumpEvents();
  EXPECT_EQ(paste.get(), 0);
  EXPECT_EQ(pasted, "set by lumelui");
}

TEST_F(WaylandSeat, AReaderThatNeverReadsDoesNotFreezeThePump) {
  auto owner = OpenFocused("lumelui-owner");
  ASSERT_NE(owner, nullptr);
  ASSERT_EQ(Tool({"wtype", "x"}), 0);
  PumpUntil(*owner, [](const auto& all) { return CountKind(all, "key") >= 2; }, 3s, false);
  const std::string big(1 << 20, 'b');
  ASSERT_FALSE(owner->SetClipboard(big));

  // A second window takes focus, receives the offer and asks for the text without ever reading.
  auto reader = OpenFocused("lumelui-reader");
  ASSERT_NE(reader, nullptr);
  lumel_wl* r = reader->Native();
  const auto offered = Clock::now() + 3s;
  while (r->selection_offer == nullptr && Clock::now() < offered) {
    reader->PumpEvents();
    owner->PumpEvents();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_NE(r->selection_offer, nullptr);
  int fd = -1;
  ASSERT_EQ(lumel_wl_selection_fd(r, &fd), 1);
  base::Fd never(fd);

  // The owner is asked to send: its pump gives up on the silent reader within about a second.
  const auto start = Clock::now();
  while (Clock::now() - start < 1500ms) {
    const auto before = Clock::now();
    ASSERT_TRUE(owner->PumpEvents().has_value());
    EXPECT_LT(Clock::now() - before, 1500ms);
    std::this_thread::sleep_for(10ms);
  }
  // Closing the reader's end early costs nothing either.
  never.Reset();
  ASSERT_TRUE(owner->PumpEvents().has_value());
  auto own = owner->Clipboard();
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->size(), big.size());
}

// Texts of every size copied by wl-copy: each arrives byte for byte up to 16 MiB; a longer one is
// cut before the character the limit falls in, without an error, with one warning.
TEST_F(WaylandSeat, ClipboardTextsOfEverySize) {
  auto be = OpenFocused();
  ASSERT_NE(be, nullptr);
  std::string warned;
  be->SetWarn([&](const Error& e) { warned += e.Message() + "\n"; });
  lumelui::testing::TempDir dir("wayland-clipboard");
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);  // wl-copy runs as the compositor's user
  struct Case {
    size_t size;
    bool multibyte;
  };
  const Case cases[] = {{1024, false},    {1024, true},    {300 << 10, false}, {300 << 10, true},
                        {3 << 20, false}, {3 << 20, true}, {20 << 20, false},  {20 << 20, true}};
  for (const Case& c : cases) {
    const std::string where = fmt::format("{} bytes, {}", c.size, c.multibyte ? "multi-byte" : "ASCII");
    const std::string text = lumelui::testing::SampleText(c.size, c.multibyte);
    const std::string file = dir.File(fmt::format("text-{}-{}", c.size, c.multibyte));
    std::ofstream(file, std::ios::binary) << text;
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(Tool({"sh", "-c", "exec wl-copy < '" + file + "'"}), 0) << where;
    const std::string want = text.substr(0, base::CutPoint(text, 16777216));
    // The new selection reaches us a little after wl-copy has set it.
    std::string got, err;
    const auto end = Clock::now() + 5s;
    while (got != want && Clock::now() < end) {
      auto read = be->Clipboard();
      err = std::exchange(warned, {});
      ASSERT_TRUE(read.has_value()) << where << ": " << read.error().Message();
      got = std::move(*read);
      if (got != want) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(got.size(), want.size()) << where;
    EXPECT_TRUE(got == want) << where;
    EXPECT_EQ(err, text.size() > 16777216 ? "clipboard text cut at 16 MiB\n" : "") << where;
  }
}

TEST_F(WaylandSeat, OwnerThatStopsHalfwayGivesWhatCame) {
  auto owner = OpenFocused("lumelui-owner");
  ASSERT_NE(owner, nullptr);
  ASSERT_EQ(Tool({"wtype", "x"}), 0);  // a key gives the owner a serial to set the selection with
  PumpUntil(*owner, [](const auto& all) { return CountKind(all, "key") >= 2; }, 3s, false);
  ASSERT_NE(owner->Native()->data_device, nullptr);
  // Half of a multi-byte text, ending two bytes into a 3-byte character.
  const std::string text = lumelui::testing::SampleText(60000, true);
  const std::string half = text.substr(0, 30004);
  HalfOwner source(owner->Native(), half);

  auto reader = OpenFocused("lumelui-reader");
  ASSERT_NE(reader, nullptr);
  std::string warned;
  reader->SetWarn([&](const Error& e) { warned += e.Message() + "\n"; });
  // The owner answers from its own pump while the reader waits.
  std::atomic<bool> stop{false};
  std::thread pump([&] {
    while (!stop) {
      (void)owner->PumpEvents();
      std::this_thread::sleep_for(2ms);
    }
  });
  base::Defer join([&] {
    stop = true;
    pump.join();
  });
  std::string got, err;
  const auto end = Clock::now() + 5s;
  while (got.empty() && Clock::now() < end) {
    auto read = reader->Clipboard();
    err = std::exchange(warned, {});
    if (read.has_value()) got = std::move(*read);
    if (got.empty()) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(source.sends(), 1);
  EXPECT_EQ(got, half.substr(0, base::CutPoint(half, half.size())));
  EXPECT_EQ(got.size(), 30002u);  // 2500 lines of 12 bytes and the 2-byte character after them
  EXPECT_EQ(err, "clipboard owner did not send the whole text in time; pasting the first 30002 bytes\n");
  // The reader goes on pumping.
  EXPECT_TRUE(reader->PumpEvents().has_value());
}

}  // namespace
}  // namespace lumelui::wayland
