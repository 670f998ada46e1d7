// mod_vhssl.dll loaded and freed again and again in one process under Wine, as a host
// that reloads its modules in-process would (a test harness, a server that re-reads its
// configuration): LoadLibraryW by full path, then the entry (a start that fails, in each
// of its ways, a start that works, or no call at all), then FreeLibrary. What the
// process holds is measured before the first cycle, after the first 100 and over the
// last 100; past the first 100 nothing may grow beyond a little of Wine's own noise.
//
// The module pins itself on its first load: every later load gives the same module,
// and FreeLibrary leaves it loaded for the life of the process, as a successful start
// leaves the SSL start-up library.
//
// VH_RELOAD_CYCLES sets the cycles per case: 300 by default, which is enough to show
// growth; 5000 for the figures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <shlobj.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "InstallerRegistry.h"
#include "ProcessResources.h"
#include "SystemText.h"
#include "TaskMemory.h"
#include "TestPaths.h"
#include "host/HostTesting.h"
#include "vhSslInitModule/LogText.h"

namespace {

using EntryFunction = int(__cdecl*)(Http*, MprModule*);
using StartCountFunction = int(__cdecl*)();
using vhtest::MeasureProcessResources;
using vhtest::ProcessResources;
using vhtest::Widen;

using vh::vhSslInitModule::kLogPrefix;
constexpr int kWarmUpCycles = 100;
constexpr int kLastCycles = 100;

// What the process may gain over all cycles after the warm-up: nothing of what the
// module owns, a little for Wine's own bookkeeping.
constexpr long long kHandleNoise = 2;
constexpr long long kHeapNoise = 4096;

int Cycles() {
  const char* text = std::getenv("VH_RELOAD_CYCLES");
  const int cycles = text != nullptr ? std::atoi(text) : 300;
  return cycles < kWarmUpCycles + kLastCycles ? kWarmUpCycles + kLastCycles : cycles;
}

vhtest::WText ModulePath() { return Widen(vhtest::BinaryDir() + "\\bin\\mod_vhssl.dll"); }

EntryFunction EntryOf(HMODULE module) {
  return reinterpret_cast<EntryFunction>(
      reinterpret_cast<void*>(::GetProcAddress(module, "maVhSslInitModuleInit")));
}

// The fixtures say on standard output each time they are started; thousands of starts
// would bury the figures.
class QuietStandardOutput {
 public:
  QuietStandardOutput() {
    std::fflush(stdout);
    saved = _dup(1);
    const int nul = _open("NUL", _O_WRONLY);
    if (nul != -1) {
      _dup2(nul, 1);
      _close(nul);
    }
  }
  ~QuietStandardOutput() {
    std::fflush(stdout);
    if (saved != -1) {
      _dup2(saved, 1);
      _close(saved);
    }
  }
  QuietStandardOutput(const QuietStandardOutput&) = delete;
  QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

 private:
  int saved = -1;
};

// The growth allowed after the warm-up, checked field by field.
void ExpectNoGrowth(const ProcessResources& grown, const char* over) {
  EXPECT_LE(grown.handles, kHandleNoise) << over << ": " << DescribeChange(grown);
  EXPECT_GE(grown.freeTlsSlots, 0) << over << ": " << DescribeChange(grown);
  EXPECT_LE(grown.heapBytes, kHeapNoise) << over << ": " << DescribeChange(grown);
  EXPECT_EQ(grown.taskBlocks, 0) << over << ": " << DescribeChange(grown);
}

struct Figure {
  std::string when;
  ProcessResources at;
};

void PrintFigures(const std::string& title, const Figure* figures, std::size_t count) {
  std::printf("%s\n  %-22s %8s %15s %12s %12s\n", title.c_str(), "", "handles", "free TLS slots",
              "heap bytes", "task blocks");
  for (std::size_t i = 0; i < count; ++i) {
    const ProcessResources& r = figures[i].at;
    std::printf("  %-22s %8lld %15lld %12lld %12lld\n", figures[i].when.c_str(), r.handles,
                r.freeTlsSlots, r.heapBytes, r.taskBlocks);
  }
  std::fflush(stdout);
}

// Values below HKLM\...\Installer and libraries below a scratch directory, removed
// again after the test.
class ReloadScene : public ::testing::Test {
 protected:
  void SetUp() override {
    vhtest::RemoveVarnholtKeys();
    mprTestReset();
    httpTestReset();
  }
  void TearDown() override {
    vhtest::RemoveVarnholtKeys();
    mprTestReset();
    httpTestReset();
    if (!scratch.empty()) vhtest::RemoveTree(scratch);
  }

