// The module end to end on a real system: vhhost.exe is started as a child process
// under Wine with real registry values in the 32-bit view (and the 64-bit one where
// a case needs it), the real fixture libraries copied into scratch directories, and
// its whole output compared line by line.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "InstallerRegistry.h"
#include "SystemErrorText.h"
#include "TestPaths.h"

namespace {

namespace fs = std::filesystem;

// Begins with "error: " because it is matched against lines that the host process prints, not
// against recorded messages.
constexpr const char* kLogPrefix = "error: Could not load VhSslInit shared library: ";
// Lies outside the results the fixture libraries give, among which 0 and -1 are real ones.
constexpr int kNoCall = 0x7fffffff;

using vhtest::FromAnsi;
using vhtest::RemoveVarnholtKeys;
using vhtest::SetInstallerNumber;
using vhtest::SetInstallerText;
using vhtest::SystemErrorText;
using vhtest::ToAnsi;

// What a round trip through the ANSI code page makes of a path.
std::wstring ThroughAnsiCodePage(const std::wstring& path) { return FromAnsi(ToAnsi(path)); }

// Uses EXPECT because GoogleTest's fatal assertions work only in functions that return void.
std::wstring ProgramFilesFolder() {
  char path[MAX_PATH] = {};
  const HRESULT status =
      ::SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, path);
  EXPECT_GE(status, 0) << "SHGetFolderPathA";
  return FromAnsi(path);
}

// Holds both vhhost.exe and mod_vhssl.dll. The path has no trailing backslash, so callers add
// their own.
std::wstring BinDir() { return FromAnsi(vhtest::BinaryDir()) + L"\\bin"; }

// What one case sets up: registry values, libraries below directories, the
// environment of the host. Undone by the test's TearDown.
struct Scene {
  std::wstring dir;  // this case's scratch directory
  std::wstring cwd;  // the host's working directory, inside dir
  // The system's real folder, outside dir, which is why CleanUp has to clear the Varnholt
  // directory in it separately.
  std::wstring programFiles;
  // A path relative to cwd that the ordinary loader does find: the case shows that
  // the module still does not load it.
  std::wstring plantedRelative;
  // Names only: the variables are set in the test's own process, the host inherits them, and
  // TearDown deletes them.
  std::vector<std::wstring> environment;

  // `variant`'s vhsslinit.dll as <sharedDir>\vhssl\vhsslinit.dll.
  void install(const char* variant, const std::wstring& sharedDir) const {
    // These filesystem calls throw on failure, which GoogleTest reports as a failed test, so a
    // case does not go on with half a scene.
    fs::create_directories(fs::path(sharedDir + L"\\vhssl"));
    fs::copy_file(fs::path(FromAnsi(vhtest::FixtureDir(variant)) + L"\\vhsslinit.dll"),
                  fs::path(sharedDir + L"\\vhssl\\vhsslinit.dll"),
                  fs::copy_options::overwrite_existing);
  }
  // Uses the subdirectory below Varnholt that CleanUp removes before and after each case.
  void installInProgramFiles(const char* variant) const {
    install(variant, programFiles + L"\\Varnholt\\Shared");
  }
  void setEnvironment(const wchar_t* name, const std::wstring& value) {
    // Returns on failure, so only a variable that was really set is noted for removal.
    ASSERT_TRUE(::SetEnvironmentVariableW(name, value.c_str()));
    environment.push_back(name);
  }
};

// When the host cannot be started, lines stays empty, and the comparison of the output fails too.
struct HostRun {
  DWORD exitCode = 0;
  std::vector<std::string> lines;
};

