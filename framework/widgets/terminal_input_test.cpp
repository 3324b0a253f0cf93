#include "framework/widgets/terminal_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/adapters/pty/pty.h"
#include "framework/widgets/testing/terminal.h"
#include "tests/support/temp_dir.h"

namespace lumelui::widgets {
namespace {

using testing::CellFace;
using testing::Page;
using namespace std::chrono_literals;

// An emulator that knows a few keys and keeps a scroll offset within its scrollback.
class FakeEncoder : public TerminalEncoder {
 public:
  std::string Encode(const vt::KeyPress& key) override {
    keys.push_back(key);
    if (key.Sym == 0xFFCA) return "";  // F13: not a key the terminal sends
    return key.Text.empty() ? "<" + std::to_string(key.Sym) + ">" : key.Text;
  }
  std::string Paste(std::string_view text) override { return "[" + std::string(text) + "]"; }
  bool ScrollBy(int lines) override {
    const int next = std::clamp(offset + lines, 0, scrollback);
    if (next == offset) return false;
    offset = next;
    return true;
  }
  bool ScrollToBottom() override {
    ++bottoms;
    if (offset == 0) return false;
    offset = 0;
    return true;
  }
  std::vector<vt::KeyPress> keys;
  int offset = 0;
  int scrollback = 0;
  int bottoms = 0;
};

class FakeSession : public TerminalSession {
 public:
  explicit FakeSession(FakeEncoder* enc) : enc_(enc) {}
  Error Send(std::string_view bytes) override {
    sent.emplace_back(bytes);
    return closed ? Error::New("session: the terminal has closed") : Error();
  }
  vt::Snapshot Snapshot() override {
    vt::Snapshot s = page;
    s.Scrollback = enc_->scrollback;
    s.Offset = enc_->offset;
    return s;
  }
  vt::Snapshot page;
  std::vector<std::string> sent;
  bool closed = false;

 private:
  FakeEncoder* enc_;
};

widget::InputEvent key(std::uint32_t sym, std::string text, std::uint8_t mods = 0,
                       bool pressed = true) {
  widget::InputEvent ev;
  ev.Kind = widget::InputKey;
  ev.Keysym = sym;
  ev.Text = std::move(text);
  ev.Mods = widget::Mods(mods);
  ev.Pressed = pressed;
  return ev;
}

widget::InputEvent pointer(std::string_view kind, std::int64_t x, std::int64_t y, int button = 1) {
  widget::InputEvent ev;
  ev.Kind = kind;
  ev.X = x;
  ev.Y = y;
  ev.Button = button;
  ev.Pressed = kind == widget::InputPress;
  return ev;
}

// A view of 10 x 20 cells at the origin (cell (c, r) at 10 + 10c, 10 + 20r), its input over fakes.
struct Rig {
  explicit Rig(Page page, int scrollback = 0) {
    encoder = std::make_shared<FakeEncoder>();
    encoder->scrollback = scrollback;
    session = std::make_shared<FakeSession>(encoder.get());
    session->page = page.Snapshot();
    view = NewTerminal("terminal", std::make_shared<CellFace>(),
                       [s = session] { return s->Snapshot(); });
    view->SetBounds({0, 0, 10 * page.Snapshot().Cols + 28, 20 * page.Snapshot().Rows + 20});
    view->SetSelection(&selection);
    input = std::make_unique<TerminalInput>(view.get(), &selection, session, encoder);
    Paint();
  }
  void Paint() {
    list.Reset();
    view->Paint(&list, widget::DefaultTheme());
  }
  // Centre of a cell.
  std::pair<std::int64_t, std::int64_t> cell(int col, int row) {
    return {15 + 10 * col, 20 + 20 * row};
  }
  void Drag(int fromCol, int fromRow, int toCol, int toRow) {
    auto [x0, y0] = cell(fromCol, fromRow);
    auto [x1, y1] = cell(toCol, toRow);
    ASSERT_TRUE(input->Press(pointer(widget::InputPress, x0, y0)));
    ASSERT_TRUE(input->Motion(pointer(widget::InputMotion, x1, y1, 0)));
    ASSERT_TRUE(input->Release());
  }

