/*
 * Tests the shell over a FakeTerminal that writes output into a real emulator and records sends
 * and resizes, with a recording clipboard and a recording titler. The ShellTest fixture builds an
 * 820x520 shell with a scale-2 bitmap face, the default theme and opacity 0.72. The Resize in
 * SetUp already makes the first grid push, which the grid test counts on. The tests cover shortcut
 * detection, path quoting, copy and paste, the title, grid sync with the find strip, redraw keys
 * against the caret schedule, plate darkness and the close button.
 */
#include "app/internal/ui/shell.h"

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "framework/text/face.h"

namespace lumelterm::ui {
namespace {

using lumelui::paint::RGBA;
namespace vt = lumelui::vt;

// The session over a real emulator: output is written straight into it, sends and resizes are
// recorded.
class FakeTerminal : public Terminal {
 public:
  // The emulator starts at 80x24; the shell's first layout resizes it to the view's grid.
  FakeTerminal() : vt(vt::New(80, 24)) {}
  std::shared_ptr<vt::Terminal> vt;
  std::vector<std::string> sent;
  std::vector<std::pair<int, int>> resizes;
  bool ended = false;

  void Output(std::string_view bytes) { vt->Write(bytes); }
  std::string Sent() const {
    std::string all;
    for (const auto& s : sent) all += s;
    return all;
  }

  std::vector<std::string> Buffer() override { return vt->Buffer(); }
  vt::TextLines Text() override { return vt->Text(); }
  bool Ended() override { return ended; }
  // Each resize is recorded and also applied to the emulator, so its snapshot matches the grid the
  // shell sent.
  Error Resize(int cols, int rows) override {
    resizes.emplace_back(cols, rows);
    vt->Resize(cols, rows);
    return {};
  }
  Error Send(std::string_view bytes) override {
    // Empty sends are not recorded, so sent stays empty when a key or paste produced no bytes.
    if (!bytes.empty()) sent.emplace_back(bytes);
    return {};
  }
  vt::Snapshot Snapshot() override { return vt->Snapshot(); }
  vt::Status Status() override { return vt->Status(); }
};

class FakeClipboard : public Clipboard {
 public:
  std::string text;
  Error readErr;
  std::vector<std::string> writes;
  // A set readErr makes Read fail, standing for a clipboard with nothing to give.
  Result<std::string> Read() override {
    if (readErr) return lumelui::Fail(readErr);
    return text;
  }
  Error Write(std::string_view t) override {
    writes.emplace_back(t);
    return {};
  }
};

class RecordingTitler : public Titler {
 public:
  std::vector<std::string> titles;
  Error SetTitle(std::string_view t) override {
    titles.emplace_back(t);
    return {};
  }
};

// Keysym and ShiftedKeysym are set alike, so a case like 'C' arrives with that case in both.
widget::InputEvent key(std::uint32_t sym, widget::Mods mods, std::string text = "", bool pressed = true) {
  widget::InputEvent ev;
  ev.Kind = std::string(widget::InputKey);
  ev.Keysym = sym;
  ev.ShiftedKeysym = sym;
  ev.Mods = mods;
  ev.Text = std::move(text);
  ev.Pressed = pressed;
  return ev;
}

const widget::Mods kCtrlShift = widget::ModControl | widget::ModShift;

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    term = std::make_shared<FakeTerminal>();
    clip = std::make_shared<FakeClipboard>();
    ShellDeps d;
    d.Terminal = term;
    d.Encoder = widgets::TerminalEncoderOf(term->vt);
    d.Clipboard = clip;
    d.Face = lumelui::text::NewBitmapFace(2);
    d.Theme = widget::DefaultTheme();
    d.Title = "LumelUI Terminal";
    d.Quit = [this] { quits++; };
    d.Opacity = 0.72;
    shell = NewShell(std::move(d));
    shell->SetTitler(&titler);
    shell->Resize({0, 0, 820, 520});
  }

