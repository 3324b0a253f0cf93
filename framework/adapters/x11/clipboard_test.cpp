// The CLIPBOARD selection under a real Xvfb: answering xclip as the owner, reading xclip's text
// and that of owners written here for the odd answers xclip cannot give.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "framework/adapters/x11/testing/helpers.h"
#include "framework/adapters/x11/testing/incr_owner.h"
#include "framework/adapters/x11/testing/selection_owner.h"
#include "framework/base/format.h"
#include "framework/base/utf8.h"
#include "tests/support/sample_text.h"
#include "tests/support/temp_dir.h"

// Xlib last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace lumelui::x11 {
namespace {

using namespace testutil;
using namespace std::chrono_literals;
using lumelui::testing::SampleText;
using std::chrono::milliseconds;

// Runs a shell command in the background while pumping b, so that our window answers the
// command's requests; returns the command's output and *status its exit status.
std::string RunPumping(X11Backend& b, const std::string& cmd, int* status) {
  auto job = std::async(std::launch::async, [cmd, status] { return Shell(cmd, status); });
  auto end = std::chrono::steady_clock::now() + 5s;
  while (job.wait_for(5ms) != std::future_status::ready && std::chrono::steady_clock::now() < end) {
    (void)b.PumpEvents();
  }
  return job.get();
}

// A CLIPBOARD owner on its own connection and thread, answering each request as told.
class FakeOwner {
 public:
  struct Answer {
    Atom type = None;  // None: refuse
    int format = 8;
    std::string bytes;
    std::chrono::milliseconds delay{0};
    bool silent = false;  // never answers (a hung owner)
  };
  // answer(n) decides the n-th request's answer (n from 0).
  FakeOwner(const std::string& display, std::function<Answer(int, Display*)> answer)
      : answer_(std::move(answer)), owner_(display, [this](Display* dpy, XEvent& ev) { handle(dpy, ev); }) {}
  bool ok() const { return owner_.ok(); }
  std::vector<Time> times() {
    std::lock_guard<std::mutex> lock(mu_);
    return times_;
  }

 private:
  void handle(Display* dpy, XEvent& ev) {
    if (ev.type != SelectionRequest) return;
    const XSelectionRequestEvent& r = ev.xselectionrequest;
    {
      std::lock_guard<std::mutex> lock(mu_);
      times_.push_back(r.time);
    }
    Answer a = answer_(n_++, dpy);
    if (a.silent) return;
    if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
    if (a.type != None) {
      int unit = a.format / 8;
      XChangeProperty(dpy, r.requestor, r.property, a.type, a.format, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(a.bytes.data()),
                      static_cast<int>(a.bytes.size() / static_cast<size_t>(unit)));
    }
    XEvent reply = SelectionReply(r, a.type == None ? None : r.property);
    XSendEvent(dpy, r.requestor, False, NoEventMask, &reply);
    XFlush(dpy);
  }

