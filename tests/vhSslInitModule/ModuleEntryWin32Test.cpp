// The module end to end on a real system: vhhost.exe is started as a child process
// under Wine with real registry values in the 32-bit view (and the 64-bit one where
// a case needs it), the real fixture libraries copied into scratch directories, and
// its whole output compared line by line. The test runs the host as its debugger,
// which is how the module's debug-output line is read, as a debug-output viewer
// would read it.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "InstallerRegistry.h"
#include "SystemText.h"
#include "TestPaths.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLogPrefix = "error: Could not load VhSslInit shared library: ";
constexpr int kNoCall = 0x7fffffff;

using vhtest::ErrorText;
using vhtest::FromAnsi;
using vhtest::RemoveVarnholtKeys;
using vhtest::SetInstallerNumber;
using vhtest::SetInstallerText;
using vhtest::ToAnsi;

// What a round trip through the ANSI code page makes of a path.
std::wstring ThroughAnsiCodePage(const std::wstring& path) { return FromAnsi(ToAnsi(path)); }

std::wstring ProgramFilesFolder() {
  char path[MAX_PATH] = {};
  const HRESULT status =
      ::SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, path);
  EXPECT_GE(status, 0) << "SHGetFolderPathA";
  return FromAnsi(path);
}

std::wstring BinDir() { return FromAnsi(vhtest::BinaryDir()) + L"\\bin"; }

// What one case sets up: registry values, libraries below directories, the
// environment of the host. Undone by the test's TearDown.
struct Scene {
  std::wstring dir;  // this case's scratch directory
  std::wstring cwd;  // the host's working directory, inside dir
  std::wstring programFiles;
  // A library that the ordinary loader does load from cwd (a path relative to it, or
  // one whose dependency only cwd holds): the case shows that the module still does
  // not load it.
  std::wstring plantedRelative;
  // Variables set for the case, with what they held before (absent: not set).
  struct SavedVariable {
    std::wstring name;
    bool wasSet;
    std::wstring value;
  };
  std::vector<SavedVariable> environment;
  std::string named;  // a case's own path for "<named>" in the expected debug line

  // `variant`'s vhsslinit.dll as <sharedDir>\vhssl\vhsslinit.dll.
  void install(const char* variant, const std::wstring& sharedDir) const {
    fs::create_directories(fs::path(sharedDir + L"\\vhssl"));
    fs::copy_file(fs::path(FromAnsi(vhtest::FixtureDir(variant)) + L"\\vhsslinit.dll"),
                  fs::path(sharedDir + L"\\vhssl\\vhsslinit.dll"),
                  fs::copy_options::overwrite_existing);
  }
  void installInProgramFiles(const char* variant) const {
    install(variant, programFiles + L"\\Varnholt\\Shared");
  }
  // withdep's library, with its dependency beside it or not.
  void installWithDependency(const std::wstring& sharedDir, bool dependencyBeside) const {
    install("withdep", sharedDir);
    if (dependencyBeside) {
      fs::copy_file(fs::path(FromAnsi(vhtest::FixtureDir("withdep")) + L"\\vhssldep.dll"),
                    fs::path(sharedDir + L"\\vhssl\\vhssldep.dll"));
    }
  }
  void plantDependency() const {
    fs::copy_file(fs::path(FromAnsi(vhtest::FixtureDir("planted")) + L"\\vhssldep.dll"),
                  fs::path(cwd + L"\\vhssldep.dll"));
  }
  std::wstring withForwardSlashes() const {
    std::wstring path = dir;
    for (wchar_t& unit : path) {
      if (unit == L'\\') unit = L'/';
    }
    return path;
  }
  void setEnvironment(const wchar_t* name, const std::wstring& value) {
    SavedVariable saved{name, false, std::wstring()};
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size != 0) {
      saved.value.resize(size);
      saved.value.resize(::GetEnvironmentVariableW(name, &saved.value[0], size));
      saved.wasSet = true;
    }
    environment.push_back(saved);
    ASSERT_TRUE(::SetEnvironmentVariableW(name, value.c_str()));
  }
  std::wstring environmentValue(const wchar_t* name) const {
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    std::wstring value(size, L'\0');
    if (size != 0) value.resize(::GetEnvironmentVariableW(name, &value[0], size));
    return value;
  }
};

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

struct EntryCase {
  const char* name;
  void (*setUp)(Scene&);
  const wchar_t* hostOptions;
  int result;
  int initReturns;       // what the one start-up call printed, or kNoCall
  const char* logText;   // after the fixed prefix; null: no log line
  DWORD logSystemError;  // nonzero: the log text is the system's text for this error
  bool loadedAfter;      // vhsslinit.dll still loaded when the entry has returned
  // The path in the debug-output line ("<dir>" the scene's directory, "<fdir>" the
  // same with forward slashes, "<rooted>" without its drive, "<named>" the scene's
  // own); null: no line.
  const char* debugPath;
  DWORD debugError;  // the error that line gives; 0: the path was refused unloaded
};