  // Defaults to an unfocused frame at time 0 with luminance 0.3; the redraw tests vary each field
  // alone.
  lumelui::lumel::Frame frame(bool focused = false, float seconds = 0, float luminance = 0.3f) {
    lumelui::lumel::Frame f;
    f.Surface = {0, 0, 820, 520};
    f.Focused = focused;
    f.TimeSeconds = seconds;
    f.Luminance = luminance;
    return f;
  }
  void build() {
    lumelui::paint::List list;
    shell->Build(&list, frame());
  }

  std::shared_ptr<FakeTerminal> term;
  std::shared_ptr<FakeClipboard> clip;
  RecordingTitler titler;
  int quits = 0;
  std::unique_ptr<Shell> shell;
};

TEST(ShellHelpers, Shortcuts) {
  struct Case {
    widget::InputEvent ev;
    char want;
  };
  const Case cases[] = {
      {key('c', kCtrlShift), 'c'},  {key('C', kCtrlShift), 'c'},
      {key('f', kCtrlShift), 'f'},  {key('F', kCtrlShift), 'f'},
      {key('v', kCtrlShift), 'v'},  {key('V', kCtrlShift), 'v'},
      {key('v', kCtrlShift | widget::ModAlt), 'v'},
      {key('c', widget::ModControl), 0},
      {key('c', widget::ModShift), 0},
      {key('c', kCtrlShift, "", false), 0},
      {key('x', kCtrlShift), 0},
      {key('-', kCtrlShift), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::windowShortcut(c.ev), c.want) << c.ev.Keysym << " mods " << int(c.ev.Mods.Bits);
  }
  // A pointer press carrying the same modifiers and keysym is not a shortcut, because only key
  // events qualify.
  widget::InputEvent press;
  press.Kind = std::string(widget::InputPress);
  press.Mods = kCtrlShift;
  press.Keysym = 'c';
  EXPECT_EQ(detail::windowShortcut(press), 0);
}

TEST(ShellHelpers, DroppedPathsAreQuoted) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"/tmp/a b.txt\n/tmp/it's", "'/tmp/a b.txt' '/tmp/it'\\''s'"},
      {"/tmp/plain-file_1.txt", "/tmp/plain-file_1.txt"},
      {"  /tmp/x  \r\n\n/tmp/y\n", "/tmp/x /tmp/y"},
      {"\n  \n\t\n", ""},
      {"/tmp/$HOME", "'/tmp/$HOME'"},
      {"/tmp/a;b", "'/tmp/a;b'"},
      {"/tmp/~x", "'/tmp/~x'"},
      {"/tmp/caf\xC3\xA9", "/tmp/caf\xC3\xA9"},
      // A path with a control character inside is refused, whatever else is dropped with it.
      {"/tmp/evil\rrm -rf ~\n/tmp/ok", "/tmp/ok"},
      {"/tmp/a\x1b[201~b", ""},
      {"/tmp/del\x7f", ""},
      {"/tmp/c1\xC2\x9B" "x", ""},
      {"/tmp/tab\there", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::quotedPaths(c.text), c.want) << c.text;
  // Each character in the quoting set forces quotes even when it is the only special one.
  for (const char ch : std::string_view(" \t\n'\"\\$`&;|<>()*?[]{}!#~")) {
    EXPECT_EQ(detail::shellQuote(std::string("a") + ch).front(), '\'') << ch;
  }
  EXPECT_EQ(detail::shellQuote("a%b,c=d+e@f:g"), "a%b,c=d+e@f:g");
}

