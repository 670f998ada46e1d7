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

#include "TestPaths.h"

namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kInstallerKey = L"Software\\Varnholt\\Common\\Installer";
constexpr const char* kLogPrefix = "error: Could not load VhSslInit shared library: ";
constexpr int kNoCall = 0x7fffffff;

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n =
      ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &narrow[0], n,
                        nullptr, nullptr);
  return narrow;
}

// What a round trip through the ANSI code page makes of a path.
std::wstring ThroughAnsiCodePage(const std::wstring& path) { return Wide(Narrow(path)); }

// The system's text for an error, as the module's error class keeps it: the first
// line less its closing full stop.
std::string SystemText(DWORD error) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
      nullptr, error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string message(text != nullptr ? text : "", length);
  ::LocalFree(text);
  const std::size_t lineEnd = message.find('\r');
  if (lineEnd != std::string::npos) message.erase(lineEnd == 0 ? 0 : lineEnd - 1);
  return message;
}

std::wstring ProgramFilesFolder() {
  char path[MAX_PATH] = {};
  const HRESULT status =
      ::SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, path);
  EXPECT_GE(status, 0) << "SHGetFolderPathA";
  return Wide(path);
}

std::wstring BinDir() { return Wide(vhtest::BinaryDir()) + L"\\bin"; }

void RemoveVarnholtKeys() {
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    HKEY software = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | view, &software),
              ERROR_SUCCESS);
    const LSTATUS status = ::RegDeleteTreeW(software, L"Varnholt");
    EXPECT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
    HKEY left = nullptr;
    EXPECT_EQ(::RegOpenKeyExW(software, L"Varnholt", 0, KEY_READ | view, &left),
              ERROR_FILE_NOT_FOUND)
        << "Software\\Varnholt still there in view " << std::hex << view;
    if (left != nullptr) ::RegCloseKey(left);
    ::RegCloseKey(software);
  }
}

// What one case sets up: registry values, libraries below directories, the
// environment of the host. Undone by the test's TearDown.
struct Scene {
  std::wstring dir;  // this case's scratch directory
  std::wstring cwd;  // the host's working directory, inside dir
  std::wstring programFiles;
  // A path relative to cwd that the ordinary loader does find: the case shows that
  // the module still does not load it.
  std::wstring plantedRelative;
  std::vector<std::wstring> environment;

  // `variant`'s vhsslinit.dll as <sharedDir>\vhssl\vhsslinit.dll.
  void install(const char* variant, const std::wstring& sharedDir) const {
    fs::create_directories(fs::path(sharedDir + L"\\vhssl"));
    fs::copy_file(fs::path(Wide(vhtest::FixtureDir(variant)) + L"\\vhsslinit.dll"),
                  fs::path(sharedDir + L"\\vhssl\\vhsslinit.dll"),
                  fs::copy_options::overwrite_existing);
  }
  void installInProgramFiles(const char* variant) const {
    install(variant, programFiles + L"\\Varnholt\\Shared");
  }
  static void setValue(REGSAM view, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kInstallerKey, 0, nullptr, 0,
                                KEY_SET_VALUE | view, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
  }
  static void setText(const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ,
                      REGSAM view = KEY_WOW64_32KEY) {
    setValue(view, name, type, text.c_str(),
             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  static void setNumber(const wchar_t* name, DWORD number) {
    setValue(KEY_WOW64_32KEY, name, REG_DWORD, &number, sizeof number);
  }
  void setEnvironment(const wchar_t* name, const std::wstring& value) {
    ASSERT_TRUE(::SetEnvironmentVariableW(name, value.c_str()));
    environment.push_back(name);
  }
};

struct HostRun {
  DWORD exitCode = 0;
  std::vector<std::string> lines;
};

// Runs vhhost.exe on the module with its standard output (and error) on a pipe.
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
  const BOOL started = ::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0,
                                        nullptr, cwd.c_str(), &startup, &process);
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
  while (::ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    output.append(buffer, got);
  }
  ::CloseHandle(readEnd);
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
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
};

void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }

