// Triangulating a 1000-point outline: a convex circle (every first corner is an ear) and a
// concave star (ears must be searched for).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "framework/paint/paint.h"

namespace {

using lumelui::paint::Point;

std::vector<Point> outline(int n, double inner) {
  std::vector<Point> pts;
  pts.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double a = i * 2 * 3.14159265358979 / n;
    const double r = (i % 2) ? 400 * inner : 400;
    pts.push_back({static_cast<float>(500 + r * std::cos(a)),
                   static_cast<float>(500 + r * std::sin(a))});
  }
  return pts;
}

void BM_TriangulateConvex1000(benchmark::State& state) {
  const std::vector<Point> pts = outline(1000, 1.0);
  for (auto _ : state) benchmark::DoNotOptimize(lumelui::paint::Triangulate(pts));
}
BENCHMARK(BM_TriangulateConvex1000)->Unit(benchmark::kMillisecond);

void BM_TriangulateStar1000(benchmark::State& state) {
  const std::vector<Point> pts = outline(1000, 0.9);
  for (auto _ : state) benchmark::DoNotOptimize(lumelui::paint::Triangulate(pts));
}
BENCHMARK(BM_TriangulateStar1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
