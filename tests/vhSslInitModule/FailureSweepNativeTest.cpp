// The whole entry, loaded as the server loads it, with each platform call it makes
// failing in turn: for every call and every k, the k-th use fails, until the entry no
// longer makes k uses. Every run must end in exactly one log line and -19, or in 0
// where the failure is one the code recovers from (a doubled reallocation, a
// registry source that falls through to the next one, an error text that is never
// shown); and no run may leave a task block, an open key, a system text buffer or a
// library behind.
#include <gtest/gtest.h>
#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "host/HostTesting.h"
#include "support/InstallerRegistry.h"
#include "support/SystemText.h"
#include "support/TaskMemory.h"
#include "support/TestPaths.h"
#include "vhSslInitModule/LogText.h"
#include "winapi/testing.h"

namespace {

using winapi::testing::Call;

using vh::vhSslInitModule::kLogPrefix;
constexpr int kStarted = 0;
constexpr int kCannotInitialise = -19;

using EntryFunction = int (*)(Http*, MprModule*);
using vhtest::SetInstallerText;
using vhtest::SetInstallerValue;

// How a failure of one call must end.
enum class Ending {
  Logged,     // -19 and the line
  Recovered,  // 0, nothing logged
  Either,     // one of the two, depending on which use failed
};

struct CallCase {
  Call call;
  const char* name;
  DWORD error;  // the status or last error the failing call gives
  Ending ending;
  std::string text;  // what follows the log prefix when it is logged
};

std::vector<CallCase> CallCases() {
  return {
      {Call::TaskAlloc, "TaskAlloc", 0, Ending::Logged, "bad allocation"},
      // The doubled size of growth falls back to the exact one; an exact resize fails.
      {Call::TaskRealloc, "TaskRealloc", 0, Ending::Either, "bad allocation"},
      // Every scene has a working next source behind each registry read.
      {Call::RegOpen, "RegOpen", ERROR_ACCESS_DENIED, Ending::Recovered, ""},
      {Call::RegQuery, "RegQuery", ERROR_ACCESS_DENIED, Ending::Recovered, ""},
      {Call::ShellFolder, "ShellFolder", 0, Ending::Logged, "Not found: Varnholt Shared Directory"},
      {Call::MultiByteToWide, "MultiByteToWide", ERROR_NO_UNICODE_TRANSLATION, Ending::Logged,
       vhtest::ErrorText(ERROR_NO_UNICODE_TRANSLATION)},
      {Call::WideToMultiByte, "WideToMultiByte", ERROR_INSUFFICIENT_BUFFER, Ending::Logged,
       vhtest::ErrorText(ERROR_INSUFFICIENT_BUFFER)},
      {Call::LoadLibrary, "LoadLibrary", ERROR_MOD_NOT_FOUND, Ending::Logged,
       vh::vhSslInitModule::kLoadFailed},
      {Call::GetProcAddress, "GetProcAddress", ERROR_PROC_NOT_FOUND, Ending::Logged,
       vhtest::ErrorText(ERROR_PROC_NOT_FOUND)},
      // Only the texts of errors that a fallback drops are fetched on a working start.
      {Call::FormatMessage, "FormatMessage", 0, Ending::Recovered, ""},
  };
}

// Where the working installation is found; or, for LibraryMissing, the shared
// directory that holds no library.
enum class Source { SharedDirValue, InstallRootValue, ProgramFiles, LibraryMissing };

struct Scene {
  const char* name;
  Source source;
};

void PrintTo(const Scene& scene, std::ostream* os) { *os << scene.name; }

class FailureSweep : public ::testing::TestWithParam<Scene> {
 protected:
  void SetUp() override {
    const std::string modulePath = vhtest::BinaryDir() + "/bin/mod_vhssl.dll";
    module = ::LoadLibraryW(vhtest::WindowsPath(modulePath).c_str());
    ASSERT_NE(module, nullptr) << modulePath;
    entry = reinterpret_cast<EntryFunction>(
        reinterpret_cast<void*>(::GetProcAddress(module, "maVhSslInitModuleInit")));
    ASSERT_NE(entry, nullptr);

    scratch = vhtest::MakeScratchDir(std::string("failure_sweep_") + GetParam().name);
    // A second, working source behind the one each scene uses, so that a registry
    // failure has somewhere to fall through to.
    switch (GetParam().source) {
      case Source::SharedDirValue:
        install(scratch + "/shared");
        install(scratch + "/root/Shared");
        SetInstallerText(u"VHSHAREDDIR", vhtest::WindowsPath(scratch + "/shared"));
        SetInstallerText(u"VHDIR", vhtest::WindowsPath(scratch + "/root"));
        break;
      case Source::InstallRootValue:
        install(scratch + "/root/Shared");
        install(scratch + "/programs/Varnholt/Shared");
        SetInstallerText(u"VHDIR", vhtest::WindowsPath(scratch + "/root"));
        winapi::testing::SetProgramFilesPath(vhtest::AsWindowsPath(scratch + "/programs"));
        break;
      case Source::LibraryMissing:
        vhtest::MakeDirs(scratch + "/shared/vhssl");
        SetInstallerText(u"VHSHAREDDIR", vhtest::WindowsPath(scratch + "/shared"));
        break;
      case Source::ProgramFiles: {
        // Neither value usable: one is a number, the other is missing.
        install(scratch + "/programs/Varnholt/Shared");
        const DWORD number = 7;
        SetInstallerValue(KEY_WOW64_32KEY, u"VHSHAREDDIR", REG_DWORD, &number, sizeof number);
        winapi::testing::SetProgramFilesPath(vhtest::AsWindowsPath(scratch + "/programs"));
        break;
      }
    }
  }

