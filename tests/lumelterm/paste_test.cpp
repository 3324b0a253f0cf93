// Pasting into the built program: texts of every size copied in another program (xclip under
// Xvfb with openbox, wl-copy under sway) reach the shell's child byte for byte with
// Control+Shift+V, and the find strip's field as one line, each cut where its display system's
// limit says with one line on standard error; an owner that stops halfway gives what it sent and
// the terminal goes on taking keys.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/adapters/wayland/testing/clipboard_owner.h"
#include "framework/adapters/wayland/testing/session.h"
#include "framework/adapters/wayland/wayland_backend.h"
#include "framework/adapters/x11/testing/incr_owner.h"
#include "framework/adapters/x11/testing/selection_owner.h"
#include "framework/base/format.h"
#include "framework/base/scope.h"
#include "framework/base/utf8.h"
#include "tests/lumelterm/e2e.h"
#include "tests/support/displays.h"
#include "tests/support/sample_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_fixture.h"

// Xlib last: its macros clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace lumelterm {
namespace {

using lumelui::testing::SampleText;

struct Case {
  size_t size;
  bool multibyte;
};
std::string Name(const Case& c) { return fmt::format("{} bytes, {}", c.size, c.multibyte ? "multi-byte" : "ASCII"); }

// What a paste of text gives under a limit: its first bytes, cut before a character the limit falls in.
std::string Cut(const std::string& text, size_t limit) { return text.substr(0, lumelui::base::CutPoint(text, limit)); }
// What the find field keeps of a paste: one line, tabs and line ends dropped.
std::string OneLine(std::string text) {
  std::erase(text, '\n');
  return text;
}
// How long a pasted or copied text of up to 20 MiB may take to arrive: it crosses several frames,
// and a loaded machine under the sanitizers takes about a second for each. Only a failure waits
// it out.
constexpr auto kArrives = 60s;

// How many lines of standard error are exactly line.
int Lines(const std::string& err, const std::string& line) {
  int n = 0;
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);) n += l == line;
  return n;
}

// Whether the program reports drawn frames (the statistics' once-a-second line with a non-zero
// rate) in its standard error after the first `from` bytes, within a few seconds.
bool DrawsAfter(const testing::Program& term, size_t from) {
  static const std::regex drawn("lumelterm: [1-9][0-9]* fps");
  return Eventually(
      [&] {
        const std::string err = term.Err();
        return std::regex_search(err.substr(std::min(from, err.size())), drawn);
      },
      10s);
}

// A folder for the test with the child that records what it reads: the terminal's "shell" puts
// its pseudo-terminal in raw mode (so bytes pass unchanged) and appends all it reads to a file.
struct Recorder {
  lumelui::testing::TempDir dir{"lumelterm-paste"};
  std::string out = dir.File("pasted");
  std::string child = dir.WriteExecutable("child",
                                          "#!/bin/sh\n"
                                          "stty raw -echo\n"
                                          ": > '" +
                                              out + ".tmp' && mv '" + out + ".tmp' '" + out +
                                              "'\n"
                                              "exec cat >> '" +
                                              out + "'\n");
  size_t Size() const {
    std::error_code ec;
    const auto n = std::filesystem::file_size(out, ec);
    return ec ? 0 : static_cast<size_t>(n);
  }
  // Waits until the child has read `count` bytes past the first `from`; false when fewer or more came.
  bool Grows(size_t from, size_t count) const {
    return Eventually([&] { return Size() >= from + count; }, kArrives) && Size() == from + count;
  }
  std::string Since(size_t from) const { return ReadFile(out).substr(from); }
};

// The file a case's text is written to, so that a later step can copy it again.
std::string TextFile(const Recorder& rec, const Case& c) {
  return rec.dir.File(fmt::format("text-{}-{}", c.size, c.multibyte));
}