TEST_F(ShellTest, CopyAndPaste) {
  // Control+Shift+C with nothing selected does nothing and is not taken.
  EXPECT_FALSE(shell->Handle(key('C', kCtrlShift)));
  EXPECT_TRUE(clip->writes.empty());
  EXPECT_TRUE(term->sent.empty());
  // Control+C alone goes to the shell.
  EXPECT_TRUE(shell->Handle(key('c', widget::ModControl)));
  EXPECT_EQ(term->Sent(), "\x03");
  term->sent.clear();
  // A failed clipboard read pastes nothing; an empty clipboard pastes nothing either.
  clip->readErr = Error::New("no owner");
  EXPECT_FALSE(shell->Handle(key('V', kCtrlShift)));
  clip->readErr = {};
  clip->text = "";
  EXPECT_FALSE(shell->Handle(key('V', kCtrlShift)));
  EXPECT_TRUE(term->sent.empty());
  clip->text = "echo hi";
  EXPECT_TRUE(shell->Handle(key('V', kCtrlShift)));
  EXPECT_EQ(term->Sent(), "echo hi");
  // A selection is copied.
  term->Output("hello world");
  shell->View().SetBounds(shell->View().Bounds());
  widget::InputEvent p;
  p.Kind = std::string(widget::InputPress);
  p.Button = 1;
  const auto b = shell->View().Bounds();
  const auto [cw, ch] = shell->View().CellSize();
  // The 10-pixel offset puts the press inside the view's text area; half a cell more puts it in
  // the middle of column 0 of row 0.
  p.X = b.X + 10 + cw / 2;
  p.Y = b.Y + 10 + ch / 2;
  ASSERT_TRUE(shell->Handle(p));
  widget::InputEvent m = p;
  m.Kind = std::string(widget::InputMotion);
  // Dragging to the middle of column 4 selects columns 0 to 4, which hold "hello".
  m.X = b.X + 10 + 4 * cw + cw / 2;
  ASSERT_TRUE(shell->Handle(m));
  widget::InputEvent r = m;
  r.Kind = std::string(widget::InputRelease);
  shell->Handle(r);
  EXPECT_TRUE(shell->Handle(key('c', kCtrlShift)));
  EXPECT_EQ(clip->writes, std::vector<std::string>{"hello"});
}

TEST_F(ShellTest, DropsAreTypedQuoted) {
  widget::InputEvent d;
  d.Kind = std::string(widget::InputDrop);
  d.Text = "/tmp/a b.txt\n/tmp/it's\n";
  EXPECT_TRUE(shell->Handle(d));
  EXPECT_EQ(term->Sent(), "'/tmp/a b.txt' '/tmp/it'\\''s'");
  term->sent.clear();
  d.Text = "\n \n";
  // Blank lines only give empty text, so the drop is not taken.
  EXPECT_FALSE(shell->Handle(d));
  d.Text = "/tmp/x\ry";
  // The CR inside the single path refuses it, so nothing is typed.
  EXPECT_FALSE(shell->Handle(d));
  EXPECT_TRUE(term->sent.empty());
}

TEST_F(ShellTest, TitleIsSetOncePerChange) {
  build();
  // The second build sees the same title and does not call the titler again.
  build();
  EXPECT_EQ(titler.titles, std::vector<std::string>{"LumelUI Terminal - LumelUI Term"});
  EXPECT_EQ(widget::StringOf(shell->Window(), "Title", ""), "LumelUI Terminal - LumelUI Term");
  // An OSC 0 sequence sets the terminal's title, which replaces the default.
  term->Output("\x1b]0;vim notes.txt\x07");
  build();
  build();
  // The finished suffix goes between the program's title and the app suffix.
  term->ended = true;
  build();
  EXPECT_EQ(titler.titles, (std::vector<std::string>{"LumelUI Terminal - LumelUI Term", "vim notes.txt - LumelUI Term",
                                                     "vim notes.txt — finished - LumelUI Term"}));
  EXPECT_TRUE(shell->Finished());
}

