// Limits this benchmark reports against: batch fill of a 200 x 60 page at most 1 ms of CPU, at
// most 6 chrome draws for the page, and no heap allocation per frame once warmed up.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/support/alloc_count.h"
#include "framework/adapters/glrender/batch.h"
#include "framework/adapters/glrender/gl.h"
#include "framework/adapters/glrender/renderer.h"
#include "framework/adapters/glrender/sheet.h"
#include "framework/adapters/glrender/textures.h"
#include "framework/adapters/glrender/testing/headless_gl.h"

namespace lumelui::glrender {
namespace {

constexpr int kCols = 200, kRows = 60;

// What the terminal view emits for a full page: a plate, a background run per row, a text run
// per row in cells of the face's "M" advance, a selection band and a caret.
paint::List page(const text::FacePtr& face) {
  paint::List list;
  const int cw = face->Measure("M"), lh = face->LineHeight();
  list.Lumel({0, 0, kCols * cw, kRows * lh}, lumel::DefaultParams());
  for (int r = 0; r < kRows; r++) {
    std::string line;
    for (int c = 0; c < kCols; c++) line.push_back(static_cast<char>('!' + (r * 7 + c) % 94));
    list.Rect({0, r * lh, kCols * cw, lh}, paint::RGBA{0.1f, 0.1f, 0.15f, 0.3f});
    list.TextPitch({0, r * lh, 0, 0}, face, paint::RGBA{0.9f, 0.9f, 0.9f, 1}, line, cw);
  }
  list.Rect({0, 10 * lh, 40 * cw, lh}, paint::RGBA{0.3f, 0.4f, 0.9f, 0.4f});
  list.Rect({5 * cw, 20 * lh, cw, lh}, paint::RGBA{1, 1, 1, 0.8f});
  return list;
}

void BM_BatchFillPage(benchmark::State& state) {
  auto face = text::NewBitmapFace(1);
  paint::List list = page(face);
  Batch batch;
  long long allocs = 0, frames = 0;
  bool warm = false;
  for (auto _ : state) {
    const long long before = gAllocs.load();
    batch.Reset();
    for (const auto& op : list.Ops()) {
      if (op.Kind == paint::OpText) batch.Glyphs(op.Face.get(), op.Rect, op.Colour, op.Text, op.Pitch);
      else if (op.Kind == paint::OpRect) batch.Rect(op);
    }
    benchmark::DoNotOptimize(batch.Vertices().data());
    if (warm) {
      allocs += gAllocs.load() - before;
      frames++;
    }
    warm = true;
  }
  state.counters["vertices"] = static_cast<double>(batch.Count());
  state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocs) / frames : 0;
  if (allocs > 0) state.SkipWithError("heap allocations in steady state");
}
BENCHMARK(BM_BatchFillPage)->Unit(benchmark::kMicrosecond);

// A current headless GL context of w x h, with the renderer's entry points bound when bind is
// set; null (the benchmark skipped with the reason) when there is none.
std::unique_ptr<testing::HeadlessGL> headlessGL(benchmark::State& state, int w, int h, bool bind) {
  std::string why;
  auto ctx = testing::HeadlessGL::Create(w, h, &why);
  if (!ctx) {
    state.SkipWithError(why.c_str());
    return nullptr;
  }
  if (bind) {
    if (auto err = BindGL()) {
      state.SkipWithError(err.Message().c_str());
      return nullptr;
    }
  }
  return ctx;
}

// A renderer initialised over a flat grey backdrop in a current headless context of w x h, and the
// frame record of the whole surface; no renderer (the benchmark skipped with the reason) when
// either cannot be made.
struct GreyScene {
  std::unique_ptr<testing::HeadlessGL> ctx;
  std::unique_ptr<GLRenderer> renderer;
  lumel::Frame frame;
};

GreyScene greyScene(benchmark::State& state, const text::FacePtr& face, int w, int h) {
  GreyScene g;
  g.ctx = headlessGL(state, w, h, false);
  if (!g.ctx) return g;
  auto r = New(face, {});
  backend::Backdrop grey;
  grey.Rect = {0, 0, w, h};
  grey.Format = "bgra";
  grey.Fidelity = "unavailable";
  grey.Pixels.assign(static_cast<size_t>(w) * h * 4, 96);
  if (auto err = r->Init(grey)) {
    state.SkipWithError(err.Message().c_str());
    return g;
  }
  g.renderer = std::move(r);
  g.frame.Params = lumel::DefaultParams();
  g.frame.Surface = {0, 0, w, h};
  g.frame.Screen = {0, 0, w, h};
  g.frame.Live = true;
  return g;
}

void BM_ExecutePage(benchmark::State& state) {
  auto face = text::NewBitmapFace(1);
  GreyScene g = greyScene(state, face, kCols * face->Measure("M"), kRows * face->LineHeight());
  if (!g.renderer) return;
  GLRenderer* r = g.renderer.get();
  const lumel::Frame& f = g.frame;
  paint::List list = page(face);
  (void)r->Execute(list, f);  // warm up: face texture, vertex buffer
  gl.Finish();
  long long allocs = 0, frames = 0;
  for (auto _ : state) {
    const long long before = gAllocs.load();
    (void)r->Execute(list, f);
    allocs += gAllocs.load() - before;
    frames++;
    gl.Finish();
  }
  FrameStats s = r->Stats();
  state.counters["draws"] = static_cast<double>(s.Draws);
  state.counters["vertices"] = static_cast<double>(s.Vertices);
  state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocs) / frames : 0;
  if (s.Draws > 6) state.SkipWithError("more than 6 chrome draws for one page");
  if (allocs > 0) state.SkipWithError("heap allocations in steady state");
  (void)r->Release();
}
BENCHMARK(BM_ExecutePage)->Unit(benchmark::kMillisecond)->Iterations(10);

