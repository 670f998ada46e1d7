// WString from 1 MiB of 8-bit text in the ANSI code page, against the two system
// calls it makes, done by hand into a buffer allocated once: the constructor should
// add little beyond its one block.
//
// Runs twice. First with the C heap as it comes: it hands each freed 2 MiB block
// back to the kernel, so every new string first faults in fresh pages, a cost the
// preallocated buffer never pays. Then with the heap keeping its memory, which
// leaves the constructor's own work. Prints "ratio WString/raw calls" for each; the
// goal (<= 1.1) is for the second.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <windows.h>

#include <string>
#include <vector>

#include "BenchRatio.h"
#include "kiv/String.h"

namespace {

constexpr std::size_t kBytes = 1 << 20;

// Directory-like text with some Latin-1 letters, every byte defined in code page 1252.
const std::string& Text() {
  static const std::string text = [] {
    const std::string piece =
        "C:\\Program Files\\Varnholt\\Shared\\\xDCn\xEF"
        "c\xF6"
        "d\xE9\\vhssl\\";
    std::string t;
    while (t.size() < kBytes) t += piece;
    t.resize(kBytes);
    return t;
  }();
  return text;
}

void BM_WStringFromAnsi(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    const vh::kiv::WString wide(text.data(), text.size(), "");
    benchmark::DoNotOptimize(wide.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void BM_RawMultiByteToWideChar(benchmark::State& state) {
  const std::string& text = Text();
  const int length = static_cast<int>(text.size());
  std::vector<WCHAR> buffer(text.size() + 1);
  for (auto _ : state) {
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    const int written = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, buffer.data(), n);
    if (written != n) state.SkipWithError("MultiByteToWideChar failed");
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

BENCHMARK(BM_WStringFromAnsi)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_RawMultiByteToWideChar)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const double asItComes =
      vhbench::RunMedianRatio("BM_WStringFromAnsi", "BM_RawMultiByteToWideChar");
  // Keep freed memory in the heap: no trimming, no mapping of large blocks of their own.
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  const double memoryKept =
      vhbench::RunMedianRatio("BM_WStringFromAnsi", "BM_RawMultiByteToWideChar");
  benchmark::Shutdown();
  if (asItComes > 0) vhbench::PrintRatio("WString/raw calls, heap as it comes", asItComes);
  if (memoryKept > 0) {
    vhbench::PrintRatio("WString/raw calls, heap keeping its memory", memoryKept, 1.1);
  }
  return 0;
}