  // VHSHAREDDIR names a scratch directory with `variant`'s library below it ("" for
  // none); null writes no value, so the module looks in the Program Files folder.
  void installSharedDir(const std::string& name, const char* variant) {
    if (variant == nullptr) return;
    scratch = vhtest::MakeScratchDir("reload_" + name);
    if (*variant != 0) {
      vhtest::MakeDirs(scratch + "\\vhssl");
      vhtest::CopyFileTo(vhtest::FixtureDir(variant) + "\\vhsslinit.dll",
                         scratch + "\\vhssl\\vhsslinit.dll");
    }
    vhtest::SetInstallerText(L"VHSHAREDDIR", Widen(scratch));
  }

  std::string scratch;
};

struct ReloadCase {
  const char* name;
  bool callEntry;
  const char* variant;  // see installSharedDir
  int result;           // of every start
  const char* logged;   // after the prefix, for a start that fails; null: the system's
  DWORD systemError;    // text for this error
};

void PrintTo(const ReloadCase& c, std::ostream* os) { *os << c.name; }

const ReloadCase kReloadCases[] = {
    {"LoadAndFreeOnly", false, nullptr, 0, nullptr, 0},
    {"StartFailsInitReturns0", true, "ret0", -19, vh::vhSslInitModule::kStartFailed, 0},
    {"StartFailsNoInitFunction", true, "noinit", -19, nullptr, ERROR_PROC_NOT_FOUND},
    {"StartFailsNoLibrary", true, "", -19, vh::vhSslInitModule::kLoadFailed, 0},
    {"StartFailsNothingInstalled", true, nullptr, -19, vh::vhSslInitModule::kLoadFailed, 0},
    {"Starts", true, "ret1", 0, nullptr, 0},
};

class ModuleReload : public ReloadScene, public ::testing::WithParamInterface<ReloadCase> {
 protected:
  void SetUp() override {
    ReloadScene::SetUp();
    installSharedDir(GetParam().name, GetParam().variant);
    if (GetParam().result != 0) {
      expectedLine = kLogPrefix + std::string(GetParam().logged != nullptr
                                                  ? GetParam().logged
                                                  : vhtest::ErrorText(GetParam().systemError));
    }
  }

  // One load, start and free; the first way in which it is not as every cycle must be,
  // or "" when it is.
  std::string cycle(int number) {
    const ReloadCase& c = GetParam();
    const HMODULE module = ::LoadLibraryW(path.c_str());
    if (module == nullptr) return "LoadLibraryW failed, error " + std::to_string(::GetLastError());
    if (first == nullptr) first = module;
    std::string fault;
    const EntryFunction entry = EntryOf(module);
    if (module != first) {
      fault = "the load gave another module than the first";
    } else if (entry == nullptr) {
      fault = "no maVhSslInitModuleInit";
    } else if (c.callEntry) {
      fault = start(entry, number);
    }
    mprTestReset();
    httpTestReset();
    if (!::FreeLibrary(module)) {
      if (fault.empty()) fault = "FreeLibrary failed, error " + std::to_string(::GetLastError());
    }
    if (::GetModuleHandleW(path.c_str()) != first && fault.empty()) {
      fault = "FreeLibrary unloaded the module";
    }
    vhtest::ClearTaskRequests();  // the spy's list would grow with every cycle
    return fault;
  }

  std::string start(EntryFunction entry, int number) {
    const ReloadCase& c = GetParam();
    int http = 0;
    int record = 0;
    const int result = entry(reinterpret_cast<Http*>(&http), reinterpret_cast<MprModule*>(&record));
    if (result != c.result) return "the start gave " + std::to_string(result);
    const int lines = mprTestErrorCount();
    if (c.result == 0 && lines != 0) return "a start that worked wrote " + std::to_string(lines);
    if (c.result != 0 && (lines != 1 || mprTestErrorLine(0) != expectedLine)) {
      return "the start wrote " + std::to_string(lines) + " lines, the first " +
             (lines > 0 ? mprTestErrorLine(0) : "");
    }
    const HMODULE library = ::GetModuleHandleW(L"vhsslinit.dll");
    if (c.result != 0) {
      return library == nullptr ? "" : "a failed start left the library loaded";
    }
    if (library == nullptr) return "the started library is not loaded";
    const auto startCount = reinterpret_cast<StartCountFunction>(
        reinterpret_cast<void*>(::GetProcAddress(library, "VhSslInitStartCount")));
    if (startCount == nullptr) return "the started library has no VhSslInitStartCount";
    // One library, loaded once and started once by each start of the module.
    if (startCount() != number) {
      return "the library was started " + std::to_string(startCount()) + " times in " +
             std::to_string(number) + " starts";
    }
    return "";
  }