// Registering one 32 x 32 image (a new colour glyph) into the sheet of the toolkit artwork
// (1024 x 4096): written into free space and uploaded as a sub-image with the texels of each
// mipmap level it changes. CPU time is what the frame that brings the glyph pays.
void BM_AddImageToSheet(benchmark::State& state) {
  auto ctx = headlessGL(state, 64, 64, false);
  if (!ctx) return;
  auto r = New(text::NewBitmapFace(1), {});
  backend::Backdrop grey;
  grey.Rect = {0, 0, 64, 64};
  grey.Format = "rgba";
  grey.Pixels.assign(64 * 64 * 4, 96);
  if (auto err = r->Init(grey)) {
    state.SkipWithError(err.Message().c_str());
    return;
  }
  paint::Image glyph{32, 32, std::vector<uint8_t>(32 * 32 * 4, 200)};
  int n = 0;
  for (auto _ : state) {
    (void)r->AddImages({{"emoji:" + std::to_string(n++) + ":x", glyph}});
    gl.Finish();
  }
  state.counters["sub_uploads"] = static_cast<double>(r->Chrome()->Sheet().SubUploads());
  state.counters["sheet_w"] = r->Chrome()->Sheet().Width();
  state.counters["sheet_h"] = r->Chrome()->Sheet().Height();
  (void)r->Release();
}
BENCHMARK(BM_AddImageToSheet)->Unit(benchmark::kMillisecond)->Iterations(200);

// Init with the toolkit artwork: the programs, and the image sheet packed with every mipmap level
// computed on the CPU (so that later images can update their own texels of each level).
void BM_InitWithArtwork(benchmark::State& state) {
  auto ctx = headlessGL(state, 64, 64, false);
  if (!ctx) return;
  backend::Backdrop grey;
  grey.Rect = {0, 0, 64, 64};
  grey.Format = "rgba";
  grey.Pixels.assign(64 * 64 * 4, 96);
  for (auto _ : state) {
    auto r = New(text::NewBitmapFace(1), {});
    if (auto err = r->Init(grey)) {
      state.SkipWithError(err.Message().c_str());
      return;
    }
    gl.Finish();
    (void)r->Release();
  }
}
BENCHMARK(BM_InitWithArtwork)->Unit(benchmark::kMillisecond)->Iterations(5);

