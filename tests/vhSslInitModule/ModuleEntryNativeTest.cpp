// The start-up cases (StartupCases.h) in-process over the stand-in: mod_vhssl.dll is
// loaded with the stand-in's loader and its entry called; the server stand-ins'
// records (the stage, the joins, the log) and the stand-in's (the load calls, the
// debug output, what is loaded and open) are read back. The stand-in's controls make
// the failures that a real system rarely shows.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "StartupCases.h"
#include "StartupScene.h"
#include "host/HostTesting.h"
#include "support/TaskMemory.h"
#include "support/TestPaths.h"
#include "vhSslInitModule/LogText.h"
#include "winapi/testing.h"

namespace {

namespace wt = winapi::testing;
namespace fs = std::filesystem;

using EntryFunction = int (*)(Http*, MprModule*);
using vhtest::ExpandedAnsi;
using vhtest::Library;
using vhtest::StartupCase;

using vh::vhSslInitModule::kLogPrefix;

class ModuleEntryNative : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    const std::u16string path = vhtest::WindowsPath(vhtest::BinaryDir() + "/bin/mod_vhssl.dll");
    module = ::LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr) << "cannot load mod_vhssl.dll: " << ::GetLastError();
    entry = reinterpret_cast<EntryFunction>(
        reinterpret_cast<void*>(::GetProcAddress(module, "maVhSslInitModuleInit")));
    ASSERT_NE(entry, nullptr);
  }

 protected:
  void SetUp() override {
    ASSERT_NE(entry, nullptr);
    // A run of the cases in another ANSI code page (tests/vhSslInitModule/CMakeLists.txt).
    if (const char* codePage = std::getenv("VH_TEST_CODE_PAGE")) {
      wt::SetAnsiCodePage(static_cast<UINT>(std::strtoul(codePage, nullptr, 10)));
    }
    wt::SetProcessIs32Bit(true);  // as the product runs
    httpTestReset();
    mprTestReset();
    savedCwd = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(savedCwd);
    vhtest::RestoreEnvironment(scene);
    // A started library stays loaded by design; give back its reference here.
    while (HMODULE left = ::GetModuleHandleW(u"vhsslinit.dll")) ::FreeLibrary(left);
    httpTestReset();
    mprTestReset();
    if (!scene.dir.empty()) vhtest::RemoveTree(vhtest::OnDisk(scene.dir).string());
  }
  // The case's scratch directory, with the Program Files folder below it.
  void MakeScene(const std::string& caseName) {
    // The runs in other code pages run beside this one: each has its own folders.
    const char* codePage = std::getenv("VH_TEST_CODE_PAGE");
    const std::string name = caseName + (codePage != nullptr ? std::string("_cp") + codePage : "");
    const std::string linuxDir = vhtest::BinaryDir() + "/scratch/startup_" + name;
    scene = vhtest::MakeStartupScene(name, vhtest::WindowsPath(linuxDir + "/pf"));
    wt::SetProgramFilesPath(vhtest::AsWindowsPath(linuxDir + "/pf"));
  }
  int CallEntry() {
    return entry(reinterpret_cast<Http*>(&httpService),
                 reinterpret_cast<MprModule*>(&moduleRecord));
  }

  static HMODULE module;
  static EntryFunction entry;
  static int httpService;  // the server's objects, opaque to the module
  static int moduleRecord;
  fs::path savedCwd;
  vhtest::StartupScene scene;
};

HMODULE ModuleEntryNative::module = nullptr;
EntryFunction ModuleEntryNative::entry = nullptr;
int ModuleEntryNative::httpService = 0;
int ModuleEntryNative::moduleRecord = 0;

std::vector<std::string> ErrorLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < mprTestErrorCount(); ++i) lines.push_back(mprTestErrorLine(i));
  return lines;
}

