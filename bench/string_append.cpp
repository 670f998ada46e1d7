// One million single-character appends: String against std::string, in the same run,
// and the number of times a run of appends resizes its block.
//
// String's append takes a source string, so each side appends one prebuilt
// one-character string (built once, outside the loop): this measures append itself,
// not the construction of a source per character.
//
// Prints "ratio String/std::string: R (goal <= 1.5)" and the reallocation counts;
// exits nonzero when a run of N appends resizes more than ceil(log2 N) + 2 times.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "kiv/String.h"
#include "winapi/testing.h"

namespace {

constexpr int kAppends = 1000000;

void BM_KivStringAppend(benchmark::State& state) {
  const vh::kiv::String one("x");
  for (auto _ : state) {
    vh::kiv::String text("");
    for (int i = 0; i < kAppends; ++i) text.append(one, 0, vh::kiv::npos);
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kAppends);
}

void BM_StdStringAppend(benchmark::State& state) {
  const std::string one("x");
  for (auto _ : state) {
    std::string text;
    for (int i = 0; i < kAppends; ++i) text.append(one, 0, std::string::npos);
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kAppends);
}

BENCHMARK(BM_KivStringAppend)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_StdStringAppend)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Block resizes that `appends` single-character appends to an empty String cause.
std::size_t ResizesFor(std::size_t appends) {
  const vh::kiv::String one("x");
  vh::kiv::String text("");
  winapi::testing::ClearTaskRequests();
  for (std::size_t i = 0; i < appends; ++i) text.append(one, 0, vh::kiv::npos);
  std::size_t resizes = 0;
  for (const auto& request : winapi::testing::TaskRequests()) {
    if (request.kind == winapi::testing::TaskRequest::Realloc) ++resizes;
  }
  return resizes;
}

bool CheckResizes() {
  bool ok = true;
  for (std::size_t n : {1u, 2u, 3u, 10u, 1000u, 65536u, 1000000u}) {
    const std::size_t resizes = ResizesFor(n);
    const auto bound = static_cast<std::size_t>(std::ceil(std::log2(static_cast<double>(n)))) + 2;
    const bool within = resizes <= bound;
    std::printf("resizes for %zu appends: %zu (bound ceil(log2 N) + 2 = %zu)%s\n", n, resizes,
                bound, within ? "" : "  EXCEEDED");
    ok = ok && within;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const bool resizesOk = CheckResizes();
  const double ratio = vhbench::RunMedianRatio("BM_KivStringAppend", "BM_StdStringAppend");
  benchmark::Shutdown();
  if (ratio >= 0) vhbench::PrintRatio("String/std::string", ratio, 1.5);
  return resizesOk ? 0 : 1;
}