// Each case's text, put on the clipboard by copy(file, size) and pasted into the shell by paste():
// the child receives it byte for byte up to limit, and each paste that was cut says so once, in
// the line cutLine on standard error.
void PastesIntoTheShell(const Recorder& rec, const testing::Program& term, std::span<const Case> cases,
                        size_t limit, const std::string& cutLine,
                        const std::function<void(const std::string&, size_t)>& copy,
                        const std::function<void()>& paste) {
  int cuts = 0;
  for (const Case& c : cases) {
    const std::string text = SampleText(c.size, c.multibyte);
    const std::string file = TextFile(rec, c);
    std::ofstream(file, std::ios::binary) << text;
    copy(file, text.size());
    const std::string want = Cut(text, limit);
    cuts += want.size() < text.size();
    const size_t from = rec.Size();
    paste();
    ASSERT_TRUE(rec.Grows(from, want.size())) << Name(c) << ": " << rec.Size() - from << " bytes\n" << term.Err();
    EXPECT_TRUE(rec.Since(from) == want) << Name(c);
    EXPECT_EQ(Lines(term.Err(), cutLine), cuts) << Name(c) << "\n" << term.Err();
  }
}

// Each case's text (written by PastesIntoTheShell) pasted into the open find strip's field:
// pasteAndCopy() selects the field, pastes over it and copies the field back to the clipboard,
// and clipboard() reads the clipboard. The field takes the paste as one line and gives it back
// whole.
void PastesIntoTheFindField(const Recorder& rec, const testing::Program& term, std::span<const Case> cases,
                            size_t limit,
                            const std::function<void(const std::string&, size_t)>& copy,
                            const std::function<void()>& pasteAndCopy, const std::function<std::string()>& clipboard) {
  for (const Case& c : cases) {
    const std::string file = TextFile(rec, c);
    const std::string want = OneLine(Cut(SampleText(c.size, c.multibyte), limit));
    std::string got;
    copy(file, c.size);
    pasteAndCopy();
    EXPECT_TRUE(Eventually([&] { return (got = clipboard()) == want; }, kArrives))
        << Name(c) << ": " << got.size() << " bytes, want " << want.size() << "\n"
        << term.Err();
  }
}

// --- X11 ------------------------------------------------------------------------------------------

class PasteUnderX11 : public lumelui::testing::XvfbTest {
 protected:
  void SetUp() override {
    StartXvfb(true);
    if (IsSkipped()) return;
    xdo_ = fmt::format("DISPLAY={} xdotool ", DisplayName());
    term_ = std::make_unique<testing::Program>(
        kBinary,
        std::vector<std::string>{"-shell", rec_.child, "-font", "DejaVu Sans Mono", "-duration", "120s",
                                 "-render-stats"},
        std::map<std::string, std::string>{{"DISPLAY", DisplayName()},
                                           {"XDG_CONFIG_HOME", rec_.dir.File("config")},
                                           {"HOME", rec_.dir.Path()}},
        rec_.dir.File("err"));
    ASSERT_TRUE(term_->Started());
    ASSERT_TRUE(Eventually(
        [&] {
          return (!Sh(xdo_ + "search --name ' - LumelUI Term$' 2>/dev/null").empty() &&
                  std::filesystem::exists(rec_.out)) ||
                 !term_->Running();
        },
        kFirstFrame));
    ASSERT_TRUE(term_->Running()) << term_->Err();
    const std::string id = Sh(xdo_ + "search --name ' - LumelUI Term$' 2>/dev/null | head -n1");
    window_ = std::stoul(id);
    Sh(xdo_ + "windowactivate --sync " + id + " 2>/dev/null");
  }
  void TearDown() override {
    if (term_) {
      term_->Signal(SIGTERM);
      EXPECT_EQ(term_->Wait(30s), 0) << term_->Err();
    }
  }
  void Keys(const std::string& keys) { Sh(xdo_ + keys + " 2>/dev/null"); }
  void ControlShift(char key) { Keys(fmt::format("keydown ctrl keydown shift key {} keyup shift keyup ctrl", key)); }
  // Copies the file's text in xclip and waits until xclip owns the clipboard.
  void Xclip(const std::string& file) {
    Display* dpy = XOpenDisplay(DisplayName().c_str());
    ASSERT_NE(dpy, nullptr);
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    const Window before = XGetSelectionOwner(dpy, clipboard);
    Sh(fmt::format("DISPLAY={} xclip -selection clipboard < '{}' >/dev/null 2>&1", DisplayName(), file));
    EXPECT_TRUE(Eventually([&] {
      const Window now = XGetSelectionOwner(dpy, clipboard);
      return now != before && now != None;
    }));
    XCloseDisplay(dpy);
  }