// Runs vhhost.exe on the module with its standard output (and error) on a pipe.
HostRun RunHost(const std::wstring& options, const std::wstring& cwd) {
  HostRun run;
  // TRUE makes both pipe ends inheritable; the read end is then taken out again, so the child
  // receives only the end it writes to.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  EXPECT_TRUE(::CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  // Output and errors share one pipe, so the error line takes its place in the single sequence
  // that the test compares.
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  // Both paths are quoted because they may contain spaces. The string is not const, since
  // CreateProcessW may write into the command line it is given.
  std::wstring commandLine =
      L"\"" + BinDir() + L"\\vhhost.exe\" " + options + L" \"" + BinDir() + L"\\mod_vhssl.dll\"";
  PROCESS_INFORMATION process = {};
  // With no application name the first quoted part selects the program. Handle inheritance must be
  // on for the standard handles to reach the child, and the null environment hands down this
  // process's own.
  const BOOL started = ::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0,
                                        nullptr, cwd.c_str(), &startup, &process);
  // Saved before CloseHandle can change it. The parent's write end is closed before reading
  // because the pipe would otherwise never report its end, even after the child has gone.
  const DWORD startError = ::GetLastError();
  ::CloseHandle(writeEnd);
  if (!started) {
    ADD_FAILURE() << "CreateProcessW failed: " << startError;
    ::CloseHandle(readEnd);
    return run;
  }

  std::string output;
  char buffer[4096];
  DWORD got = 0;
  // Read to the end before waiting: a child that filled the pipe would block, and a parent already
  // waiting for it would never empty it. ReadFile fails once the last write end is closed, which
  // ends the loop.
  while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    output.append(buffer, got);
  }
  ::CloseHandle(readEnd);
  // The minute's limit covers only the time between the end of the output and the end of the
  // process.
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  ::GetExitCodeProcess(process.hProcess, &run.exitCode);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);

  std::size_t start = 0;
  // Drops the carriage return before a newline, keeps blank lines and accepts a last line without
  // a newline: "a\r\n\nb" gives "a", "" and "b". A final newline adds no empty line.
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

// One row of the table: what to prepare, how to start the host, and the values from which the test
// builds the host's expected output.
struct EntryCase {
  const char* name;
  void (*setUp)(Scene&);
  const wchar_t* hostOptions;
  int result;
  int initReturns;       // what the one start-up call printed, or kNoCall
  const char* logText;   // after the fixed prefix; null: no log line
  // Takes precedence over logText. The message is fetched at run time because its wording depends
  // on the system and its language.
  DWORD logSystemError;  // nonzero: the log text is the system's text for this error
  bool loadedAfter;      // vhsslinit.dll still loaded when the entry has returned
};

// Makes GoogleTest show the case's name in its messages instead of the raw bytes of the struct.
void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }

