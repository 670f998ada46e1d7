// The module's load and entry against a plain C module's, under Wine, in one process.
//
// A round loads a fresh copy of mod_vhssl.dll and one of mod_floor.dll (bench/wine/floor:
// the same export, the same system calls, in C with no C++ runtime), in turn, each
// under a name of its own so that every load is a first one (both pin themselves):
// LoadLibraryW (the image, its runtime's start and static initialisers, DllMain), the
// lookup of maVhSslInitModuleInit and the call, which finds, loads and starts the ret1
// vhsslinit.dll; that library is freed again after each call. The system DLLs both
// import are loaded by an untimed first round, as a server has them before it loads
// a module.
//
//   bench_load_vs_floor [ROUNDS]
// Run from the build tree's bin directory (both modules, libhttp.dll and libmpr.dll
// beside it, the fixtures in ..\fixtures). It writes VHSHAREDDIR in the registry view
// of its size for the run and removes Software\Varnholt again at the end; the copies
// stay in ..\scratch\bench_load_vs_floor (loaded images cannot be deleted). Prints the
// minimum and the median of each, their ratios, and the sizes of both DLLs.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchScene.h"

namespace {

constexpr const char* kProgram = "bench_load_vs_floor";
using EntryFunction = int(__cdecl*)(void*, void*);
using ResetFunction = void(__cdecl*)();

struct Loads {
  std::wstring copies;
  ResetFunction httpReset = nullptr;
  ResetFunction mprReset = nullptr;

  // Copy `n` of `module` loaded and entered; the seconds it took, or a negative number.
  double round(const std::wstring& bin, const wchar_t* module, int n) {
    const std::wstring copy = copies + L"\\" + std::to_wstring(n) + L"-" + module;
    if (!::CopyFileW((bin + L"\\" + module).c_str(), copy.c_str(), FALSE)) {
      vhbench::Fail(kProgram, "cannot copy a module");
      return -1;
    }
    static int httpService;
    static int moduleRecord;
    LARGE_INTEGER start, stop;
    ::QueryPerformanceCounter(&start);
    HMODULE loaded = ::LoadLibraryW(copy.c_str());
    const auto entry = loaded != nullptr ? reinterpret_cast<EntryFunction>(reinterpret_cast<void*>(
                                               ::GetProcAddress(loaded, "maVhSslInitModuleInit")))
                                         : nullptr;
    const int result = entry != nullptr ? entry(&httpService, &moduleRecord) : 100;
    ::QueryPerformanceCounter(&stop);
    HMODULE started = ::GetModuleHandleW(L"vhsslinit.dll");
    if (result != 0 || started == nullptr || !::FreeLibrary(started)) {
      std::fprintf(stderr, "%s: %ls: the entry gave %d\n", kProgram, module, result);
      return -1;
    }
    httpReset();  // the server stand-ins keep what each round handed out
    mprReset();
    return vhbench::Seconds(start, stop);
  }
};

long long FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

double Minimum(const std::vector<double>& values) {
  double least = values.front();
  for (double value : values) least = value < least ? value : least;
  return least;
}

int Run(int rounds) {
  const std::wstring bin = vhbench::ExeDir();
  vhbench::Scene scene(kProgram, L"bench_load_vs_floor");
  if (!scene.ready) return 1;
  Loads loads;
  loads.copies = bin + L"\\..\\scratch\\bench_load_vs_floor-copies";
  ::CreateDirectoryW(loads.copies.c_str(), nullptr);
  HMODULE http = ::LoadLibraryW(L"libhttp.dll");
  HMODULE mpr = ::LoadLibraryW(L"libmpr.dll");
  if (http == nullptr || mpr == nullptr) return vhbench::Fail(kProgram, "no server") ? 0 : 1;
  loads.httpReset = reinterpret_cast<ResetFunction>(
      reinterpret_cast<void*>(::GetProcAddress(http, "httpTestReset")));
  loads.mprReset = reinterpret_cast<ResetFunction>(
      reinterpret_cast<void*>(::GetProcAddress(mpr, "mprTestReset")));
  if (loads.httpReset == nullptr || loads.mprReset == nullptr) {
    return vhbench::Fail(kProgram, "no reset") ? 0 : 1;
  }
  // The start-up library says each start on standard output: keep that out of the
  // timing and out of the report.
  std::fflush(stdout);
  const int savedOut = _dup(1);
  const int nul = _open("NUL", _O_WRONLY);
  _dup2(nul, 1);

  const wchar_t* const modules[] = {L"mod_vhssl.dll", L"mod_floor.dll"};
  std::vector<double> times[2];
  bool failed = false;
  // Round 0, untimed: the system DLLs that both import, loaded once.
  for (int round = 0; round <= rounds && !failed; ++round) {
    // Which goes first alternates, so neither always follows the other.
    for (int i = 0; i < 2 && !failed; ++i) {
      const int which = (round + i) % 2;
      const double seconds = loads.round(bin, modules[which], round);
      failed = seconds < 0;
      if (round > 0) times[which].push_back(seconds * 1e6);
    }
  }
  std::fflush(stdout);
  _dup2(savedOut, 1);
  _close(nul);
  _close(savedOut);
  scene.Remove();
  if (failed) return 1;

  const double moduleMedian = vhbench::Median(times[0]);
  const double floorMedian = vhbench::Median(times[1]);
  const double moduleMin = Minimum(times[0]);
  const double floorMin = Minimum(times[1]);
  const long long moduleSize = FileSize(bin + L"\\mod_vhssl.dll");
  const long long floorSize = FileSize(bin + L"\\mod_floor.dll");
  std::printf("rounds: %d, a fresh copy of each module a round: load + lookup + entry\n", rounds);
  std::printf("mod_vhssl.dll: %lld bytes (%.0f KB); median %.1f us, min %.1f us\n", moduleSize,
              moduleSize / 1024.0, moduleMedian, moduleMin);
  std::printf("mod_floor.dll: %lld bytes (%.0f KB); median %.1f us, min %.1f us\n", floorSize,
              floorSize / 1024.0, floorMedian, floorMin);
  std::printf("ratio load+entry/floor, median: %.2f (goal <= 1.15)\n", moduleMedian / floorMedian);
  std::printf("ratio load+entry/floor, min: %.2f (goal <= 1.15)\n", moduleMin / floorMin);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 100;
  return Run(rounds);
}
