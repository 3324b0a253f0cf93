// The find strip's search of a terminal with a full history whose every line wrapped once: 5000
// history rows of 200 columns (2500 lines of 400 cells) plus the screen. "Rows" is the search as
// it was, over the rows one character per cell; "LogicalLines" joins the rows at their wraps and
// maps every match back to its cells, as the strip's marks need. Both read the text from the
// emulator each time, as every search does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/find/find.h"
#include "framework/vt/terminal.h"

namespace {

namespace vt = lumelui::vt;

// A build log's words, some wide, as lines of exactly 400 cells.
std::shared_ptr<vt::Terminal> fullTerminal() {
  static const std::shared_ptr<vt::Terminal> term = [] {
    struct Word {
      const char* text;
      int cells;
    };
    const Word words[] = {{"compile", 7}, {"src/main.cpp", 12}, {"warning:", 8}, {"error", 5},
                          {"Error", 5},   {"linking", 7},       {"0x7ffd", 6},   {"ok", 2},
                          {"größe", 5},   {"日本語", 6},        {"the", 3},      {"value", 5},
                          {"=", 1},       {"42", 2},            {"errno", 5},    {"build/out.o", 11},
                          {"test_case", 9}, {"PASSED", 6}};
    const std::size_t n = sizeof(words) / sizeof(words[0]);
    auto t = vt::New(200, 24);
    std::uint32_t seed = 12345;
    std::string out;
    for (int i = 0; i < 2520; ++i) {
      int cells = 0;
      while (true) {
        seed = seed * 1103515245u + 12345u;
        const Word& w = words[(seed >> 16) % n];
        if (cells + w.cells + 1 > 400) {
          out.append(static_cast<std::size_t>(400 - cells), '.');
          break;
        }
        out += w.text;
        out += ' ';
        cells += w.cells + 1;
      }
      out += "\r\n";
    }
    t->Write(out);
    return t;
  }();
  return term;
}

void Rows(benchmark::State& state, const char* query) {
  const auto term = fullTerminal();
  int matches = 0;
  for (auto _ : state) {
    const std::vector<std::string> lines = term->Buffer();
    const auto results = lumelui::find::NewWith(false, false, false)->FindIn(lines, query);
    matches = results.Count();
    benchmark::DoNotOptimize(results);
  }
  state.counters["matches"] = matches;
}

void LogicalLines(benchmark::State& state, const char* query) {
  const auto term = fullTerminal();
  int matches = 0;
  std::vector<vt::TextLines::Span> spans;
  for (auto _ : state) {
    vt::TextLines text = term->Text();
    const std::vector<std::string> lines = std::move(text.Lines);
    const auto results = lumelui::find::NewWith(false, false, false)->FindIn(lines, query);
    spans.clear();
    for (const auto& m : results.Matches) text.AppendCells(m.Line, m.Col, m.Width, &spans);
    matches = results.Count();
    benchmark::DoNotOptimize(results);
  }
  state.counters["matches"] = matches;
  state.counters["spans"] = static_cast<double>(spans.size());
}

void BM_Rows_Common(benchmark::State& s) { Rows(s, "error"); }
void BM_LogicalLines_Common(benchmark::State& s) { LogicalLines(s, "error"); }
void BM_Rows_Rare(benchmark::State& s) { Rows(s, "no such text here"); }
void BM_LogicalLines_Rare(benchmark::State& s) { LogicalLines(s, "no such text here"); }
void BM_Rows_Wide(benchmark::State& s) { Rows(s, "日本"); }
void BM_LogicalLines_Wide(benchmark::State& s) { LogicalLines(s, "日本"); }

BENCHMARK(BM_Rows_Common)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogicalLines_Common)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rows_Rare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogicalLines_Rare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rows_Wide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogicalLines_Wide)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
