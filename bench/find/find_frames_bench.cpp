// The shell's find strip over the worst text a terminal holds: one logical line of 3,000,000 'y'
// at 80 columns, which fills the whole history (every row wrapped onto the next). The shell runs
// its frames as the loop does (handle input, build the display list, execute it on a surfaceless
// software GL context and wait for it), with the strip searching on its own thread as in the
// program, and the strip is opened with Ctrl+Shift+F, then 'y' is typed, then Return steps once. Reported per phase:
//   first_result_ms: from the key to the end of the first frame whose status shows the exact
//     count ("N/N" with N every character of the text);
//   longest_gap_ms: the longest time between the starts of two frames from the key until then
//     (and over 20 frames after it), that is the longest the window went without a new frame;
//   matches: the count (every character of the text).
// The target is no gap above 100 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/internal/ui/shell.h"
#include "framework/adapters/glrender/gl.h"
#include "framework/adapters/glrender/renderer.h"
#include "framework/adapters/glrender/testing/headless_gl.h"
#include "framework/form/value.h"
#include "framework/text/face.h"
#include "framework/widget/testing/events.h"
#include "framework/widget/theme.h"
#include "framework/widgets/label.h"
#include "framework/widgets/terminal_input.h"

namespace {

using namespace lumelui;
using Clock = std::chrono::steady_clock;

constexpr int kCols = 80;
constexpr std::size_t kLength = 3'000'000;

// The shell's view of a real emulator.
class realTerminal : public lumelterm::ui::Terminal {
 public:
  std::shared_ptr<vt::Terminal> term = vt::New(kCols, 24);
  std::vector<std::string> Buffer() override { return term->Buffer(); }
  vt::TextLines Text() override { return term->Text(); }
  bool Ended() override { return false; }
  Error Resize(int cols, int rows) override {
    term->Resize(cols, rows);
    return {};
  }
  Error Send(std::string_view) override { return {}; }
  vt::Snapshot Snapshot() override { return term->Snapshot(); }
  vt::Status Status() override { return term->Status(); }
};

widget::InputEvent key(std::uint32_t sym, std::string text, widget::Mods mods = {}) {
  return widget::testing::Key(sym, mods, /*pressed=*/true, std::move(text));
}

std::string statusOf(lumelterm::ui::Shell& shell) {
  for (const auto& c : shell.Find().Children()) {
    if (c->ID() == "find-status") return widget::StringOf(*c, "Caption", "");
  }
  return "";
}

struct Phase {
  double firstResult = -1;  // ms
  double longestGap = 0;    // ms
};

void BM_OneLongLine(benchmark::State& state) {
  auto term = std::make_shared<realTerminal>();
  lumelterm::ui::ShellDeps d;
  d.Terminal = term;
  d.Encoder = widgets::TerminalEncoderOf(term->term);
  d.Face = text::NewBitmapFace(1);
  d.Theme = widget::DefaultTheme();
  d.Title = "LumelUI Terminal";
  d.FindInBackground = true;  // as the program runs it
  auto shell = lumelterm::ui::NewShell(std::move(d));
  // The narrowest window whose grid is 80 columns wide.
  int w = 200;
  const int h = 600;
  for (; w < 4000; w++) {
    shell->Resize({0, 0, w, h});
    if (shell->Grid().first >= kCols) break;
  }
  std::string why;
  auto ctx = glrender::testing::HeadlessGL::Create(w, h, &why);
  if (!ctx) {
    state.SkipWithError(why.c_str());
    return;
  }
  auto r = glrender::New(text::NewBitmapFace(1), {});
  backend::Backdrop grey;
  grey.Rect = {0, 0, w, h};
  grey.Format = "bgra";
  grey.Fidelity = "unavailable";
  grey.Pixels.assign(static_cast<std::size_t>(w) * h * 4, 96);
  if (auto err = r->Init(grey)) {
    state.SkipWithError(err.Message().c_str());
    return;
  }
  (void)term->term->Write(std::string(kLength, 'y'));
  // Every character on the screen and in the history is one 'y' of the one line (counted once the
  // strip is open: it takes rows from the grid, which pushes rows into the full history).
  int ys = 0;
  auto countYs = [&] {
    ys = 0;
    for (const auto& line : term->term->Buffer()) ys += static_cast<int>(std::count(line.begin(), line.end(), 'y'));
  };

  lumel::Frame f;
  f.Params = lumel::DefaultParams();
  f.Surface = {0, 0, w, h};
  f.Screen = {0, 0, w, h};
  f.Live = true;
  f.Focused = true;
  paint::List list;
  auto frame = [&] {
    list.Reset();
    shell->Build(&list, f);
    (void)r->Execute(list, f);
    glrender::gl.Finish();
  };
  // One phase: the event, then frames until the status reads `want` and 20 more.
  auto run = [&](const widget::InputEvent& ev, const std::string& want, int wantCurrent) {
    Phase p;
    const auto start = Clock::now();
    auto last = start;
    shell->Handle(ev);
    int after = -1;
    for (int i = 0; i < 100000 && after < 20; i++) {
      frame();
      const auto now = Clock::now();
      p.longestGap = std::max(p.longestGap, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      if (after >= 0) {
        after++;
      } else if (statusOf(*shell) == want && shell->Find().Results().Current == wantCurrent) {
        p.firstResult = std::chrono::duration<double, std::milli>(now - start).count();
        after = 0;
      }
      if (std::chrono::duration<double>(now - start).count() > 120) break;
    }
    return p;
  };
  frame();
  Phase open, typed, step;
  std::string typedStatus;
  for (auto _ : state) {
    open = run(key('f', "", widget::ModControl | widget::ModShift), "", 0);
    countYs();
    const std::string exact = fmt::format("{}/{}", ys, ys);
    typed = run(key('y', "y"), exact, ys - 1);
    typedStatus = statusOf(*shell);
    step = run(key(0xff0d, "\r"), fmt::format("1/{}", ys), 0);
    state.PauseTiming();
    shell->Handle(key(0xff1b, ""));  // Escape closes the strip for the next round
    frame();
    state.ResumeTiming();
  }
  const vt::Snapshot snap = term->term->Snapshot();
  state.counters["rows"] = snap.Scrollback + snap.Rows;
  state.counters["matches"] = ys;
  state.counters["open_longest_gap_ms"] = open.longestGap;
  state.counters["type_first_result_ms"] = typed.firstResult;
  state.counters["type_longest_gap_ms"] = typed.longestGap;
  state.counters["return_first_result_ms"] = step.firstResult;
  state.counters["return_longest_gap_ms"] = step.longestGap;
  if (typed.firstResult < 0) {
    const std::string why = fmt::format("the exact count {} was never shown (the status read {:?})", ys,
                                        typedStatus);
    state.SkipWithError(why.c_str());
  }
  (void)r->Release();
}
BENCHMARK(BM_OneLongLine)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
