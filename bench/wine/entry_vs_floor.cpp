// The whole module entry against its floor, under Wine.
//
// Entry round: maVhSslInitModuleInit of mod_vhssl.dll (stage, registry, shared-
// directory search, conversions, path joins, load and start of vhsslinit.dll), then
// the started library is freed so that the next round loads it again.
// Floor round: LoadLibraryW of the same vhsslinit.dll by its full path,
// GetProcAddress of VHSSLINIT_Init, the call, FreeLibrary.
//
//   bench_entry_vs_floor [ROUNDS]
// Run from the build tree's bin directory (mod_vhssl.dll, libhttp.dll and libmpr.dll
// beside it, the fixtures in ..\fixtures). It writes VHSHAREDDIR in the registry view
// of its size for the run and removes Software\Varnholt again at the end.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchScene.h"

namespace {

using EntryFunction = int(__cdecl*)(void*, void*);
using StartFunction = int (*)();
using ResetFunction = void(__cdecl*)();
using vhbench::Median;
using vhbench::Seconds;

bool Fail(const char* what) { return vhbench::Fail("bench_entry_vs_floor", what); }

struct Bench {
  EntryFunction entry = nullptr;
  ResetFunction httpReset = nullptr;
  ResetFunction mprReset = nullptr;
  std::wstring libraryPath;
  int failures = 0;

  // Seconds per round.
  double entryRounds(int rounds) {
    static int httpService;
    static int moduleRecord;
    LARGE_INTEGER start, stop;
    ::QueryPerformanceCounter(&start);
    for (int i = 0; i < rounds; ++i) {
      if (entry(&httpService, &moduleRecord) != 0) ++failures;
      HMODULE started = ::GetModuleHandleW(L"vhsslinit.dll");
      if (started == nullptr || !::FreeLibrary(started)) ++failures;
      httpReset();  // the server stand-ins keep what each round handed out
      mprReset();
    }
    ::QueryPerformanceCounter(&stop);
    return Seconds(start, stop) / rounds;
  }
  double floorRounds(int rounds) {
    LARGE_INTEGER start, stop;
    ::QueryPerformanceCounter(&start);
    for (int i = 0; i < rounds; ++i) {
      HMODULE library = ::LoadLibraryW(libraryPath.c_str());
      const auto init = library != nullptr
                            ? reinterpret_cast<StartFunction>(reinterpret_cast<void*>(
                                  ::GetProcAddress(library, "VHSSLINIT_Init")))
                            : nullptr;
      if (init == nullptr || init() == 0) ++failures;
      if (library == nullptr || !::FreeLibrary(library)) ++failures;
    }
    ::QueryPerformanceCounter(&stop);
    return Seconds(start, stop) / rounds;
  }
};

int Run(int rounds) {
  const std::wstring bin = vhbench::ExeDir();
  vhbench::Scene scene("bench_entry_vs_floor", L"bench_entry_vs_floor");
  if (!scene.ready) return 1;
  Bench bench;
  bench.libraryPath = scene.libraryPath;

  HMODULE module = ::LoadLibraryW((bin + L"\\mod_vhssl.dll").c_str());
  if (module == nullptr) return Fail("cannot load mod_vhssl.dll") ? 0 : 1;
  bench.entry = reinterpret_cast<EntryFunction>(
      reinterpret_cast<void*>(::GetProcAddress(module, "maVhSslInitModuleInit")));
  HMODULE http = ::GetModuleHandleW(L"libhttp.dll");
  HMODULE mpr = ::GetModuleHandleW(L"libmpr.dll");
  if (bench.entry == nullptr || http == nullptr || mpr == nullptr) return Fail("no entry") ? 0 : 1;
  bench.httpReset = reinterpret_cast<ResetFunction>(
      reinterpret_cast<void*>(::GetProcAddress(http, "httpTestReset")));
  bench.mprReset = reinterpret_cast<ResetFunction>(
      reinterpret_cast<void*>(::GetProcAddress(mpr, "mprTestReset")));
  if (bench.httpReset == nullptr || bench.mprReset == nullptr) return Fail("no reset") ? 0 : 1;

  // The start-up library says each start on standard output: keep that out of the
  // timing and out of the report.
  std::fflush(stdout);
  const int savedOut = _dup(1);
  const int nul = _open("NUL", _O_WRONLY);
  _dup2(nul, 1);

  bench.entryRounds(rounds / 10 + 1);  // warm both paths up
  bench.floorRounds(rounds / 10 + 1);
  std::vector<double> entryTimes, floorTimes;
  constexpr int kBatches = 7;
  for (int batch = 0; batch < kBatches; ++batch) {
    entryTimes.push_back(bench.entryRounds(rounds / kBatches));
    floorTimes.push_back(bench.floorRounds(rounds / kBatches));
  }

  std::fflush(stdout);
  _dup2(savedOut, 1);
  _close(nul);
  _close(savedOut);
  ::FreeLibrary(module);
  scene.Remove();

  if (bench.failures != 0) {
    std::printf("bench_entry_vs_floor: %d rounds failed\n", bench.failures);
    return 1;
  }
  const double entryTime = Median(entryTimes);
  const double floorTime = Median(floorTimes);
  std::printf("rounds: %d in %d batches (median batch)\n", rounds / kBatches * kBatches, kBatches);
  std::printf("entry: %.1f us per round\n", entryTime * 1e6);
  std::printf("floor: %.1f us per round\n", floorTime * 1e6);
  std::printf("ratio entry/floor: %.2f (goal <= 1.2)\n", entryTime / floorTime);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(7, std::atoi(argv[1])) : 700;
  return Run(rounds);
}