TEST_F(ShellTest, GridFollowsTheViewAndTheFindStrip) {
  const auto [cw, ch] = shell->View().CellSize();
  const auto tbh = widget::DefaultTheme().TitleBarH;
  // The view's text area loses 28 pixels across and 20 down to its margins, beyond the title bar,
  // and the grid is the whole cells that fit.
  const int cols = static_cast<int>((820 - 28) / cw);
  const int rows = static_cast<int>((520 - tbh - 20) / ch);
  ASSERT_EQ(term->resizes.size(), 1u);
  EXPECT_EQ(term->resizes.back(), std::make_pair(cols, rows));
  EXPECT_EQ(shell->View().Bounds(), (backend::Rect{0, tbh, 820, 520 - tbh}));
  // The same size again does not resize the session.
  shell->Resize({0, 0, 820, 520});
  EXPECT_EQ(term->resizes.size(), 1u);
  // The strip takes 34 pixels under the title bar; closing it gives them back.
  EXPECT_TRUE(shell->Handle(key('f', kCtrlShift)));
  EXPECT_TRUE(shell->Find().Showing());
  EXPECT_EQ(shell->Find().Bounds(), (backend::Rect{0, tbh, 820, kFindHeight}));
  EXPECT_EQ(shell->View().Bounds(), (backend::Rect{0, tbh + kFindHeight, 820, 520 - tbh - kFindHeight}));
  // Opening the strip takes kFindHeight rows of pixels from the view, so the session gets fewer
  // rows with the same column count.
  EXPECT_EQ(term->resizes.back(), std::make_pair(cols, static_cast<int>((520 - tbh - kFindHeight - 20) / ch)));
  EXPECT_TRUE(shell->Handle(key(0xff1b, {})));  // Escape closes the strip
  EXPECT_FALSE(shell->Find().Showing());
  EXPECT_EQ(term->resizes.back(), std::make_pair(cols, rows));
  EXPECT_TRUE(shell->Handle(key('F', kCtrlShift)));
  // A second Control+Shift+F closes the strip and the session returns to the full grid.
  EXPECT_TRUE(shell->Handle(key('F', kCtrlShift)));  // the shortcut toggles
  EXPECT_FALSE(shell->Find().Showing());
  EXPECT_EQ(term->resizes.back(), std::make_pair(cols, rows));
}

// A session started at GridFor's grid is not resized by the window's first layout at that size,
// whatever the face, title bar or size; the grid itself is the view's text area in whole cells.
TEST(ShellGrid, StartingAtGridForMeansNoFirstResize) {
  struct Case {
    int faceScale;
    int titleBarH;
    std::int64_t width, height;
  };
  const Case cases[] = {
      {1, 28, 820, 520}, {2, 28, 820, 520}, {2, 28, 1000, 650}, {3, 40, 320, 200},
      {2, 0, 640, 480},  {1, 28, 4000, 2000}, {8, 28, 320, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("scale {} title bar {} in {}x{}", c.faceScale, c.titleBarH, c.width, c.height));
    widget::Theme theme = widget::DefaultTheme();
    theme.TitleBarH = c.titleBarH;
    const lumelui::text::FacePtr face = lumelui::text::NewBitmapFace(c.faceScale);
    const auto [cols, rows] = GridFor(face, theme, c.width, c.height);
    const int cw = std::max(face->Measure("M"), 1), ch = std::max(face->LineHeight(), 1);
    // At least one cell fits: max(width - 28, cw) / cw never drops below 1, even on a surface
    // narrower than the margins.
    EXPECT_EQ(cols, std::max<std::int64_t>(c.width - 28, cw) / cw);
    EXPECT_EQ(rows, std::max<std::int64_t>(c.height - c.titleBarH - 20, ch) / ch);

    auto term = std::make_shared<FakeTerminal>();
    // The emulator is resized directly, not through Resize, so resizes records only what the
    // shell's layout sends.
    term->vt->Resize(cols, rows);  // as the wiring starts the session
    ShellDeps d;
    d.Terminal = term;
    d.Encoder = widgets::TerminalEncoderOf(term->vt);
    d.Face = face;
    d.Theme = theme;
    auto shell = NewShell(std::move(d));
    shell->Resize({0, 0, c.width, c.height});
    // syncGrid starts from 0x0, so the first layout always sends once; the check is that it sends
    // the same grid.
    ASSERT_EQ(term->resizes.size(), 1u);
    EXPECT_EQ(term->resizes[0], std::make_pair(cols, rows)) << "the first layout changes the grid";
  }
}