  // The clipboard's text once the terminal owns it (its copy is done), "" before. A reader that
  // asked xclip while the terminal's paste waited on it would hold xclip up with a transfer of its
  // own, and turn the test into a race between two readers.
  std::string CopiedText() {
    Display* dpy = XOpenDisplay(DisplayName().c_str());
    if (dpy == nullptr) return "";
    const Window owner = XGetSelectionOwner(dpy, XInternAtom(dpy, "CLIPBOARD", False));
    XCloseDisplay(dpy);
    if (owner != window_) return "";
    return Sh(fmt::format("DISPLAY={} timeout 10 xclip -o -selection clipboard 2>/dev/null", DisplayName()));
  }

  Recorder rec_;
  std::unique_ptr<testing::Program> term_;
  std::string xdo_;
  Window window_ = None;
};

// xclip sends texts of about 1 MiB and more in pieces (INCR); above 4 MiB the paste is cut.
TEST_F(PasteUnderX11, TextsOfEverySizeIntoTheShellAndTheFindField) {
  const Case cases[] = {{1024, false},    {1024, true},    {300 << 10, false}, {300 << 10, true},
                        {3 << 20, false}, {3 << 20, true}, {6 << 20, false},   {6 << 20, true}};
  PastesIntoTheShell(
      rec_, *term_, cases, 4194304, "lumelterm: clipboard text cut at 4 MiB", [&](const std::string& file, size_t) { Xclip(file); },
      [&] { ControlShift('v'); });
  if (HasFatalFailure()) return;

  ControlShift('f');
  PastesIntoTheFindField(
      rec_, *term_, cases, 4194304, [&](const std::string& file, size_t) { Xclip(file); },
      [&] { Keys("key ctrl+a keydown ctrl keydown shift key v keyup shift keyup ctrl key ctrl+a ctrl+c"); },
      [&] { return CopiedText(); });
  Keys("key Escape");
  EXPECT_TRUE(term_->Running()) << term_->Err();
}

// An owner of our own that stops after three pieces: the paste gives what came, and the terminal
// goes on taking keys. A key typed while the pieces of another paste come is not lost: it reaches
// the child after the paste.
TEST_F(PasteUnderX11, AnOwnerThatStopsHalfwayAndAKeyTypedDuringATransfer) {
  using lumelui::x11::testutil::IncrOwner;
  const std::string text = SampleText(1 << 20, true);
  {
    IncrOwner owner(DisplayName(), {text, 10001, 3, 0ms, {}});
    ASSERT_TRUE(owner.ok());
    const std::string came = text.substr(0, 30003);
    const std::string want = Cut(came, came.size());
    const size_t from = rec_.Size();
    ControlShift('v');
    Keys("type k");
    ASSERT_TRUE(rec_.Grows(from, want.size() + 1)) << rec_.Size() - from << " bytes\n" << term_->Err();
    EXPECT_TRUE(rec_.Since(from) == want + "k");
    EXPECT_EQ(Lines(term_->Err(), fmt::format("lumelterm: clipboard owner did not send the whole text in time; "
                                              "pasting the first {} bytes",
                                              want.size())),
              1)
        << term_->Err();
    EXPECT_TRUE(DrawsAfter(*term_, term_->Err().size())) << term_->Err();
  }
  {
    IncrOwner::Plan plan{text, 65536, -1, 0ms, {}};
    plan.afterPiece = [](Display* d, int sent) {
      if (sent != 2) return;
      // xdotool may not have let go of Control and Shift yet: a plain q is wanted.
      XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), False, CurrentTime);
      XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_L), False, CurrentTime);
      const KeyCode q = XKeysymToKeycode(d, XK_q);
      XTestFakeKeyEvent(d, q, True, CurrentTime);
      XTestFakeKeyEvent(d, q, False, CurrentTime);
      XSync(d, False);
    };
    IncrOwner owner(DisplayName(), std::move(plan));
    ASSERT_TRUE(owner.ok());
    const size_t from = rec_.Size();
    ControlShift('v');
    ASSERT_TRUE(rec_.Grows(from, text.size() + 1)) << rec_.Size() - from << " bytes\n" << term_->Err();
    const std::string got = rec_.Since(from);
    EXPECT_TRUE(got == text + "q") << lumelui::base::Quote(got.substr(got.size() - 8)) << " "
                                   << (got.substr(0, text.size()) == text);
  }
  EXPECT_EQ(Lines(term_->Err(), "lumelterm: clipboard text cut at 4 MiB"), 0) << term_->Err();
}

