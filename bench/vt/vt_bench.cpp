// Terminal engine throughput: parsing generated streams (MB/s), full-screen scrolling with
// history, snapshots and status reads. Heap allocations are counted per iteration through a
// replaced operator new, so steady-state parsing can be seen to allocate nothing.
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/alloc_count.h"
#include "framework/vt/screen.h"
#include "framework/vt/terminal.h"

namespace lumelui::vt {
namespace {

std::string asciiLines(int cols, std::size_t bytes) {
  std::string s;
  std::mt19937 rng(1);
  while (s.size() < bytes) {
    const int n = static_cast<int>(rng() % static_cast<unsigned>(cols));
    for (int i = 0; i < n; i++) s.push_back(static_cast<char>(' ' + rng() % 95));
    s += "\r\n";
  }
  return s;
}

std::string truecolorCells(std::size_t bytes) {
  std::string s;
  std::mt19937 rng(2);
  while (s.size() < bytes) {
    s += "\x1b[38;2;" + std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) + ";" +
         std::to_string(rng() % 256) + ";48;2;" + std::to_string(rng() % 256) + ";" +
         std::to_string(rng() % 256) + ";" + std::to_string(rng() % 256) + "m";
    s.push_back(static_cast<char>('a' + rng() % 26));
  }
  return s;
}

// Lines of random length (up to the width of 200 columns) of wide CJK characters and emoji.
std::string cjkEmoji(std::size_t bytes) {
  const char* pieces[] = {"\xe4\xb8\xad", "\xe6\x96\x87", "\xed\x95\x9c", "\xf0\x9f\x98\x80",
                          "\xf0\x9f\x8e\x89", "\xe3\x81\x82"};
  std::string s;
  std::mt19937 rng(3);
  while (s.size() < bytes) {
    const int n = static_cast<int>(rng() % 100);
    for (int i = 0; i < n; i++) s += pieces[rng() % 6];
    s += "\r\n";
  }
  return s;
}

std::string cursorMotion(std::size_t bytes) {
  std::string s;
  std::mt19937 rng(4);
  while (s.size() < bytes) {
    s += "\x1b[" + std::to_string(1 + rng() % 50) + ";" + std::to_string(1 + rng() % 200) + "H";
    s.push_back(static_cast<char>('a' + rng() % 26));
  }
  return s;
}

void runStream(benchmark::State& state, const std::string& data, int cols, int rows) {
  Terminal t(cols, rows);
  // Warm up until the history is full, so only steady-state work is measured.
  for (int i = 0; i < 100 && t.Snapshot().Scrollback < detail::kHistoryLimit; i++) (void)t.Write(data);
  const long long before = gAllocs.load();
  for (auto _ : state) (void)t.Write(data);
  const long long allocs = gAllocs.load() - before;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
  state.counters["allocs_per_MB"] =
      static_cast<double>(allocs) / (static_cast<double>(state.iterations()) * static_cast<double>(data.size()) / 1e6);
}

void BM_ASCIILines80x24(benchmark::State& state) { runStream(state, asciiLines(80, 1 << 20), 80, 24); }
void BM_ASCIILines200x50(benchmark::State& state) { runStream(state, asciiLines(200, 1 << 20), 200, 50); }
void BM_TruecolorCells(benchmark::State& state) { runStream(state, truecolorCells(1 << 20), 200, 50); }
void BM_CJKEmoji(benchmark::State& state) { runStream(state, cjkEmoji(1 << 20), 200, 50); }
void BM_CursorMotion(benchmark::State& state) { runStream(state, cursorMotion(1 << 20), 200, 50); }

// One full-screen scroll with a history push per line, at 200x50 with a full history.
void BM_ScrollLine200x50(benchmark::State& state) {
  Terminal t(200, 50);
  for (int i = 0; i < 6000; i++) (void)t.Write(std::string(200, 'x') + "\r\n");
  const std::string lf(1000, '\n');
  for (auto _ : state) (void)t.Write(lf);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
  state.counters["ns_per_line"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1000, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes_per_cell"] = sizeof(Cell);
  state.counters["bytes_per_history_row_overhead"] = sizeof(detail::HistoryRow);
}

void BM_Snapshot200x60(benchmark::State& state) {
  Terminal t(200, 60);
  (void)t.Write(asciiLines(200, 100000));
  for (auto _ : state) benchmark::DoNotOptimize(t.Snapshot());
}

void BM_Status(benchmark::State& state) {
  Terminal t(200, 60);
  (void)t.Write("\x1b]0;a window title\x07");
  for (auto _ : state) benchmark::DoNotOptimize(t.Status());
}

BENCHMARK(BM_ASCIILines80x24);
BENCHMARK(BM_ASCIILines200x50);
BENCHMARK(BM_TruecolorCells);
BENCHMARK(BM_CJKEmoji);
BENCHMARK(BM_CursorMotion);
BENCHMARK(BM_ScrollLine200x50);
BENCHMARK(BM_Snapshot200x60);
BENCHMARK(BM_Status);

}  // namespace
}  // namespace lumelui::vt

BENCHMARK_MAIN();