  std::function<Answer(int, Display*)> answer_;
  int n_ = 0;  // requests answered
  std::mutex mu_;
  std::vector<Time> times_;
  OwnerThread owner_;  // last: its thread stops before the state above goes
};

// What a paste of text gives: its first 4 MiB, cut before a character the limit falls in.
std::string Pasted(const std::string& text) { return text.substr(0, base::CutPoint(text, 4194304)); }

class X11Clipboard : public XvfbTest {
 protected:
  void SetUp() override {
    StartXvfb(false);
    if (IsSkipped()) return;
    ASSERT_FALSE(backend_.Open(base::Context::Background(), TerminalSpec()));
    backend_.SetWarn([this](const Error& e) { warned_ += e.Message() + "\n"; });
    Drain(backend_, 50ms);
  }
  void TearDown() override {
    backend_.Close();
  }
  std::string Paste() {
    auto got = backend_.Clipboard();
    EXPECT_TRUE(got.has_value());
    return got.value_or("?");
  }
  // The warnings told to the host since the last call, one line each.
  std::string Warned() { return std::exchange(warned_, {}); }
  // Whether our window still carries the receiving property.
  bool PasteProperty() {
    Display* dpy = backend_.NativeDisplay();
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(dpy, backend_.NativeWindow(), XInternAtom(dpy, "LUMEL_PASTE", False), 0, 0, False,
                       AnyPropertyType, &type, &format, &n, &after, &data);
    if (data) XFree(data);
    return type != None;
  }
  // Runs `producer | xclip -selection clipboard` and waits until xclip owns the selection (it
  // goes to the background before taking it).
  void Xclip(const std::string& producer) {
    Display* dpy = XOpenDisplay(DisplayName().c_str());
    ASSERT_NE(dpy, nullptr);
    Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    Window before = XGetSelectionOwner(dpy, clipboard);
    int status = 0;
    Shell(producer + " | xclip -selection clipboard >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
    auto end = std::chrono::steady_clock::now() + 3s;
    Window now = before;
    while ((now == before || now == None) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(5ms);
      now = XGetSelectionOwner(dpy, clipboard);
    }
    XCloseDisplay(dpy);
    EXPECT_NE(now, before) << "xclip did not take the clipboard";
  }
  // A real (not synthetic) click in our window, whose time stamps the next request.
  void Click() {
    int status = 0;
    Shell("xdotool mousemove 300 300 click 1 2>&1", &status);
    ASSERT_EQ(status, 0);
    PumpUntil(backend_, [](const backend::Event& e) { return e.Kind == "button" && !e.Pressed; });
  }

  X11Backend backend_;
  std::string warned_;
};

TEST_F(X11Clipboard, OwnerAnswersTargetsAndText) {
  ASSERT_FALSE(backend_.SetClipboard("caf\xc3\xa9 au lait"));
  struct Case {
    std::string target;
    std::string out;  // expected output; "" with refused
    bool refused;
  };
  const Case cases[] = {
      {"TARGETS", "TARGETS\nUTF8_STRING\n", false},
      {"UTF8_STRING", "caf\xc3\xa9 au lait", false},
      {"STRING", "caf\xe9 au lait", false},  // Latin-1, not the UTF-8 bytes
      {"text/html", "", true},
  };
  for (const Case& c : cases) {
    int status = 0;
    std::string out = RunPumping(backend_, "xclip -o -selection clipboard -t " + c.target + " 2>/dev/null", &status);
    EXPECT_EQ(status != 0, c.refused) << c.target;
    EXPECT_EQ(out, c.out) << c.target;
  }
  // A text that Latin-1 cannot hold is refused as STRING, still given as UTF8_STRING.
  ASSERT_FALSE(backend_.SetClipboard("\xe2\x9c\x93 done"));
  int status = 0;
  EXPECT_EQ(RunPumping(backend_, "xclip -o -selection clipboard -t STRING 2>/dev/null", &status), "");
  EXPECT_NE(status, 0);
  EXPECT_EQ(RunPumping(backend_, "xclip -o -selection clipboard -t UTF8_STRING", &status), "\xe2\x9c\x93 done");
  EXPECT_EQ(status, 0);
}

TEST_F(X11Clipboard, OwnTextComesBackWithoutARoundTrip) {
  ASSERT_FALSE(backend_.SetClipboard("mine"));
  Display* dpy = backend_.NativeDisplay();
  const unsigned long before = XNextRequest(dpy);
  EXPECT_EQ(Paste(), "mine");
  EXPECT_EQ(XNextRequest(dpy), before) << "a request was sent";
  // Once another client takes the clipboard, its text is read.
  Xclip("printf theirs");
  EXPECT_EQ(Paste(), "theirs");
}

TEST_F(X11Clipboard, ReadsAnotherOwnersText) {
  Xclip("printf x");
  EXPECT_EQ(Paste(), "x");
  // An embedded NUL ends the text.
  Xclip("printf 'ab\\000cd'");
  EXPECT_EQ(Paste(), "ab");
  EXPECT_FALSE(PasteProperty());
}

TEST_F(X11Clipboard, NoOwnerGivesEmptyTextQuickly) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Paste(), "");
  auto took = std::chrono::steady_clock::now() - start;
  // With no owner the server refuses at once: nothing waits for the owner's time limit.
  EXPECT_LT(took, 400ms);
}

