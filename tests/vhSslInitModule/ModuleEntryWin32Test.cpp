// The start-up cases (StartupCases.h) end to end on a real system: vhhost.exe is
// started as a child process under Wine with the case's registry values in the real
// registry (the 32-bit view, and the 64-bit one where a case needs it), the real
// fixture libraries copied into scratch directories, and its whole output compared
// line by line. The test runs the host as its debugger, which is how the module's
// debug-output line is read, as a debug-output viewer would read it.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "StartupCases.h"
#include "StartupScene.h"
#include "support/ChildProcess.h"
#include "support/InstallerRegistry.h"
#include "support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

using vhtest::ExpandedAnsi;
using vhtest::FromAnsi;
using vhtest::Library;
using vhtest::StartupCase;
using vhtest::ToAnsi;

std::wstring BinDir() { return FromAnsi(vhtest::BinaryDir()) + L"\\bin"; }

struct HostRun {
  DWORD exitCode = 0;
  std::vector<std::string> lines;
  std::vector<std::string> debugLines;  // what the host wrote with OutputDebugString
};

// Debug events until the host exits (or a minute has passed): the host's debug
// output is kept, its exceptions are left to its own handlers.
void DebugUntilExit(const vhtest::ChildProcess& process, HostRun* run) {
  DWORD deadline = ::GetTickCount() + 60000;
  for (;;) {
    DEBUG_EVENT event = {};
    if (!::WaitForDebugEvent(&event, 1000)) {
      if (static_cast<LONG>(::GetTickCount() - deadline) < 0) continue;
      ADD_FAILURE() << "the host did not exit within a minute";
      ::TerminateProcess(process.handle(), 99);
      deadline = ::GetTickCount() + 10000;
      continue;
    }
    DWORD continueStatus = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile != nullptr)
          ::CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile != nullptr) ::CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT:
        // The loader's first breakpoint is the debugger's; everything else (the C++
        // exceptions the module raises and catches, say) belongs to the host.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
          continueStatus = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      case OUTPUT_DEBUG_STRING_EVENT: {
        const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
        std::string text(info.nDebugStringLength, '\0');
        SIZE_T got = 0;
        EXPECT_FALSE(info.fUnicode) << "the module writes its line in the ANSI code page";
        EXPECT_TRUE(::ReadProcessMemory(process.handle(), info.lpDebugStringData, &text[0],
                                        text.size(), &got));
        text.resize(got);
        if (!text.empty() && text.back() == '\0') text.pop_back();
        run->debugLines.push_back(text);
        break;
      }
      default:
        break;
    }
    const bool exited =
        event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT && event.dwProcessId == process.id();
    ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
    if (exited) return;
  }
}

// The host: the one whose manifest makes UTF-8 its ANSI code page for a run in 65001.
std::wstring HostProgram() {
  return vhtest::HostCodePage() == CP_UTF8 ? L"vhhost-utf8.exe" : L"vhhost.exe";
}

// Runs the host on the module with its standard output (and error) on a pipe, under
// this test as its debugger.
HostRun RunHost(const std::wstring& options, const std::wstring& cwd) {
  HostRun run;
  const std::wstring commandLine = L"\"" + BinDir() + L"\\" + HostProgram() + L"\" " + options +
                                   L" \"" + BinDir() + L"\\mod_vhssl.dll\"";
  // The host stops at each debug event until this thread lets it go on.
  const vhtest::ChildRun child = vhtest::RunChild(
      commandLine, cwd, vhtest::ErrorOutput::Joined, 10000, DEBUG_ONLY_THIS_PROCESS,
      [&run](const vhtest::ChildProcess& host) { DebugUntilExit(host, &run); });
  if (!child.started) {
    ADD_FAILURE() << "CreateProcessW failed: " << child.startError;
    return run;
  }
  run.exitCode = child.exitCode;
  run.lines = vhtest::Lines(child.out);
  return run;
}