  std::shared_ptr<FakeEncoder> encoder;
  std::shared_ptr<FakeSession> session;
  std::shared_ptr<Terminal> view;
  TerminalSelection selection;
  std::unique_ptr<TerminalInput> input;
  paint::List list;
};

TEST(TerminalInput, ModifierMap) {
  struct Case {
    std::uint8_t toolkit;
    std::uint8_t encoder;
  };
  // Toolkit: Shift 1, Control 2, Alt 4, Super 8. Encoder: Shift 1, Alt 2, Control 4.
  const Case cases[] = {{0, 0}, {1, 1}, {2, 4}, {4, 2}, {8, 0}, {7, 7}, {15, 7}, {3, 5}, {6, 6}};
  for (const Case& c : cases) {
    EXPECT_EQ(TerminalKeyMods(widget::Mods(c.toolkit)).bits, c.encoder) << int(c.toolkit);
  }
  const vt::KeyPress k = TerminalKeyPress(key('a', "A", 1 | 8));
  EXPECT_EQ(k.Sym, 'a');
  EXPECT_EQ(k.Text, "A");
  EXPECT_EQ(k.Mods.bits, 1);
}

TEST(TerminalInput, Keys) {
  Rig r(Page(10, 3), 50);
  r.Drag(0, 0, 3, 0);
  r.encoder->offset = 20;
  r.Paint();

  // A release sends nothing; a key the terminal does not send leaves everything alone.
  EXPECT_FALSE(r.input->Key(key('x', "x", 0, false)));
  EXPECT_FALSE(r.input->Key(key(0xFFCA, "")));
  EXPECT_TRUE(r.selection.Active());
  EXPECT_EQ(r.encoder->offset, 20);
  EXPECT_TRUE(r.session->sent.empty());
  ASSERT_EQ(r.encoder->keys.size(), 1u) << "the release is not even encoded";

  // A key that sends bytes: selection cleared, back to the live screen, sent.
  EXPECT_TRUE(r.input->Key(key('c', "\x03", 2)));
  EXPECT_EQ(r.encoder->keys.back().Mods.bits, 4);
  EXPECT_FALSE(r.selection.Active());
  EXPECT_EQ(r.encoder->offset, 0);
  EXPECT_EQ(r.view->ScrollRow(), 0);
  EXPECT_EQ(r.session->sent, (std::vector<std::string>{"\x03"}));

  // After the end of the session the send fails, the rest happened all the same.
  r.Drag(0, 0, 3, 0);
  r.session->closed = true;
  EXPECT_FALSE(r.input->Key(key(0xFF0D, "\r")));
  EXPECT_FALSE(r.selection.Active());
}

TEST(TerminalInput, Type) {
  Rig r(Page(10, 3), 50);
  r.Drag(0, 0, 3, 0);
  r.encoder->offset = 5;
  EXPECT_FALSE(r.input->Type(""));
  EXPECT_TRUE(r.selection.Active()) << "typing nothing touches nothing";
  EXPECT_EQ(r.encoder->offset, 5);
  EXPECT_TRUE(r.input->Type("ls -l\n"));
  EXPECT_EQ(r.session->sent, (std::vector<std::string>{"[ls -l\n]"}));
  EXPECT_FALSE(r.selection.Active());
  EXPECT_EQ(r.encoder->offset, 0);
}

TEST(TerminalInput, Wheel) {
  Rig r(Page(10, 3), 5);
  EXPECT_TRUE(r.input->Press(pointer(widget::InputPress, 20, 20, 4)));
  EXPECT_EQ(r.encoder->offset, 3);
  EXPECT_TRUE(r.input->Press(pointer(widget::InputPress, 20, 20, 4)));
  EXPECT_EQ(r.encoder->offset, 5);
  EXPECT_FALSE(r.input->Press(pointer(widget::InputPress, 20, 20, 4))) << "at the oldest line";
  EXPECT_TRUE(r.input->Press(pointer(widget::InputPress, 20, 20, 5)));
  EXPECT_EQ(r.encoder->offset, 2);
  EXPECT_FALSE(r.input->Press(pointer(widget::InputPress, 20, 20, 2))) << "middle button";
  EXPECT_FALSE(r.input->Press(pointer(widget::InputPress, 20, 20, 6)));
  EXPECT_FALSE(r.selection.Active());
}

TEST(TerminalInput, Selecting) {
  Page page(12, 4);
  page.Text(0, "first line").Text(1, "second").Text(2, "third  row  ").Text(3, "a\u754Cb");
  Rig r(page);

  // Click without motion: nothing.
  const auto [x, y] = r.cell(2, 1);
  EXPECT_TRUE(r.input->Press(pointer(widget::InputPress, x, y)));
  EXPECT_TRUE(r.input->Release());
  EXPECT_FALSE(r.selection.Active());
  EXPECT_FALSE(r.input->Release()) << "nothing held any more";
  EXPECT_FALSE(r.input->Motion(pointer(widget::InputMotion, x, y, 0)));

  // A drag to the left on the same row selects from the head to the anchor.
  r.Drag(5, 0, 2, 0);
  EXPECT_EQ(r.input->SelectedText(), "rst") << "the trailing blank is cut";
  EXPECT_EQ(r.selection.State(), (TerminalSelectionState{{5, 0}, {2, 0}, true}));

  // Backwards over three rows: trailing blanks cut on every line.
  r.Drag(4, 2, 6, 0);
  EXPECT_EQ(r.input->SelectedText(), "line\nsecond\nthird");

  // The pointer leaving the window mid-drag moves neither end.
  {
    auto [x0, y0] = r.cell(1, 1);
    auto [x1, y1] = r.cell(4, 1);
    ASSERT_TRUE(r.input->Press(pointer(widget::InputPress, x0, y0)));
    ASSERT_TRUE(r.input->Motion(pointer(widget::InputMotion, x1, y1, 0)));
    EXPECT_TRUE(r.input->Motion(pointer(widget::InputMotion, backend::PointerLeft, backend::PointerLeft, 0)));
    ASSERT_TRUE(r.input->Release());
    EXPECT_EQ(r.input->SelectedText(), "econ");
  }

  // A wide character once; a drag past the page is cut at its edge.
  r.Drag(0, 3, 40, 9);
  EXPECT_EQ(r.input->SelectedText(), "a\u754Cb");

  // A new press replaces the selection.
  r.Drag(0, 1, 1, 1);
  EXPECT_EQ(r.input->SelectedText(), "se");
}

TEST(TerminalInput, ScrollbarDrivesTheView) {
  // 10 rows, 90 lines of scrollback; the track is {55, 10, 8, 200}, the thumb 24 high.
  Rig r(Page(4, 10), 90);
  ASSERT_EQ(r.view->ScrollRow(), 0);
  // A press on the track's top jumps to the oldest line and holds the thumb; a motion in the same
  // batch of events, before any paint, moves from there: it lands where the pointer says.
  EXPECT_TRUE(r.input->Press(pointer(widget::InputPress, 58, 12)));
  EXPECT_EQ(r.encoder->offset, 90);
  EXPECT_EQ(r.view->ScrollRow(), 90);
  EXPECT_TRUE(r.input->Motion(pointer(widget::InputMotion, 58, 100, 0)));
  const int held = r.encoder->offset;
  EXPECT_TRUE(r.input->Motion(pointer(widget::InputMotion, backend::PointerLeft, backend::PointerLeft, 0)));
  EXPECT_EQ(r.encoder->offset, held) << "leaving the window keeps the thumb where it was";
  const auto [target, dragging] = r.view->DragScrollbar(pointer(widget::InputMotion, 58, 100, 0));
  ASSERT_TRUE(dragging);
  EXPECT_EQ(r.encoder->offset, target);
  EXPECT_GT(target, 0);
  EXPECT_LT(target, 90);
  EXPECT_FALSE(r.selection.Active()) << "a press on the bar selects nothing";
  EXPECT_TRUE(r.input->Release());
  EXPECT_FALSE(r.view->ScrollbarHeld());

  // ScrollToLine from the position scrolled to, also without a paint in between.
  r.input->ScrollToLine(10);
  EXPECT_EQ(r.encoder->offset, 10);
  r.input->ScrollToLine(10);
  EXPECT_EQ(r.encoder->offset, 10);
}

// ---- A real shell on a real pseudo-terminal --------------------------------------------------

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(TerminalInputReal, TypingSelectingAndScrollingAShell) {
  lumelui::testing::TempDir home;
  auto term = vt::New(40, 6);
  termsession::Spec spec;
  spec.Command = {"/bin/bash", "--norc", "--noprofile"};
  spec.Env = {"HOME=" + home.Path(), "HISTFILE=/dev/null", "PS1=$ ", "INPUTRC=/dev/null"};
  spec.Cols = 40;
  spec.Rows = 6;
  auto launcher = pty::NewLauncher();
  auto started = termsession::Start(launcher.get(), termsession::EmulatorOf(term), nullptr, spec);
  ASSERT_TRUE(started) << started.error().Message();
  std::shared_ptr<termsession::Service> svc = *started;
  auto session = TerminalSessionOf(svc);

  auto view =
      NewTerminal("terminal", std::make_shared<CellFace>(), [svc] { return svc->Snapshot(); });
  view->SetBounds({0, 0, 40 * 10 + 28, 6 * 20 + 20});
  ASSERT_EQ(view->Grid(), (std::pair{40, 6}));
  TerminalSelection selection;
  view->SetSelection(&selection);
  TerminalInput input(view.get(), &selection, session, TerminalEncoderOf(term));
  auto screen = [&] {
    std::string all;
    for (const auto& l : svc->Buffer()) all += l + "\n";
    return all;
  };
  ASSERT_TRUE(waitUntil([&] { return screen().find("$") != std::string::npos; })) << screen();

  // Keys as the toolkit delivers them: printable text, then Return by its keysym.
  for (char c : std::string("printf 'hello world\\n'")) {
    ASSERT_TRUE(input.Key(key(static_cast<unsigned char>(c), std::string(1, c))));
  }
  ASSERT_TRUE(input.Key(key(0xFF0D, "\r")));
  ASSERT_TRUE(waitUntil([&] {
    const auto b = svc->Buffer();
    return std::find(b.begin(), b.end(), "hello world") != b.end();
  })) << screen();

  // Select the output line by dragging across it on the painted page.
  paint::List list;
  view->Paint(&list, widget::DefaultTheme());
  const vt::Snapshot snap = svc->Snapshot();
  int row = -1;
  for (int r = 0; r < snap.Rows && row < 0; ++r) {
    if (snap.At(0, r).Rune == 'h' && snap.At(10, r).Rune == 'd') row = r;
  }
  ASSERT_GE(row, 0) << screen();
  ASSERT_TRUE(input.Press(pointer(widget::InputPress, 12, 10 + 20 * row + 5)));
  ASSERT_TRUE(input.Motion(pointer(widget::InputMotion, 10 + 10 * 39, 10 + 20 * row + 5, 0)));
  ASSERT_TRUE(input.Release());
  EXPECT_EQ(input.SelectedText(), "hello world");

  // Enough output to scroll: the wheel moves the view into the history and a key brings it back.
  // A paste (bracketed: the shell runs nothing before Return), then Return.
  ASSERT_TRUE(input.Type("seq 1 30"));
  ASSERT_TRUE(input.Key(key(0xFF0D, "\r")));
  ASSERT_TRUE(waitUntil([&] { return svc->Snapshot().Scrollback >= 20; })) << screen();
  ASSERT_TRUE(waitUntil([&] { return screen().find("30\n$") != std::string::npos; })) << screen();
  list.Reset();
  view->Paint(&list, widget::DefaultTheme());
  EXPECT_TRUE(input.Press(pointer(widget::InputPress, 100, 50, 4)));
  EXPECT_EQ(svc->Snapshot().Offset, 3);
  EXPECT_EQ(view->ScrollRow(), 3);
  EXPECT_FALSE(svc->Snapshot().Cursor.Visible) << "no caret while scrolled back";
  ASSERT_TRUE(input.Key(key('x', "x")));
  EXPECT_EQ(svc->Snapshot().Offset, 0);
  EXPECT_FALSE(selection.Active());

  svc->Close();
}

}  // namespace
}  // namespace lumelui::widgets