TEST_F(ShellTest, FindStripKeysNeverReachTheShell) {
  ASSERT_TRUE(shell->Handle(key('f', kCtrlShift)));
  // Control+D is taken by the strip and never sent to the session.
  EXPECT_TRUE(shell->Handle(key('d', widget::ModControl, "\x04")));
  EXPECT_TRUE(shell->Handle(key('x', {}, "x")));
  EXPECT_EQ(shell->Find().Query(), "x");
  // Control+Shift+V pastes into the search field while the strip is open.
  widgets::UseClipboard(clip);
  clip->text = "needle";
  EXPECT_TRUE(shell->Handle(key('V', kCtrlShift)));
  widgets::UseClipboard(nullptr);
  EXPECT_EQ(shell->Find().Query(), "xneedle");
  EXPECT_TRUE(term->sent.empty());
}

TEST_F(ShellTest, MatchFarUpIsScrolledToAThirdOfThePage) {
  shell->Resize({0, 0, 820, 520});
  const auto [cols, rows] = shell->Grid();
  std::string out;
  for (int i = 0; i < 200; i++) out += fmt::format("{}line {}\r\n", i == 20 ? "needle " : "", i);
  term->Output(out);
  ASSERT_TRUE(shell->Handle(key('f', kCtrlShift)));
  for (const char c : std::string("needle")) shell->Handle(key(static_cast<std::uint32_t>(c), {}, std::string(1, c)));
  const auto s = term->vt->Status();
  const auto snap = term->vt->Snapshot();
  ASSERT_EQ(shell->View().Matches().Count(), 1);
  EXPECT_EQ(s.Offset, snap.Scrollback - 20 + rows / 3);
  (void)cols;
  // A match on the page shown does not scroll.
  shell->Handle(key(0xff1b, {}));
  term->vt->ScrollToBottom();
  term->Output("needle at the bottom\r\n");
  ASSERT_TRUE(shell->Handle(key('f', kCtrlShift)));
  // The match is on the bottom page already shown, so the offset stays 0.
  EXPECT_EQ(term->vt->Status().Offset, 0);
}

TEST_F(ShellTest, RedrawOnlyWhenSomethingShownChanged) {
  EXPECT_TRUE(shell->NeedsRedraw(frame()));  // the first frame
  EXPECT_FALSE(shell->NeedsRedraw(frame()));
  // Unfocused, caretPhase is false at any time, so time alone changes nothing.
  EXPECT_FALSE(shell->NeedsRedraw(frame(false, 0.7f)));  // unfocused: the caret does not blink
  term->Output("x");
  EXPECT_TRUE(shell->NeedsRedraw(frame()));
  EXPECT_FALSE(shell->NeedsRedraw(frame()));
  // Luminance is part of the redraw key, so a small change redraws.
  EXPECT_TRUE(shell->NeedsRedraw(frame(false, 0, 0.31f)));  // the luminance alone
  EXPECT_FALSE(shell->NeedsRedraw(frame(false, 0, 0.31f)));
  // Focused, the caret changes every half second.
  EXPECT_TRUE(shell->NeedsRedraw(frame(true, 0.1f, 0.31f)));
  EXPECT_FALSE(shell->NeedsRedraw(frame(true, 0.4f, 0.31f)));
  EXPECT_TRUE(shell->NeedsRedraw(frame(true, 0.6f, 0.31f)));
  // A plate darkness key, opening the strip and the end of the shell each redraw.
  EXPECT_TRUE(shell->Handle(key('-', kCtrlShift)));
  EXPECT_TRUE(shell->NeedsRedraw(frame(true, 0.6f, 0.31f)));
  shell->Handle(key('f', kCtrlShift));
  EXPECT_TRUE(shell->NeedsRedraw(frame(true, 0.6f, 0.31f)));
  term->ended = true;
  EXPECT_TRUE(shell->NeedsRedraw(frame(true, 0.6f, 0.31f)));
}

