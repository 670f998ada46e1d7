// vhsslcheck.exe in the tool's own situations, with --no-server: started as a child
// process under Wine, with real registry values in both views and the real fixture
// libraries in scratch directories, once for its text and once for its JSON: what a
// person and a script read of each step, files that are no DLL, odd registry values,
// its options.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "JsonReader.h"
#include "ToolSays.h"
#include "ToolScene.h"
#include "support/InstallerRegistry.h"
#include "support/ProgramFiles.h"
#include "support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

using vhtest::FromAnsi;
using vhtest::In;
using vhtest::Json;
using vhtest::JsonAsText;
using vhtest::Lines;
using vhtest::Said;
using vhtest::Scene;
using vhtest::SetInstallerKeyDacl;
using vhtest::SetInstallerNumber;
using vhtest::SetInstallerText;
using vhtest::SetInstallerValue;
using vhtest::ToAnsi;
using vhtest::ToolRun;

// Lets Users set values in the installer's key.
void LetUsersSetValues() { SetInstallerKeyDacl(true, KEY_READ | KEY_SET_VALUE); }

struct ToolCase {
  const char* name;
  void (*setUp)(Scene&);
  const wchar_t* options;
  DWORD exitCode;
  // What the tool says (ToolSays.h): steps of the JSON report, lines of the text
  // report. Placeholders as Expand (ToolScene.h) fills them in, {dir} the case's
  // directory. WorkingInstall and WritableVhsslFolder also hold the text's layout: their
  // steps as the text report prints them, padded label, wrapped notes and fix.
  std::vector<Said> says;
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
       vhtest::LetEveryoneModify(s.dir + L"\\shared\\vhssl");
     },
     L"",
     1,
     {// The step's line, then its note and its fix indented under its text.
      "  FAIL  permissions        {dir}\\shared\\vhssl (the vhssl folder, searched first) "
      "Everyone may add file, delete child, delete "
      "fix: icacls \"{dir}\\shared\\vhssl\" /remove:g *S-1-1-0",
      {"fail", "permissions", "{dir}\\shared\\vhssl (the vhssl folder, searched first)"},
      {"fail", "permissions", "Everyone may add file, delete child, delete", In::Note},
      {"fail", "permissions", "icacls \"{dir}\\shared\\vhssl\" /remove:g *S-1-1-0", In::Fix},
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
       vhtest::LetEveryoneModify(s.dir + L"\\shared\\vhssl\\vhsslinit.dll");
     },
     L"--init",
     1,
     {{"fail", "permissions", "{dir}\\shared\\vhssl\\vhsslinit.dll (the library)"},
      {"fail", "permissions", "Everyone may write data, append, delete", In::Note},
      {"fail", "permissions", "icacls \"{dir}\\shared\\vhssl\\vhsslinit.dll\" /remove:g *S-1-1-0",
       In::Fix},
      "the module itself: the module's own steps pass and VHSSLINIT_Init started",
      "NOT SAFE: do not start the server until those FAIL lines are fixed."},
     {{"wouldStart", "true"}, {"chainSafe", "false"}, {"permissions.ok", "false"}},
     "returns 1"},
    {"WritableFolderOnTheWay",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
       vhtest::LetEveryoneModify(s.dir + L"\\shared");
     },
     L"",
     1,
     {{"fail", "permissions", "{dir}\\shared (folder on the way)"},
      {"fail", "permissions", "Everyone may delete child, delete", In::Note}},
     {{"chainSafe", "false"}, {"permissions.ok", "false"}},
     nullptr},
    {"WritableServerFolder",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
       fs::create_directories(fs::path(s.dir + L"\\srv"));
       vhtest::LetEveryoneModify(s.dir + L"\\srv");
     },
     L"--server-dir \"{dir}\\srv\"",
     1,
     {{"fail", "permissions", "{dir}\\srv (the server's folder)"},
      {"fail", "permissions", "Everyone may add file, delete child, delete", In::Note}},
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
     {{"fail", "permissions", kInstallerKeyShown " (the installer's key)"},
      {"fail", "permissions", "Users may set value", In::Note},
      {"fail", "permissions",
       "in regedit, at " kInstallerKeyShown ": Edit, Permissions..., remove Users", In::Fix}},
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
     {{"ok", "permissions", ""}},
     {{"chainSafe", "true"}, {"permissions.ok", "true"}},
     nullptr},
    {"InstallerKeyMissingUsersMayCreateIt",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared");
       SetInstallerKeyDacl(true, KEY_READ | KEY_CREATE_SUB_KEY, L"Software\\Varnholt\\Common");
     },
     L"",
     1,
     {{"fail", "permissions",
       kCommonKeyShown " (a key above the installer's; the key below it on the way is missing)"},
      {"fail", "permissions", "Users may create subkey", In::Note}},
     {{"chainSafe", "false"}, {"permissions.ok", "false"}},
     nullptr},
    {"SignedLibrary",
     [](Scene& s) {
       if (!vhtest::InstallSigned(s)) GTEST_SKIP() << "no signed fixture in this build";
     },
     L"--init",
     0,
     {{"ok", "signature",
       "vhsslinit.dll: signed by \"CN=mod_vhssl throwaway test signer\", digest intact"},
      {"ok", "permissions", ""},
      "Result: the module's own steps pass and VHSSLINIT_Init started"},
     {{"signatures.library.signed", "true"},
      {"signatures.library.digestIntact", "true"},
      {"signatures.library.signer", "CN=mod_vhssl throwaway test signer"},
      {"signatures.library.damaged", "false"},
      {"chainSafe", "true"}},
     "returns 1"},
    {"SignedLibraryOneByteChanged",
     [](Scene& s) {
       if (!vhtest::InstallSigned(s)) GTEST_SKIP() << "no signed fixture in this build";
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
     {{"fail", "signature",
       "vhsslinit.dll: signed by \"CN=mod_vhssl throwaway test signer\", but its digest does not "
       "match"},
      {"fail", "signature",
       "WinVerifyTrust: TRUST_E_BAD_DIGEST, the file was changed after it was signed", In::Note},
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
     {"    VHSHAREDDIR  REG_SZ \"{dir}\\shared\"  <- used",
      "    VHDIR        not present",
      "view (read by a {otherbits}-bit mod_vhssl.dll; not this check's):",
      "    the key is not present",
      // Its note indented under the step's text, as StepLines joins it on.
      "  ok    shared directory   {dir}\\shared from VHSHAREDDIR",
      {"ok", "shared directory", "{dir}\\shared"},
      {"ok", "shared directory", "from VHSHAREDDIR", In::Note},
      "  ok    library path       {dir}\\shared\\vhssl\\vhsslinit.dll",
      {"ok", "library path", "{dir}\\shared\\vhssl\\vhsslinit.dll"},
      "  ok    file               present, ",
      {"ok", "file", "present, "},
      "  ok    machine            {tool} DLL, as this tool",
      {"ok", "machine", "{tool} DLL, as this tool"},
      "  ok    dependencies       all found: KERNEL32.dll, msvcrt.dll",
      {"ok", "dependencies", "all found: KERNEL32.dll, msvcrt.dll"},
      "  ok    load               loaded",
      {"ok", "load", "loaded"},
      "  ok    VHSSLINIT_Init     exported (not called",
      {"ok", "VHSSLINIT_Init", "exported (not called"},
      "  --    server program     not checked (--no-server)",
      {"notReached", "server program", "not checked (--no-server)"},
      "        signature          vhsslinit.dll: not signed (WinVerifyTrust: TRUST_E_NOSIGNATURE",
      {"fact", "signature", "vhsslinit.dll: not signed (WinVerifyTrust: TRUST_E_NOSIGNATURE"},
      "  ok    permissions        ",
      {"ok", "permissions", ""},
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
     {{"ok", "VHSSLINIT_Init()", "returned 2 (started)"},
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
     {{"fail", "VHSSLINIT_Init()", "returned 0 (its own start failed)"},
      kWouldNotStart,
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
     {{"fail", "load", "failed: error 998, "},
      {"fail", "load", "the library faulted with exception 0xC0000005 at 0x", In::Note},
      kWouldNotStart,
      kLoadFailedLine},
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
     {{"ok", "load", ""},
      {"fail", "VHSSLINIT_Init()", "faulted with exception 0xC0000005 at 0x"},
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
     {{"ok", "load", "loaded"},
      {"fail", "VHSSLINIT_Init", "not exported: {e127}"},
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
     {{"ok", "library path", "{dir}\\shared\\vhssl\\vhsslinit.dll"},
      {"fail", "file", "not present: its directory does not exist either"},
      {"notReached", "machine", "not checked"},
      {"notReached", "dependencies", "not checked"},
      {"fail", "load", "failed: error 126, {e126}"},
      {"notReached", "VHSSLINIT_Init", "not looked up"},
      kWouldNotStart,
      kLoadFailedLine},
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
     {{"fail", "machine", "{foreign} DLL; this tool and its server are {tool}"},
      {"fail", "machine", "a {bits}-bit server loads only a {bits}-bit vhsslinit.dll", In::Note},
      {"notReached", "dependencies", "not checked"},
      {"fail", "load", "failed: error 193, {e193%1}"},
      kLoadFailedLine},
     {{"wouldStart", "false"}, {"image.matchesServer", "false"}, {"load.error", "193"}},
     nullptr},
    {"DependencyMissing",
     [](Scene& s) {
       s.install("withdep", s.dir + L"\\shared");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {{"ok", "machine", "{tool} DLL"},
      {"fail", "dependency",
       "vhssldep.dll (needed by vhsslinit.dll): not found beside the library, in the server "
       "directory or in System32"},
      {"fail", "dependency", "found: ", In::Note},
      {"fail", "load", "failed: error 126, {e126}"},
      kLoadFailedLine},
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
     {{"ok", "dependencies", "all found: "},
      {"ok", "dependencies", "vhssldep.dll (library directory)"},
      {"ok", "VHSSLINIT_Init()", "returned 3 (started)"}},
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
     {{"fact", "server directory", "{dir}\\server (--server-dir)"},
      {"ok", "dependencies", "vhssldep.dll (server directory)"},
      {"ok", "load", "loaded"}},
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
     {{"fail", "dependency", "vhssldep.dll (needed by vhsslinit.dll): not found"},
      {"fail", "load", "failed: error 126, {e126}"}},
     {{"dependencies.missing", "[vhssldep.dll]"}},
     nullptr},
    {"NotADll",
     [](Scene& s) {
       s.write(s.dir + L"\\shared\\vhssl\\vhsslinit.dll", "this is no DLL\r\n");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {{"ok", "file", "present, 16 bytes"},
      {"fail", "machine", "not a Windows DLL: the file does not start with \"MZ\""},
      {"notReached", "dependencies", "not checked"},
      {"fail", "load", "failed: error "},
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
     {{"fail", "machine", "truncated: the file ends inside its "},
      {"fail", "load", "failed: error "},
      kLoadFailedLine},
     {{"image.valid", "false"}},
     nullptr},
    {"TruncatedInItsSections",
     [](Scene& s) {
       s.write(s.dir + L"\\shared\\vhssl\\vhsslinit.dll", s.head("ret1", 4096));
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {{"fail", "machine", "truncated: its sections need "},
      {"fail", "load", "failed: error "},
      kLoadFailedLine},
     {{"image.valid", "false"}},
     nullptr},
    {"DirectoryInPlaceOfTheFile",
     [](Scene& s) {
       fs::create_directories(fs::path(s.dir + L"\\shared\\vhssl\\vhsslinit.dll"));
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared");
     },
     L"",
     1,
     {{"fail", "file", "is a directory, not a DLL"}, {"fail", "load", "failed: "}, kLoadFailedLine},
     {{"library.file", "directory"}},
     nullptr},
    {"EmptySharedDirectoryIsRefused",
     [](Scene&) { SetInstallerText(L"VHSHAREDDIR", L""); },
     L"",
     1,
     {"    VHSHAREDDIR  REG_SZ \"\"  <- used",
      {"fail", "shared directory", "(empty)"},
      {"fail", "library path", "vhssl\\vhsslinit.dll"},
      {"fail", "library path",
       "not a fully qualified path (no drive letter and colon, no \\\\server\\share):", In::Note},
      {"notReached", "load", "not tried"},
      kLoadFailedLine},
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
      {"ok", "library path", "{dir}\\shared\\vhssl\\vhsslinit.dll"},
      {"ok", "load", "loaded"}},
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
      {"ok", "shared directory", "{dir}\\root\\Shared"},
      {"ok", "shared directory", "from VHDIR, \"Shared\" joined on", In::Note}},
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
      {"ok", "shared directory", "{pf}\\Varnholt\\Shared"},
      {"ok", "shared directory",
       "from the Program Files folder, \"Varnholt\\Shared\" joined on (no usable registry value)",
       In::Note},
      {"fail", "file", "not present"}},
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
     {"    VHSHAREDDIR  REG_SZ \"a\\x01\\x0a\"  <- used",
      {"fail", "library path", ""},
      kLoadFailedLine},
     {{"sharedDirectory.path", "a\x01\n"}},
     nullptr},
    {"HugeValue",
     [](Scene&) { SetInstallerText(L"VHSHAREDDIR", std::wstring(70000, L'x'), REG_EXPAND_SZ); },
     L"",
     1,
     {"    VHSHAREDDIR  REG_EXPAND_SZ \"xxxxxxxxxx",
      "... (70000 characters in all)\"  <- used",
      {"fail", "library path", "xxxxxxxxxx"},
      kLoadFailedLine},
     {{"library.fullyQualified", "false"}},
     nullptr},
    // Values the module refuses or does not read, each with what to do about it.
    {"ExpandSzIsNotExpanded",
     [](Scene&) {
       SetInstallerText(L"VHSHAREDDIR", L"%ProgramFiles(x86)%\\Varnholt\\Shared", REG_EXPAND_SZ);
     },
     L"",
     1,
     {{"fail", "library path", "%ProgramFiles(x86)%\\Varnholt\\Shared\\vhssl\\vhsslinit.dll"},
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
     {"    VHSHAREDDIR  REG_SZ \"{dir}\\shared\"",
      {"ok", "shared directory", "from the Program Files folder", In::Note},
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
     {{"fail", "library path", "\"{dir}\\shared\"\\vhssl\\vhsslinit.dll"},
      "Fix: VHSHAREDDIR is written in quotes, which are part of the value: write it without "
      "them."},
     {{"library.fullyQualified", "false"}},
     nullptr},
    {"UncDirectoryCollapsedByTheJoin",
     [](Scene&) { SetInstallerText(L"VHSHAREDDIR", L"\\\\localhost\\share\\Shared"); },
     L"",
     1,
     {{"fail", "library path", "\\localhost\\share\\Shared\\vhssl\\vhsslinit.dll"},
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
     {{"ok", "shared directory", "{dir}\\shared\xe4\xb8\xad"},
      {"ok", "shared directory",
       "note: the system's ANSI code page lacks a character of it, which the", In::Note},
      {"ok", "library path", "{dir}\\shared\xe4\xb8\xad\\vhssl\\vhsslinit.dll"}},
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
     {{"ok", "shared directory",
       "note: the system's ANSI code page lacks a character of it, which the", In::Note},
      {"ok", "library path",
       "C:\\\xe4\xb8\xad\\abcdefghijklmnopqrstuvwxyz\\Shared\\vhssl\\vhsslinit.dll"},
      {"fail", "file", "not present"}},
     {{"sharedDirectory.changedByAnsiCodePage", "true"}, {"sharedDirectory.joinedInUtf16", "true"}},
     nullptr},
    {"RepresentableCharacterKept",
     [](Scene& s) {
       s.install("ret1", s.dir + L"\\shared\u00e9");
       SetInstallerText(L"VHSHAREDDIR", s.dir + L"\\shared\u00e9");
     },
     L"",
     0,
     {{"ok", "library path", "{dir}\\shared\xc3\xa9\\vhssl\\vhsslinit.dll"}},
     {{"sharedDirectory.changedByAnsiCodePage", "false"},
      {"sharedDirectory.joinedInUtf16", "false"}},
     nullptr},
};

class VhsslcheckSituationsWin32 : public ::testing::TestWithParam<ToolCase> {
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
    return vhtest::Expand(pattern, scene.dir, L"", ansi);
  }

  Scene scene;
};

TEST_P(VhsslcheckSituationsWin32, ReportsWhatTheModuleWouldDo) {
  const ToolCase& c = GetParam();
  c.setUp(scene);
  if (HasFatalFailure() || IsSkipped()) return;
  const std::wstring options = FromAnsi(expand(ToAnsi(c.options), true));

  // No server here: the module's steps alone.
  const ToolRun text = vhtest::RunTool(L"--no-server " + options, scene.cwd);
  EXPECT_EQ(text.exitCode, c.exitCode) << text.out << text.err;
  const vhtest::ExpandText filled = [&](const char* pattern) { return expand(pattern); };
  vhtest::ExpectLines(text.out, c.says, filled);
  if (c.stderrHas == nullptr) {
    EXPECT_EQ(text.err, "");
  } else {
    EXPECT_NE(text.err.find(c.stderrHas), std::string::npos) << text.err;
    EXPECT_EQ(text.out.find(c.stderrHas), std::string::npos) << text.out;
  }

  const ToolRun json = vhtest::RunTool(L"--no-server " + options + L" --json", scene.cwd);
  EXPECT_EQ(json.exitCode, c.exitCode) << json.err;
  Json root;
  if (!vhtest::ParseReport(json, root)) return;
  vhtest::ExpectDocumented(root);
  vhtest::ExpectSteps(root, c.says, filled);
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

INSTANTIATE_TEST_SUITE_P(Cases, VhsslcheckSituationsWin32, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