TEST_F(X11Clipboard, AnswersThatAreNotTextGiveNothing) {
  struct Case {
    const char* name;
    std::function<FakeOwner::Answer(Display*)> answer;
    std::string want;
  };
  auto atoms = [](Display*) {
    long a[2] = {static_cast<long>(XA_ATOM), static_cast<long>(XA_STRING)};
    return std::string(reinterpret_cast<const char*>(a), sizeof a);
  };
  const Case cases[] = {
      {"ATOM data", [&](Display* d) { return FakeOwner::Answer{XA_ATOM, 32, atoms(d)}; }, ""},
      {"CARDINAL data", [&](Display* d) { return FakeOwner::Answer{XA_CARDINAL, 32, atoms(d)}; }, ""},
      {"UTF8_STRING of format 32",
       [&](Display* d) { return FakeOwner::Answer{XInternAtom(d, "UTF8_STRING", False), 32, "abcdefgh"}; }, ""},
      {"refusal", [](Display*) { return FakeOwner::Answer{}; }, ""},
      {"Latin-1 STRING", [](Display*) { return FakeOwner::Answer{XA_STRING, 8, "caf\xe9"}; }, "caf\xc3\xa9"},
      {"UTF8_STRING", [](Display* d) { return FakeOwner::Answer{XInternAtom(d, "UTF8_STRING", False), 8, "ok"}; },
       "ok"},
  };
  for (const Case& c : cases) {
    FakeOwner owner(DisplayName(), [&](int, Display* d) { return c.answer(d); });
    ASSERT_TRUE(owner.ok());
    EXPECT_EQ(Paste(), c.want) << c.name;
    EXPECT_FALSE(PasteProperty()) << c.name;
  }
}

TEST_F(X11Clipboard, EventsArrivingDuringTheWaitStayQueued) {
  // Before answering, the owner has the close request sent to our window: the paste takes only
  // its answer, and the close request comes out of the next pump.
  const Window target = backend_.NativeWindow();
  FakeOwner owner(DisplayName(), [target](int, Display* d) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    XSendEvent(d, target, False, NoEventMask, &ev);
    XSync(d, False);
    return FakeOwner::Answer{XInternAtom(d, "UTF8_STRING", False), 8, "ok", 20ms};
  });
  ASSERT_TRUE(owner.ok());
  EXPECT_EQ(Paste(), "ok");
  bool quit = false;
  PumpUntil(backend_, [](const backend::Event& e) { return e.Kind == "quit"; }, 1000ms, &quit);
  EXPECT_TRUE(quit);
}

TEST_F(X11Clipboard, LateAnswerToAnEarlierRequestIsNotTaken) {
  // The first request is answered too late ("old"), after the paste gave up at its 1 s limit;
  // the second is answered shortly after it is made ("new"). Each carries the time of the click
  // before it.
  FakeOwner owner(DisplayName(), [](int n, Display* d) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    return n == 0 ? FakeOwner::Answer{utf8, 8, "old", 1500ms} : FakeOwner::Answer{utf8, 8, "new", 50ms};
  });
  ASSERT_TRUE(owner.ok());
  Click();
  EXPECT_EQ(Paste(), "");  // timed out
  EXPECT_EQ(Warned(), "clipboard owner did not answer in time\n");
  std::this_thread::sleep_for(1000ms);  // the late answer is now queued on our connection
  Click();
  EXPECT_EQ(Paste(), "new");
  auto times = owner.times();
  ASSERT_EQ(times.size(), 2u);
  EXPECT_NE(times[0], 0u) << "requests carry the triggering click's time, not CurrentTime";
  EXPECT_LT(times[0], times[1]);
}