// The time the shell gives until its look changes agrees with its redraw key: nothing changes
// just before it, the caret flips at it; unfocused, nothing changes with time.
TEST_F(ShellTest, CaretScheduleAgreesWithTheRedrawKey) {
  for (const float t : {0.0f, 0.1f, 0.49f, 0.5f, 1.234f, 7.75f, 100.3f}) {
    SCOPED_TRACE(t);
    shell->NeedsRedraw(frame(true, t));
    const float until = std::chrono::duration<float>(shell->UntilChange(frame(true, t))).count();
    ASSERT_GT(until, 0.0f);
    ASSERT_LE(until, 0.502f);
    // Just before the scheduled time the caret has not flipped. At t = 0.49 the wait is about 11
    // ms, so t + until - 3 ms is still in half-second 0.
    EXPECT_FALSE(shell->NeedsRedraw(frame(true, t + until - 0.003f)));
    EXPECT_TRUE(shell->NeedsRedraw(frame(true, t + until)));
  }
  EXPECT_LT(shell->UntilChange(frame(false, 0.3f)), lumelui::base::Duration::zero());
}

TEST_F(ShellTest, PlateDarknessTintsWindowAndTerminal) {
  const RGBA before = shell->Window().Plate();
  EXPECT_FLOAT_EQ(before.A, 0.72f);
  EXPECT_FLOAT_EQ(before.R, 26.0f / 255);
  EXPECT_EQ(shell->View().Palette().Background, before);
  EXPECT_TRUE(shell->Handle(key('-', kCtrlShift)));
  const RGBA after = shell->Window().Plate();
  // One press raises the darkness from 0.72 to 0.78, and the OnPlate binding carries the new
  // colour to the view's background.
  EXPECT_FLOAT_EQ(after.A, 0.78f);
  EXPECT_EQ(shell->View().Palette().Background, after);
  EXPECT_EQ(shell->View().Palette().Foreground, kForeground);
  EXPECT_TRUE(term->sent.empty());
}

// A store-backed plate controller given by the wiring: its stored darkness wins over the option.
TEST(ShellPlate, StoredDarknessWins) {
  // This store returns its stored value for any key, so the controller starts at 0.4 rather than
  // the 0.72 option.
  struct Store : lumelui::plate::Store {
    double stored = 0.4;
    double Float(std::string_view, double) override { return stored; }
    Error SetFloat(std::string_view, double v) override {
      stored = v;
      return {};
    }
  } store;
  auto term = std::make_shared<FakeTerminal>();
  ShellDeps d;
  d.Terminal = term;
  d.Encoder = widgets::TerminalEncoderOf(term->vt);
  d.Face = lumelui::text::NewBitmapFace(1);
  d.Theme = widget::DefaultTheme();
  d.Opacity = 0.72;
  d.Plate = lumelui::plate::New(&store, 0.72);
  auto shell = NewShell(std::move(d));
  EXPECT_FLOAT_EQ(shell->Window().Plate().A, 0.4f);
  // Control+Shift+0 resets to the base 0.72 and writes it back through SetFloat.
  EXPECT_TRUE(shell->Handle(key('0', kCtrlShift)));
  EXPECT_DOUBLE_EQ(store.stored, 0.72);
  EXPECT_FLOAT_EQ(shell->View().Palette().Background.A, 0.72f);
}

TEST_F(ShellTest, CloseButtonQuits) {
  const auto tbh = widget::DefaultTheme().TitleBarH;
  // A press and release at the centre of this title bar control rect fire OnClose, which runs Quit
  // once.
  const backend::Rect close = widgets::ControlRect({0, 0, 820, 520}, tbh, 2);
  widget::InputEvent p;
  p.Kind = std::string(widget::InputPress);
  p.Button = 1;
  p.X = close.X + close.W / 2;
  p.Y = close.Y + close.H / 2;
  shell->Handle(p);
  widget::InputEvent r = p;
  r.Kind = std::string(widget::InputRelease);
  shell->Handle(r);
  EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace lumelterm::ui