// An owner that never answers: the paste gives nothing after its wait and says so in one line,
// the terminal goes on taking keys and drawing, and every line the program printed carries its
// prefix.
TEST_F(PasteUnderX11, AnOwnerThatNeverAnswers) {
  lumelui::x11::testutil::OwnerThread silent(DisplayName(), [](Display*, XEvent&) {});
  ASSERT_TRUE(silent.ok());
  const size_t from = rec_.Size();
  ControlShift('v');
  Keys("type k");
  ASSERT_TRUE(rec_.Grows(from, 1)) << rec_.Size() - from << " bytes\n" << term_->Err();
  EXPECT_EQ(rec_.Since(from), "k");
  EXPECT_EQ(Lines(term_->Err(), "lumelterm: clipboard owner did not answer in time"), 1) << term_->Err();
  EXPECT_TRUE(DrawsAfter(*term_, term_->Err().size())) << term_->Err();
  std::istringstream in(term_->Err());
  for (std::string l; std::getline(in, l);) EXPECT_TRUE(l.starts_with("lumelterm: ")) << l;
}

// --- Wayland --------------------------------------------------------------------------------------

class PasteUnderWayland : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    sway_ = lumelui::testing::SwayServer::Start(&why);
    if (!sway_) GTEST_SKIP() << why;
    // The headless seat has a keyboard only while a virtual one exists: one stays for the test.
    keyboard_ = sway_->SpawnAsUser({"wtype", "-s", "600000"});
    ASSERT_NE(keyboard_, nullptr);
    // wl-copy runs as the compositor's user and reads the texts from the test's folder.
    ASSERT_EQ(chmod(rec_.dir.Path().c_str(), 0755), 0);
    term_ = std::make_unique<testing::Program>(
        kBinary,
        std::vector<std::string>{"-backend", "wayland", "-shell", rec_.child, "-font", "DejaVu Sans Mono",
                                 "-duration", "120s", "-render-stats"},
        std::map<std::string, std::string>{{"WAYLAND_DISPLAY", sway_->Socket()},
                                           {"XDG_RUNTIME_DIR", sway_->RuntimeDir()},
                                           {"XDG_CONFIG_HOME", rec_.dir.File("config")},
                                           {"HOME", rec_.dir.Path()}},
        rec_.dir.File("err"));
    ASSERT_TRUE(term_->Started());
    ASSERT_TRUE(Eventually(
        [&] {
          std::string tree;
          sway_->RunAsUser({"swaymsg", "-t", "get_tree"}, &tree);
          return (tree.find("\"app_id\": \"lumelterm\"") != std::string::npos && std::filesystem::exists(rec_.out)) ||
                 !term_->Running();
        },
        kFirstFrame));
    ASSERT_TRUE(term_->Running()) << term_->Err();
    // The first keys can be lost while the window binds the seat's keyboard: a harmless key first.
    Keys({"-k", "Shift_L"});
    std::this_thread::sleep_for(300ms);
  }
  void TearDown() override {
    if (term_) {
      term_->Signal(SIGTERM);
      EXPECT_EQ(term_->Wait(30s), 0) << term_->Err();
    }
  }
  void Keys(std::vector<std::string> args) {
    args.insert(args.begin(), "wtype");
    EXPECT_EQ(sway_->RunAsUser(args), 0);
  }
  void ControlShift(char key) {
    Keys({"-M", "ctrl", "-M", "shift", "-k", std::string(1, key), "-m", "shift", "-m", "ctrl"});
  }
  // Copies the file's text with wl-copy and waits until it is the selection: wl-copy returns while
  // the child it leaves behind is still taking the selection.
  void WlCopy(const std::string& file, size_t size) {
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(sway_->RunAsUser({"sh", "-c", "exec wl-copy < '" + file + "'"}), 0);
    std::string n;
    EXPECT_TRUE(Eventually([&] {
      sway_->RunAsUser({"sh", "-c", "wl-paste -n | wc -c"}, &n);
      return n == fmt::format("{}\n", size);
    })) << file << ": " << n;
  }

  Recorder rec_;
  std::unique_ptr<lumelui::testing::SwayServer> sway_;
  std::unique_ptr<lumelui::testing::ChildProcess> keyboard_;
  std::unique_ptr<testing::Program> term_;
};

