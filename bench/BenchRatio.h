// What the native benchmark programs share: the median real time of each benchmark
// over its repetitions, the ratio of two medians, and the line that reports a ratio,
// "ratio <what>: R (goal <= G)", which scripts/bench collects into its table.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vhbench {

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

// Runs the registered benchmarks once; the median of `numerator` over that of
// `denominator`, or a negative value when either is missing or the denominator is 0.
inline double RunMedianRatio(const char* numerator, const char* denominator) {
  MedianCollector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto top = reporter.medians.find(numerator);
  const auto bottom = reporter.medians.find(denominator);
  if (top == reporter.medians.end() || bottom == reporter.medians.end() || bottom->second <= 0) {
    return -1;
  }
  return top->second / bottom->second;
}

// "ratio <what>: R" alone, for a ratio that has no goal.
inline void PrintRatio(const char* what, double ratio) {
  std::printf("ratio %s: %.2f\n", what, ratio);
}

// "ratio <what>: R (goal <= G)", marked when above the goal.
inline void PrintRatio(const char* what, double ratio, double goal) {
  std::printf("ratio %s: %.2f (goal <= %g)%s\n", what, ratio, goal,
              ratio <= goal ? "" : "  ABOVE GOAL");
}

}  // namespace vhbench