TEST_F(X11Clipboard, WaitTakesTheAnswerToItsOwnRequest) {
  // An answer to an earlier request (time 1000) is already queued when the wait for the request
  // of time 2000 starts; its property still holds the earlier text until the owner answers.
  FakeOwner owner(DisplayName(), [](int n, Display* d) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    return n == 0 ? FakeOwner::Answer{utf8, 8, "old"} : FakeOwner::Answer{utf8, 8, "new", 50ms};
  });
  ASSERT_TRUE(owner.ok());
  XDisplay* dpy = backend_.NativeDisplay();
  const XWindow win = backend_.NativeWindow();
  lumel_request_clipboard(dpy, win, 1000);
  for (int i = 0; i < 200 && owner.times().empty(); ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);  // the stale answer reaches our connection
  lumel_request_clipboard(dpy, win, 2000);
  std::string text;
  bool cut = true;
  EXPECT_EQ(lumel_take_clipboard(dpy, win, 2000, 2000, &text, &cut), PasteStatus::Text);
  EXPECT_FALSE(cut);
  EXPECT_EQ(text, "new");
  EXPECT_EQ(owner.times(), (std::vector<Time>{1000, 2000}));
}

// Texts of every size from xclip, which sends those of about 1 MiB and more in pieces (INCR):
// each arrives byte for byte, up to 4 MiB, and a longer one is cut before the character the limit
// falls in, with one warning.
TEST_F(X11Clipboard, XclipTextsOfEverySizeArriveWhole) {
  struct Case {
    size_t size;
    bool multibyte;
  };
  const Case cases[] = {{1024, false},    {1024, true},    {300 << 10, false}, {300 << 10, true},
                        {3 << 20, false}, {3 << 20, true}, {6 << 20, false},   {6 << 20, true}};
  testing::TempDir dir("x11-clipboard");
  for (const Case& c : cases) {
    const std::string where = fmt::format("{} bytes, {}", c.size, c.multibyte ? "multi-byte" : "ASCII");
    const std::string text = SampleText(c.size, c.multibyte);
    {
      std::ofstream(dir.File("text"), std::ios::binary) << text;
    }
    Xclip("cat " + dir.File("text"));
    const std::string got = Paste();
    const std::string want = Pasted(text);
    EXPECT_EQ(got.size(), want.size()) << where;
    EXPECT_TRUE(got == want) << where;
    EXPECT_EQ(Warned(), text.size() > 4194304 ? "clipboard text cut at 4 MiB\n" : "") << where;
    EXPECT_FALSE(PasteProperty()) << where;
  }
}

// A single answer larger than 4 MiB gives its first 4 MiB, cut at a whole character. The warning
// goes to the host's sink; with none installed, to standard error in the toolkit's name.
TEST_F(X11Clipboard, SingleAnswerOverTheLimitIsCut) {
  const std::string text = SampleText(6 << 20, true);
  FakeOwner owner(DisplayName(),
                  [&](int, Display* d) { return FakeOwner::Answer{XInternAtom(d, "UTF8_STRING", False), 8, text}; });
  ASSERT_TRUE(owner.ok());
  ::testing::internal::CaptureStderr();
  const std::string got = Paste();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Warned(), "clipboard text cut at 4 MiB\n");
  EXPECT_LT(got.size(), 4194304u);
  EXPECT_TRUE(got == Pasted(text)) << got.size();
  EXPECT_FALSE(PasteProperty());

  backend_.SetWarn(nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(Paste() == got);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "lumelui: clipboard text cut at 4 MiB\n");
  EXPECT_EQ(Warned(), "");
}