// vhhost's options for the failures its server stand-ins can make.
std::wstring FaultOption(vhtest::Fault fault) {
  switch (fault) {
    case vhtest::Fault::None:
      return L"";
    case vhtest::Fault::NoStage:
      return L" --no-stage";
    case vhtest::Fault::OuterJoinNull:
      return L" --null-join";
    default:
      ADD_FAILURE() << "vhhost cannot make this failure";
      return L"";
  }
}

// The case's options: its fault, the join, and the module's loader calls watched
// (and the search flags refused) where the case says how they go.
std::wstring HostOptions(const StartupCase& c) {
  std::wstring options = FaultOption(c.fault);
  if (c.joinKeepsUnc) options += L" --keep-unc";
  if (c.searchFlagsRefused) {
    options += L" --refuse-search-flags";
  } else if (c.loaderPath != nullptr) {
    options += L" --watch-loads";
  }
  return options;
}

// The loader calls vhhost prints for the case: the load beside the library, and the
// second one where it was made.
std::vector<std::string> ExpectedLoaderLines(const StartupCase& c,
                                             const vhtest::StartupScene& scene) {
  if (c.loaderPath == nullptr) return {};
  const std::string call = "loader: LoadLibraryExW \"" +
                           vhtest::ToUtf8(vhtest::Expand(c.loaderPath, scene)) + "\" flags=0x";
  // Each load without the message box of a damaged image (0x8001).
  std::vector<std::string> lines = {call + "1100 errormode=0x8001"};
  if (c.loadedAgain) lines.push_back(call + "8 errormode=0x8001");
  return lines;
}

class ModuleEntryWin32 : public vhtest::StartupSceneWin32Test {
 protected:
  void SetUp() override { SetUpScene(); }
  void TearDown() override { TearDownScene(); }
};

TEST_P(ModuleEntryWin32, HostSeesExactlyWhatTheCaseExpects) {
  const StartupCase& c = GetParam();
  vhtest::LayOut(c, scene);
  if (HasFatalFailure() || IsSkipped()) return;
  vhtest::ExpectPlantedReachable(c, scene);
  if (HasFatalFailure()) return;

  const HostRun run = RunHost(HostOptions(c), scene.cwd);

  const std::string modulePath =
      vhtest::ToCodePage(vhtest::HostCodePage(), BinDir()) + "\\mod_vhssl.dll";
  std::vector<std::string> expected = {"vhhost: calling maVhSslInitModuleInit of " + modulePath};
  for (const std::string& line : ExpectedLoaderLines(c, scene)) expected.push_back(line);
  for (const std::string& line : vhtest::ExpectedTraceLines(c)) expected.push_back(line);
  if (c.result != -16) expected.push_back("stage: vhSslInitModule flags=0x8000");
  for (const std::string& line : vhtest::ExpectedLogLines(c, "error: ")) expected.push_back(line);
  expected.push_back(std::string("vhsslinit loaded: ") +
                     (c.libraryAfter == Library::Kept ? "yes" : "no"));
  expected.push_back("result: " + std::to_string(c.result));

  EXPECT_EQ(run.lines, expected);
  EXPECT_EQ(run.debugLines, vhtest::ExpectedDebugLines(c, scene));
  EXPECT_EQ(run.exitCode, c.result == 0 ? 0u : 1u);
}

std::string CaseName(const ::testing::TestParamInfo<StartupCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, ModuleEntryWin32, ::testing::ValuesIn(vhtest::kStartupCases),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Names, ModuleEntryWin32, ::testing::ValuesIn(vhtest::kNameCases),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(WindowsOnly, ModuleEntryWin32,
                         ::testing::ValuesIn(vhtest::kWindowsOnlyCases), CaseName);
INSTANTIATE_TEST_SUITE_P(SearchFlagsRefused, ModuleEntryWin32,
                         ::testing::ValuesIn(vhtest::kSearchFlagsRefusedCases), CaseName);
INSTANTIATE_TEST_SUITE_P(UncJoin, ModuleEntryWin32, ::testing::ValuesIn(vhtest::kUncJoinCases),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(StandInServer, ModuleEntryWin32,
                         ::testing::ValuesIn(vhtest::kStandInServerCases), CaseName);

}  // namespace
