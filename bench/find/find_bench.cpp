// How long one search of a full scrollback takes: 5000 lines of 200 characters, the text of a
// build log with a few non-ASCII words, searched as the find bar does (a new searcher each time).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/base/utf8.h"
#include "framework/find/find.h"

namespace {

using lumelui::find::NewReplacer;
using lumelui::find::NewWith;

// Builds the text once, on the first call, and hands the same lines to every benchmark: 5000 lines
// of exactly 200 counted characters, with words drawn by a fixed-seed generator so every run
// searches the same text.
const std::vector<std::string>& Text() {
  static const std::vector<std::string> lines = [] {
    const char* words[] = {"compile", "src/main.cpp", "warning:", "error", "Error", "linking",
                           "0x7ffd", "ok", "größe", "日本語", "the", "of", "value", "=", "42",
                           "errno", "[", "]", "--", "build/out.o", "test_case", "PASSED"};
    const size_t nwords = sizeof(words) / sizeof(words[0]);
    uint32_t seed = 12345;
    std::vector<std::string> out;
    out.reserve(5000);
    for (int i = 0; i < 5000; ++i) {
      std::string line;
      size_t chars = 0;
      while (chars < 200) {
        // A linear congruential step; the word index takes the bits above the lowest 16, so the
        // word sequence is the same on every run.
        seed = seed * 1103515245u + 12345u;
        std::string_view w = words[(seed >> 16) % nwords];
        size_t n = lumelui::base::RuneCount(w);
        // When a word and its space would pass 200, spaces fill the rest: at 195 characters,
        // "linking" needs 8 more, so 5 spaces end the line at 200.
        if (chars + n + 1 > 200) {
          line.append(200 - chars, ' ');
          chars = 200;
          break;
        }
        line.append(w);
        line.push_back(' ');
        chars += n + 1;
      }
      out.push_back(std::move(line));
    }
    return out;
  }();
  return lines;
}

void Search(benchmark::State& state, bool match_case, bool whole_word, bool regex,
            const char* query) {
  const auto& lines = Text();
  int matches = 0;
  for (auto _ : state) {
    // A new searcher each iteration puts its setup, such as building a regex, inside the timed
    // loop; matches keeps the last iteration's count.
    auto finder = NewWith(match_case, whole_word, regex);
    auto results = finder->FindIn(lines, query);
    matches = results.Count();
    benchmark::DoNotOptimize(results);
  }
  state.counters["matches"] = matches;
}

void BM_LiteralIgnoreCase(benchmark::State& s) { Search(s, false, false, false, "error"); }
void BM_LiteralMatchCaseWholeWord(benchmark::State& s) { Search(s, true, true, false, "error"); }
void BM_LiteralRareLongQuery(benchmark::State& s) {
  Search(s, false, false, false, "warning: error linking");
}
void BM_RegexIgnoreCase(benchmark::State& s) { Search(s, false, false, true, "err(or|no)\\s+\\d+"); }
void BM_RegexWordClass(benchmark::State& s) { Search(s, true, true, true, "\\pL+_\\pL+"); }

void BM_RegexReplaceAll(benchmark::State& state) {
  const auto& lines = Text();
  int count = 0;
  for (auto _ : state) {
    // Swaps the two sides of each slash-joined word pair, so "src/main.cpp" becomes
    // "main/src.cpp"; the counter keeps the replacer's Count from the last pass.
    auto r = NewReplacer(true, false, true)->ReplaceAllIn(lines, "(\\w+)/(\\w+)", "${2}/$1");
    count = r.Count;
    benchmark::DoNotOptimize(r);
  }
  state.counters["replaced"] = count;
}

BENCHMARK(BM_LiteralIgnoreCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiteralMatchCaseWholeWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiteralRareLongQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexIgnoreCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexWordClass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegexReplaceAll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
