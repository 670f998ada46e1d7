// vhsslcheck.exe on a real system: started as a child process under Wine, with real
// registry values in both views and the real fixture libraries in scratch
// directories, once for its text and once for its JSON. Two tables: the module's own
// start-up cases (StartupCases.h, laid out by StartupScene as for the module), where the
// tool must agree with the module on whether it starts and what its log says; and the
// tool's own situations (what a person and a script read of each step, files that are
// no DLL, odd registry values, its options).
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>
// after windows.h, whose types they use
#include <aclapi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "JsonContract.h"
#include "JsonReader.h"
#include "ReportRecord.h"
#include "support/ChildProcess.h"
#include "support/InstallerRegistry.h"
#include "support/ProgramFiles.h"
#include "support/SystemText.h"
#include "support/TestPaths.h"
#include "tests/vhSslInitModule/StartupCases.h"
#include "tests/vhSslInitModule/StartupScene.h"

namespace {

namespace fs = std::filesystem;

using vhtest::ErrorText;
using vhtest::FromAnsi;
using vhtest::Json;
using vhtest::JsonAsText;
using vhtest::Lines;
using vhtest::ProgramFilesFolder;
using vhtest::SetInstallerNumber;
using vhtest::SetInstallerText;
using vhtest::SetInstallerValue;
using vhtest::ToAnsi;

constexpr bool k64Bit = sizeof(void*) == 8;

std::wstring BinDir() { return FromAnsi(vhtest::BinaryDir()) + L"\\bin"; }

// One case's files: a scratch directory, libraries installed below it.
struct Scene {
  std::wstring dir;
  std::wstring cwd;  // the tool's working directory

  std::wstring fixture(const char* variant, const wchar_t* file = L"vhsslinit.dll") const {
    return FromAnsi(vhtest::FixtureDir(variant)) + L"\\" + file;
  }
  // `variant`'s vhsslinit.dll (or another of its files) into <sharedDir>\vhssl.
  void install(const char* variant, const std::wstring& sharedDir,
               const wchar_t* file = L"vhsslinit.dll") const {
    fs::create_directories(fs::path(sharedDir + L"\\vhssl"));
    fs::copy_file(fs::path(fixture(variant, file)), fs::path(sharedDir + L"\\vhssl\\" + file),
                  fs::copy_options::overwrite_existing);
  }
  void write(const std::wstring& path, const std::string& bytes) const {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(fs::path(path), std::ios::binary) << bytes;
  }
  // The first `length` bytes of a fixture.
  std::string head(const char* variant, std::size_t length) const {
    std::ifstream in(fs::path(fixture(variant)), std::ios::binary);
    std::string bytes(length, '\0');
    in.read(&bytes[0], static_cast<std::streamsize>(length));
    EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(length));
    return bytes;
  }
};

using ToolRun = vhtest::ChildRun;

// Runs vhsslcheck.exe (the build's, or `program`) to its end (a minute at most); its
// standard output and error apart.
ToolRun RunTool(const std::wstring& options, const std::wstring& cwd,
                const std::wstring& program = BinDir() + L"\\vhsslcheck.exe") {
  const std::wstring commandLine = L"\"" + program + L"\" " + options;
  const ToolRun run = vhtest::RunChild(commandLine, cwd, vhtest::ErrorOutput::Apart, 60000);
  if (!run.started) ADD_FAILURE() << "CreateProcessW failed: " << run.startError;
  vhtest::RecordToolRun(commandLine, run);
  return run;
}

std::string FillIn(std::string text, const std::string& file) {
  const std::size_t at = text.find("%1");
  if (at != std::string::npos) text.replace(at, 2, file);
  return text;
}

