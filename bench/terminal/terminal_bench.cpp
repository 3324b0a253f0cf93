// Limits this benchmark reports against: painting a full 200 x 60 page of mixed attributes into a
// reset display list at most 0.5 ms with no heap allocation once warmed up; the whole frame for
// that page (paint plus the renderer's CPU side of execution) at most 2 ms of CPU and at most 6
// draw calls.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/support/alloc_count.h"
#include "framework/adapters/fontface/fontface.h"
#include "framework/adapters/glrender/gl.h"
#include "framework/adapters/glrender/renderer.h"
#include "framework/adapters/glrender/testing/headless_gl.h"
#include "framework/vt/terminal.h"
#include "framework/widgets/terminal_view.h"

namespace lumelui::widgets {
namespace {

constexpr int kCols = 200, kRows = 60;

// A page as a busy shell session leaves it: words in the basic, bright, 256 and direct colours,
// bold, dim, underlined, inverse and on coloured backgrounds, a few wide characters, blank tails.
vt::Snapshot mixedPage() {
  auto term = vt::New(kCols, kRows);
  const char* styles[] = {"0",    "1;31",     "32",
                          "4;33", "1;34;47",  "2",
                          "7",    "38;5;208", "38;2;120;200;255",
                          "9;35", "48;5;236", "1;4;36",
                          "0",    "0",        "3;37;44"};
  std::string out;
  int word = 0;
  for (int r = 0; r < kRows; ++r) {
    int col = 0;
    const int width = kCols - (r * 37) % 60;  // ragged line ends leave blank tails
    while (col < width - 14) {
      const int len = 3 + (word * 7) % 9;
      out += "\x1b[" + std::string(styles[word % std::size(styles)]) + "m";
      for (int i = 0; i < len; ++i) out.push_back(static_cast<char>('a' + (word + i) % 26));
      if (word % 29 == 0) {
        out += "\xe7\x95\x8c";  // U+754C, a wide character
        col += 2;
      }
      out += "\x1b[0m ";
      col += len + 1;
      ++word;
    }
    if (r + 1 < kRows) out += "\r\n";
  }
  (void)term->Write(out);
  return term->Snapshot();
}

text::FacePtr terminalFace() {
  Result<text::FacePtr> face = fontface::New("DejaVu Sans Mono", 11);
  return face ? *face : text::NewBitmapFace(1);
}

struct Setup {
  Setup() : face(terminalFace()), page(mixedPage()) {
    view = NewTerminal("terminal", face, [this] { return page; });
    const auto [cw, ch] = view->CellSize();
    view->SetBounds({0, 0, kCols * cw + 28, kRows * ch + 20});
    view->SetPalette({paint::Colour(232, 228, 240, 255), paint::Colour(26, 20, 40, 184), true});
    view->SetSelection(&selection);
    selection.Begin(20, 10);
    selection.Extend(60, 12);
    theme = widget::DefaultTheme();
  }
  text::FacePtr face;
  vt::Snapshot page;
  std::shared_ptr<Terminal> view;
  TerminalSelection selection;
  widget::Theme theme;
};

void BM_PaintPage(benchmark::State& state) {
  Setup s;
  paint::List list;
  long long allocs = 0, frames = 0;
  bool warm = false;
  for (auto _ : state) {
    const long long before = gAllocs.load();
    list.Reset();
    s.view->PaintSnapshot(&list, s.theme, s.page);
    benchmark::DoNotOptimize(list.Ops().data());
    if (warm) {
      allocs += gAllocs.load() - before;
      frames++;
    }
    warm = true;
  }
  state.counters["ops"] = static_cast<double>(list.Len());
  state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocs) / frames : 0;
  if (allocs > 0) state.SkipWithError("heap allocations in steady state");
}
BENCHMARK(BM_PaintPage)->Unit(benchmark::kMicrosecond);

void BM_FramePage(benchmark::State& state) {
  Setup s;
  const backend::Rect bounds = s.view->Bounds();
  const int w = static_cast<int>(bounds.W), h = static_cast<int>(bounds.H);
  std::string why;
  auto ctx = glrender::testing::HeadlessGL::Create(w, h, &why);
  if (!ctx) {
    state.SkipWithError(why.c_str());
    return;
  }
  auto r = glrender::New(s.face, {});
  backend::Backdrop grey;
  grey.Rect = {0, 0, w, h};
  grey.Format = "bgra";
  grey.Fidelity = "unavailable";
  grey.Pixels.assign(static_cast<size_t>(w) * h * 4, 96);
  if (auto err = r->Init(grey)) {
    state.SkipWithError(err.Message().c_str());
    return;
  }
  lumel::Frame f;
  f.Params = lumel::DefaultParams();
  f.Surface = {0, 0, w, h};
  f.Screen = {0, 0, w, h};
  f.Live = true;
  paint::List list;
  // part 0: the whole frame; 1: the paint alone (with the plate op); 2: executing the plate alone.
  // Together they show where the frame's CPU time goes.
  const int mode = static_cast<int>(state.range(0));
  auto build = [&] {
    list.Reset();
    list.Lumel(bounds, lumel::DefaultParams());
    if (mode != 2) s.view->PaintSnapshot(&list, s.theme, s.page);
    if (mode != 1) (void)r->Execute(list, f);
  };
  build();  // warm up: face texture, vertex buffer
  glrender::gl.Finish();
  for (auto _ : state) {
    build();
    state.PauseTiming();
    glrender::gl.Finish();  // the GPU's (software) work is not the CPU side being measured
    state.ResumeTiming();
  }
  glrender::FrameStats st = r->Stats();
  state.counters["draws"] = static_cast<double>(st.Draws);
  state.counters["ops"] = static_cast<double>(st.Ops);
  state.counters["vertices"] = static_cast<double>(st.Vertices);
  if (mode == 0 && st.Draws > 6) state.SkipWithError("more than 6 draws for one page");
  (void)r->Release();
}
BENCHMARK(BM_FramePage)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->ArgName("part")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2);

}  // namespace
}  // namespace lumelui::widgets

BENCHMARK_MAIN();