// The stand-in's controls for a case's fault.
void MakeFault(vhtest::Fault fault) {
  switch (fault) {
    case vhtest::Fault::None:
      break;
    case vhtest::Fault::NoStage:
      httpTestFailCreateStage(1);
      break;
    case vhtest::Fault::InnerJoinNull:
      mprTestFailJoin(1);
      break;
    case vhtest::Fault::OuterJoinNull:
      mprTestFailJoin(2);
      break;
    case vhtest::Fault::ShellFolderFails:
      wt::FailNth(wt::Call::ShellFolder, 1);
      break;
    case vhtest::Fault::ProgramFilesMissing:
      wt::SetProgramFilesMissing(true);
      break;
    case vhtest::Fault::ConversionFails:
      wt::FailNth(wt::Call::WideToMultiByte, 1, ERROR_NO_UNICODE_TRANSLATION);
      break;
  }
}

bool InstallsDependency(const StartupCase& c) {
  for (int i = 0; i < c.installCount; ++i) {
    if (c.installs[i].put == vhtest::Put::LibraryAndDependency) return true;
  }
  return false;
}

class ModuleEntryNativeCases : public ModuleEntryNative,
                               public ::testing::WithParamInterface<StartupCase> {};

TEST_P(ModuleEntryNativeCases, HostSeesExactlyWhatTheCaseExpects) {
  const StartupCase& c = GetParam();
  MakeScene(c.name);
  vhtest::LayOut(c, scene);
  if (HasFatalFailure() || IsSkipped()) return;
  vhtest::ExpectPlantedReachable(c, scene);
  if (HasFatalFailure()) return;
  fs::current_path(vhtest::OnDisk(scene.cwd));
  MakeFault(c.fault);
  wt::RefuseSearchFlags(c.searchFlagsRefused);
  const std::size_t referencesBefore = wt::LoadedModuleReferences();
  const std::size_t blocksBefore = vhtest::OutstandingTaskBlocks();
  wt::ResetCallCounts();
  wt::ClearLoadCalls();
  wt::ClearDebugOutput();

  ::testing::internal::CaptureStdout();
  const int result = CallEntry();
  const std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(result, c.result);
  std::string expectedTrace;
  for (const std::string& line : vhtest::ExpectedTraceLines(c)) expectedTrace += line + "\n";
  EXPECT_EQ(printed, expectedTrace);
  if (c.result == -16) {
    EXPECT_EQ(httpTestStageCount(), 0);
    EXPECT_EQ(wt::CallCount(wt::Call::RegOpen), 0u) << "the registry was read without a stage";
    EXPECT_EQ(mprTestJoinCount(), 0);
  } else {
    ASSERT_EQ(httpTestStageCount(), 1);
    EXPECT_STREQ(httpTestStageName(0), "vhSslInitModule");
    EXPECT_EQ(httpTestStageFlags(0), 0x8000);
    EXPECT_EQ(httpTestStageHttp(0), reinterpret_cast<Http*>(&httpService));
    EXPECT_EQ(httpTestStageModule(0), reinterpret_cast<MprModule*>(&moduleRecord));
  }
  EXPECT_EQ(ErrorLines(), vhtest::ExpectedLogLines(c, ""));
  for (int i = 0; i < 2; ++i) {
    if (c.joins[i] == nullptr) continue;
    ASSERT_GT(mprTestJoinCount(), i);
    EXPECT_EQ(mprTestJoinResult(i), ExpandedAnsi(c.joins[i], scene)) << "join " << i + 1;
  }
  // The library is loaded when the path is fully qualified, and never otherwise: first
  // with the search beside the library, then, only where those flags were refused,
  // with the altered search; both times by the same path.
  const bool loadMade = c.libraryAfter != Library::NotLoaded || c.debugError != 0;
  const auto loads = wt::LoadCalls();
  ASSERT_EQ(loads.size(), loadMade ? (c.loadedAgain ? 2u : 1u) : 0u);
  for (std::size_t i = 0; i < loads.size(); ++i) {
    EXPECT_TRUE(loads[i].extended);
    EXPECT_EQ(loads[i].flags, i == 0 ? static_cast<DWORD>(LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                                                          LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)
                                     : static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH))
        << "load " << i + 1;
    if (c.loaderPath != nullptr) {
      EXPECT_EQ(vhtest::Printable(loads[i].name),
                vhtest::Printable(vhtest::Expand(c.loaderPath, scene)))
          << "load " << i + 1;
    }
    // No message box may stop the server's thread at a damaged image.
    EXPECT_EQ(loads[i].threadErrorMode,
              static_cast<DWORD>(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX));
  }
  EXPECT_EQ(wt::DebugOutput(), vhtest::ExpectedDebugLines(c, scene));
  const bool kept = c.libraryAfter == Library::Kept;
  EXPECT_EQ(::GetModuleHandleW(u"vhsslinit.dll") != nullptr, kept);
  const bool dependencyKept = kept && InstallsDependency(c);
  EXPECT_EQ(::GetModuleHandleW(u"vhssldep.dll") != nullptr, dependencyKept);
  // The library's own reference, and its dependency's.
  EXPECT_EQ(wt::LoadedModuleReferences(),
            referencesBefore + (kept ? 1 : 0) + (dependencyKept ? 1 : 0));
  EXPECT_EQ(wt::OpenKeyCount(), 0u);
  EXPECT_EQ(vhtest::OutstandingTaskBlocks(), blocksBefore);
}