  void TearDown() override {
    winapi::testing::ClearFailures();
    if (module != nullptr) ::FreeLibrary(module);
    mprTestReset();
    httpTestReset();
    vhtest::RemoveTree(scratch);
  }

  static void install(const std::string& sharedDir) {
    vhtest::MakeDirs(sharedDir + "/vhssl");
    vhtest::CopyFileTo(vhtest::FixtureDir("ret1") + "/vhsslinit.dll",
                       sharedDir + "/vhssl/vhsslinit.dll");
  }

  struct Outcome {
    int result;
    std::vector<std::string> lines;
    int stages;
  };

  // One start with `call`'s k-th use failing (k = 0: nothing fails). Checks that it
  // leaves nothing behind and unloads a library it started.
  Outcome start(Call call, unsigned k, DWORD error, unsigned* uses) {
    mprTestReset();
    httpTestReset();
    const std::size_t blocks = vhtest::OutstandingTaskBlocks();
    const std::size_t keys = winapi::testing::OpenKeyCount();
    const std::size_t modules = winapi::testing::LoadedModuleReferences();
    const std::size_t systemTexts = winapi::testing::OutstandingLocalBlocks();
    winapi::testing::ResetCallCounts();
    if (k != 0) winapi::testing::FailNth(call, k, error);
    Outcome outcome;
    outcome.result =
        entry(reinterpret_cast<Http*>(&httpObject), reinterpret_cast<MprModule*>(&moduleRecord));
    *uses = winapi::testing::CallCount(call);
    winapi::testing::ClearFailures();
    for (int i = 0; i < mprTestErrorCount(); ++i) outcome.lines.push_back(mprTestErrorLine(i));
    outcome.stages = httpTestStageCount();

    EXPECT_EQ(vhtest::OutstandingTaskBlocks(), blocks) << "task blocks left";
    EXPECT_EQ(winapi::testing::OpenKeyCount(), keys) << "keys left open";
    EXPECT_EQ(winapi::testing::OutstandingLocalBlocks(), systemTexts) << "system texts left";
    // A started library stays loaded by design; anything else is unloaded again.
    const HMODULE library = ::GetModuleHandleW(u"vhsslinit.dll");
    if (outcome.result == kStarted) {
      EXPECT_NE(library, nullptr);
      EXPECT_EQ(winapi::testing::LoadedModuleReferences(), modules + 1);
      if (library != nullptr) ::FreeLibrary(library);
    }
    EXPECT_EQ(::GetModuleHandleW(u"vhsslinit.dll"), nullptr) << "library left loaded";
    EXPECT_EQ(winapi::testing::LoadedModuleReferences(), modules);
    return outcome;
  }

