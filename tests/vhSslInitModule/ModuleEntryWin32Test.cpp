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
#include <thread>
#include <vector>

#include "InstallerRegistry.h"
#include "StartupCases.h"
#include "StartupScene.h"
#include "TestPaths.h"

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
void DebugUntilExit(const PROCESS_INFORMATION& process, HostRun* run) {
  DWORD deadline = ::GetTickCount() + 60000;
  for (;;) {
    DEBUG_EVENT event = {};
    if (!::WaitForDebugEvent(&event, 1000)) {
      if (static_cast<LONG>(::GetTickCount() - deadline) < 0) continue;
      ADD_FAILURE() << "the host did not exit within a minute";
      ::TerminateProcess(process.hProcess, 99);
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
        EXPECT_TRUE(::ReadProcessMemory(process.hProcess, info.lpDebugStringData, &text[0],
                                        text.size(), &got));
        text.resize(got);
        if (!text.empty() && text.back() == '\0') text.pop_back();
        run->debugLines.push_back(text);
        break;
      }
      default:
        break;
    }
    const bool exited = event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT &&
                        event.dwProcessId == process.dwProcessId;
    ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
    if (exited) return;
  }
}

// Runs vhhost.exe on the module with its standard output (and error) on a pipe,
// under this test as its debugger.
HostRun RunHost(const std::wstring& options, const std::wstring& cwd) {
  HostRun run;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  EXPECT_TRUE(::CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  std::wstring commandLine =
      L"\"" + BinDir() + L"\\vhhost.exe\" " + options + L" \"" + BinDir() + L"\\mod_vhssl.dll\"";
  PROCESS_INFORMATION process = {};
  const BOOL started =
      ::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS,
                       nullptr, cwd.c_str(), &startup, &process);
  const DWORD startError = ::GetLastError();
  ::CloseHandle(writeEnd);
  if (!started) {
    ADD_FAILURE() << "CreateProcessW failed: " << startError;
    ::CloseHandle(readEnd);
    return run;
  }

  // The host stops at each debug event until this thread lets it go on, so its
  // output is read by another.
  std::string output;
  std::thread reader([readEnd, &output] {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      output.append(buffer, got);
    }
  });
  DebugUntilExit(process, &run);
  reader.join();
  ::CloseHandle(readEnd);
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
  ::GetExitCodeProcess(process.hProcess, &run.exitCode);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);

  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    run.lines.push_back(line);
    start = end + 1;
  }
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
  const std::string call =
      "loader: LoadLibraryExW \"" + ExpandedAnsi(c.loaderPath, scene) + "\" flags=0x";
  std::vector<std::string> lines = {call + "1100"};
  if (c.loadedAgain) lines.push_back(call + "8");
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

  const std::string modulePath = ToAnsi(BinDir()) + "\\mod_vhssl.dll";
  std::vector<std::string> expected = {"vhhost: calling maVhSslInitModuleInit of " + modulePath};
  for (const std::string& line : ExpectedLoaderLines(c, scene)) expected.push_back(line);
  if (c.initReturns != vhtest::kNoCall) {
    expected.push_back("vhsslinit: VHSSLINIT_Init call 1 returns " + std::to_string(c.initReturns));
  }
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
INSTANTIATE_TEST_SUITE_P(WindowsOnly, ModuleEntryWin32,
                         ::testing::ValuesIn(vhtest::kWindowsOnlyCases), CaseName);
INSTANTIATE_TEST_SUITE_P(SearchFlagsRefused, ModuleEntryWin32,
                         ::testing::ValuesIn(vhtest::kSearchFlagsRefusedCases), CaseName);
INSTANTIATE_TEST_SUITE_P(UncJoin, ModuleEntryWin32, ::testing::ValuesIn(vhtest::kUncJoinCases),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(StandInServer, ModuleEntryWin32,
                         ::testing::ValuesIn(vhtest::kStandInServerCases), CaseName);

}  // namespace
