// IsAbsolutePath on an 8-unit path and on a 1,000,000-unit path that begin alike:
// the test looks at four units at most, so both take the same time.
//
// Prints "ratio long/short: R (goal <= 1.2)".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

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

// Keeps the console output and remembers each benchmark's median real time.
class MedianCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianCollector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto shortPath = reporter.medians.find("BM_IsAbsolutePathShort");
  const auto longPath = reporter.medians.find("BM_IsAbsolutePathLong");
  if (shortPath != reporter.medians.end() && longPath != reporter.medians.end() &&
      shortPath->second > 0) {
    const double ratio = longPath->second / shortPath->second;
    std::printf("ratio long/short: %.2f (goal <= 1.2)%s\n", ratio,
                ratio <= 1.2 ? "" : "  ABOVE GOAL");
  }
  return 0;
}