  const vhtest::WText path = ModulePath();
  HMODULE first = nullptr;
  std::string expectedLine;
};

TEST_P(ModuleReload, NothingGrowsAfterTheFirstLoads) {
  const ReloadCase& c = GetParam();
  const int cycles = Cycles();
  if (c.variant == nullptr && c.callEntry) {
    char folder[MAX_PATH] = {};
    ASSERT_GE(::SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder),
              0);
    const std::string library = std::string(folder) + "\\Varnholt\\Shared\\vhssl\\vhsslinit.dll";
    ASSERT_EQ(::GetFileAttributesA(library.c_str()), INVALID_FILE_ATTRIBUTES)
        << "a library in Program Files would make these starts work: " << library;
  }

  // Labelled up front: a label made between two measurements would be counted.
  Figure figures[4] = {{"before cycle 1", {}},
                       {"after cycle " + std::to_string(kWarmUpCycles), {}},
                       {"after cycle " + std::to_string(cycles - kLastCycles), {}},
                       {"after cycle " + std::to_string(cycles), {}}};
  int faults = 0;
  std::string firstFault;
  {
    QuietStandardOutput quiet;
    figures[0].at = MeasureProcessResources();
    for (int number = 1; number <= cycles; ++number) {
      const std::string fault = cycle(number);
      if (!fault.empty() && faults++ == 0) {
        firstFault = "cycle " + std::to_string(number) + ": " + fault;
      }
      if (number == kWarmUpCycles) figures[1].at = MeasureProcessResources();
      if (number == cycles - kLastCycles) figures[2].at = MeasureProcessResources();
    }
    figures[3].at = MeasureProcessResources();
  }
  PrintFigures(std::string(c.name) + ", " + std::to_string(cycles) + " cycles", figures, 4);
  std::printf("  first %d cycles: %s\n  last %d cycles:  %s\n", kWarmUpCycles,
              DescribeChange(figures[1].at - figures[0].at).c_str(), kLastCycles,
              DescribeChange(figures[3].at - figures[2].at).c_str());

  EXPECT_EQ(faults, 0) << firstFault;
  ExpectNoGrowth(figures[3].at - figures[1].at, "after the warm-up");
  // Pinned: still there, at the address of the first load.
  EXPECT_EQ(::GetModuleHandleW(path.c_str()), first);

  if (c.callEntry && c.result == 0) {
    // The module holds one reference on the library per start, and nothing else.
    const HMODULE library = ::GetModuleHandleW(L"vhsslinit.dll");
    ASSERT_NE(library, nullptr);
    int released = 0;
    while (released < cycles && ::FreeLibrary(library)) ++released;
    EXPECT_EQ(released, cycles);
    EXPECT_EQ(::GetModuleHandleW(L"vhsslinit.dll"), nullptr) << "more references than starts";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ModuleReload, ::testing::ValuesIn(kReloadCases),
                         [](const ::testing::TestParamInfo<ReloadCase>& info) {
                           return std::string(info.param.name);
                         });

// Threads that load, start and free the module all at once, so that one thread's load
// meets another's free and a third one's start. Entry calls come one at a time, as a
// server makes them (and as the stand-in runtime needs); loads and frees do not wait.
class ModuleReloadConcurrently : public ReloadScene {
 protected:
  static constexpr int kThreads = 8;
  static constexpr int kCyclesPerThread = 25;
  static constexpr int kRounds = 4;
  static constexpr DWORD kWaitMs = 120000;

  struct Shared {
    const WCHAR* path = nullptr;
    HMODULE expected = nullptr;
    const char* expectedLine = nullptr;
    HANDLE go = nullptr;  // manual reset: every thread starts at once
    CRITICAL_SECTION host;
  };
  struct Worker {
    Shared* shared = nullptr;
    int starts = 0;
    int faults = 0;
    const char* firstFault = nullptr;
    void fault(const char* what) {
      if (faults++ == 0) firstFault = what;
    }
  };