// Transfers in pieces from an owner of our own: pieces that split characters, an owner that
// goes silent halfway, and one that keeps sending past the limit.
TEST_F(X11Clipboard, IncrementalTransfers) {
  const std::string text = SampleText(1 << 20, true);
  struct Case {
    const char* name;
    size_t size;       // of the text sent
    size_t piece;      // bytes per piece (odd sizes split characters)
    int stopAfter;     // -1: all pieces
    size_t wantBytes;  // the paste's size before cutting at a whole character
    bool finished;     // the owner sees its transfer to the end
    enum { none, stopped, silent, overLimit } says;  // the warning
  };
  const Case cases[] = {
      {"pieces splitting characters", 1 << 20, 4099, -1, 1 << 20, true, Case::none},
      {"owner silent after 3 pieces", 1 << 20, 10001, 3, 30003, false, Case::stopped},
      {"one piece then silence", 1 << 20, 65536, 1, 65536, false, Case::stopped},
      {"silent before the first piece", 1 << 20, 65536, 0, 0, false, Case::silent},
      {"5 MiB past the limit", 5 << 20, 1 << 20, -1, 4194304, true, Case::overLimit},
  };
  for (const Case& c : cases) {
    const std::string sent = SampleText(c.size, true);
    IncrOwner owner(DisplayName(), {sent, c.piece, c.stopAfter, 0ms, {}});
    ASSERT_TRUE(owner.ok());
    const std::string got = Paste();
    const std::string prefix = sent.substr(0, c.wantBytes);
    EXPECT_TRUE(got == prefix.substr(0, base::CutPoint(prefix, prefix.size()))) << c.name << ": " << got.size();
    const std::string want[] = {
        "",
        fmt::format("clipboard owner did not send the whole text in time; pasting the first {} bytes\n", got.size()),
        "clipboard owner did not answer in time\n",
        "clipboard text cut at 4 MiB\n",
    };
    EXPECT_EQ(Warned(), want[c.says]) << c.name;
    // The pump deletes what a stalled owner may still send; nothing is left on the window.
    PumpUntilState(backend_, [&] { return owner.finished(); }, 300ms);
    EXPECT_EQ(owner.finished(), c.finished) << c.name;
    EXPECT_FALSE(PasteProperty()) << c.name;
  }
  // The clipboard works as before afterwards.
  Xclip("printf after");
  EXPECT_EQ(Paste(), "after");
}

// Owners slowed down by a busy machine or a distant display: a first answer and pieces that each
// come 600 ms after the last, within the 1 s each may take, still give the whole text. The paste has
// 5 s in all from its request, the first answer's wait included: an owner that answers late and then
// trickles its pieces is cut once those 5 s are up, with what came pasted and one warning. An owner
// that never answers gives nothing and one warning after 1 s. Every case lies 400 ms or more from
// each limit, on one side or the other, and so does each bound from where the case ends: a loaded
// machine moves no case across a limit.
TEST_F(X11Clipboard, SlowOwnersStillPaste) {
  struct Case {
    const char* name;
    bool pieces;          // sends its text in pieces (INCR) of `piece` bytes, else in one answer
    bool silent;          // never answers
    milliseconds answer;  // the first answer's delay
    milliseconds gap;     // between pieces
    size_t size, piece;   // of the text, of a piece
    enum { whole, cut, nothing } gives;
    milliseconds least, most;  // how long the paste takes
  };
  const Case cases[] = {
      {"one answer 600 ms late", false, false, 600ms, 0ms, 300 << 10, 0, Case::whole, 600ms, 5000ms},
      // Five pieces after the answer: the last comes 3.6 s after the request.
      {"answer 600 ms late, then pieces 600 ms apart", true, false, 600ms, 600ms, 300 << 10, 65536, Case::whole,
       3600ms, 5000ms},
      // 24 pieces would take 7.8 s: the paste ends 5 s after its request, not 5 s after the first
      // answer (5.6 s).
      {"answer 600 ms late, then pieces 300 ms apart", true, false, 600ms, 300ms, 24 * 4096, 4096, Case::cut, 4600ms,
       5400ms},
      {"an owner that never answers", false, true, 0ms, 0ms, 0, 0, Case::nothing, 1000ms, 1400ms},
  };
  for (const Case& c : cases) {
    const std::string text = SampleText(c.size, true);
    std::unique_ptr<IncrOwner> incr;
    std::unique_ptr<FakeOwner> single;
    if (c.pieces) {
      incr = std::make_unique<IncrOwner>(DisplayName(), IncrOwner::Plan{text, c.piece, -1, c.gap, {}, c.answer});
      ASSERT_TRUE(incr->ok()) << c.name;
    } else {
      single = std::make_unique<FakeOwner>(DisplayName(), [&](int, Display* d) {
        FakeOwner::Answer a{XInternAtom(d, "UTF8_STRING", False), 8, text, c.answer};
        a.silent = c.silent;
        return a;
      });
      ASSERT_TRUE(single->ok()) << c.name;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::string got = Paste();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, c.least) << c.name;
    EXPECT_LT(took, c.most) << c.name;
    switch (c.gives) {
      case Case::whole:
        EXPECT_TRUE(got == text) << c.name << ": " << got.size();
        EXPECT_EQ(Warned(), "") << c.name;
        break;
      case Case::cut:
        // Pieces came up to the time limit: more than the first, not all.
        EXPECT_GT(got.size(), c.piece) << c.name;
        EXPECT_LT(got.size(), text.size() - c.piece) << c.name;
        EXPECT_TRUE(got == text.substr(0, got.size())) << c.name;
        EXPECT_EQ(Warned(), fmt::format("clipboard owner did not send the whole text in time; pasting the first {} "
                                        "bytes\n",
                                        got.size()))
            << c.name;
        break;
      case Case::nothing:
        EXPECT_EQ(got, "") << c.name;
        EXPECT_EQ(Warned(), "clipboard owner did not answer in time\n") << c.name;
        break;
    }
    if (c.pieces) {
      // The owner sees its transfer to the end: the pump deletes the pieces a cut paste left.
      PumpUntilState(backend_, [&] { return incr->finished(); }, 6000ms);
      EXPECT_TRUE(incr->finished()) << c.name;
      // Five pieces of text and the empty one.
      if (c.gives == Case::whole) {
        EXPECT_EQ(incr->sent(), 6) << c.name;
      }
    }
    EXPECT_FALSE(PasteProperty()) << c.name;
  }
}