void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }

const EntryCase kCases[] = {
    {"SharedDirValue",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"", 0, 1, nullptr, 0, true, nullptr, 0},
    {"SharedDirWithTrailingBackslash",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared\\");
     },
     L"", 0, 1, nullptr, 0, true, nullptr, 0},
    {"SharedDirExpandSzIsNotExpanded",
     [](Scene& s) {
       // Expanded, the value would name the directory holding the ret2 library.
       s.install("ret1", s.dir + L"\\%VH_E2E_SHARED%");
       s.install("ret2", s.dir + L"\\expanded");
       s.setEnvironment(L"VH_E2E_SHARED", L"expanded");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\%VH_E2E_SHARED%", REG_EXPAND_SZ);
     },
     L"", 0, 1, nullptr, 0, true, nullptr, 0},
    {"SharedDirMissingUsesVhDir",
     [](Scene& s) {
       s.install("ret2", s.dir + L"\\root\\Shared");
       SetInstallerText(L"VHDIR", s.dir + L"\\root");
     },
     L"", 0, 2, nullptr, 0, true, nullptr, 0},
    {"SharedDirNumberUsesVhDir",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       s.install("ret2", s.dir + L"\\root\\Shared");
       SetInstallerNumber(L"VHSHAREDDIR", 7);
       SetInstallerText(L"VHDIR", s.dir + L"\\root");
     },
     L"", 0, 2, nullptr, 0, true, nullptr, 0},
    {"VhDirWithTrailingBackslash",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\root\\Shared");
       SetInstallerText(L"VHDIR", s.dir + L"\\root\\");
     },
     L"", 0, 1, nullptr, 0, true, nullptr, 0},
    {"ValueIn64BitViewOnlyIsNotUsed",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared", REG_SZ, KEY_WOW64_64KEY);
       s.installInProgramFiles("ret2");
     },
     L"", 0, 2, nullptr, 0, true, nullptr, 0},
    {"KeyMissingUsesProgramFiles", [](Scene& s) { s.installInProgramFiles("ret1"); }, L"", 0, 1,
     nullptr, 0, true, nullptr, 0},
    {"NoUsableValueUsesProgramFiles",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\root\\Shared");
       SetInstallerNumber(L"VHSHAREDDIR", 1);
       SetInstallerNumber(L"VHDIR", 2);
       s.installInProgramFiles("retm1");
     },
     L"", 0, -1, nullptr, 0, true, nullptr, 0},
    {"LibraryMissing", [](Scene& s) { SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared"); }, L"",
     -19, kNoCall, "load() failed", 0, false, "<dir>\\shared\\vhssl\\vhsslinit.dll",
     ERROR_MOD_NOT_FOUND},
    {"LibraryWithoutStartFunction",
     [](Scene& s) {
       s.install("noinit", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"", -19, kNoCall, nullptr, ERROR_PROC_NOT_FOUND, false, nullptr, 0},
    {"StartFunctionReturns0",
     [](Scene& s) {
       s.install("ret0", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"", -19, 0, "VHSSLINIT failed", 0, false, nullptr, 0},
    {"StartFunctionReturnsMinus1",
     [](Scene& s) {
       s.install("retm1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"", 0, -1, nullptr, 0, true, nullptr, 0},
    {"StartFunctionReturns2",
     [](Scene& s) {
       s.install("ret2", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"", 0, 2, nullptr, 0, true, nullptr, 0},
    {"NoStage",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--no-stage", -16, kNoCall, nullptr, 0, false, nullptr, 0},
    {"NullJoin",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--null-join", -19, kNoCall, "load() failed", 0, false, "", 0},
    {"UnrepresentableNameLoadsFromReplacedPath",
     [](Scene& s) {
       // U+0100 has a best-fit form in the ANSI code page; the library is looked for
       // where the round trip leads, not where the name leads.
       const std::wstring named = s.dir + L"\\\u0100shared";
       const std::wstring replaced = ThroughAnsiCodePage(named);
       ASSERT_NE(replaced, named);
       ASSERT_EQ(replaced.find(L'?'), std::wstring::npos);
       s.install("ret0", named);
       s.install("ret1", replaced);
       SetInstallerText(L"VHSHAREDDIR", named);
     },
     L"", 0, 1, nullptr, 0, true, nullptr, 0},
    {"UnrepresentableNameWithNothingAtReplacedPath",
     [](Scene& s) {
       const std::wstring named = s.dir + L"\\\u0416\u6f22shared";
       ASSERT_NE(ThroughAnsiCodePage(named), named);
       s.install("ret1", named);
       s.named = ToAnsi(named);
       SetInstallerText(L"VHSHAREDDIR", named);
     },
     L"", -19, kNoCall, "load() failed", 0, false, "<named>\\vhssl\\vhsslinit.dll",
     ERROR_MOD_NOT_FOUND},
    {"EmptyVhDirDoesNotLoadFromWorkingDirectory",
     [](Scene& s) {
       s.install("ret1", s.cwd + L"\\Shared");
       s.plantedRelative = L"Shared\\vhssl\\vhsslinit.dll";
       SetInstallerText(L"VHDIR", L"");
     },
     L"", -19, kNoCall, "load() failed", 0, false, "Shared\\vhssl\\vhsslinit", 0},
    {"EmptySharedDirDoesNotLoadFromWorkingDirectory",
     [](Scene& s) {
       s.install("ret1", s.cwd);
       s.plantedRelative = L"vhssl\\vhsslinit.dll";
       SetInstallerText(L"VHSHAREDDIR", L"");
       SetInstallerText(L"VHDIR", s.dir);  // not read: the empty value is the result
     },
     L"", -19, kNoCall, "load() failed", 0, false, "vhssl\\vhsslinit", 0},
    {"SharedDirWithoutDriveIsNotLoaded",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       ASSERT_EQ(s.dir.compare(1, 2, L":\\"), 0);
       const std::wstring withoutDrive = s.dir.substr(2) + L"\\shared";
       s.plantedRelative = withoutDrive + L"\\vhssl\\vhsslinit.dll";
       SetInstallerText(L"VHSHAREDDIR", withoutDrive);
     },
     L"", -19, kNoCall, "load() failed", 0, false, "<rooted>\\shared\\vhssl\\vhsslinit", 0},
    {"ForwardSlashes",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.withForwardSlashes() + L"/shared");
     },
     L"", 0, 1, nullptr, 0, true, nullptr, 0},
    {"MixedSeparatorsTakeTheFirst",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       std::wstring mixed = s.dir + L"\\shared";
       mixed[2] = L'/';
       SetInstallerText(L"VHSHAREDDIR", mixed);
     },
     L"", 0, 1, nullptr, 0, true, nullptr, 0},
    {"UncSharedDirIsNotLoaded",
     [](Scene&) { SetInstallerText(L"VHSHAREDDIR", L"\\\\server\\share"); }, L"", -19, kNoCall,
     "load() failed", 0, false, "\\server\\share\\vhssl\\vhsslinit", 0},
    {"FileInPlaceOfTheSharedDir",
     [](Scene& s) {
       std::ofstream(fs::path(s.dir + L"\\shared")) << "a file, not a directory";
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"", -19, kNoCall, "load() failed", 0, false, "<dir>\\shared\\vhssl\\vhsslinit.dll",
     ERROR_MOD_NOT_FOUND},
    {"LibraryForAnotherMachine",
     [](Scene& s) {
       // The other x86: a 64-bit library for the 32-bit module, a 32-bit one for the 64-bit.
       const char* foreign = sizeof(void*) == 8 ? "x86" : "x64";
       if (!fs::exists(fs::path(FromAnsi(vhtest::FixtureDir(foreign)) + L"\\vhsslinit.dll"))) {
         GTEST_SKIP() << "no fixture for the other machine: its mingw-w64 g++ was not found";
       }
       s.install(foreign, s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"", -19, kNoCall, "load() failed", 0, false, "<dir>\\shared\\vhssl\\vhsslinit.dll",
     ERROR_BAD_EXE_FORMAT},
    {"DependencyBesideTheLibrary",
     [](Scene& s) {
       s.installWithDependency(s.dir + L"\\shared", true);
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"", 0, 3, nullptr, 0, true, nullptr, 0},
    {"PlantedDependencyIsNotUsed",
     [](Scene& s) {
       s.installWithDependency(s.dir + L"\\shared", true);
       s.plantDependency();
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"", 0, 3, nullptr, 0, true, nullptr, 0},
    {"DependencyOnlyOnPath",
     [](Scene& s) {
       s.installWithDependency(s.dir + L"\\shared", false);
       const std::wstring onPath = s.dir + L"\\onpath";
       fs::create_directories(fs::path(onPath));
       fs::copy_file(fs::path(FromAnsi(vhtest::FixtureDir("planted")) + L"\\vhssldep.dll"),
                     fs::path(onPath + L"\\vhssldep.dll"));
       s.setEnvironment(L"PATH", onPath + L";" + s.environmentValue(L"PATH"));
       s.plantedRelative = s.dir + L"\\shared\\vhssl\\vhsslinit.dll";
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"", -19, kNoCall, "load() failed", 0, false, "<dir>\\shared\\vhssl\\vhsslinit.dll",
     ERROR_MOD_NOT_FOUND},
    {"DependencyOnlyInWorkingDirectory",
     [](Scene& s) {
       s.installWithDependency(s.dir + L"\\shared", false);
       s.plantDependency();
       s.plantedRelative = s.dir + L"\\shared\\vhssl\\vhsslinit.dll";
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"", -19, kNoCall, "load() failed", 0, false, "<dir>\\shared\\vhssl\\vhsslinit.dll",
     ERROR_MOD_NOT_FOUND},
};

// A path of the table with its placeholders filled in for the scene.
std::string Expanded(const std::string& pattern, const Scene& scene) {
  const std::string dir = ToAnsi(scene.dir);
  std::string forward = dir;
  for (char& unit : forward) {
    if (unit == '\\') unit = '/';
  }
  const struct {
    const char* placeholder;
    std::string value;
  } fills[] = {
      {"<dir>", dir}, {"<fdir>", forward}, {"<rooted>", dir.substr(2)}, {"<named>", scene.named}};
  std::string text = pattern;
  for (const auto& fill : fills) {
    const std::size_t at = text.find(fill.placeholder);
    if (at != std::string::npos) text.replace(at, std::strlen(fill.placeholder), fill.value);
  }
  return text;
}

class ModuleEntryWin32 : public ::testing::TestWithParam<EntryCase> {
 protected:
  void SetUp() override {
    scene.programFiles = ProgramFilesFolder();
    CleanUp();
    scene.dir = FromAnsi(vhtest::MakeScratchDir(std::string("module_entry_") + GetParam().name));
    scene.cwd = scene.dir + L"\\cwd";
    fs::create_directories(fs::path(scene.cwd));
  }
  void TearDown() override {
    for (auto saved = scene.environment.rbegin(); saved != scene.environment.rend(); ++saved) {
      ::SetEnvironmentVariableW(saved->name.c_str(),
                                saved->wasSet ? saved->value.c_str() : nullptr);
    }
    CleanUp();
    if (!scene.dir.empty()) fs::remove_all(fs::path(scene.dir));
  }
  void CleanUp() {
    RemoveVarnholtKeys();
    std::error_code ignored;
    fs::remove_all(fs::path(scene.programFiles + L"\\Varnholt"), ignored);
    EXPECT_FALSE(fs::exists(fs::path(scene.programFiles + L"\\Varnholt")));
  }
  Scene scene;
};

TEST_P(ModuleEntryWin32, HostSeesExactlyWhatTheCaseExpects) {
  const EntryCase& c = GetParam();
  c.setUp(scene);
  if (HasFatalFailure() || IsSkipped()) return;

  if (!scene.plantedRelative.empty()) {
    // What the case planted is within the ordinary loader's reach from the host's
    // working directory and PATH: only the module's guard and search keep it out.
    wchar_t saved[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(::SetCurrentDirectoryW(scene.cwd.c_str()));
    HMODULE planted = ::LoadLibraryW(scene.plantedRelative.c_str());
    ::SetCurrentDirectoryW(saved);
    ASSERT_NE(planted, nullptr) << "the planted library is not reachable: " << ::GetLastError();
    ::FreeLibrary(planted);
  }

  const HostRun run = RunHost(c.hostOptions, scene.cwd);

  const std::string modulePath = ToAnsi(BinDir()) + "\\mod_vhssl.dll";
  std::vector<std::string> expected = {"vhhost: calling maVhSslInitModuleInit of " + modulePath};
  if (c.initReturns != kNoCall) {
    expected.push_back("vhsslinit: VHSSLINIT_Init call 1 returns " + std::to_string(c.initReturns));
  }
  if (c.result != -16) expected.push_back("stage: vhSslInitModule flags=0x8000");
  if (c.logSystemError != 0) {
    expected.push_back(kLogPrefix + ErrorText(c.logSystemError));
  } else if (c.logText != nullptr) {
    expected.push_back(std::string(kLogPrefix) + c.logText);
  }
  expected.push_back(std::string("vhsslinit loaded: ") + (c.loadedAfter ? "yes" : "no"));
  expected.push_back("result: " + std::to_string(c.result));

  std::vector<std::string> debugLines;
  if (c.debugPath != nullptr) {
    const std::string path = Expanded(c.debugPath, scene);
    debugLines.push_back(
        c.debugError == 0
            ? "mod_vhssl: not loading \"" + path + "\": not a fully qualified path\n"
            : "mod_vhssl: could not load \"" + path + "\": error " + std::to_string(c.debugError) +
                  ": " + ErrorText(c.debugError) + "\n");
  }

  EXPECT_EQ(run.lines, expected);
  EXPECT_EQ(run.debugLines, debugLines);
  EXPECT_EQ(run.exitCode, c.result == 0 ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModuleEntryWin32, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EntryCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