  static DWORD WINAPI Work(void* parameter) {
    Worker& worker = *static_cast<Worker*>(parameter);
    Shared& shared = *worker.shared;
    if (::WaitForSingleObject(shared.go, kWaitMs) != WAIT_OBJECT_0) {
      worker.fault("no start signal");
      return 0;
    }
    for (int i = 0; i < kCyclesPerThread; ++i) {
      const HMODULE module = ::LoadLibraryW(shared.path);
      if (module == nullptr) {
        worker.fault("LoadLibraryW failed");
        continue;
      }
      if (module != shared.expected) worker.fault("a load gave another module than the first");
      const EntryFunction entry = EntryOf(module);
      if (entry == nullptr) {
        worker.fault("no maVhSslInitModuleInit");
      } else {
        int http = 0;
        int record = 0;
        ::EnterCriticalSection(&shared.host);
        const int result =
            entry(reinterpret_cast<Http*>(&http), reinterpret_cast<MprModule*>(&record));
        const bool sameLine =
            mprTestErrorCount() == 1 && std::strcmp(mprTestErrorLine(0), shared.expectedLine) == 0;
        const bool libraryLeft = ::GetModuleHandleW(L"vhsslinit.dll") != nullptr;
        mprTestReset();
        httpTestReset();
        vhtest::ClearTaskRequests();
        ::LeaveCriticalSection(&shared.host);
        ++worker.starts;
        if (result != -19) worker.fault("a start did not give -19");
        if (!sameLine) worker.fault("a start wrote another log line");
        if (libraryLeft) worker.fault("a failed start left the library loaded");
      }
      if (!::FreeLibrary(module)) worker.fault("FreeLibrary failed");
    }
    return 0;
  }

  // One round: every thread started at once; the first fault of any thread, or "".
  std::string round(Shared& shared) {
    Worker workers[kThreads];
    HANDLE threads[kThreads] = {};
    ::ResetEvent(shared.go);
    for (int t = 0; t < kThreads; ++t) {
      workers[t].shared = &shared;
      threads[t] = ::CreateThread(nullptr, 0, Work, &workers[t], 0, nullptr);
      if (threads[t] == nullptr) return "CreateThread failed";
    }
    ::SetEvent(shared.go);
    const DWORD waited = ::WaitForMultipleObjects(kThreads, threads, TRUE, kWaitMs);
    for (HANDLE thread : threads) ::CloseHandle(thread);
    if (waited >= WAIT_OBJECT_0 + kThreads) return "the threads did not finish in time";
    for (const Worker& worker : workers) {
      if (worker.faults != 0) return worker.firstFault;
      if (worker.starts != kCyclesPerThread) return "a thread made fewer starts than cycles";
    }
    return "";
  }
};

TEST_F(ModuleReloadConcurrently, EveryThreadSeesTheSameModuleAndNothingGrows) {
  installSharedDir("concurrent", "ret0");
  const vhtest::WText path = ModulePath();
  const std::string expectedLine = std::string(kLogPrefix) + vh::vhSslInitModule::kStartFailed;

  Shared shared;
  shared.path = path.c_str();
  shared.expectedLine = expectedLine.c_str();
  // Where the module lands; the main thread holds no reference while the threads run.
  const HMODULE module = ::LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr) << ::GetLastError();
  shared.expected = module;
  ::FreeLibrary(module);
  shared.go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(shared.go, nullptr);
  ::InitializeCriticalSection(&shared.host);

  Figure figures[3] = {{"before round 1", {}},
                       {"after round 1", {}},
                       {"after round " + std::to_string(kRounds), {}}};
  std::string fault;
  {
    QuietStandardOutput quiet;
    figures[0].at = MeasureProcessResources();
    fault = round(shared);  // the warm-up
    figures[1].at = MeasureProcessResources();
    for (int r = 2; r <= kRounds && fault.empty(); ++r) fault = round(shared);
    figures[2].at = MeasureProcessResources();
  }
  ::DeleteCriticalSection(&shared.host);
  ::CloseHandle(shared.go);
  PrintFigures("Concurrently, " + std::to_string(kRounds) + " rounds of " +
                   std::to_string(kThreads) + " threads x " + std::to_string(kCyclesPerThread) +
                   " cycles",
               figures, 3);

  EXPECT_EQ(fault, "");
  ExpectNoGrowth(figures[2].at - figures[1].at, "after the first round");
  EXPECT_EQ(::GetModuleHandleW(path.c_str()), module);
}

}  // namespace