// The whole transfer has a time limit: an owner that trickles pieces is given up on, and what
// came is kept (the glue with a short limit, as the backend's is 5 s).
TEST_F(X11Clipboard, TransferTimeLimitKeepsWhatCame) {
  IncrOwner owner(DisplayName(), {std::string(1 << 20, 'q'), 1000, -1, 20ms, {}});
  ASSERT_TRUE(owner.ok());
  XDisplay* dpy = backend_.NativeDisplay();
  const XWindow win = backend_.NativeWindow();
  lumel_request_clipboard(dpy, win, 0);
  std::string text;
  bool cut = false;
  ASSERT_EQ(lumel_take_clipboard(dpy, win, 0, 2000, &text, &cut), PasteStatus::Incremental);
  lumel_watch_properties(dpy, win, true);
  IncrementalPaste got = lumel_take_incremental(dpy, win, 1000, 300, &text);
  ASSERT_FALSE(cut);
  EXPECT_FALSE(got.complete);
  EXPECT_EQ(got.status, PasteStatus::Text);
  EXPECT_GT(got.pieces, 1);
  EXPECT_LT(got.pieces, 1000);
  EXPECT_EQ(text, std::string(static_cast<size_t>(got.pieces) * 1000, 'q'));
  lumel_watch_properties(dpy, win, false);
}

// A key typed while the pieces come is not taken by the paste: it comes out of the next pump.
TEST_F(X11Clipboard, KeyTypedDuringATransferStaysQueued) {
  Display* dpy = backend_.NativeDisplay();
  XSetInputFocus(dpy, backend_.NativeWindow(), RevertToParent, CurrentTime);
  XSync(dpy, False);
  Drain(backend_, 50ms);
  const std::string text = SampleText(512 << 10, false);
  IncrOwner::Plan plan{text, 65536, -1, 0ms, {}};
  plan.afterPiece = [](Display* d, int sent) {
    if (sent != 2) return;
    const KeyCode a = XKeysymToKeycode(d, XK_a);
    XTestFakeKeyEvent(d, a, True, CurrentTime);
    XTestFakeKeyEvent(d, a, False, CurrentTime);
    XSync(d, False);
  };
  IncrOwner owner(DisplayName(), std::move(plan));
  ASSERT_TRUE(owner.ok());
  EXPECT_TRUE(Paste() == text);
  int presses = 0;
  PumpUntil(backend_, [&](const backend::Event& e) {
    presses += e.Kind == "key" && e.Pressed && e.Keysym == XK_a;
    return e.Kind == "key" && !e.Pressed;
  });
  EXPECT_EQ(presses, 1);
  // The owner saw its transfer to the end.
  PumpUntilState(backend_, [&] { return owner.finished(); }, 1000ms);
  EXPECT_TRUE(owner.finished());
}

}  // namespace
}  // namespace lumelui::x11