  HMODULE module = nullptr;
  EntryFunction entry = nullptr;
  std::string scratch;
  int httpObject = 0;
  int moduleRecord = 0;
};

TEST_P(FailureSweep, EveryFailingCallEndsInOneLineOrRecovers) {
  unsigned uses = 0;
  const Outcome working = start(Call::TaskAlloc, 0, 0, &uses);
  ASSERT_EQ(working.result, kStarted) << (working.lines.empty() ? "" : working.lines[0]);
  ASSERT_TRUE(working.lines.empty());

  unsigned tried = 0;
  std::string perCall;
  for (const CallCase& c : CallCases()) {
    unsigned triedForCall = 0;
    for (unsigned k = 1;; ++k) {
      SCOPED_TRACE(std::string(c.name) + " failing at use " + std::to_string(k));
      const Outcome outcome = start(c.call, k, c.error, &uses);
      if (uses < k) {
        // Not reached: the start ran as if nothing failed.
        EXPECT_EQ(outcome.result, kStarted);
        EXPECT_TRUE(outcome.lines.empty());
        break;
      }
      ++triedForCall;
      // Only the empty library object comes before the stage; without it, no stage.
      const bool beforeStage = c.call == Call::TaskAlloc && k == 1;
      EXPECT_EQ(outcome.stages, beforeStage ? 0 : 1);
      if (outcome.result == kStarted) {
        EXPECT_NE(c.ending, Ending::Logged);
        EXPECT_TRUE(outcome.lines.empty()) << outcome.lines[0];
      } else {
        EXPECT_NE(c.ending, Ending::Recovered) << outcome.lines.size() << " lines";
        EXPECT_EQ(outcome.result, kCannotInitialise);
        ASSERT_EQ(outcome.lines.size(), 1u);
        EXPECT_EQ(outcome.lines[0], kLogPrefix + c.text);
      }
      if (HasFailure()) return;  // one faulty point is enough to read
    }
    tried += triedForCall;
    perCall += std::string(" ") + c.name + "=" + std::to_string(triedForCall);
  }
  // The scene must reach the call it was built for.
  if (GetParam().source == Source::ProgramFiles) {
    EXPECT_NE(perCall.find("ShellFolder=1"), std::string::npos);
  }
  RecordProperty("failure_points", static_cast<int>(tried));
  std::cout << "failure points tried (" << GetParam().name << "): " << tried << " [" << perCall
            << " ]" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Scenes, FailureSweep,
                         ::testing::Values(Scene{"SharedDirValue", Source::SharedDirValue},
                                           Scene{"InstallRootValue", Source::InstallRootValue},
                                           Scene{"ProgramFiles", Source::ProgramFiles}),
                         [](const ::testing::TestParamInfo<Scene>& info) {
                           return std::string(info.param.name);
                         });

// The library is missing, so every start fails. A call that fails once the load has
// been tried (while the module says why on the debug output) must leave the load's
// own line; one that fails before it gives its own.
class FailedLoadSweep : public FailureSweep {};

TEST_P(FailedLoadSweep, WhatFailsAfterTheLoadLeavesItsLine) {
  namespace wt = winapi::testing;
  const std::string loadFailed = std::string(kLogPrefix) + vh::vhSslInitModule::kLoadFailed;
  unsigned uses = 0;
  wt::ClearDebugOutput();
  const Outcome plain = start(Call::TaskAlloc, 0, 0, &uses);
  ASSERT_EQ(plain.lines, std::vector<std::string>{loadFailed});
  ASSERT_EQ(wt::DebugOutput().size(), 1u);

  unsigned afterTheLoad = 0;
  for (const CallCase& c : CallCases()) {
    for (unsigned k = 1;; ++k) {
      SCOPED_TRACE(std::string(c.name) + " failing at use " + std::to_string(k));
      wt::ClearLoadCalls();
      wt::ClearDebugOutput();
      const Outcome outcome = start(c.call, k, c.error, &uses);
      if (uses < k) break;
      const bool loadTried = !wt::LoadCalls().empty();
      EXPECT_EQ(outcome.result, kCannotInitialise);
      ASSERT_EQ(outcome.lines.size(), 1u);
      EXPECT_EQ(outcome.lines[0], loadTried ? loadFailed : kLogPrefix + c.text);
      // The debug line goes when what it needs fails, and is never doubled.
      EXPECT_LE(wt::DebugOutput().size(), loadTried ? 1u : 0u);
      if (loadTried && c.call != Call::LoadLibrary) ++afterTheLoad;
      if (HasFailure()) return;
    }
  }
  // The sweep reached the calls made while the debug line is written.
  EXPECT_GT(afterTheLoad, 0u);
}

INSTANTIATE_TEST_SUITE_P(Scenes, FailedLoadSweep,
                         ::testing::Values(Scene{"LibraryMissing", Source::LibraryMissing}),
                         [](const ::testing::TestParamInfo<Scene>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
