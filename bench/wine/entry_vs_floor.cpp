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
// beside it, the fixtures in ..\fixtures). It writes VHSHAREDDIR in the 32-bit view
// for the run and removes Software\Varnholt again at the end.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using EntryFunction = int(__cdecl*)(void*, void*);
using StartFunction = int (*)();
using ResetFunction = void(__cdecl*)();

constexpr const wchar_t* kInstallerKey = L"Software\\Varnholt\\Common\\Installer";

std::wstring ExeDir() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path);
  return dir.substr(0, dir.rfind(L'\\'));
}

bool Fail(const char* what) {
  std::fprintf(stderr, "bench_entry_vs_floor: %s (error %lu)\n", what,
               static_cast<unsigned long>(::GetLastError()));
  return false;
}

bool SetSharedDir(const std::wstring& dir) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kInstallerKey, 0, nullptr, 0,
                        KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return Fail("cannot create the installer key");
  }
  const LSTATUS status =
      ::RegSetValueExW(key, L"VHSHAREDDIR", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                       static_cast<DWORD>((dir.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  return status == ERROR_SUCCESS || Fail("cannot set VHSHAREDDIR");
}

void RemoveVarnholtKeys() {
  HKEY software = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                      &software) == ERROR_SUCCESS) {
    ::RegDeleteTreeW(software, L"Varnholt");
    ::RegCloseKey(software);
  }
}

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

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

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int Run(int rounds) {
  const std::wstring bin = ExeDir();
  const std::wstring shared = bin + L"\\..\\scratch\\bench_entry_vs_floor";
  ::CreateDirectoryW((bin + L"\\..\\scratch").c_str(), nullptr);
  ::CreateDirectoryW(shared.c_str(), nullptr);
  ::CreateDirectoryW((shared + L"\\vhssl").c_str(), nullptr);
  Bench bench;
  bench.libraryPath = shared + L"\\vhssl\\vhsslinit.dll";
  if (!::CopyFileW((bin + L"\\..\\fixtures\\ret1\\vhsslinit.dll").c_str(),
                   bench.libraryPath.c_str(), FALSE)) {
    return Fail("cannot copy the ret1 fixture (is vh_fixtures built?)") ? 0 : 1;
  }
  if (!SetSharedDir(shared)) return 1;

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
  RemoveVarnholtKeys();
  ::DeleteFileW(bench.libraryPath.c_str());
  ::RemoveDirectoryW((shared + L"\\vhssl").c_str());
  ::RemoveDirectoryW(shared.c_str());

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