// Above 16 MiB the paste is cut, without an error.
TEST_F(PasteUnderWayland, TextsOfEverySizeIntoTheShellAndTheFindField) {
  const Case cases[] = {{1024, false},    {1024, true},    {300 << 10, false}, {300 << 10, true},
                        {3 << 20, false}, {3 << 20, true}, {20 << 20, false},  {20 << 20, true}};
  PastesIntoTheShell(
      rec_, *term_, cases, 16777216, "lumelterm: clipboard text cut at 16 MiB",
      [&](const std::string& file, size_t size) { WlCopy(file, size); }, [&] { ControlShift('v'); });
  if (HasFatalFailure()) return;

  ControlShift('f');
  PastesIntoTheFindField(
      rec_, *term_, cases, 16777216, [&](const std::string& file, size_t size) { WlCopy(file, size); },
      [&] { Keys({"-M", "ctrl", "-k", "a", "-M", "shift", "-k", "v", "-m", "shift", "-k", "a", "-k", "c", "-m", "ctrl"}); },
      [&] {
        std::string got;
        sway_->RunAsUser({"wl-paste", "-n"}, &got);
        return got;
      });
  Keys({"-k", "Escape"});
  EXPECT_TRUE(term_->Running()) << term_->Err();
}

// An owner of our own (a window of the test's) that writes half its text and then neither writes
// more nor closes the pipe: after a second the paste gives what came, saying so and how much in
// one line on standard error (as under X11), and the terminal goes on taking keys.
TEST_F(PasteUnderWayland, AnOwnerThatStopsHalfway) {
  using lumelui::wayland::WaylandBackend;
  using lumelui::wayland::testing::CompositorEnv;
  using lumelui::wayland::testing::HalfOwner;
  CompositorEnv env(sway_->RuntimeDir(), sway_->Socket());
  WaylandBackend owner(std::make_shared<lumelui::backend::MapEnvironment>());
  lumelui::backend::SurfaceSpec spec;
  spec.Title = "half owner";
  spec.AppID = "lumelui-half-owner";
  ASSERT_FALSE(owner.Open(lumelui::base::Context::Background(), spec));
  // A key typed into the owner's window gives it a serial to take the selection with.
  lumelui::wayland::testing::PumpUntil(owner, [](const auto& all) {
    for (const auto& e : all) {
      if (e.Kind == "focus" && e.Pressed) return true;
    }
    return false;
  });
  Keys({"x"});
  lumelui::wayland::testing::PumpUntil(
      owner, [](const auto& all) { return lumelui::wayland::testing::CountKind(all, "key") >= 2; }, 3s, false);
  const std::string text = SampleText(60000, true);
  const std::string half = text.substr(0, 30004);
  HalfOwner source(owner.Native(), half);
  std::atomic<bool> stop{false};
  std::thread pump([&] {
    while (!stop) {
      (void)owner.PumpEvents();
      std::this_thread::sleep_for(2ms);
    }
  });
  lumelui::base::Defer join([&] {
    stop = true;
    pump.join();
  });
  ASSERT_EQ(sway_->RunAsUser({"swaymsg", "[app_id=\"lumelterm\"] focus"}), 0);
  std::this_thread::sleep_for(200ms);

  const std::string want = Cut(half, half.size());
  const size_t from = rec_.Size();
  ControlShift('v');
  ASSERT_TRUE(rec_.Grows(from, want.size())) << rec_.Size() - from << " bytes\n" << term_->Err();
  EXPECT_TRUE(rec_.Since(from) == want);
  EXPECT_EQ(Lines(term_->Err(), fmt::format("lumelterm: clipboard owner did not send the whole text in time; "
                                            "pasting the first {} bytes",
                                            want.size())),
            1)
      << term_->Err();
  Keys({"k"});
  EXPECT_TRUE(rec_.Grows(from, want.size() + 1)) << term_->Err();
  EXPECT_EQ(rec_.Since(from + want.size()), "k");
  EXPECT_TRUE(DrawsAfter(*term_, term_->Err().size())) << term_->Err();
}

}  // namespace
}  // namespace lumelterm