const EntryCase kCases[] = {
    {"SharedDirValue",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       s.setText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"", 0, 1, nullptr, 0, true},
    {"SharedDirWithTrailingBackslash",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       s.setText(L"VHSHAREDDIR", s.dir + L"\\shared\\");
     },
     L"", 0, 1, nullptr, 0, true},
    {"SharedDirExpandSzIsNotExpanded",
     [](Scene& s) {
       // Expanded, the value would name the directory holding the ret2 library.
       s.install("ret1", s.dir + L"\\%VH_E2E_SHARED%");
       s.install("ret2", s.dir + L"\\expanded");
       s.setEnvironment(L"VH_E2E_SHARED", L"expanded");
       s.setText(L"VHSHAREDDIR", s.dir + L"\\%VH_E2E_SHARED%", REG_EXPAND_SZ);
     },
     L"", 0, 1, nullptr, 0, true},
    {"SharedDirMissingUsesVhDir",
     [](Scene& s) {
       s.install("ret2", s.dir + L"\\root\\Shared");
       s.setText(L"VHDIR", s.dir + L"\\root");
     },
     L"", 0, 2, nullptr, 0, true},
    {"SharedDirNumberUsesVhDir",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       s.install("ret2", s.dir + L"\\root\\Shared");
       s.setNumber(L"VHSHAREDDIR", 7);
       s.setText(L"VHDIR", s.dir + L"\\root");
     },
     L"", 0, 2, nullptr, 0, true},
    {"VhDirWithTrailingBackslash",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\root\\Shared");
       s.setText(L"VHDIR", s.dir + L"\\root\\");
     },
     L"", 0, 1, nullptr, 0, true},
    {"ValueIn64BitViewOnlyIsNotUsed",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       s.setText(L"VHSHAREDDIR", s.dir + L"\\shared", REG_SZ, KEY_WOW64_64KEY);
       s.installInProgramFiles("ret2");
     },
     L"", 0, 2, nullptr, 0, true},
    {"KeyMissingUsesProgramFiles", [](Scene& s) { s.installInProgramFiles("ret1"); }, L"", 0, 1,
     nullptr, 0, true},
    {"NoUsableValueUsesProgramFiles",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\root\\Shared");
       s.setNumber(L"VHSHAREDDIR", 1);
       s.setNumber(L"VHDIR", 2);
       s.installInProgramFiles("retm1");
     },
     L"", 0, -1, nullptr, 0, true},
    {"LibraryMissing", [](Scene& s) { s.setText(L"VHSHAREDDIR", s.dir + L"\\shared"); }, L"", -19,
     kNoCall, "load() failed", 0, false},
    {"LibraryWithoutStartFunction",
     [](Scene& s) {
       s.install("noinit", s.dir + L"\\shared");
       s.setText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"", -19, kNoCall, nullptr, ERROR_PROC_NOT_FOUND, false},
    {"StartFunctionReturns0",
     [](Scene& s) {
       s.install("ret0", s.dir + L"\\shared");
       s.setText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"", -19, 0, "VHSSLINIT failed", 0, false},
    {"StartFunctionReturnsMinus1",
     [](Scene& s) {
       s.install("retm1", s.dir + L"\\shared");
       s.setText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"", 0, -1, nullptr, 0, true},
    {"StartFunctionReturns2",
     [](Scene& s) {
       s.install("ret2", s.dir + L"\\shared");
       s.setText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"", 0, 2, nullptr, 0, true},
    {"NoStage",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       s.setText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--no-stage", -16, kNoCall, nullptr, 0, false},
    {"NullJoin",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       s.setText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--null-join", -19, kNoCall, "load() failed", 0, false},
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
       s.setText(L"VHSHAREDDIR", named);
     },
     L"", 0, 1, nullptr, 0, true},
    {"UnrepresentableNameWithNothingAtReplacedPath",
     [](Scene& s) {
       const std::wstring named = s.dir + L"\\\u0416\u6f22shared";
       ASSERT_NE(ThroughAnsiCodePage(named), named);
       s.install("ret1", named);
       s.setText(L"VHSHAREDDIR", named);
     },
     L"", -19, kNoCall, "load() failed", 0, false},
    {"EmptyVhDirDoesNotLoadFromWorkingDirectory",
     [](Scene& s) {
       s.install("ret1", s.cwd + L"\\Shared");
       s.plantedRelative = L"Shared\\vhssl\\vhsslinit.dll";
       s.setText(L"VHDIR", L"");
     },
     L"", -19, kNoCall, "load() failed", 0, false},
    {"EmptySharedDirDoesNotLoadFromWorkingDirectory",
     [](Scene& s) {
       s.install("ret1", s.cwd);
       s.plantedRelative = L"vhssl\\vhsslinit.dll";
       s.setText(L"VHSHAREDDIR", L"");
       s.setText(L"VHDIR", s.dir);  // not read: the empty value is the result
     },
     L"", -19, kNoCall, "load() failed", 0, false},
    {"SharedDirWithoutDriveIsNotLoaded",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       ASSERT_EQ(s.dir.compare(1, 2, L":\\"), 0);
       const std::wstring withoutDrive = s.dir.substr(2) + L"\\shared";
       s.plantedRelative = withoutDrive + L"\\vhssl\\vhsslinit.dll";
       s.setText(L"VHSHAREDDIR", withoutDrive);
     },
     L"", -19, kNoCall, "load() failed", 0, false},
};

class ModuleEntryWin32 : public ::testing::TestWithParam<EntryCase> {
 protected:
  void SetUp() override {
    scene.programFiles = ProgramFilesFolder();
    CleanUp();
    scene.dir = Wide(vhtest::MakeScratchDir(std::string("module_entry_") + GetParam().name));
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
    std::error_code ignored;
    fs::remove_all(fs::path(scene.programFiles + L"\\Varnholt"), ignored);
    EXPECT_FALSE(fs::exists(fs::path(scene.programFiles + L"\\Varnholt")));
  }
  Scene scene;
};

TEST_P(ModuleEntryWin32, HostSeesExactlyWhatTheCaseExpects) {
  const EntryCase& c = GetParam();
  c.setUp(scene);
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

  const std::string modulePath = Narrow(BinDir()) + "\\mod_vhssl.dll";
  std::vector<std::string> expected = {"vhhost: calling maVhSslInitModuleInit of " + modulePath};
  if (c.initReturns != kNoCall) {
    expected.push_back("vhsslinit: VHSSLINIT_Init call 1 returns " + std::to_string(c.initReturns));
  }
  if (c.result != -16) expected.push_back("stage: vhSslInitModule flags=0x8000");
  if (c.logSystemError != 0) {
    expected.push_back(kLogPrefix + SystemText(c.logSystemError));
  } else if (c.logText != nullptr) {
    expected.push_back(std::string(kLogPrefix) + c.logText);
  }
  expected.push_back(std::string("vhsslinit loaded: ") + (c.loadedAfter ? "yes" : "no"));
  expected.push_back("result: " + std::to_string(c.result));

  EXPECT_EQ(run.lines, expected);
  EXPECT_EQ(run.exitCode, c.result == 0 ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModuleEntryWin32, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EntryCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
