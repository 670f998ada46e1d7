// Task memory of the module on a real system: mod_vhssl.dll loaded into this process
// with LoadLibraryW, started against real registry values and real fixture
// libraries, and the IMallocSpy of the test main watching every task allocation of
// the process. A start that fails (and one that works) must leave no task block of
// the module outstanding. The module stays loaded while this is measured: its
// reference on the task allocator is no block.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <string>
#include <vector>

#include "InstallerRegistry.h"
#include "SystemText.h"
#include "TaskMemory.h"
#include "TestPaths.h"
#include "host/HostTesting.h"
#include "vhSslInitModule/LogText.h"

namespace {

using vh::vhSslInitModule::kLogPrefix;

using EntryFunction = int(__cdecl*)(Http*, MprModule*);
using vhtest::ErrorText;
using vhtest::RemoveVarnholtKeys;
using vhtest::SetInstallerText;
using vhtest::Widen;

std::string ProgramFilesLibrary() {
  char folder[MAX_PATH] = {};
  EXPECT_GE(::SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder),
            0);
  return std::string(folder) + "\\Varnholt\\Shared\\vhssl\\vhsslinit.dll";
}

struct StartCase {
  const char* name;
  // The fixture installed as vhssl\vhsslinit.dll below the directory VHSHAREDDIR
  // names; "" installs nothing; null writes no registry value at all.
  const char* variant;
  int result;
  const char* logged;  // after the prefix; null when nothing is logged
  DWORD systemError;   // nonzero: the line carries the system's text for it instead
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class ModuleTaskMemory : public ::testing::TestWithParam<StartCase> {
 protected:
  void SetUp() override {
    RemoveVarnholtKeys();
    mprTestReset();
    httpTestReset();
    scratch = vhtest::MakeScratchDir(std::string("task_memory_") + GetParam().name);
  }
  void TearDown() override {
    if (module != nullptr) ::FreeLibrary(module);
    RemoveVarnholtKeys();
    mprTestReset();
    httpTestReset();
    vhtest::RemoveTree(scratch);
  }

  HMODULE module = nullptr;
  std::string scratch;
};

TEST_P(ModuleTaskMemory, StartLeavesNoTaskBlockOfTheModule) {
  const StartCase& c = GetParam();
  if (c.variant == nullptr) {
    ASSERT_EQ(::GetFileAttributesA(ProgramFilesLibrary().c_str()), INVALID_FILE_ATTRIBUTES)
        << "a library in Program Files would make this start work: " << ProgramFilesLibrary();
  } else {
    if (*c.variant != 0) {
      vhtest::MakeDirs(scratch + "\\vhssl");
      vhtest::CopyFileTo(vhtest::FixtureDir(c.variant) + "\\vhsslinit.dll",
                         scratch + "\\vhssl\\vhsslinit.dll");
    }
    SetInstallerText(L"VHSHAREDDIR", Widen(scratch));
  }

  module = ::LoadLibraryW(Widen(vhtest::BinaryDir() + "\\bin\\mod_vhssl.dll").c_str());
  ASSERT_NE(module, nullptr) << ::GetLastError();
  const auto entry = reinterpret_cast<EntryFunction>(
      reinterpret_cast<void*>(::GetProcAddress(module, "maVhSslInitModuleInit")));
  ASSERT_NE(entry, nullptr);

  int http = 0;
  int record = 0;
  const std::size_t before = vhtest::OutstandingTaskBlocks();
  vhtest::ClearTaskRequests();
  const int result = entry(reinterpret_cast<Http*>(&http), reinterpret_cast<MprModule*>(&record));
  const std::size_t after = vhtest::OutstandingTaskBlocks();
  const std::vector<vhtest::TaskRequest> requests = vhtest::TaskRequests();

  EXPECT_EQ(result, c.result);
  if (c.logged == nullptr && c.systemError == 0) {
    EXPECT_EQ(mprTestErrorCount(), 0);
  } else {
    ASSERT_EQ(mprTestErrorCount(), 1);
    const std::string text = c.systemError != 0 ? ErrorText(c.systemError) : c.logged;
    EXPECT_EQ(std::string(mprTestErrorLine(0)), kLogPrefix + text);
  }
  // The spy saw the module at work (its strings live in task memory), and every
  // block it took is back.
  std::size_t allocations = 0;
  for (const auto& r : requests) allocations += r.kind == vhtest::TaskRequest::Alloc;
  EXPECT_GT(allocations, 0u);
  EXPECT_EQ(after, before) << "task blocks outstanding after the start";

  const HMODULE library = ::GetModuleHandleW(L"vhsslinit.dll");
  if (c.result == 0) {
    // Started: loaded for good, by design. Unloaded here so the next case starts clean.
    ASSERT_NE(library, nullptr);
    ::FreeLibrary(library);
  } else {
    EXPECT_EQ(library, nullptr) << "a failed start left the library loaded";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ModuleTaskMemory,
    ::testing::Values(
        StartCase{"DirectoryWithoutLibrary", "", -19, vh::vhSslInitModule::kLoadFailed, 0},
        StartCase{"NoValueNoLibraryInProgramFiles", nullptr, -19, vh::vhSslInitModule::kLoadFailed,
                  0},
        StartCase{"NoStartFunction", "noinit", -19, nullptr, ERROR_PROC_NOT_FOUND},
        StartCase{"StartFunctionFails", "ret0", -19, vh::vhSslInitModule::kStartFailed, 0},
        StartCase{"Started", "ret1", 0, nullptr, 0}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

}  // namespace