std::string CaseName(const ::testing::TestParamInfo<StartupCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, ModuleEntryNativeCases, ::testing::ValuesIn(vhtest::kStartupCases),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Names, ModuleEntryNativeCases, ::testing::ValuesIn(vhtest::kNameCases),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(StandInServer, ModuleEntryNativeCases,
                         ::testing::ValuesIn(vhtest::kStandInServerCases), CaseName);
INSTANTIATE_TEST_SUITE_P(SearchFlagsRefused, ModuleEntryNativeCases,
                         ::testing::ValuesIn(vhtest::kSearchFlagsRefusedCases), CaseName);
INSTANTIATE_TEST_SUITE_P(StandInControls, ModuleEntryNativeCases,
                         ::testing::ValuesIn(vhtest::kStandInControlCases), CaseName);

// Memory runs out at each task allocation of the entry in turn: the one log line,
// -19, no task block left behind, no library left loaded.
TEST_F(ModuleEntryNative, MemoryExhaustedAtEachTaskAllocation) {
  // The working start of SharedDirValue.
  const StartupCase& working = vhtest::kStartupCases[0];
  ASSERT_STREQ(working.name, "SharedDirValue");
  MakeScene("alloc");
  vhtest::LayOut(working, scene);
  ASSERT_FALSE(HasFatalFailure());
  unsigned exhausted = 0;
  for (unsigned k = 1; k < 1000; ++k) {
    SCOPED_TRACE("task allocation " + std::to_string(k));
    httpTestReset();
    mprTestReset();
    const std::size_t referencesBefore = wt::LoadedModuleReferences();
    const std::size_t blocksBefore = vhtest::OutstandingTaskBlocks();
    wt::ResetCallCounts();
    wt::FailNth(wt::Call::TaskAlloc, k);
    ::testing::internal::CaptureStdout();
    const int result = CallEntry();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const bool failureHappened = wt::CallCount(wt::Call::TaskAlloc) >= k;
    wt::ClearFailures();

    EXPECT_EQ(vhtest::OutstandingTaskBlocks(), blocksBefore);
    EXPECT_EQ(wt::OpenKeyCount(), 0u);
    if (result == 0) {
      EXPECT_EQ(mprTestErrorCount(), 0);
      EXPECT_NE(printed.find("returns 1"), std::string::npos);
      while (HMODULE left = ::GetModuleHandleW(u"vhsslinit.dll")) ::FreeLibrary(left);
      if (!failureHappened) break;  // every allocation of the entry has been failed once
      continue;                     // a failure the code recovered from
    }
    ++exhausted;
    EXPECT_EQ(result, -19);
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{std::string(kLogPrefix) + "bad allocation"});
    EXPECT_EQ(::GetModuleHandleW(u"vhsslinit.dll"), nullptr);
    EXPECT_EQ(wt::LoadedModuleReferences(), referencesBefore);
    if (HasFailure()) break;
  }
  EXPECT_GT(exhausted, 0u) << "the entry made no task allocation that could fail";
}

}  // namespace