// A pattern with its placeholders filled in: {dir} the case's directory, {dir/} the
// same with forward slashes, {srv} the server's folder, {pf} the Program Files folder,
// {tool} and {foreign} this build's and the other machine's "PE32, i386" or
// "PE32+, x86-64", {bits} and {otherbits} 32 or 64, {package} and {otherpackage} win32
// or win64, {eN} the system's text for error N ({e193%1} with the library's path for its
// "%1"). In UTF-8, as the tool writes; with
// `ansi`, in the ANSI code page, as the tool's options are read.
std::string Expand(const std::string& pattern, const std::wstring& dir,
                   const std::wstring& server = L"", bool ansi = false) {
  const auto text8 = [ansi](const std::wstring& wide) {
    return ansi ? ToAnsi(wide) : vhtest::ToUtf8(wide);
  };
  std::string forward = text8(dir);
  for (char& c : forward) c = c == '\\' ? '/' : c;
  wchar_t system[MAX_PATH] = {};
  ::GetSystemDirectoryW(system, MAX_PATH);
  const std::pair<std::string, std::string> names[] = {
      {"{sys}", text8(system)},
      {"{dir}", text8(dir)},
      {"{dir/}", forward},
      {"{srv}", text8(server)},
      {"{pf}", ProgramFilesFolder()},
      {"{tool}", k64Bit ? "PE32+, x86-64" : "PE32, i386"},
      {"{foreign}", k64Bit ? "PE32, i386" : "PE32+, x86-64"},
      {"{bits}", k64Bit ? "64" : "32"},
      {"{package}", k64Bit ? "win64" : "win32"},
      {"{otherpackage}", k64Bit ? "win32" : "win64"},
      {"{otherbits}", k64Bit ? "32" : "64"},
      {"{e126}", ErrorText(126)},
      {"{e127}", ErrorText(127)},
      {"{e193}", ErrorText(193)},
      // The system's text with its "%1" filled in with the library, as the tool shows it.
      {"{e193%1}", FillIn(ErrorText(193), text8(dir) + "\\shared\\vhssl\\vhsslinit.dll")},
  };
  std::string text = pattern;
  for (const auto& [name, value] : names) {
    for (std::size_t at = text.find(name); at != std::string::npos;
         at = text.find(name, at + value.size())) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

// The report's lines, each step's with the lines below it (its text wrapped, its notes,
// its fix) joined on.
std::vector<std::string> StepLines(const std::string& out) {
  const std::string indent(27, ' ');
  std::vector<std::string> steps;
  for (const std::string& line : Lines(out)) {
    if (!steps.empty() && line.compare(0, indent.size(), indent) == 0) {
      steps.back() += " " + line.substr(indent.size());
    } else {
      steps.push_back(line);
    }
  }
  return steps;
}

// Each pattern, expanded, is part of one step of `out` (or one other line).
template <typename ExpandFunction>
void ExpectLines(const std::string& out, const std::vector<const char*>& patterns,
                 ExpandFunction expand) {
  const std::vector<std::string> lines = StepLines(out);
  for (const char* pattern : patterns) {
    const std::string wanted = expand(pattern);
    bool found = false;
    for (const std::string& line : lines) found = found || line.find(wanted) != std::string::npos;
    EXPECT_TRUE(found) << "no line holds: " << wanted << "\n" << out;
  }
}

// The document every report is held against, read once.
const vhtest::JsonContract* Contract() {
  static vhtest::JsonContract contract;
  static std::string error;
  static const bool read = vhtest::ReadContractFile(VH_JSON_DOC, contract, error);
  if (!read) ADD_FAILURE() << error;
  return read ? &contract : nullptr;
}

// The report has no field that the document does not name, or names with another type.
void ExpectDocumented(const Json& report) {
  if (const vhtest::JsonContract* contract = Contract()) {
    EXPECT_EQ(contract->violations(report), std::vector<std::string>())
        << "fields " VH_JSON_DOC " does not name or allow";
  }
}

// Grants Everyone modify rights on a file or folder, on top of what it has. Wine keeps
// file security as the Unix mode: this sets o+w, which reads back as Everyone with
// modify rights.
void LetEveryoneModify(const std::wstring& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPLICIT_ACCESSW access = {};
  access.grfAccessPermissions =
      FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
  PACL granted = nullptr;
  EXPECT_EQ(SetEntriesInAclW(1, &access, dacl, &granted), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION, nullptr, nullptr, granted, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(granted);
  LocalFree(descriptor);
}

// Gives the installer's key (or `path`, in the module's view) a DACL of
// Administrators, with all rights, and Users, with `rights`; with usersToo false an
// empty DACL. Administrators keep owning it. Wine keeps a key's security as it is given.
void SetInstallerKeyDacl(bool usersToo, DWORD rights,
                         const wchar_t* path = L"Software\\Varnholt\\Common\\Installer") {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0,
                            WRITE_DAC | WRITE_OWNER | vhtest::kModuleView, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  BYTE admins[SECURITY_MAX_SID_SIZE];
  BYTE users[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admins;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
  size = sizeof users;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size));
  BYTE bytes[256];
  PACL dacl = reinterpret_cast<PACL>(bytes);
  ASSERT_TRUE(InitializeAcl(dacl, sizeof bytes, ACL_REVISION));
  if (usersToo) {
    ASSERT_TRUE(AddAccessAllowedAce(dacl, ACL_REVISION, KEY_ALL_ACCESS, admins));
    ASSERT_TRUE(AddAccessAllowedAce(dacl, ACL_REVISION, rights, users));
  }
  // The owner is set along with the DACL: given the DACL alone, Wine 8 makes the
  // key's owner S-1-5-21-0-0-0-513.
  EXPECT_EQ(
      SetSecurityInfo(key, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      admins, nullptr, dacl, nullptr),
      static_cast<DWORD>(ERROR_SUCCESS));
  RegCloseKey(key);
}

// Lets Users set values in the installer's key.
void LetUsersSetValues() { SetInstallerKeyDacl(true, KEY_READ | KEY_SET_VALUE); }

// The fixture signed at build time with the package check's kind of throwaway
// certificate; the test is skipped where the build had no openssl or osslsigncode.
bool InstallSigned(Scene& s) {
#ifdef VH_SIGNING_SKIP_REASON
  (void)s;
  return false;
#else
  s.install("signed", s.dir + L"\\shared");
  SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
  return true;
#endif
}

struct ToolCase {
  const char* name;
  void (*setUp)(Scene&);
  const wchar_t* options;
  DWORD exitCode;
  // Each must be part of one line of the text report. Placeholders: {dir} the
  // case's directory, {dir/} the same with forward slashes, {pf} the Program Files
  // folder, {tool} and {foreign} this build's and the other machine's "PE32, i386"
  // or "PE32+, x86-64", {bits} 32 or 64, {eN} the system's text for error N.
  std::vector<const char*> lines;
  // JSON members by path, with their values as JsonAsText shows them.
  std::vector<std::pair<const char*, const char*>> json;
  const char* stderrHas;  // null: standard error stays empty
};

void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

const char* const kWouldNotStart = "Result: the module would NOT start.";
// The installer's key in the view the module of this size reads, as regedit shows it.
#if defined(_WIN64)
#define kInstallerKeyShown "HKEY_LOCAL_MACHINE\\SOFTWARE\\Varnholt\\Common\\Installer"
#define kCommonKeyShown "HKEY_LOCAL_MACHINE\\SOFTWARE\\Varnholt\\Common"
#else
#define kCommonKeyShown "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Varnholt\\Common"
#define kInstallerKeyShown "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Varnholt\\Common\\Installer"
#endif
const char* const kLoadFailedLine = "    Could not load VhSslInit shared library: load() failed";

const ToolCase kCases[] = {
    {"WritableVhsslFolder",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
       LetEveryoneModify(s.dir + L"\\shared\\vhssl");
     },
     L"",
     1,
     {"  FAIL  permissions        {dir}\\shared\\vhssl (the vhssl folder, searched first)",
      "Everyone may add file, delete child, delete",
      "fix: icacls \"{dir}\\shared\\vhssl\" /remove:g *S-1-1-0",
      "Result: NOT SAFE: someone other than the administrators may change what the server runs,",
      "NOT SAFE: do not start the server until those FAIL lines are fixed.",
      "the module itself: the module's own steps pass; VHSSLINIT_Init was not called"},
     {{"wouldStart", "true"},
      {"chainSafe", "false"},
      {"passed", "false"},
      {"permissions.ok", "false"}},
     nullptr},
    {"WritableLibrary",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
       LetEveryoneModify(s.dir + L"\\shared\\vhssl\\vhsslinit.dll");
     },
     L"--init",
     1,
     {"  FAIL  permissions        {dir}\\shared\\vhssl\\vhsslinit.dll (the library)",
      "Everyone may write data, append, delete",
      "fix: icacls \"{dir}\\shared\\vhssl\\vhsslinit.dll\" /remove:g *S-1-1-0",
      "the module itself: the module's own steps pass and VHSSLINIT_Init started",
      "NOT SAFE: do not start the server until those FAIL lines are fixed."},
     {{"wouldStart", "true"}, {"chainSafe", "false"}, {"permissions.ok", "false"}},
     "returns 1"},
    {"WritableFolderOnTheWay",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
       LetEveryoneModify(s.dir + L"\\shared");
     },
     L"",
     1,
     {"  FAIL  permissions        {dir}\\shared (folder on the way)",
      "Everyone may delete child, delete"},
     {{"chainSafe", "false"}, {"permissions.ok", "false"}},
     nullptr},
    {"WritableServerFolder",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
       fs::create_directories(fs::path(s.dir + L"\\srv"));
       LetEveryoneModify(s.dir + L"\\srv");
     },
     L"--server-dir \"{dir}\\srv\"",
     1,
     {"  FAIL  permissions        {dir}\\srv (the server's folder)",
      "Everyone may add file, delete child, delete"},
     {{"wouldStart", "true"}, {"chainSafe", "false"}, {"permissions.ok", "false"}},
     nullptr},
    {"InstallerKeyUsersMaySetValues",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
       LetUsersSetValues();
     },
     L"",
     1,
     {"  FAIL  permissions        " kInstallerKeyShown " (the installer's key)",
      "Users may set value",
      "fix: in regedit, at " kInstallerKeyShown ": Edit, Permissions..., remove Users"},
     {{"wouldStart", "true"}, {"chainSafe", "false"}, {"permissions.ok", "false"}},
     nullptr},
    // Create subkey on the key above the installer's: nobody replaces an existing key
    // through it, but whoever has it makes a missing one.
    {"KeyAboveTheInstallersUsersMayCreateSubkeys",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
       SetInstallerKeyDacl(true, KEY_READ | KEY_CREATE_SUB_KEY, L"Software\\Varnholt\\Common");
     },
     L"",
     0,
     {"  ok    permissions        "},
     {{"chainSafe", "true"}, {"permissions.ok", "true"}},
     nullptr},
    {"InstallerKeyMissingUsersMayCreateIt",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerKeyDacl(true, KEY_READ | KEY_CREATE_SUB_KEY, L"Software\\Varnholt\\Common");
     },
     L"",
     1,
     {"  FAIL  permissions        " kCommonKeyShown
      " (a key above the installer's; the key below it on the way is missing)",
      "Users may create subkey"},
     {{"chainSafe", "false"}, {"permissions.ok", "false"}},
     nullptr},
    {"SignedLibrary",
     [](Scene& s) {
       if (!InstallSigned(s)) GTEST_SKIP() << "no signed fixture in this build";
     },
     L"--init",
     0,
     {"  ok    signature          vhsslinit.dll: signed by \"CN=mod_vhssl throwaway test signer\", "
      "digest intact",
      "  ok    permissions        ",
      "Result: the module's own steps pass and VHSSLINIT_Init started"},
     {{"signatures.library.signed", "true"},
      {"signatures.library.digestIntact", "true"},
      {"signatures.library.signer", "CN=mod_vhssl throwaway test signer"},
      {"signatures.library.damaged", "false"},
      {"chainSafe", "true"}},
     "returns 1"},
    {"SignedLibraryOneByteChanged",
     [](Scene& s) {
       if (!InstallSigned(s)) GTEST_SKIP() << "no signed fixture in this build";
       // A letter of the DOS stub's message: the signed digest covers it, the loader
       // does not read it.
       std::fstream dll(fs::path(s.dir + L"\\shared\\vhssl\\vhsslinit.dll"),
                        std::ios::in | std::ios::out | std::ios::binary);
       dll.seekg(0x50);
       const char byte = static_cast<char>(dll.get() ^ 1);
       dll.seekp(0x50);
       dll.put(byte);
     },
     L"--init",
     1,
     {"  FAIL  signature          vhsslinit.dll: signed by \"CN=mod_vhssl throwaway test signer\", "
      "but its digest does not match",
      "WinVerifyTrust: TRUST_E_BAD_DIGEST, the file was changed after it was signed",
      "the module itself: the module's own steps pass and VHSSLINIT_Init started",
      "NOT SAFE: do not start the server until those FAIL lines are fixed."},
     {{"signatures.library.signed", "true"},
      {"signatures.library.digestIntact", "false"},
      {"signatures.library.damaged", "true"},
      {"signatures.library.trustCode", "TRUST_E_BAD_DIGEST"},
      {"wouldStart", "true"},
      {"chainSafe", "false"}},
     "returns 1"},
    {"WorkingInstall",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     0,
     {"    VHSHAREDDIR  REG_SZ \"{dir}\\shared\"  <- used", "    VHDIR        not present",
      "view (read by a {otherbits}-bit mod_vhssl.dll; not this check's):",
      "    the key is not present", "  ok    shared directory   {dir}\\shared", "from VHSHAREDDIR",
      "  ok    library path       {dir}\\shared\\vhssl\\vhsslinit.dll",
      "  ok    file               present, ", "  ok    machine            {tool} DLL, as this tool",
      "  ok    dependencies       all found: KERNEL32.dll, msvcrt.dll",
      "  ok    load               loaded", "  ok    VHSSLINIT_Init     exported (not called",
      "  --    server program     not checked (--no-server)",
      "        signature          vhsslinit.dll: not signed (WinVerifyTrust: TRUST_E_NOSIGNATURE",
      "  ok    permissions        ",
      "Result: the module's own steps pass; VHSSLINIT_Init was not called (--init calls it)",
      "and the server's side was not checked (--no-server)."},
     {{"wouldStart", "true"},
      {"sharedDirectory.source", "VHSHAREDDIR"},
      {"library.path", "{dir}\\shared\\vhssl\\vhsslinit.dll"},
      {"library.file", "present"},
      {"image.matchesServer", "true"},
      {"dependencies.missing", "[]"},
      {"load.loaded", "true"},
      {"VHSSLINIT_Init.found", "true"},
      {"VHSSLINIT_Init.called", "false"},
      {"expectedLogLine", "null"},
      {"load.retried", "false"},
      {"load.flags", "LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS"},
      {"system.searchFlags", "true"},
      {"server", "null"},
      {"hints", "[]"}},
     nullptr},
    {"InitCalledReturnsNonzero",
     [](Scene& s) {
       s.install("ret2", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--init",
     0,
     {"  ok    VHSSLINIT_Init()   returned 2 (started)",
      "Result: the module's own steps pass and VHSSLINIT_Init started (--no-server: the "
      "server's side was not checked)."},
     {{"wouldStart", "true"}, {"VHSSLINIT_Init.called", "true"}, {"VHSSLINIT_Init.result", "2"}},
     // What the library prints while it starts is kept off the report.
     "vhsslinit: VHSSLINIT_Init call 1 returns 2"},
    {"InitCalledReturnsZero",
     [](Scene& s) {
       s.install("ret0", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--init",
     1,
     {"FAIL  VHSSLINIT_Init()   returned 0 (its own start failed)", kWouldNotStart,
      "    Could not load VhSslInit shared library: VHSSLINIT failed"},
     {{"wouldStart", "false"},
      {"VHSSLINIT_Init.result", "0"},
      {"expectedLogLine", "Could not load VhSslInit shared library: VHSSLINIT failed"}},
     "vhsslinit: VHSSLINIT_Init call 1 returns 0"},
    // A library that faults ends the check's child process, not the check. Wine's
    // loader catches a fault in DllMain and fails the load with 998 (ERROR_NOACCESS);
    // the child sees the fault as it is raised, and where.
    {"LibraryFaultsInDllMain",
     [](Scene& s) {
       s.install("faultmain", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--init",
     1,
     {"FAIL  load               failed: error 998, ",
      "the library faulted with exception 0xC0000005 at 0x", kWouldNotStart, kLoadFailedLine},
     {{"load.loaded", "false"},
      {"load.error", "998"},
      {"load.fault.stage", "load"},
      {"load.fault.caught", "true"},
      {"load.fault.code", "3221225477"},
      {"VHSSLINIT_Init.lookedUp", "false"},
      {"expectedLogLine", "Could not load VhSslInit shared library: load() failed"}},
     nullptr},
    {"LibraryFaultsInInit",
     [](Scene& s) {
       s.install("faultinit", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--init",
     1,
     {"ok    load", "FAIL  VHSSLINIT_Init()   faulted with exception 0xC0000005 at 0x",
      "The start-up library faulted: the server would end with it"},
     {{"load.loaded", "true"},
      {"load.fault.stage", "init"},
      {"VHSSLINIT_Init.found", "true"},
      {"VHSSLINIT_Init.called", "false"},
      {"wouldStart", "false"}},
     nullptr},
    {"NoStartFunction",
     [](Scene& s) {
       s.install("noinit", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {"  ok    load               loaded", "FAIL  VHSSLINIT_Init     not exported: {e127}",
      "    Could not load VhSslInit shared library: {e127}"},
     {{"wouldStart", "false"},
      {"VHSSLINIT_Init.found", "false"},
      {"expectedLogLine", "Could not load VhSslInit shared library: {e127}"}},
     nullptr},
    {"LibraryMissing",
     [](Scene& s) {
       fs::create_directories(fs::path(s.dir + L"\\shared"));
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {"  ok    library path       {dir}\\shared\\vhssl\\vhsslinit.dll",
      "FAIL  file               not present: its directory does not exist either",
      "  --    machine            not checked", "  --    dependencies       not checked",
      "FAIL  load               failed: error 126, {e126}",
      "  --    VHSSLINIT_Init     not looked up", kWouldNotStart, kLoadFailedLine},
     {{"wouldStart", "false"},
      {"library.file", "missing"},
      {"image", "null"},
      {"load.error", "126"},
      {"expectedLogLine", "Could not load VhSslInit shared library: load() failed"}},
     nullptr},
    {"LibraryForTheOtherMachine",
     [](Scene& s) {
       fs::remove(fs::path(s.dir + L"\\shared\\vhssl\\vhsslinit.dll"));
       s.install(VH_FOREIGN_FIXTURE, s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {"FAIL  machine            {foreign} DLL; this tool and its server are {tool}",
      "a {bits}-bit server loads only a {bits}-bit vhsslinit.dll",
      "  --    dependencies       not checked",
      "FAIL  load               failed: error 193, {e193%1}", kLoadFailedLine},
     {{"wouldStart", "false"}, {"image.matchesServer", "false"}, {"load.error", "193"}},
     nullptr},
    {"DependencyMissing",
     [](Scene& s) {
       s.install("withdep", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {"  ok    machine            {tool} DLL",
      "FAIL  dependency         vhssldep.dll (needed by vhsslinit.dll): not found beside the "
      "library, in the server directory or in System32",
      "found: ", "FAIL  load               failed: error 126, {e126}", kLoadFailedLine},
     {{"wouldStart", "false"}, {"dependencies.missing", "[vhssldep.dll]"}, {"load.error", "126"}},
     nullptr},
    {"DependencyBesideTheLibrary",
     [](Scene& s) {
       s.install("withdep", s.dir + L"\\shared");
       s.install("withdep", s.dir + L"\\shared", L"vhssldep.dll");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--init",
     0,
     {"  ok    dependencies       all found: ", "vhssldep.dll (library directory)",
      "  ok    VHSSLINIT_Init()   returned 3 (started)"},
     {{"wouldStart", "true"}, {"dependencies.missing", "[]"}},
     "returns 3"},
    {"DependencyInTheServerDirectory",
     [](Scene& s) {
       s.install("withdep", s.dir + L"\\shared");
       fs::create_directories(fs::path(s.dir + L"\\server"));
       fs::copy_file(fs::path(s.fixture("withdep", L"vhssldep.dll")),
                     fs::path(s.dir + L"\\server\\vhssldep.dll"));
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--server-dir \"{dir}\\server\"",
     0,
     {"        server directory   {dir}\\server (--server-dir)", "vhssldep.dll (server directory)",
      "  ok    load               loaded"},
     {{"wouldStart", "true"}, {"serverDirectory.given", "true"}},
     nullptr},
    {"PlantedDependencyInTheWorkingDirectoryIsNotUsed",
     [](Scene& s) {
       s.install("withdep", s.dir + L"\\shared");
       fs::copy_file(fs::path(s.fixture("planted", L"vhssldep.dll")),
                     fs::path(s.cwd + L"\\vhssldep.dll"));
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {"FAIL  dependency         vhssldep.dll (needed by vhsslinit.dll): not found",
      "FAIL  load               failed: error 126, {e126}"},
     {{"dependencies.missing", "[vhssldep.dll]"}},
     nullptr},
    {"NotADll",
     [](Scene& s) {
       s.write(s.dir + L"\\shared\\vhssl\\vhsslinit.dll", "this is no DLL\r\n");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {"  ok    file               present, 16 bytes",
      "FAIL  machine            not a Windows DLL: the file does not start with \"MZ\"",
      "  --    dependencies       not checked", "FAIL  load               failed: error ",
      kLoadFailedLine},
     {{"image.valid", "false"},
      {"image.problem", "not a Windows DLL: the file does not start with \"MZ\""}},
     nullptr},
    {"TruncatedInItsHeaders",
     [](Scene& s) {
       s.write(s.dir + L"\\shared\\vhssl\\vhsslinit.dll", s.head("ret1", 200));
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {"FAIL  machine            truncated: the file ends inside its ",
      "FAIL  load               failed: error ", kLoadFailedLine},
     {{"image.valid", "false"}},
     nullptr},
    {"TruncatedInItsSections",
     [](Scene& s) {
       s.write(s.dir + L"\\shared\\vhssl\\vhsslinit.dll", s.head("ret1", 4096));
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {"FAIL  machine            truncated: its sections need ",
      "FAIL  load               failed: error ", kLoadFailedLine},
     {{"image.valid", "false"}},
     nullptr},
    {"DirectoryInPlaceOfTheFile",
     [](Scene& s) {
       fs::create_directories(fs::path(s.dir + L"\\shared\\vhssl\\vhsslinit.dll"));
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {"FAIL  file               is a directory, not a DLL",
      "FAIL  load               failed: ", kLoadFailedLine},
     {{"library.file", "directory"}},
     nullptr},
    {"EmptySharedDirectoryIsRefused",
     [](Scene&) { SetInstallerText(L"VHSHAREDDIR", L""); },
     L"",
     1,
     {"    VHSHAREDDIR  REG_SZ \"\"  <- used", "FAIL  shared directory   (empty)",
      "FAIL  library path       vhssl\\vhsslinit.dll",
      "not a fully qualified path (no drive letter and colon, no \\\\server\\share):",
      "  --    load               not tried", kLoadFailedLine},
     {{"sharedDirectory.path", ""},
      {"library.path", "vhssl\\vhsslinit.dll"},
      {"library.fullyQualified", "false"},
      {"load.tried", "false"}},
     nullptr},
    {"ForwardSlashesAsTheServerJoinsThem",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       std::wstring forward = s.dir + L"\\shared";
       for (wchar_t& c : forward) c = c == L'\\' ? L'/' : c;
       SetInstallerText(L"VHSHAREDDIR", forward);
     },
     L"",
     0,
     {"    VHSHAREDDIR  REG_SZ \"{dir/}/shared\"  <- used",
      "  ok    library path       {dir}\\shared\\vhssl\\vhsslinit.dll",
      "  ok    load               loaded"},
     {{"library.path", "{dir}\\shared\\vhssl\\vhsslinit.dll"}, {"wouldStart", "true"}},
     nullptr},
    {"NumberPassedOverForVhDir",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\root\\Shared");
       SetInstallerNumber(L"VHSHAREDDIR", 7);
       SetInstallerText(L"VHDIR", s.dir + L"\\root");
     },
     L"",
     0,
     {"    VHSHAREDDIR  not a string: REG_DWORD, 4 bytes  <- passed over: Invalid operation",
      "    VHDIR        REG_SZ \"{dir}\\root\"  <- used",
      "  ok    shared directory   {dir}\\root\\Shared", "from VHDIR, \"Shared\" joined on"},
     {{"sharedDirectory.source", "VHDIR"}, {"sharedDirectory.path", "{dir}\\root\\Shared"}},
     nullptr},
    {"OddTypesInBothViews",
     [](Scene&) {
       const unsigned char five[] = {1, 2, 3, 4, 5};
       SetInstallerValue(vhtest::kModuleView, L"VHSHAREDDIR", REG_BINARY, five, sizeof five);
       unsigned char forty[40];
       for (unsigned i = 0; i < sizeof forty; ++i) forty[i] = static_cast<unsigned char>(i);
       SetInstallerValue(vhtest::kModuleView, L"VHDIR", 0x12345, forty, sizeof forty);
       const unsigned long long quad = 0x0123456789abcdefULL;
       SetInstallerValue(vhtest::kOtherView, L"VHSHAREDDIR", REG_QWORD, &quad, sizeof quad);
       const wchar_t multi[] = L"a\0b\0";
       SetInstallerValue(vhtest::kOtherView, L"VHDIR", REG_MULTI_SZ, multi, sizeof multi);
       // Nothing may lie where the last source points.
       vhtest::RemoveProgramFilesVarnholt();
     },
     L"",
     1,
     {"    VHSHAREDDIR  not a string: REG_BINARY, 5 bytes  <- passed over: Invalid operation",
      "    VHDIR        not a string: type 74565, 40 bytes  <- passed over: Invalid operation",
      // The module of the other size does not read a list of strings either.
      "    VHSHAREDDIR  not a string: REG_QWORD, 8 bytes",
      "    VHDIR        not a string: REG_MULTI_SZ, 10 bytes",
      "  ok    shared directory   {pf}\\Varnholt\\Shared",
      "from the Program Files folder, \"Varnholt\\Shared\" joined on (no usable registry value)",
      "FAIL  file               not present"},
     {{"sharedDirectory.source", "the Program Files folder"},
      {"sharedDirectory.path", "{pf}\\Varnholt\\Shared"}},
     nullptr},
    // A number of any width is no string to the module: its type and size, as it sees them.
    {"NumbersOfEveryWidth",
     [](Scene&) {
       const unsigned char bytes[] = {1, 2, 3, 4};
       SetInstallerValue(vhtest::kModuleView, L"VHSHAREDDIR", REG_DWORD_BIG_ENDIAN, bytes, 4);
       SetInstallerValue(vhtest::kModuleView, L"VHDIR", REG_DWORD, bytes, 3);
       SetInstallerValue(vhtest::kOtherView, L"VHSHAREDDIR", REG_DWORD, bytes, 4);
       SetInstallerValue(vhtest::kOtherView, L"VHDIR", REG_QWORD, bytes, 4);
       vhtest::RemoveProgramFilesVarnholt();
     },
     L"",
     1,
     {"    VHSHAREDDIR  not a string: REG_DWORD_BIG_ENDIAN, 4 bytes  <- passed over: ",
      "    VHDIR        not a string: REG_DWORD, 3 bytes  <- passed over: ",
      "    VHSHAREDDIR  not a string: REG_DWORD, 4 bytes",
      "    VHDIR        not a string: REG_QWORD, 4 bytes"},
     {{"sharedDirectory.source", "the Program Files folder"}},
     nullptr},
    {"StringWithControlCharactersAndNoEnd",
     [](Scene&) {
       // Three characters and half of a fourth: no terminating zero, an odd size.
       const unsigned char data[] = {'a', 0, 1, 0, '\n', 0, 'x'};
       SetInstallerValue(vhtest::kModuleView, L"VHSHAREDDIR", REG_SZ, data, sizeof data);
     },
     L"",
     1,
     {"    VHSHAREDDIR  REG_SZ \"a\\x01\\x0a\"  <- used", "FAIL  library path       ",
      kLoadFailedLine},
     {{"sharedDirectory.path", "a\x01\n"}},
     nullptr},
    {"HugeValue",
     [](Scene&) { SetInstallerText(L"VHSHAREDDIR", std::wstring(70000, L'x'), REG_EXPAND_SZ); },
     L"",
     1,
     {"    VHSHAREDDIR  REG_EXPAND_SZ \"xxxxxxxxxx", "... (70000 characters in all)\"  <- used",
      "FAIL  library path       xxxxxxxxxx", kLoadFailedLine},
     {{"library.fullyQualified", "false"}},
     nullptr},
    // Values the module refuses or does not read, each with what to do about it.
    {"ExpandSzIsNotExpanded",
     [](Scene&) {
       SetInstallerText(L"VHSHAREDDIR", L"%ProgramFiles(x86)%\\Varnholt\\Shared", REG_EXPAND_SZ);
     },
     L"",
     1,
     {"FAIL  library path       %ProgramFiles(x86)%\\Varnholt\\Shared\\vhssl\\vhsslinit.dll",
      "Fix: VHSHAREDDIR is a REG_EXPAND_SZ value with %...%, which the module does not expand: "
      "write the path out in full, as REG_SZ."},
     {{"hints",
       "[VHSHAREDDIR is a REG_EXPAND_SZ value with %...%, which the module does not "
       "expand: write the path out in full, as REG_SZ.]"}},
     nullptr},
    // Each size reads its own view: a value written for the other size is not read.
    {"ValueOnlyInTheOtherView",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared", REG_SZ, vhtest::kOtherView);
       vhtest::RemoveProgramFilesVarnholt();
     },
     L"",
     1,
     {"    VHSHAREDDIR  REG_SZ \"{dir}\\shared\"", "from the Program Files folder",
      "Fix: VHSHAREDDIR is only in the {otherbits}-bit view, which a {bits}-bit mod_vhssl.dll "
      "does not read: write it in the {bits}-bit view: reg add "
      "\"HKLM\\Software\\Varnholt\\Common\\Installer\" /v VHSHAREDDIR "
      "/t REG_SZ /d \"{dir}\\shared\" /reg:{bits} /f"},
     {{"sharedDirectory.source", "the Program Files folder"}},
     nullptr},
    {"ValueInQuotes",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", L"\"" + s.dir + L"\\shared\"");
     },
     L"",
     1,
     {"FAIL  library path       \"{dir}\\shared\"\\vhssl\\vhsslinit.dll",
      "Fix: VHSHAREDDIR is written in quotes, which are part of the value: write it without "
      "them."},
     {{"library.fullyQualified", "false"}},
     nullptr},
    {"UncDirectoryCollapsedByTheJoin",
     [](Scene&) { SetInstallerText(L"VHSHAREDDIR", L"\\\\localhost\\share\\Shared"); },
     L"",
     1,
     {"FAIL  library path       \\localhost\\share\\Shared\\vhssl\\vhsslinit.dll",
      "Fix: The shared directory is a UNC path (\\\\server\\share\\...), which the server's "
      "join collapses to one leading separator, so the module refuses it: use a drive letter"},
     {{"library.fullyQualified", "false"}},
     nullptr},
    // A name the ANSI code page cannot hold: the module joins in UTF-16 and loads the
    // library below the name itself, and the report says so wherever in the name the
    // character lies.
    {"UnrepresentableCharacterLateInTheName",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared\u4e2d");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared\u4e2d");
     },
     L"",
     0,
     {"  ok    shared directory   {dir}\\shared\xe4\xb8\xad",
      "note: the system's ANSI code page lacks a character of it, which the",
      "  ok    library path       {dir}\\shared\xe4\xb8\xad\\vhssl\\vhsslinit.dll"},
     {{"sharedDirectory.changedByAnsiCodePage", "true"},
      {"sharedDirectory.joinedInUtf16", "true"},
      {"sharedDirectory.asciiLookalikeBytes", "false"},
      {"wouldStart", "true"}},
     nullptr},
    {"UnrepresentableCharacterEarlyInTheName",
     [](Scene&) {
       SetInstallerText(L"VHSHAREDDIR", L"C:\\\u4e2d\\abcdefghijklmnopqrstuvwxyz\\Shared");
     },
     L"",
     1,
     {"note: the system's ANSI code page lacks a character of it, which the",
      "  ok    library path       "
      "C:\\\xe4\xb8\xad\\abcdefghijklmnopqrstuvwxyz\\Shared\\vhssl\\vhsslinit.dll",
      "FAIL  file               not present"},
     {{"sharedDirectory.changedByAnsiCodePage", "true"}, {"sharedDirectory.joinedInUtf16", "true"}},
     nullptr},
    {"RepresentableCharacterKept",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared\u00e9");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared\u00e9");
     },
     L"",
     0,
     {"  ok    library path       {dir}\\shared\xc3\xa9\\vhssl\\vhsslinit.dll"},
     {{"sharedDirectory.changedByAnsiCodePage", "false"},
      {"sharedDirectory.joinedInUtf16", "false"}},
     nullptr},
};

class VhsslcheckWin32 : public ::testing::TestWithParam<ToolCase> {
 protected:
  void SetUp() override {
    vhtest::RemoveVarnholtKeys();
    const std::string dir = vhtest::MakeScratchDir(std::string("vhsslcheck_") + GetParam().name);
    scene.dir = FromAnsi(dir);
    scene.cwd = scene.dir + L"\\cwd";
    fs::create_directories(fs::path(scene.cwd));
  }
  void TearDown() override {
    vhtest::RemoveVarnholtKeys();
    vhtest::RemoveTree(ToAnsi(scene.dir));
  }

  std::string expand(const std::string& pattern, bool ansi = false) const {
    return Expand(pattern, scene.dir, L"", ansi);
  }

  Scene scene;
};

TEST_P(VhsslcheckWin32, ReportsWhatTheModuleWouldDo) {
  const ToolCase& c = GetParam();
  c.setUp(scene);
  if (HasFatalFailure() || IsSkipped()) return;
  const std::wstring options = FromAnsi(expand(ToAnsi(c.options), true));

  // No server here: the module's steps alone.
  const ToolRun text = RunTool(L"--no-server " + options, scene.cwd);
  EXPECT_EQ(text.exitCode, c.exitCode) << text.out << text.err;
  ExpectLines(text.out, c.lines, [&](const char* pattern) { return expand(pattern); });
  if (c.stderrHas == nullptr) {
    EXPECT_EQ(text.err, "");
  } else {
    EXPECT_NE(text.err.find(c.stderrHas), std::string::npos) << text.err;
    EXPECT_EQ(text.out.find(c.stderrHas), std::string::npos) << text.out;
  }

  const ToolRun json = RunTool(L"--no-server " + options + L" --json", scene.cwd);
  EXPECT_EQ(json.exitCode, c.exitCode);
  Json root;
  std::string error;
  ASSERT_TRUE(vhtest::ParseJson(json.out, root, error)) << error << "\n" << json.out;
  ExpectDocumented(root);
  EXPECT_EQ(JsonAsText(root.at("passed")), c.exitCode == 0 ? "true" : "false");
  for (const auto& [path, value] : c.json) {
    EXPECT_EQ(JsonAsText(root.at(path)), expand(value)) << path;
  }
  // Whatever the module itself would do, a chain someone else may change ends in a stop.
  if (JsonAsText(root.at("chainSafe")) == "false") {
    const std::vector<std::string> lines = Lines(text.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "NOT SAFE: do not start the server until those FAIL lines are fixed.")
        << text.out;
    EXPECT_EQ(text.out.find("Result: OK"), std::string::npos) << text.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VhsslcheckWin32, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The module's start-up cases: the tool, with --init so that VHSSLINIT_Init's result
// counts as it does for the server, must say "would start" exactly when the module
// starts, and quote the module's log line word for word when the module writes one.
class VhsslcheckStartupWin32 : public vhtest::StartupSceneWin32Test {
 protected:
  void SetUp() override { SetUpScene("vhsslcheck_"); }
  void TearDown() override { TearDownScene(); }
};

std::string WithoutIndent(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line.substr(std::min(line.find_first_not_of(' '), line.size()));
}

TEST_P(VhsslcheckStartupWin32, AgreesWithTheModule) {
  const vhtest::StartupCase& c = GetParam();
  vhtest::LayOut(c, scene);
  if (HasFatalFailure() || IsSkipped()) return;
  vhtest::ExpectPlantedReachable(c, scene);
  if (HasFatalFailure()) return;
  const std::wstring cwd(scene.cwd.begin(), scene.cwd.end());
  const std::vector<std::string> logLines = vhtest::ExpectedLogLines(c, "");
  const std::string logPrefix = "Could not load VhSslInit shared library: ";
  // The fixture's own trace of its start, on standard error.
  const std::string trace = "vhsslinit: VHSSLINIT_Init call ";

  const ToolRun text = RunTool(L"--init --no-server", cwd);
  EXPECT_EQ(text.exitCode, c.result == 0 ? 0u : 1u) << text.out << text.err;
  std::vector<std::string> quoted;
  for (const std::string& line : Lines(text.out)) {
    const std::string shown = WithoutIndent(line);
    if (shown.rfind(logPrefix, 0) == 0) quoted.push_back(shown);
  }
  EXPECT_EQ(quoted, logLines) << text.out;
  std::vector<std::string> calls;
  for (const std::string& line : Lines(text.err)) {
    const std::string shown = WithoutIndent(line);
    if (shown.rfind(trace, 0) == 0) calls.push_back(shown);
  }
  EXPECT_EQ(calls, vhtest::ExpectedTraceLines(c)) << text.err;

  const ToolRun json = RunTool(L"--init --no-server --json", cwd);
  EXPECT_EQ(json.exitCode, text.exitCode);
  Json root;
  std::string error;
  ASSERT_TRUE(vhtest::ParseJson(json.out, root, error)) << error << "\n" << json.out;
  ExpectDocumented(root);
  EXPECT_EQ(JsonAsText(root.at("wouldStart")), c.result == 0 ? "true" : "false");
  EXPECT_EQ(JsonAsText(root.at("expectedLogLine")), logLines.empty() ? "null" : logLines[0]);
  if (c.initReturns != vhtest::kNoCall) {
    EXPECT_EQ(JsonAsText(root.at("VHSSLINIT_Init.result")), std::to_string(c.initReturns));
  }
  // The path it shows and loads is the one the module hands the loader, and the load
  // that decided is the module's.
  if (c.loaderPath != nullptr) {
    EXPECT_EQ(JsonAsText(root.at("library.path")),
              vhtest::ToUtf8(vhtest::Expand(c.loaderPath, scene)));
  }
  if (JsonAsText(root.at("load.tried")) == "true") {
    EXPECT_EQ(JsonAsText(root.at("load.retried")), c.loadedAgain ? "true" : "false");
    // The system's text for a failed load, in UTF-8 whatever the code page: back in the
    // ANSI code page, it begins the system's own text (932 gives Japanese here).
    const std::string system =
        vhtest::SystemText(static_cast<DWORD>(root.at("load.error")->number));
    if (JsonAsText(root.at("load.loaded")) == "false" && system.find("%1") == std::string::npos) {
      const std::string shown = JsonAsText(root.at("load.errorText"));
      EXPECT_FALSE(shown.empty());
      EXPECT_EQ(system.rfind(vhtest::ToAnsi(vhtest::FromCodePage(CP_UTF8, shown)), 0), 0u)
          << shown << " / " << system;
    }
  }
}

// The cases of a table that the tool can see: a failure that only a stand-in makes is
// not one, nor a loader or a join that only a host wrapping the module's calls makes
// (the tool loads with the system's loader and joins as Appweb does).
template <std::size_t N>
std::vector<vhtest::StartupCase> SeenByTheTool(const vhtest::StartupCase (&table)[N]) {
  std::vector<vhtest::StartupCase> cases;
  for (const vhtest::StartupCase& c : table) {
    if (c.fault == vhtest::Fault::None && !c.searchFlagsRefused && !c.joinKeepsUnc) {
      cases.push_back(c);
    }
  }
  return cases;
}

std::string StartupCaseName(const ::testing::TestParamInfo<vhtest::StartupCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, VhsslcheckStartupWin32,
                         ::testing::ValuesIn(SeenByTheTool(vhtest::kStartupCases)),
                         StartupCaseName);
INSTANTIATE_TEST_SUITE_P(Names, VhsslcheckStartupWin32,
                         ::testing::ValuesIn(SeenByTheTool(vhtest::kNameCases)), StartupCaseName);
INSTANTIATE_TEST_SUITE_P(WindowsOnly, VhsslcheckStartupWin32,
                         ::testing::ValuesIn(SeenByTheTool(vhtest::kWindowsOnlyCases)),
                         StartupCaseName);

// vhsslcheck.exe in a real server's folder: a copy of the Appweb 4 the build made,
// with this build's mod_vhssl.dll and the tool beside appweb.exe, run from there as an
// administrator runs it. The tool must follow the server's own steps: its
// configuration's LoadModule line, the module file found by the server's search, the
// module's machine against the server's, its entry point.
struct ServerCase {
  const char* name;
  // Changes the working install: `server` is the server's folder.
  void (*setUp)(const std::wstring& server, const std::wstring& dir);
  const wchar_t* options;
  DWORD exitCode;
  std::vector<const char*> lines;  // as in ToolCase
  const char* stderrHas;
  // JSON members by path, as in ToolCase; {srv} the server's folder.
  std::vector<std::pair<const char*, const char*>> json = {};
  // The tool's working directory ({dir}, {srv}), made before setUp; null: the server's
  // folder.
  const wchar_t* cwd = nullptr;
};

void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

void WriteConf(const std::wstring& server, const std::string& text) {
  std::ofstream(fs::path(server + L"\\appweb.conf"), std::ios::binary) << text;
}

const char* const kConfStart = "# the server's configuration\r\nListen 127.0.0.1:0\r\n";

// The LoadModule line in conf.d\vhssl.conf, which appweb.conf includes by a pattern.
void IncludeTheLoadModuleLine(const std::wstring& server) {
  WriteConf(server, std::string(kConfStart) + "Include conf.d/*.conf\r\n");
  fs::create_directories(fs::path(server + L"\\conf.d"));
  std::ofstream(fs::path(server + L"\\conf.d\\vhssl.conf"), std::ios::binary)
      << "LoadModule vhSslInitModule mod_vhssl\r\n";
}

// The service a case makes in this prefix's service control manager (Wine's
// services.exe), removed again by the fixture, whatever the case did.
const wchar_t* const kTestService = L"vhsslcheck-test";

// Makes the service with `binaryPath`: the error's text when the manager will not
// make one here.
std::string MakeService(const std::wstring& binaryPath, const wchar_t* account = nullptr) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  if (manager == nullptr) {
    return "no service control manager here: error " + std::to_string(::GetLastError());
  }
  SC_HANDLE service =
      ::CreateServiceW(manager, kTestService, L"vhsslcheck test service", SERVICE_QUERY_CONFIG,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                       binaryPath.c_str(), nullptr, nullptr, nullptr, account, nullptr);
  const DWORD error = ::GetLastError();
  ::CloseServiceHandle(manager);
  if (service == nullptr) return "the service could not be made: error " + std::to_string(error);
  ::CloseServiceHandle(service);
  return "";
}

// A case that needs the service is skipped where none can be made.
void ServiceOrSkip(const std::wstring& binaryPath, const wchar_t* account = nullptr) {
  const std::string error = MakeService(binaryPath, account);
  if (!error.empty()) GTEST_SKIP() << error;
}

void DeleteTestService() {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return;
  SC_HANDLE service = ::OpenServiceW(manager, kTestService, DELETE);
  if (service != nullptr) {
    EXPECT_TRUE(::DeleteService(service)) << ::GetLastError();
    ::CloseServiceHandle(service);
  }
  ::CloseServiceHandle(manager);
}

const ServerCase kServerCases[] = {
    {"WorkingInstall",
     [](const std::wstring&, const std::wstring&) {},
     L"--init",
     0,
     {"  ok    server program     {srv}\\appweb.exe: {tool}, a {bits}-bit server",
      "  ok    configuration      {srv}\\appweb.conf (where the server looks)",
      "  ok    LoadModule line    line 3: LoadModule vhSslInitModule mod_vhssl",
      "  ok    module file        {srv}\\mod_vhssl.dll",
      "  ok    module machine     {tool} DLL, as the server",
      "  ok    module entry       exports maVhSslInitModuleInit",
      "  ok    machine            {tool} DLL, as the server",
      "  ok    VHSSLINIT_Init()   returned 1 (started)", "Result: OK, the module would start."},
     "returns 1",
     // Its working directory is its folder: the configuration is looked for there once.
     {{"server.confLooked", "[{srv}\\appweb.conf]"}, {"server.conf", "{srv}\\appweb.conf"}}},
    // The folder has a dot in its name (made here, whatever the checkout's path holds):
    // ".dll" is tried all the same, as the server decides by ".dll" alone.
    {"ModuleFoundThroughLoadModulePath",
     [](const std::wstring& server, const std::wstring& dir) {
       fs::create_directories(fs::path(dir + L"\\v4.1 modules"));
       fs::rename(fs::path(server + L"\\mod_vhssl.dll"),
                  fs::path(dir + L"\\v4.1 modules\\mod_vhssl.dll"));
       WriteConf(server, std::string(kConfStart) + "LoadModulePath \"" + ToAnsi(dir) +
                             "\\v4.1 modules\"\r\nLoadModule vhSslInitModule mod_vhssl\r\n");
     },
     L"",
     0,
     {"  ok    LoadModule line    line 4: LoadModule vhSslInitModule mod_vhssl",
      "LoadModulePath in effect: {dir}\\v4.1 modules",
      "  ok    module file        {dir}\\v4.1 modules\\mod_vhssl.dll",
      "  ok    module entry       exports maVhSslInitModuleInit",
      "Result: the library would load and exports VHSSLINIT_Init, but VHSSLINIT_Init was not "
      "called"},
     nullptr},
    {"ModuleMissing",
     [](const std::wstring& server, const std::wstring&) {
       fs::remove(fs::path(server + L"\\mod_vhssl.dll"));
     },
     L"--init",
     1,
     {"  FAIL  module file        not found: mod_vhssl", "it looked at:",
      "the server's log: Can't find module \"mod_vhssl\", ...", "  {srv}\\mod_vhssl.dll",
      "fix: copy mod_vhssl.dll of the {package} package into the server's folder, beside "
      "appweb.exe",
      "Result: the module would NOT start. The server would not load it: see the FAIL lines "
      "above."},
     nullptr},
    {"ModuleOfTheOtherMachine",
     [](const std::wstring& server, const std::wstring&) {
       fs::remove(fs::path(server + L"\\mod_vhssl.dll"));
       fs::copy_file(
           fs::path(FromAnsi(vhtest::FixtureDir(VH_FOREIGN_FIXTURE)) + L"\\vhsslinit.dll"),
           fs::path(server + L"\\mod_vhssl.dll"));
     },
     L"--init",
     1,
     {"  FAIL  module machine     {foreign} DLL; the server is {tool}, a {bits}-bit server",
      "the server cannot load it (its log: Can't load module ..., Reason: \"193\")",
      "fix: use mod_vhssl.dll of the {package} package",
      "Result: the module would NOT start. The server would not load it"},
     nullptr},
    // A server of the other size (its program stood in for by a file of the other
    // machine): this tool's own load says nothing of that server, so it refuses.
    {"ServerOfTheOtherSize",
     [](const std::wstring& server, const std::wstring&) {
       fs::remove(fs::path(server + L"\\appweb.exe"));
       fs::copy_file(
           fs::path(FromAnsi(vhtest::FixtureDir(VH_FOREIGN_FIXTURE)) + L"\\vhsslinit.dll"),
           fs::path(server + L"\\appweb.exe"));
     },
     L"",
     2,
     {},
     "vhsslcheck: this tool is {bits}-bit, the server in \"{srv}\" {otherbits}-bit: run the "
     "vhsslcheck.exe of the {otherpackage} package"},
    {"NoLoadModuleLine",
     [](const std::wstring& server, const std::wstring&) { WriteConf(server, kConfStart); },
     L"--init",
     1,
     {"  FAIL  LoadModule line    none for vhSslInitModule",
      "fix: add the line \"LoadModule vhSslInitModule mod_vhssl\" to {srv}\\appweb.conf",
      "Result: the module would NOT start. The server would not load it"},
     nullptr},
    {"ModuleUnderAnotherName",
     [](const std::wstring& server, const std::wstring&) {
       // In the ANSI code page, as the server reads it; the report shows it in UTF-8.
       WriteConf(server, std::string(kConfStart) + "  loadmodule vhssl " +
                             ToAnsi(L"C:\\Apps-\u00e9\\mod_vhssl.dll") + "\r\n");
     },
     L"",
     1,
     {"  FAIL  LoadModule line    line 3: loadmodule vhssl C:\\Apps-\u00e9\\mod_vhssl.dll",
      "mod_vhssl under another module name",
      "fix: make line 3 of {srv}\\appweb.conf read \"LoadModule vhSslInitModule mod_vhssl\""},
     nullptr},
    {"LineNamesAnotherFile",
     [](const std::wstring& server, const std::wstring&) {
       WriteConf(server, std::string(kConfStart) + "LoadModule vhSslInitModule\r\n");
     },
     L"",
     1,
     {"  ok    LoadModule line    line 3: LoadModule vhSslInitModule",
      "note: it names mod_vhSslInitModule.dll, not mod_vhssl: the server loads that file",
      "  FAIL  module file        not found: mod_vhSslInitModule.dll",
      "fix: make the line \"LoadModule vhSslInitModule mod_vhssl\""},
     nullptr},
    {"NoConfiguration",
     [](const std::wstring& server, const std::wstring&) {
       fs::remove(fs::path(server + L"\\appweb.conf"));
     },
     L"",
     1,
     {"  FAIL  configuration      not found; looked at {srv}\\appweb.conf",
      "fix: name the file the server is started with (--conf FILE), or the folder it"},
     nullptr,
     // The working directory is the server's folder: looked at once.
     {{"server.confLooked", "[{srv}\\appweb.conf]"}}},
    // Where the configuration is read from: the file --conf names and no other, else the
    // working directory's appweb.conf, else the server folder's.
    {"ConfOptionReadsThatFileAlone",
     [](const std::wstring&, const std::wstring&) {},
     L"--conf \"{dir}\\missing.conf\"",
     1,
     {"  FAIL  configuration      not found; looked at {dir}\\missing.conf",
      "fix: name with --conf the file the server is started with"},
     nullptr,
     {{"server.confLooked", "[{dir}\\missing.conf]"}, {"server.conf", "null"}}},
    {"ConfOptionNamesAnotherFile",
     [](const std::wstring& server, const std::wstring& dir) {
       WriteConf(server, kConfStart);
       std::ofstream(fs::path(dir + L"\\other.conf"), std::ios::binary)
           << "Listen 127.0.0.1:0\r\nLoadModule vhSslInitModule mod_vhssl\r\n";
     },
     L"--conf \"{dir}\\other.conf\"",
     0,
     {"  ok    configuration      {dir}\\other.conf (--conf)",
      "  ok    LoadModule line    line 2: LoadModule vhSslInitModule mod_vhssl"},
     nullptr,
     {{"server.confLooked", "[{dir}\\other.conf]"}, {"server.conf", "{dir}\\other.conf"}}},
    {"ConfigurationInTheWorkingDirectoryComesFirst",
     [](const std::wstring&, const std::wstring& dir) {
       std::ofstream(fs::path(dir + L"\\cwd\\appweb.conf"), std::ios::binary) << kConfStart;
     },
     L"--server-cwd \"{dir}\\cwd\"",
     1,
     {"  ok    configuration      {dir}\\cwd\\appweb.conf (where the server looks)",
      "  FAIL  LoadModule line    none for vhSslInitModule"},
     nullptr,
     {{"server.confLooked", "[{dir}\\cwd\\appweb.conf]"}},
     L"{dir}\\cwd"},
    {"ConfigurationInTheServersFolderWhenTheWorkingDirectoryHasNone",
     [](const std::wstring&, const std::wstring&) {},
     L"--server-cwd \"{dir}\\cwd\"",
     0,
     {"  ok    configuration      {srv}\\appweb.conf (where the server looks)",
      "  ok    module file        {srv}\\mod_vhssl.dll"},
     nullptr,
     {{"server.confLooked", "[{dir}\\cwd\\appweb.conf,{srv}\\appweb.conf]"}},
     L"{dir}\\cwd"},
    // The folder as given, with a separator at its end: nothing is doubled.
    {"ServerDirWithASeparatorAtItsEnd",
     [](const std::wstring&, const std::wstring&) {},
     L"--server-dir \"{srv}\\\\\"",
     0,
     {"        server directory   {srv}\\ (--server-dir)",
      "  ok    server program     {srv}\\appweb.exe: {tool}, a {bits}-bit server",
      "  ok    configuration      {srv}\\appweb.conf (where the server looks)"},
     nullptr,
     {{"server.confLooked", "[{srv}\\appweb.conf]"}},
     L"{dir}\\cwd"},
    // Who may change any object the server reads or searches may change what it runs:
    // each is named, with the fix.
    {"IncludedFileWritable",
     [](const std::wstring& server, const std::wstring&) {
       IncludeTheLoadModuleLine(server);
       LetEveryoneModify(server + L"\\conf.d\\vhssl.conf");
     },
     L"",
     1,
     {"  ok    LoadModule line    line 1: LoadModule vhSslInitModule mod_vhssl",
      "  FAIL  permissions        {srv}\\conf.d\\vhssl.conf (a file the configuration includes)",
      "Everyone may write data, append, delete",
      "fix: icacls \"{srv}\\conf.d\\vhssl.conf\" /remove:g *S-1-1-0",
      "Result: NOT SAFE: someone other than the administrators may change what the server runs,"},
     nullptr,
     {{"chainSafe", "false"}, {"permissions.ok", "false"}}},
    {"IncludeFolderWritable",
     [](const std::wstring& server, const std::wstring&) {
       IncludeTheLoadModuleLine(server);
       LetEveryoneModify(server + L"\\conf.d");
     },
     L"",
     1,
     {"  FAIL  permissions        {srv}\\conf.d (a folder an Include pattern lists)",
      "Everyone may add file, delete child, delete",
      "fix: icacls \"{srv}\\conf.d\" /remove:g *S-1-1-0"},
     nullptr,
     {{"chainSafe", "false"}, {"permissions.ok", "false"}}},
    {"LoadModulePathFolderWritable",
     [](const std::wstring& server, const std::wstring& dir) {
       fs::create_directories(fs::path(dir + L"\\mods"));
       fs::rename(fs::path(server + L"\\mod_vhssl.dll"), fs::path(dir + L"\\mods\\mod_vhssl.dll"));
       WriteConf(server, std::string(kConfStart) + "LoadModulePath \"" + ToAnsi(dir) +
                             "\\mods\"\r\nLoadModule vhSslInitModule mod_vhssl\r\n");
       LetEveryoneModify(dir + L"\\mods");
     },
     L"",
     1,
     {"  ok    module file        {dir}\\mods\\mod_vhssl.dll",
      "  FAIL  permissions        {dir}\\mods (searched for the module)",
      "Everyone may add file, delete child, delete",
      "fix: icacls \"{dir}\\mods\" /remove:g *S-1-1-0"},
     nullptr,
     {{"chainSafe", "false"}, {"permissions.ok", "false"}, {"wouldStart", "true"}}},
    // The server looks for appweb.conf and mod_vhssl in its working directory first.
    {"WorkingDirectoryWritable",
     [](const std::wstring&, const std::wstring& dir) { LetEveryoneModify(dir + L"\\cwd"); },
     L"--server-cwd \"{dir}\\cwd\"",
     1,
     {"  ok    module file        {srv}\\mod_vhssl.dll",
      "  FAIL  permissions        {dir}\\cwd (the server's working directory; searched for the "
      "configuration first)",
      "Everyone may add file, delete child, delete",
      "fix: icacls \"{dir}\\cwd\" /remove:g *S-1-1-0"},
     nullptr,
     {{"chainSafe", "false"}, {"permissions.ok", "false"}, {"wouldStart", "true"}},
     L"{dir}\\cwd"},
    // Whoever may change a folder above the server's may rename the server's folder away
    // and put another in its place. (The folder above this server's is the shared
    // directory's too: the server is moved below a folder of its own.)
    {"FolderAboveTheServersWritable",
     [](const std::wstring& server, const std::wstring& dir) {
       fs::create_directories(fs::path(dir + L"\\apps"));
       fs::copy(fs::path(server), fs::path(dir + L"\\apps\\server"), fs::copy_options::recursive);
       LetEveryoneModify(dir + L"\\apps");
     },
     L"--server-dir \"{dir}\\apps\\server\"",
     1,
     {"  ok    module file        {dir}\\apps\\server\\mod_vhssl.dll",
      "  FAIL  permissions        {dir}\\apps (folder on the way)",
      "Everyone may delete child, delete", "fix: icacls \"{dir}\\apps\" /remove:g *S-1-1-0"},
     nullptr,
     {{"chainSafe", "false"},
      {"permissions.ok", "false"},
      {"wouldStart", "true"},
      {"server.program", "{dir}\\apps\\server\\appweb.exe"}}},
    // The module starts; then the server has nothing to listen on and exits.
    {"NoListenLine",
     [](const std::wstring& server, const std::wstring&) {
       WriteConf(server, "LoadModule vhSslInitModule mod_vhssl\r\n");
     },
     L"--init",
     1,
     {"  FAIL  Listen line        none that the server carries out",
      "fix: add a line such as \"Listen 80\" to {srv}\\appweb.conf"},
     nullptr,
     {{"server.listenLine", "null"}, {"server.loadsModule", "false"}}},
    // libappweb.dll exports maParseInit: a module the server may load, whose start this
    // tool cannot tell.
    {"ModuleBeforeOurs",
     [](const std::wstring& server, const std::wstring&) {
       WriteConf(server,
                 std::string(kConfStart) +
                     "LoadModule parse libappweb\r\nLoadModule vhSslInitModule mod_vhssl\r\n");
     },
     L"--init",
     1,
     {"        modules before     parse (libappweb, line 3)",
      "Result: NOT KNOWN whether the server would start the module: the server first loads "
      "parse (libappweb, line 3)"},
     nullptr,
     {{"server.modulesBefore", "[{srv}\\appweb.conf, line 3: LoadModule parse libappweb]"}}},
    // Its file is nowhere on the server's search: the server logs so and reads on.
    {"ModuleBeforeOursNotFound",
     [](const std::wstring& server, const std::wstring&) {
       WriteConf(server,
                 std::string(kConfStart) +
                     "LoadModule cgiHandler mod_gone\r\nLoadModule vhSslInitModule mod_vhssl\r\n");
     },
     L"--init",
     0,
     {"  ok    LoadModule line    line 4: LoadModule vhSslInitModule mod_vhssl",
      "Result: OK, the module would start."},
     nullptr,
     {{"server.modulesBefore", "[]"}}},
    // A file that is no DLL, and one without the entry point the server calls: it stops.
    {"ModuleBeforeOursThatIsNoDll",
     [](const std::wstring& server, const std::wstring&) {
       std::ofstream(fs::path(server + L"\\mod_cgi.dll"), std::ios::binary) << "a module\r\n";
       WriteConf(server,
                 std::string(kConfStart) +
                     "LoadModule cgiHandler mod_cgi\r\nLoadModule vhSslInitModule mod_vhssl\r\n");
     },
     L"--init",
     1,
     {"  FAIL  modules before     {srv}\\appweb.conf, line 3: LoadModule cgiHandler mod_cgi",
      "fix: correct that line, install the module it names, or take the line out"},
     nullptr,
     {{"server.loadModuleLine", "null"}}},
    {"ModuleBeforeOursWithoutItsEntryPoint",
     [](const std::wstring& server, const std::wstring&) {
       WriteConf(server, std::string(kConfStart) +
                             "LoadModule pcre libpcre\r\nLoadModule vhSslInitModule mod_vhssl\r\n");
     },
     L"--init",
     1,
     {"  FAIL  modules before     {srv}\\appweb.conf, line 3: LoadModule pcre libpcre",
      "libpcre.dll does not export maPcreInit"},
     nullptr},
    {"ErrorLogInAFolderThatIsNotThere",
     [](const std::wstring& server, const std::wstring&) {
       WriteConf(server,
                 std::string(kConfStart) +
                     "ErrorLog logs\\error.log\r\nLoadModule vhSslInitModule mod_vhssl\r\n");
     },
     L"--init",
     1,
     {"  FAIL  ErrorLog           {srv}\\appweb.conf, line 3: ErrorLog logs\\error.log",
      "there is no folder {srv}\\logs", "fix: create that folder, or correct line 3 of"},
     nullptr,
     {{"server.errorLogs", "[{srv}\\logs\\error.log]"}}},
    // Saved as UTF-8, "café" reads as another name in the ANSI code page.
    {"ErrorLogPathInUtf8",
     [](const std::wstring& server, const std::wstring& dir) {
       fs::create_directories(fs::path(dir + L"\\caf\u00E9"));
       WriteConf(server,
                 std::string(kConfStart) + "ErrorLog \"" + ToAnsi(dir) +
                     "\\caf\xC3\xA9\\error.log\"\r\nLoadModule vhSslInitModule mod_vhssl\r\n");
     },
     L"--init",
     1,
     {"the path's bytes are UTF-8, which the server reads in the ANSI code page",
      "fix: save {srv}\\appweb.conf as ANSI (Notepad: Save As, Encoding \"ANSI\"), or write the "
      "path with its short 8.3 name"},
     nullptr,
     {{"server.confStopPathInUtf8", "true"}}},
    {"SetVariableInLoadModulePath",
     [](const std::wstring& server, const std::wstring& dir) {
       fs::create_directories(fs::path(dir + L"\\mods"));
       fs::rename(fs::path(server + L"\\mod_vhssl.dll"), fs::path(dir + L"\\mods\\mod_vhssl.dll"));
       WriteConf(server, std::string(kConfStart) + "Set MODS \"" + ToAnsi(dir) +
                             "\\mods\"\r\nLoadModulePath ${MODS}\r\nLoadModule vhSslInitModule "
                             "mod_vhssl\r\n");
     },
     L"--init",
     0,
     {"LoadModulePath in effect: {dir}\\mods",
      "  ok    module file        {dir}\\mods\\mod_vhssl.dll",
      "Result: OK, the module would start."},
     nullptr},
    // A service whose program is this appweb.exe: its start is judged, in System32,
    // with its account trusted.
    {"ServiceStart",
     [](const std::wstring& server, const std::wstring&) {
       ServiceOrSkip(L"\"" + server + L"\\appweb.exe\"", L"NT AUTHORITY\\LocalService");
     },
     L"--init",
     0,
     {"        server's cwd       {sys} (the service \"vhsslcheck-test\" starts it there)",
      // The server's search tries the name in its working directory first.
      "{sys}\\mod_vhssl.dll",
      "the service \"vhsslcheck-test\" (vhsslcheck test service), as NT AUTHORITY\\LocalService: "
      "\"{srv}\\appweb.exe\"",
      "  ok    configuration      {srv}\\appweb.conf (where the server looks)",
      "TrustedInstaller, LOCAL SERVICE, ", "Result: OK, the module would start."},
     "returns 1",
     {{"server.start.judged", "service"},
      {"server.start.service", "vhsslcheck-test"},
      {"server.start.services[0].account", "NT AUTHORITY\\LocalService"},
      {"server.start.services[0].program", "{srv}\\appweb.exe"},
      {"server.start.services[0].runsServer", "true"},
      {"server.workingDirectory.path", "{sys}"},
      {"server.workingDirectory.given", "false"},
      {"server.confLooked", "[{sys}\\appweb.conf,{srv}\\appweb.conf]"},
      {"notKnown", "null"}}},
    // Its --config is the configuration read; unquoted, its path is read as the manager
    // reads it.
    {"ServiceWithItsConfig",
     [](const std::wstring& server, const std::wstring& dir) {
       std::ofstream(fs::path(dir + L"\\service.conf"), std::ios::binary) << kConfStart;
       ServiceOrSkip(server + L"\\appweb.exe --config \"" + dir + L"\\service.conf\"");
     },
     L"",
     1,
     {"  ok    configuration      {dir}\\service.conf (the service's --config)",
      "  FAIL  LoadModule line"},
     nullptr,
     {{"server.start.judged", "service"},
      {"server.start.confFromService", "true"},
      {"server.start.services[0].arguments", "[--config,{dir}\\service.conf]"},
      {"server.conf", "{dir}\\service.conf"}}},
    {"ServiceOverriddenByServerCwd",
     [](const std::wstring& server, const std::wstring& dir) {
       std::ofstream(fs::path(dir + L"\\service.conf"), std::ios::binary) << kConfStart;
       ServiceOrSkip(L"\"" + server + L"\\appweb.exe\" --config \"" + dir + L"\\service.conf\"");
     },
     L"--server-cwd \"{srv}\"",
     0,
     {"        server's cwd       {srv} (--server-cwd)",
      "the service \"vhsslcheck-test\" (vhsslcheck test service), as LocalSystem",
      "  ok    configuration      {srv}\\appweb.conf (where the server looks)"},
     nullptr,
     {{"server.start.judged", "serverCwd"},
      {"server.start.service", "null"},
      {"server.start.services[0].name", "vhsslcheck-test"},
      {"server.workingDirectory.given", "true"}}},
    // Appweb's manager beside it starts it in a folder the tool cannot see.
    {"ServiceThroughTheManager",
     [](const std::wstring& server, const std::wstring&) {
       fs::copy_file(fs::path(server + L"\\appweb.exe"), fs::path(server + L"\\appman.exe"));
       ServiceOrSkip(L"\"" + server + L"\\appman.exe\" run");
     },
     L"--init",
     1,
     {"a program that starts this server itself",
      "Result: NOT KNOWN whether the server would start the module: the service "
      "\"vhsslcheck-test\" starts this server through {srv}\\appman.exe"},
     "returns 1",
     {{"server.start.judged", "serverFolder"},
      {"server.start.services[0].runsServer", "false"},
      {"wouldStart", "false"}}},
    {"ServerFolderMissing",
     [](const std::wstring&, const std::wstring&) {},
     L"--server-dir \"{dir}\\missing\"",
     2,
     {},
     "vhsslcheck: the server's folder \"{dir}\\missing\" does not exist"},
    {"UnknownOption",
     [](const std::wstring&, const std::wstring&) {},
     L"--init --bogus",
     2,
     {},
     "vhsslcheck: unknown option \"--bogus\""},
};

class VhsslcheckServerWin32 : public ::testing::TestWithParam<ServerCase> {
 protected:
  void SetUp() override {
#if defined(VH_APPWEB_SKIP_REASON)
    GTEST_SKIP() << "the real server is not built: " << VH_APPWEB_SKIP_REASON;
#endif
    vhtest::RemoveVarnholtKeys();
    dir = FromAnsi(vhtest::MakeScratchDir(std::string("vhsslcheck_server_") + GetParam().name));
    server = dir + L"\\server";
    fs::create_directories(fs::path(server));
    const std::wstring built = FromAnsi(vhtest::BinaryDir()) + L"\\appweb\\bin";
    for (const wchar_t* file : {L"appweb.exe", L"libappweb.dll", L"libhttp.dll", L"libmpr.dll",
                                L"libpcre.dll", L"mod_vhssl.dll"}) {
      fs::copy_file(fs::path(built + L"\\" + file), fs::path(server + L"\\" + file));
    }
    fs::copy_file(fs::path(BinDir() + L"\\vhsslcheck.exe"), fs::path(server + L"\\vhsslcheck.exe"));
    WriteConf(server, std::string(kConfStart) + "LoadModule vhSslInitModule mod_vhssl\r\n");
    Scene scene{dir, server};
    scene.install("ret1", dir + L"\\shared");
    SetInstallerText(L"VHSHAREDDIR", dir + L"\\shared");
  }
  void TearDown() override {
    DeleteTestService();
    vhtest::RemoveVarnholtKeys();
    if (!dir.empty()) vhtest::RemoveTree(ToAnsi(dir));
  }

  std::string expand(const std::string& pattern, bool ansi = false) const {
    return Expand(pattern, dir, server, ansi);
  }

  std::wstring dir;
  std::wstring server;
};

TEST_P(VhsslcheckServerWin32, FollowsTheServersSteps) {
  const ServerCase& c = GetParam();
  const std::wstring cwd = c.cwd ? FromAnsi(expand(ToAnsi(c.cwd), true)) : server;
  fs::create_directories(fs::path(cwd));
  c.setUp(server, dir);
  if (HasFatalFailure() || IsSkipped()) return;
  const std::wstring options = FromAnsi(expand(ToAnsi(c.options), true));
  const ToolRun run = RunTool(options, cwd, server + L"\\vhsslcheck.exe");
  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
  ExpectLines(run.out, c.lines, [&](const char* pattern) { return expand(pattern); });
  if (c.stderrHas != nullptr) {
    // A bad command line's error line comes first; a start's trace anywhere.
    const std::size_t at = run.err.find(expand(c.stderrHas));
    EXPECT_TRUE(c.exitCode == 2 ? at == 0 : at != std::string::npos) << run.err;
  }
  if (c.exitCode == 2) return;

  const ToolRun json = RunTool(options + L" --json", cwd, server + L"\\vhsslcheck.exe");
  EXPECT_EQ(json.exitCode, c.exitCode);
  Json root;
  std::string error;
  ASSERT_TRUE(vhtest::ParseJson(json.out, root, error)) << error << "\n" << json.out;
  ExpectDocumented(root);
  EXPECT_EQ(JsonAsText(root.at("passed")), c.exitCode == 0 ? "true" : "false");
  const bool namesProgram = std::any_of(c.json.begin(), c.json.end(), [](const auto& m) {
    return m.first == std::string("server.program");
  });
  if (!namesProgram) {
    EXPECT_EQ(JsonAsText(root.at("server.program")), expand("{srv}\\appweb.exe"));
  }
  for (const auto& [path, value] : c.json) {
    EXPECT_EQ(JsonAsText(root.at(path)), expand(value)) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VhsslcheckServerWin32, ::testing::ValuesIn(kServerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A bad command line: one line that says what is wrong, then the usage; exit code 2.
TEST(VhsslcheckWin32Usage, BadCommandLinesGiveOneErrorLineThenTheUsageAndExitCode2) {
  const std::string dir = vhtest::MakeScratchDir("vhsslcheck_usage");
  const std::wstring missing = FromAnsi(dir) + L"\\no such folder";
  const std::wstring file = FromAnsi(dir) + L"\\a file";
  std::ofstream(fs::path(file), std::ios::binary) << "a file, not a folder";
  const std::pair<std::wstring, std::string> cases[] = {
      {L"--bogus", "vhsslcheck: unknown option \"--bogus\""},
      {L"--json extra", "vhsslcheck: unknown option \"extra\""},
      {L"--server-dir", "vhsslcheck: --server-dir needs a value"},
      {L"--conf", "vhsslcheck: --conf needs a value"},
      {L"--server-dir \"\" --init", "vhsslcheck: --server-dir needs a value"},
      {L"--conf \"\"", "vhsslcheck: --conf needs a value"},
      {L"--server-dir \"" + file + L"\"",
       "vhsslcheck: the server's folder \"" + vhtest::ToUtf8(file) +
           "\" does not exist (--server-dir names the folder of appweb.exe)"},
      {L"--init --server-dir \"" + missing + L"\"",
       "vhsslcheck: the server's folder \"" + vhtest::ToUtf8(missing) +
           "\" does not exist (--server-dir names the folder of appweb.exe)"},
      {L"--server-cwd \"" + missing + L"\"", "vhsslcheck: the server's working directory \"" +
                                                 vhtest::ToUtf8(missing) + "\" does not exist"},
      // Run where it was unpacked, with no server there: never a verdict.
      {L"--init",
       "vhsslcheck: no appweb.exe in \"" + vhtest::ToUtf8(BinDir()) +
           "\": run the tool from the server's folder (copy vhsslcheck.exe beside appweb.exe), "
           "or name that folder with --server-dir"},
      {L"--server-dir \"" + FromAnsi(dir) + L"\"",
       "vhsslcheck: no appweb.exe in \"" + dir +
           "\": run the tool from the server's folder (copy vhsslcheck.exe beside appweb.exe), "
           "or name that folder with --server-dir"},
  };
  for (const auto& [options, error] : cases) {
    const ToolRun run = RunTool(options, FromAnsi(dir));
    EXPECT_EQ(run.exitCode, 2u) << ToAnsi(options);
    EXPECT_EQ(run.out, "");
    std::vector<std::string> lines = Lines(run.err);
    for (std::string& line : lines) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    ASSERT_GE(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines[0], error);
    EXPECT_EQ(lines[1],
              "usage: vhsslcheck [--json] [--init] [--server-dir DIR] [--server-cwd DIR] [--conf "
              "FILE]");
  }
  vhtest::RemoveTree(dir);
}

// The document against the tool itself: scenes chosen so that between them every
// documented field shows up, each with every type it is documented with but null. A
// field that none shows is one the tool does not write, or one the document names
// wrongly.
struct JsonScene {
  const char* name;
  // Run from a copy of the real server's folder, its working install laid out as for
  // the server cases; else with --no-server.
  bool server;
  void (*setUp)(Scene& s, const std::wstring& server);
  const wchar_t* options;
  void (*tearDown)() = nullptr;
  // The server's folder is its build's own module folder, where the server knows its
  // platform and so answers every <If> this tool models.
  bool installed = false;
};

// Points a PE file's import table past its end: its headers stay valid, its imports
// cannot be read.
void PointImportTableOutside(const std::wstring& path) {
  std::fstream file(fs::path(path), std::ios::in | std::ios::out | std::ios::binary);
  const auto u32 = [&file](std::streamoff at) {
    unsigned char b[4] = {};
    file.seekg(at);
    file.read(reinterpret_cast<char*>(b), 4);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  };
  const std::streamoff optional = u32(0x3c) + 24;
  const bool pe32Plus = (u32(optional) & 0xffff) == 0x20b;
  // The data directories follow the fields that depend on the format; the import
  // table's is the second.
  file.seekp(optional + (pe32Plus ? 112 : 96) + 8);
  file.write("\xf0\xff\xff\x7f", 4);
  EXPECT_TRUE(file.good()) << vhtest::ToUtf8(path);
}

HANDLE heldOpen = INVALID_HANDLE_VALUE;

// What no scene here can make the tool report, and why; each stays on the list only
// while no report shows it.
const std::pair<const char*, const char*> kNotShown[] = {
    {"registry[].values[].readProblem: never seen as string",
     "a value of a key the tool opened that it cannot read, or one that changes between "
     "each of four reads"},
    {"sharedDirectory.error: never seen as string",
     "the shell gives every process a Program Files folder, so the locator always gives one"},
    {"server.start.servicesError: never seen as string",
     "a service control manager that refuses an administrator the list of services"},
    {"permissions.objects[].readError: never seen as string",
     "an object of the chain whose owner and DACL are refused to an administrator, whom Wine "
     "gives them for every file and every key that the administrators own"},
};

// Removes a server's folder made below Program Files, and its parent when that is
// the server's own ("...\\Embedthis Appweb\\bin") and nothing else is in it.
void RemoveServerFolder(const std::wstring& server) {
  vhtest::RemoveTree(ToAnsi(server));
  const fs::path parent = fs::path(server).parent_path();
  std::error_code ignored;
  if (parent.filename() == L"Embedthis Appweb") fs::remove(parent, ignored);
}

const JsonScene kJsonScenes[] = {
    // The module's steps with a value passed over, one taken, the other view holding
    // one, the library signed, called, and the chain open to others.
    {"ModuleStepsWithEveryKindOfValue", false,
     [](Scene& s, const std::wstring&) {
       if (!InstallSigned(s)) s.install("ret1", s.dir + L"\\root\\Shared");
       if (fs::exists(fs::path(s.dir + L"\\shared"))) {
         fs::create_directories(fs::path(s.dir + L"\\root"));
         fs::rename(fs::path(s.dir + L"\\shared"), fs::path(s.dir + L"\\root\\Shared"));
       }
       SetInstallerNumber(L"VHSHAREDDIR", 7);
       SetInstallerText(L"VHDIR", s.dir + L"\\root");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\other", REG_SZ, vhtest::kOtherView);
       LetEveryoneModify(s.dir + L"\\root\\Shared\\vhssl");
       SetInstallerKeyDacl(true, GENERIC_WRITE);
     },
     L"--init"},
    {"DependencyThatIsNoDll", false,
     [](Scene& s, const std::wstring&) {
       s.install("withdep", s.dir + L"\\shared");
       s.write(s.dir + L"\\shared\\vhssl\\vhssldep.dll", "this is no DLL\r\n");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L""},
    {"DependencyMissing", false,
     [](Scene& s, const std::wstring&) {
       s.install("withdep", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L""},
    // A fault the loader catches (in DllMain) and one nothing catches (in the start).
    {"LibraryFaultsInDllMain", false,
     [](Scene& s, const std::wstring&) {
       s.install("faultmain", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--init"},
    {"LibraryFaultsInInit", false,
     [](Scene& s, const std::wstring&) {
       s.install("faultinit", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--init"},
    {"LibraryThatIsNoDll", false,
     [](Scene& s, const std::wstring&) {
       s.write(s.dir + L"\\shared\\vhssl\\vhsslinit.dll", "this is no DLL\r\n");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L""},
    // The other machine's library, which the loader refuses before it reads the
    // imports: Wine's loader follows an import table's entry wherever it points, and
    // the tool's process dies in its load.
    {"LibraryWithItsImportTableOutside", false,
     [](Scene& s, const std::wstring&) {
       s.install(VH_FOREIGN_FIXTURE, s.dir + L"\\shared");
       PointImportTableOutside(s.dir + L"\\shared\\vhssl\\vhsslinit.dll");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L""},
    {"NoStartFunction", false,
     [](Scene& s, const std::wstring&) {
       s.install("noinit", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"--init"},
    // A key that the tool may not open: the module falls back on Program Files, where
    // nothing lies.
    {"KeyThatCannotBeOpened", false,
     [](Scene&, const std::wstring&) {
       SetInstallerText(L"VHSHAREDDIR", L"C:\\nowhere");
       vhtest::RemoveProgramFilesVarnholt();
       SetInstallerKeyDacl(false, 0);
     },
     L"", [] { SetInstallerKeyDacl(true, KEY_READ); }},
    // The server's side, working, with a LoadModulePath and an Include.
    {"ServerWithLoadModulePathAndInclude", true,
     [](Scene& s, const std::wstring& server) {
       fs::create_directories(fs::path(s.dir + L"\\mods"));
       fs::rename(fs::path(server + L"\\mod_vhssl.dll"),
                  fs::path(s.dir + L"\\mods\\mod_vhssl.dll"));
       WriteConf(server, std::string(kConfStart) + "LoadModulePath \"" + ToAnsi(s.dir) +
                             "\\mods\"\r\nInclude modules.conf\r\n");
       std::ofstream(fs::path(server + L"\\modules.conf"), std::ios::binary)
           << "LoadModule vhSslInitModule mod_vhssl\r\n";
     },
     L"--init"},
    {"ServerFilesThatAreNoPrograms", true,
     [](Scene& s, const std::wstring& server) {
       s.write(server + L"\\appweb.exe", "this is no program\r\n");
       s.write(server + L"\\mod_vhssl.dll", "this is no DLL\r\n");
     },
     L""},
    {"ImportTablesOutsideTheirFiles", true,
     [](Scene&, const std::wstring& server) {
       PointImportTableOutside(server + L"\\appweb.exe");
       PointImportTableOutside(server + L"\\mod_vhssl.dll");
     },
     L""},
    // The signed fixture as the server's module file: a DLL of its machine without the
    // server's entry point.
    {"SignedModuleFile", true,
     [](Scene& s, const std::wstring& server) {
       if (!InstallSigned(s)) return;
       fs::remove(fs::path(server + L"\\mod_vhssl.dll"));
       fs::copy_file(fs::path(s.dir + L"\\shared\\vhssl\\vhsslinit.dll"),
                     fs::path(server + L"\\mod_vhssl.dll"));
     },
     L""},
    // Held open without sharing while the tool runs: there, but not readable.
    {"ConfigurationHeldOpen", true,
     [](Scene&, const std::wstring& server) {
       heldOpen = CreateFileW((server + L"\\appweb.conf").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
       EXPECT_NE(heldOpen, INVALID_HANDLE_VALUE) << GetLastError();
     },
     L"",
     [] {
       if (heldOpen != INVALID_HANDLE_VALUE) CloseHandle(heldOpen);
       heldOpen = INVALID_HANDLE_VALUE;
     }},
    {"ConfigurationThatStops", true,
     [](Scene&, const std::wstring& server) {
       WriteConf(server, std::string(kConfStart) +
                             "LoadModule vhSslInitModule mod_vhssl\r\nDocumentRot docs\r\n");
     },
     L""},
    {"InstalledServerWithASkippedLine", true,
     [](Scene&, const std::wstring& server) {
       WriteConf(server, std::string(kConfStart) +
                             "<if SSL_MODULE>\r\nLoadModule vhSslInitModule mod_vhssl\r\n</if>\r\n"
                             "LoadModule vhSslInitModule mod_vhssl\r\n");
     },
     L"", nullptr, true},
    // A module before ours whose start this tool cannot tell, and an error log.
    {"ServerWithAModuleBeforeAndAnErrorLog", true,
     [](Scene&, const std::wstring& server) {
       WriteConf(server, std::string(kConfStart) +
                             "ErrorLog error.log\r\nLoadModule parse libappweb\r\n"
                             "LoadModule vhSslInitModule mod_vhssl\r\n");
     },
     L"--init"},
    // Its folder and working directory in a name the ANSI code page lacks: the server
    // reads them as other folders, and cannot open its configuration.
    {"ServerFolderTheCodePageLacks", true,
     [](Scene& s, const std::wstring& server) {
       fs::copy(fs::path(server), fs::path(s.dir + L"\\srv-\u0416"), fs::copy_options::recursive);
     },
     L"--server-dir \"{dir}\\srv-\u0416\" --server-cwd \"{dir}\\srv-\u0416\""},
    {"ModuleUnderAnotherName", true,
     [](Scene&, const std::wstring& server) {
       WriteConf(server, std::string(kConfStart) + "LoadModule vhssl mod_vhssl\r\n");
     },
     L""},
    {"ConfigurationNotKnown", true,
     [](Scene&, const std::wstring& server) {
       WriteConf(server, std::string(kConfStart) +
                             "<If windows-x86-debug>\r\nLoadModule vhSslInitModule "
                             "mod_vhssl\r\n</If>\r\n");
     },
     L""},
    // The services of this server: one whose start is judged, with its --config, and
    // one through Appweb's manager.
    {"ServiceWithItsConfig", true,
     [](Scene& s, const std::wstring& server) {
       std::ofstream(fs::path(s.dir + L"\\service.conf"), std::ios::binary)
           << kConfStart << "LoadModule vhSslInitModule mod_vhssl\r\n";
       const std::string error = MakeService(L"\"" + server + L"\\appweb.exe\" --config \"" +
                                             s.dir + L"\\service.conf\"");
       EXPECT_EQ(error, "");
     },
     L"", DeleteTestService},
    // The bare name found in the working directory, which the loader looks for beside
    // appweb.exe and in the system's folders first.
    {"BareNameFoundInTheWorkingDirectory", true,
     [](Scene& s, const std::wstring& server) {
       fs::create_directories(fs::path(s.dir + L"\\run"));
       fs::rename(fs::path(server + L"\\mod_vhssl.dll"), fs::path(s.dir + L"\\run\\mod_vhssl.dll"));
     },
     L"--server-cwd \"{dir}\\run\""},
    {"ServiceThroughTheManager", true,
     [](Scene&, const std::wstring& server) {
       fs::copy_file(fs::path(server + L"\\appweb.exe"), fs::path(server + L"\\appman.exe"));
       EXPECT_EQ(MakeService(L"\"" + server + L"\\appman.exe\" run"), "");
     },
     L"", DeleteTestService},
};

TEST(VhsslcheckWin32Json, EveryDocumentedFieldShowsUp) {
  const vhtest::JsonContract* contract = Contract();
  ASSERT_NE(contract, nullptr);
  vhtest::JsonCoverage coverage(*contract);
  std::vector<std::string> leftOut;
#if defined(VH_APPWEB_SKIP_REASON)
  const bool serverBuilt = false;
  leftOut = {"server", "signatures.module", "notKnown"};
  std::cout << "[   NOTE   ] the server's fields are not asked for: the real server is not built: "
            << VH_APPWEB_SKIP_REASON << "\n";
#else
  const bool serverBuilt = true;
#endif
#if defined(VH_SIGNING_SKIP_REASON)
  for (const char* part : {"signatures.module.signer", "signatures.module.digestIntact",
                           "signatures.library.signer", "signatures.library.digestIntact"}) {
    leftOut.push_back(part);
  }
  std::cout << "[   NOTE   ] the signer's fields are not asked for: no signed fixture: "
            << VH_SIGNING_SKIP_REASON << "\n";
#endif
  // The server's module folder, as the first server scene's report names it.
  std::wstring moduleFolder;
  for (const JsonScene& scene : kJsonScenes) {
    if (scene.server && !serverBuilt) continue;
    SCOPED_TRACE(scene.name);
    if (scene.installed) {
      ASSERT_FALSE(moduleFolder.empty()) << "no server scene before it named the module folder";
      ASSERT_FALSE(fs::exists(fs::path(moduleFolder))) << vhtest::ToUtf8(moduleFolder);
    }
    vhtest::RemoveVarnholtKeys();
    Scene s;
    s.dir = FromAnsi(vhtest::MakeScratchDir(std::string("vhsslcheck_json_") + scene.name));
    s.cwd = s.dir + L"\\cwd";
    fs::create_directories(fs::path(s.cwd));
    const std::wstring server = scene.installed ? moduleFolder : s.dir + L"\\server";
    // Whatever goes wrong, the scene's own tear-down runs: a key left closed to the
    // administrators would fail every test after this one.
    try {
      std::wstring program = BinDir() + L"\\vhsslcheck.exe";
      std::wstring options = scene.options;
      if (scene.server) {
        fs::create_directories(fs::path(server));
        const std::wstring built = FromAnsi(vhtest::BinaryDir()) + L"\\appweb\\bin";
        for (const wchar_t* file : {L"appweb.exe", L"libappweb.dll", L"libhttp.dll", L"libmpr.dll",
                                    L"libpcre.dll", L"mod_vhssl.dll"}) {
          fs::copy_file(fs::path(built + L"\\" + file), fs::path(server + L"\\" + file));
        }
        program = server + L"\\vhsslcheck.exe";
        fs::copy_file(fs::path(BinDir() + L"\\vhsslcheck.exe"), fs::path(program));
        WriteConf(server, std::string(kConfStart) + "LoadModule vhSslInitModule mod_vhssl\r\n");
        s.install("ret1", s.dir + L"\\shared");
        SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
        s.cwd = server;
      } else {
        options = L"--no-server " + options;
      }
      scene.setUp(s, server);
      for (std::size_t at; (at = options.find(L"{dir}")) != std::wstring::npos;) {
        options.replace(at, 5, s.dir);
      }
      // A scene whose set-up failed has said so; its report still counts.
      const ToolRun run = RunTool(options + L" --json", s.cwd, program);
      Json root;
      std::string error;
      if (vhtest::ParseJson(run.out, root, error)) {
        ExpectDocumented(root);
        coverage.add(root);
        const Json* folder = root.at("server.moduleFolder");
        if (folder != nullptr && folder->kind == Json::Kind::String && moduleFolder.empty()) {
          moduleFolder = vhtest::FromCodePage(CP_UTF8, folder->text);
          std::replace(moduleFolder.begin(), moduleFolder.end(), L'/', L'\\');
        }
      } else {
        ADD_FAILURE() << "no JSON (exit code " << run.exitCode << "): " << error << "\n"
                      << run.out << run.err;
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    if (scene.tearDown) scene.tearDown();
    vhtest::RemoveVarnholtKeys();
    vhtest::RemoveTree(ToAnsi(s.dir));
    if (scene.installed) RemoveServerFolder(server);
  }
  std::vector<std::string> missing = coverage.unseen(leftOut);
  for (const auto& [line, why] : kNotShown) {
    const auto found = std::find(missing.begin(), missing.end(), line);
    EXPECT_NE(found, missing.end()) << line << ": shown now; take it off the list (" << why << ")";
    if (found != missing.end()) missing.erase(found);
  }
  std::string unseen;
  for (const std::string& line : missing) unseen += "\n  " + line;
  EXPECT_EQ(unseen, "") << "documented in " VH_JSON_DOC ", shown by no report:";
}

}  // namespace
