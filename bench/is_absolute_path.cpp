// IsAbsolutePath on an 8-unit path and on a 1,000,000-unit path that begin alike:
// the test looks at four units at most, so both take the same time.
//
// Prints "ratio long/short: R (goal <= 1.2)".
#include <benchmark/benchmark.h>

#include <string>

#include "BenchRatio.h"
#include "kiv/Path.h"

namespace {

// Two-letter drive: the form that reads all four units.
std::u16string PathOfLength(std::size_t units) {
  std::u16string path = u"AB:\\";
  path.resize(units, u'x');
  return path;
}

void Run(benchmark::State& state, const std::u16string& path) {
  const char16_t* text = path.c_str();
  for (auto _ : state) {
    benchmark::DoNotOptimize(text);
    bool absolute = vh::kiv::IsAbsolutePath(text);
    benchmark::DoNotOptimize(absolute);
  }
}

void BM_IsAbsolutePathShort(benchmark::State& state) {
  static const std::u16string path = PathOfLength(8);
  Run(state, path);
}

void BM_IsAbsolutePathLong(benchmark::State& state) {
  static const std::u16string path = PathOfLength(1000000);
  Run(state, path);
}

BENCHMARK(BM_IsAbsolutePathShort)->Repetitions(5);
BENCHMARK(BM_IsAbsolutePathLong)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const double ratio = vhbench::RunMedianRatio("BM_IsAbsolutePathLong", "BM_IsAbsolutePathShort");
  benchmark::Shutdown();
  if (ratio >= 0) vhbench::PrintRatio("long/short", ratio, 1.2);
  return 0;
}
