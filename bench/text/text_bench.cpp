// Measuring a 200-character line (ASCII, and mixed with characters the face lacks) and
// truncating it to half its width with the built-in face.
#include <benchmark/benchmark.h>

#include <string>

#include "framework/text/face.h"

namespace {

// 200 characters; when mixed, every fifth is one the face lacks.
std::string line(bool mixed) {
  std::string s;
  for (int i = 0; i < 200; ++i) {
    if (mixed && i % 5 == 0) {
      s += "\xC3\xA9";
    } else {
      s += static_cast<char>('!' + i % 90);
    }
  }
  return s;
}

void BM_Measure200(benchmark::State& state) {
  const lumelui::text::FacePtr face = lumelui::text::NewBitmapFace(2);
  const std::string s = line(false);
  for (auto _ : state) benchmark::DoNotOptimize(face->Measure(s));
}
BENCHMARK(BM_Measure200);

void BM_Measure200Mixed(benchmark::State& state) {
  const lumelui::text::FacePtr face = lumelui::text::NewBitmapFace(2);
  const std::string s = line(true);
  for (auto _ : state) benchmark::DoNotOptimize(face->Measure(s));
}
BENCHMARK(BM_Measure200Mixed);

void BM_Truncate200ToHalf(benchmark::State& state) {
  const lumelui::text::FacePtr face = lumelui::text::NewBitmapFace(2);
  const std::string s = line(false);
  const int max = face->Measure(s) / 2;
  for (auto _ : state) benchmark::DoNotOptimize(lumelui::text::Truncate(face, s, max));
}
BENCHMARK(BM_Truncate200ToHalf);

}  // namespace

BENCHMARK_MAIN();