// The sheet of the toolkit artwork (1024 x 4096, about 800 rows used): packing, the mipmap
// levels of the used rows on the CPU, texture storage and the upload of those rows.
void BM_SheetFromArtwork(benchmark::State& state) {
  auto ctx = headlessGL(state, 64, 64, true);
  if (!ctx) return;
  const ImageMap art = WithToolkitArtwork({});
  for (auto _ : state) {
    ImageSheet sheet = ImageSheet::New(art);
    gl.Finish();
    state.PauseTiming();
    sheet.Release();
    gl.Finish();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SheetFromArtwork)->Unit(benchmark::kMillisecond)->Iterations(10);

backend::Backdrop screenBackdrop(int w, int h) {
  backend::Backdrop b;
  b.Rect = {0, 0, w, h};
  b.Format = "bgra";
  b.Pixels.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < b.Pixels.size(); i++) b.Pixels[i] = static_cast<uint8_t>(i * 7 / 5);
  return b;
}

// A backdrop refresh at the screen's size: the picture with its mipmap levels averaged on the
// CPU (driver = 0), or with the levels generated by the driver instead (driver = 1), for comparison.
void BM_BackdropRefresh(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const bool driver = state.range(2) != 0;
  auto ctx = headlessGL(state, 64, 64, true);
  if (!ctx) return;
  const backend::Backdrop b = screenBackdrop(w, h);
  const GLuint t = NewBackdropTexture();
  backend::Rect size;
  std::vector<uint8_t> levels;
  auto refresh = [&] {
    if (driver) {
      (void)UploadPixels(t, &size, b, false);
      gl.GenerateMipmap(GL_TEXTURE_2D);
    } else {
      (void)UploadPixels(t, &size, b, true, &levels);
    }
    gl.Finish();
  };
  refresh();
  for (auto _ : state) refresh();
  gl.DeleteTextures(1, &t);
}
BENCHMARK(BM_BackdropRefresh)
    ->ArgNames({"w", "h", "driver"})
    ->Args({1280, 800, 0})
    ->Args({1920, 1080, 0})
    ->Args({1280, 800, 1})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond);

// The CPU time of the whole process, every thread of the driver included.
double processCPU() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// An 80 x 24 terminal page whose every cell has its own background and glyph colour (what a
// flood of truecolor output shows): a plate, one background rectangle and one glyph per cell.
//
// The heap is set up as the program's is once started (freed blocks under 32 MiB stay in it), so
// that the driver's per-frame buffers come from the heap: left to malloc's defaults they were
// faulted in afresh every frame, about 300 pages, which doubled the frame's time. The setting
// lasts for the rest of the process, so this benchmark is registered last.
void BM_ExecuteDenseTerminal(benchmark::State& state) {
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 16 << 20);
  auto face = text::NewBitmapFace(1);
  const int cw = face->Measure("M"), lh = face->LineHeight();
  const int w = 80 * cw + 28, h = 24 * lh + 60;
  GreyScene g = greyScene(state, face, w, h);
  if (!g.renderer) return;
  GLRenderer* r = g.renderer.get();
  const lumel::Frame& f = g.frame;
  paint::List list;
  list.Lumel({0, 0, w, h}, lumel::DefaultParams());
  unsigned seed = 1;
  auto channel = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<float>((seed >> 16) & 255) / 255.0f;
  };
  for (int row = 0; row < 24; row++) {
    for (int col = 0; col < 80; col++) {
      const backend::Rect cell{14 + col * cw, 40 + row * lh, cw, lh};
      list.Rect(cell, paint::RGBA{channel(), channel(), channel(), 1});
      const std::string ch(1, static_cast<char>('!' + (row * 80 + col) % 94));
      list.TextPitch({cell.X, cell.Y, 0, 0}, face, paint::RGBA{channel(), channel(), channel(), 1}, ch, cw);
    }
  }
  (void)r->Execute(list, f);
  gl.Finish();
  const double cpu0 = processCPU();
  for (auto _ : state) {
    (void)r->Execute(list, f);
    gl.Finish();
  }
  state.counters["process_cpu_ms"] = (processCPU() - cpu0) * 1e3 / static_cast<double>(state.iterations());
  (void)r->Release();
}
BENCHMARK(BM_ExecuteDenseTerminal)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
}  // namespace lumelui::glrender

BENCHMARK_MAIN();