const EntryCase kCases[] = {
    {"SharedDirValue",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"", 0, 1, nullptr, 0, true},
    {"SharedDirWithTrailingBackslash",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared\\");
     },
     L"", 0, 1, nullptr, 0, true},
    {"SharedDirExpandSzIsNotExpanded",
     [](Scene& s) {
       // Expanded, the value would name the directory holding the ret2 library.
       s.install("ret1", s.dir + L"\\%VH_E2E_SHARED%");
       s.install("ret2", s.dir + L"\\expanded");
       // The host inherits this variable, so an expansion would succeed and lead to a different
       // library, not merely fail.
       s.setEnvironment(L"VH_E2E_SHARED", L"expanded");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\%VH_E2E_SHARED%", REG_EXPAND_SZ);
     },
     L"", 0, 1, nullptr, 0, true},
    {"SharedDirMissingUsesVhDir",
     [](Scene& s) {
       s.install("ret2", s.dir + L"\\root\\Shared");
       SetInstallerText(L"VHDIR", s.dir + L"\\root");
     },
     L"", 0, 2, nullptr, 0, true},
    {"SharedDirNumberUsesVhDir",
     [](Scene& s) {
       // No registry value names this copy. A printed 1 would show that the numeric value had not
       // sent the search on to VHDIR.
       s.install("ret1", s.dir + L"\\shared");
       s.install("ret2", s.dir + L"\\root\\Shared");
       SetInstallerNumber(L"VHSHAREDDIR", 7);
       SetInstallerText(L"VHDIR", s.dir + L"\\root");
     },
     L"", 0, 2, nullptr, 0, true},
    {"VhDirWithTrailingBackslash",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\root\\Shared");
       SetInstallerText(L"VHDIR", s.dir + L"\\root\\");
     },
     L"", 0, 1, nullptr, 0, true},
    {"ValueIn64BitViewOnlyIsNotUsed",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       // The value exists, but only in the 64-bit view, so the library from Program Files has to
       // be the one that prints 2.
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared", REG_SZ, KEY_WOW64_64KEY);
       s.installInProgramFiles("ret2");
     },
     L"", 0, 2, nullptr, 0, true},
    {"KeyMissingUsesProgramFiles", [](Scene& s) { s.installInProgramFiles("ret1"); }, L"", 0, 1,
     nullptr, 0, true},
    {"NoUsableValueUsesProgramFiles",
     [](Scene& s) {
       // A decoy: both values are numbers, so neither directory may be used, and the -1 of retm1
       // identifies the copy in Program Files.
       s.install("ret1", s.dir + L"\\root\\Shared");
       SetInstallerNumber(L"VHSHAREDDIR", 1);
       SetInstallerNumber(L"VHDIR", 2);
       s.installInProgramFiles("retm1");
     },
     L"", 0, -1, nullptr, 0, true},
    {"LibraryMissing", [](Scene& s) { SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared"); }, L"",
     -19, kNoCall, "load() failed", 0, false},
    {"LibraryWithoutStartFunction",
     [](Scene& s) {
       s.install("noinit", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"", -19, kNoCall, nullptr, ERROR_PROC_NOT_FOUND, false},
    {"StartFunctionReturns0",
     [](Scene& s) {
       s.install("ret0", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"", -19, 0, "VHSSLINIT failed", 0, false},
    {"StartFunctionReturnsMinus1",
     [](Scene& s) {
       s.install("retm1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"", 0, -1, nullptr, 0, true},
    {"StartFunctionReturns2",
     [](Scene& s) {
       s.install("ret2", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"", 0, 2, nullptr, 0, true},
    {"NoStage",
     [](Scene& s) {
       // The library and its registry value are complete, so the host's --no-stage option is the
       // only cause of the -16.
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--no-stage", -16, kNoCall, nullptr, 0, false},
    {"NullJoin",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--null-join", -19, kNoCall, "load() failed", 0, false},
    {"UnrepresentableNameLoadsFromReplacedPath",
     [](Scene& s) {
       // U+0100 has a best-fit form in the ANSI code page; the library is looked for
       // where the round trip leads, not where the name leads.
       const std::wstring named = s.dir + L"\\\u0100shared";
       const std::wstring replaced = ThroughAnsiCodePage(named);
       // On a system whose code page can hold the name, the two directories would be one and the
       // case would show nothing.
       ASSERT_NE(replaced, named);
       // A question mark cannot stand in a Windows file name, so the second library could not be
       // installed at such a path.
       ASSERT_EQ(replaced.find(L'?'), std::wstring::npos);
       s.install("ret0", named);
       s.install("ret1", replaced);
       SetInstallerText(L"VHSHAREDDIR", named);
     },
     L"", 0, 1, nullptr, 0, true},
    {"UnrepresentableNameWithNothingAtReplacedPath",
     [](Scene& s) {
       // The library goes only where the original name leads, so a module that skipped the round
       // trip would load it and fail the case.
       const std::wstring named = s.dir + L"\\\u0416\u6f22shared";
       ASSERT_NE(ThroughAnsiCodePage(named), named);
       s.install("ret1", named);
       SetInstallerText(L"VHSHAREDDIR", named);
     },
     L"", -19, kNoCall, "load() failed", 0, false},
    {"EmptyVhDirDoesNotLoadFromWorkingDirectory",
     [](Scene& s) {
       // From the host's working directory the relative path that results from an empty VHDIR
       // leads to this copy.
       s.install("ret1", s.cwd + L"\\Shared");
       s.plantedRelative = L"Shared\\vhssl\\vhsslinit.dll";
       SetInstallerText(L"VHDIR", L"");
     },
     L"", -19, kNoCall, "load() failed", 0, false},
    {"EmptySharedDirDoesNotLoadFromWorkingDirectory",
     [](Scene& s) {
       s.install("ret1", s.cwd);
       s.plantedRelative = L"vhssl\\vhsslinit.dll";
       SetInstallerText(L"VHSHAREDDIR", L"");
       SetInstallerText(L"VHDIR", s.dir);  // not read: the empty value is the result
     },
     L"", -19, kNoCall, "load() failed", 0, false},
    {"SharedDirWithoutDriveIsNotLoaded",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       // Makes sure the path begins with a letter and ":\", as in X:\a, before its first two
       // characters are cut off.
       ASSERT_EQ(s.dir.compare(1, 2, L":\\"), 0);
       // What is left starts with a backslash, so it is rooted but takes its drive from the
       // process's current directory.
       const std::wstring withoutDrive = s.dir.substr(2) + L"\\shared";
       s.plantedRelative = withoutDrive + L"\\vhssl\\vhsslinit.dll";
       SetInstallerText(L"VHSHAREDDIR", withoutDrive);
     },
     L"", -19, kNoCall, "load() failed", 0, false},
};

// The cases change the machine's registry and Program Files folder, which outlive the process, so
// each one cleans up both before and after itself.
class ModuleEntryWin32 : public ::testing::TestWithParam<EntryCase> {
 protected:
  void SetUp() override {
    // Has to come before CleanUp, which builds the path it deletes from this folder.
    scene.programFiles = ProgramFilesFolder();
    // Leftovers of a run that was broken off could otherwise decide which library the module
    // finds.
    CleanUp();
    scene.dir = FromAnsi(vhtest::MakeScratchDir(std::string("module_entry_") + GetParam().name));
    scene.cwd = scene.dir + L"\\cwd";
    fs::create_directories(fs::path(scene.cwd));
  }
  void TearDown() override {
    for (const std::wstring& name : scene.environment)
      ::SetEnvironmentVariableW(name.c_str(), nullptr);
    CleanUp();
    if (!scene.dir.empty()) fs::remove_all(fs::path(scene.dir));
  }
  void CleanUp() {
    RemoveVarnholtKeys();
    // With an error code remove_all does not throw; the check after it reports a directory that is
    // still there.
    std::error_code ignored;
    fs::remove_all(fs::path(scene.programFiles + L"\\Varnholt"), ignored);
    EXPECT_FALSE(fs::exists(fs::path(scene.programFiles + L"\\Varnholt")));
  }
  Scene scene;
};

// Runs one case in a fresh host process and compares everything that process prints, in order,
// with a list built from the case's fields.
TEST_P(ModuleEntryWin32, HostSeesExactlyWhatTheCaseExpects) {
  const EntryCase& c = GetParam();
  c.setUp(scene);
  // An assertion that fails in setUp returns only from setUp, so the host must be kept from
  // running on an unfinished scene.
  if (HasFatalFailure()) return;

  if (!scene.plantedRelative.empty()) {
    // The planted library is within the ordinary loader's reach from the host's
    // working directory: only the module's own refusal keeps it out.
    wchar_t saved[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(::SetCurrentDirectoryW(scene.cwd.c_str()));
    HMODULE planted = ::LoadLibraryW(scene.plantedRelative.c_str());
    ::SetCurrentDirectoryW(saved);
    ASSERT_NE(planted, nullptr) << "the planted library is not reachable: " << ::GetLastError();
    ::FreeLibrary(planted);
  }

  const HostRun run = RunHost(c.hostOptions, scene.cwd);

  // Converted to the ANSI code page because the host's output is compared as narrow text.
  const std::string modulePath = ToAnsi(BinDir()) + "\\mod_vhssl.dll";
  // The lines are added in the order the host prints them. For StartFunctionReturns0 that is the
  // calling line, the start-up call with 0, the stage, the error "VHSSLINIT failed", "vhsslinit
  // loaded: no" and "result: -19".
  std::vector<std::string> expected = {"vhhost: calling maVhSslInitModuleInit of " + modulePath};
  if (c.initReturns != kNoCall) {
    expected.push_back("vhsslinit: VHSSLINIT_Init call 1 returns " + std::to_string(c.initReturns));
  }
  // -16 means that no stage was created, so the host has none to list.
  if (c.result != -16) expected.push_back("stage: vhSslInitModule flags=0x8000");
  if (c.logSystemError != 0) {
    expected.push_back(kLogPrefix + SystemErrorText(c.logSystemError));
  } else if (c.logText != nullptr) {
    expected.push_back(std::string(kLogPrefix) + c.logText);
  }
  expected.push_back(std::string("vhsslinit loaded: ") + (c.loadedAfter ? "yes" : "no"));
  expected.push_back("result: " + std::to_string(c.result));

  EXPECT_EQ(run.lines, expected);
  // The exit code tells only success from failure: -16 and -19 both give 1, and the result line
  // tells them apart.
  EXPECT_EQ(run.exitCode, c.result == 0 ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModuleEntryWin32, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EntryCase>& info) {
                           // Becomes part of the test's name, so it must be unique and made of
                           // letters, digits and underscores. SetUp also names the scratch
                           // directory after it.
                           return std::string(info.param.name);
                         });

}  // namespace
