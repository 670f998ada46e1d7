// The check tool's verdict against what the real server does with the same install:
// each case lays out a copy of the Appweb 4 the build made (with this build's
// mod_vhssl.dll and vhsslcheck.exe), starts appweb.exe under Wine from the case's
// working directory, as an administrator or a service would, and sees whether it
// listens and whether VHSSLINIT_Init ran; then runs the tool as the case says, for its
// text and for its JSON. The case states what the server does and what the tool says,
// and the tool's exit code must be 0 exactly when the server started the module, so the
// test fails when the two part.
#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, whose types they use
#include <aclapi.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "JsonReader.h"
#include "ReportRecord.h"
#include "ToolSays.h"
#include "ToolScene.h"
#include "support/ChildProcess.h"
#include "support/InstallerRegistry.h"
#include "support/Loopback.h"
#include "support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

using vhtest::FromAnsi;
using vhtest::In;
using vhtest::Said;
using vhtest::ToAnsi;

// Bounds for a machine under load (a load average of 40 to 60 on 15 cores was seen):
// there, Wine took over 20 s to bring the server up.
constexpr DWORD kStartTimeoutMs = 90000;
constexpr DWORD kToolTimeoutMs = 120000;
constexpr bool k64Bit = sizeof(void*) == 8;

std::wstring BinDir() { return FromAnsi(vhtest::BinaryDir()) + L"\\bin"; }

std::string ReadAll(const std::wstring& path) {
  std::ifstream in{fs::path(path), std::ios::binary};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const std::wstring& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(fs::path(path), std::ios::binary) << text;
}

using vhtest::Accepts;
using vhtest::FreePort;
using vhtest::Winsock;

// One install: the server's folder, the folder it is started in, the unpacked
// package, and the files the case writes.
struct Layout {
  std::wstring dir;
  std::wstring bin;      // the server's folder: appweb.exe, its DLLs, mod_vhssl.dll
  std::wstring cwd;      // where the server is started (bin unless the case moves it)
  std::wstring package;  // the unpacked package: mod_vhssl.dll and vhsslcheck.exe
  std::wstring builtIn;  // the server build's own module folder, in this prefix
  std::string port;
  std::vector<std::string> portsUsed;  // by the starts so far
  std::string docs;                    // a document root, with forward slashes
  // The configuration's first lines: where it listens and serves from.
  std::string start() const {
    return "Listen 127.0.0.1:" + port + "\r\nDocumentRoot \"" + docs + "\"\r\n";
  }
  std::wstring conf() const { return bin + L"\\appweb.conf"; }
};

const char* const kLoad = "LoadModule vhSslInitModule mod_vhssl\r\n";

// Grants Everyone modify rights on a file or folder (Wine keeps them as the mode o+w),
// or takes every grant to Everyone away again, as the tool's fix "icacls PATH
// /remove:g *S-1-1-0" does (Wine's own icacls is a stub).
void EveryoneMayModify(const std::wstring& path, bool may) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  BYTE everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof everyone;
  ASSERT_TRUE(::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
  EXPLICIT_ACCESSW access = {};
  access.grfAccessPermissions =
      may ? FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE : 0;
  access.grfAccessMode = may ? GRANT_ACCESS : REVOKE_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(everyone);
  PACL changed = nullptr;
  EXPECT_EQ(::SetEntriesInAclW(1, &access, dacl, &changed), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(::SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, changed, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  ::LocalFree(changed);
  ::LocalFree(descriptor);
}

// What someone who may write a folder the server searches puts there: a DLL named
// mod_vhssl.dll that is no module (the fixture library). A server that loads it has
// run its code, and finds no entry point in it.
void Plant(const std::wstring& path) {
  fs::create_directories(fs::path(path).parent_path());
  fs::copy_file(fs::path(FromAnsi(vhtest::FixtureDir("ret1")) + L"\\vhsslinit.dll"), fs::path(path),
                fs::copy_options::overwrite_existing);
}

struct AgreementCase {
  const char* name;
  void (*setUp)(Layout&);
  // Who runs the tool: its copy beside appweb.exe from the server's folder, or the
  // package's copy from the package folder (as INSTALL's first step might tempt).
  bool fromPackage;
  const wchar_t* options;   // {bin}, {cwd} filled in
  bool serverStartsModule;  // what the server does: listens, and VHSSLINIT_Init ran
  bool serverListens;
  DWORD toolExit;
  // What the tool says (ToolSays.h), {bin}, {cwd}, {dir} filled in: a step of its JSON
  // report, or part of a line of its text report or of its error.
  Said toolSays;
  // The tool cannot tell, and says so: what the server does is then not pinned down.
  bool cannotTell = false;
  // The fix the tool prints, done as an administrator does it: the server must then
  // start the module, and the tool say so.
  void (*fix)(Layout&) = nullptr;
};

void PrintTo(const AgreementCase& c, std::ostream* out) { *out << c.name; }

// The server moved into its build's own module folder, as its installer lays it out:
// only there does it know its platform, which its <If> blocks compare with.
void Install(Layout& l) {
  fs::create_directories(fs::path(l.builtIn));
  for (const auto& entry : fs::directory_iterator(fs::path(l.bin))) {
    fs::copy_file(entry.path(), fs::path(l.builtIn) / entry.path().filename());
  }
  l.bin = l.builtIn;
  l.cwd = l.builtIn;
}

std::wstring Fill(std::wstring text, const Layout& l) {
  for (const auto& [name, value] : {std::pair<std::wstring, std::wstring>{L"{bin}", l.bin},
                                    {L"{cwd}", l.cwd},
                                    {L"{dir}", l.dir}}) {
    for (std::size_t at; (at = text.find(name)) != std::wstring::npos;) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

const AgreementCase kCases[] = {
    {"WorkingInstall", [](Layout& l) { Write(l.conf(), l.start() + kLoad); }, false, L"", true,
     true, 0, "Result: OK, the module would start."},
    // The server goes without the module; the tool in the package folder has no server.
    {"RunFromThePackageFolder",
     [](Layout& l) {
       Write(l.conf(), l.start() + kLoad);
       fs::remove(fs::path(l.bin + L"\\mod_vhssl.dll"));
     },
     true, L"", false, true, 2, "vhsslcheck: no appweb.exe in"},
    // Named from the package folder, the server's "name as it stands" is the server's
    // own working directory, not the package's copy of the module.
    {"ServerDirNamedFromThePackageFolder",
     [](Layout& l) {
       Write(l.conf(), l.start() + kLoad);
       fs::remove(fs::path(l.bin + L"\\mod_vhssl.dll"));
     },
     true, L"--server-dir \"{bin}\"", false, true, 1,
     k64Bit ? Said{"fail", "module file", "copy mod_vhssl.dll of the win64 package", In::Fix}
            : Said{"fail", "module file", "copy mod_vhssl.dll of the win32 package", In::Fix},
     false,
     [](Layout& l) {
       fs::copy_file(fs::path(l.package + L"\\mod_vhssl.dll"),
                     fs::path(l.bin + L"\\mod_vhssl.dll"));
     }},
    // A service starts in System32: the server reads appweb.conf there first.
    {"ServiceWorkingDirectoryHasItsOwnConfiguration",
     [](Layout& l) {
       Write(l.conf(), l.start() + kLoad);
       l.cwd = l.dir + L"\\system32";
       Write(l.cwd + L"\\appweb.conf", l.start());
     },
     false,
     L"--server-cwd \"{cwd}\"",
     false,
     true,
     1,
     {"fail", "LoadModule line", "add the line", In::Fix},
     false,
     [](Layout& l) { Write(l.cwd + L"\\appweb.conf", l.start() + kLoad); }},
    {"RelativeLoadModulePathFromTheWorkingDirectory",
     [](Layout& l) {
       l.cwd = l.dir + L"\\run";
       fs::create_directories(fs::path(l.cwd + L"\\mods"));
       fs::rename(fs::path(l.bin + L"\\mod_vhssl.dll"), fs::path(l.cwd + L"\\mods\\mod_vhssl.dll"));
       Write(l.conf(), l.start() + "LoadModulePath mods\r\n" + kLoad);
     },
     false,
     L"--server-cwd \"{cwd}\"",
     true,
     true,
     0,
     {"ok", "module file", "{cwd}\\mods"}},
    {"LoadModulePathOfTwoFolders",
     [](Layout& l) {
       fs::create_directories(fs::path(l.dir + L"\\b"));
       fs::rename(fs::path(l.bin + L"\\mod_vhssl.dll"), fs::path(l.dir + L"\\b\\mod_vhssl.dll"));
       Write(l.conf(), l.start() + "LoadModulePath \"" + ToAnsi(l.dir) + "\\a;" + ToAnsi(l.dir) +
                           "\\b\"\r\n" + kLoad);
     },
     false,
     L"",
     true,
     true,
     0,
     {"ok", "module file", "{dir}\\b\\mod_vhssl.dll"}},
    // The folder the server's build searches last, as its runtime holds it.
    {"BuiltInModuleFolder",
     [](Layout& l) {
       fs::create_directories(fs::path(l.builtIn));
       fs::rename(fs::path(l.bin + L"\\mod_vhssl.dll"), fs::path(l.builtIn + L"\\mod_vhssl.dll"));
       Write(l.conf(), l.start() + kLoad);
     },
     false, L"", true, true, 0,
     Said{"ok", "module file",
          k64Bit ? "C:\\Program Files\\Embedthis Appweb\\bin\\mod_vhssl.dll"
                 : "C:\\Program Files (x86)\\Embedthis Appweb\\bin\\mod_vhssl.dll"}},
    // Notepad's "UTF-8" writes a byte-order mark: the server stops at line 1.
    {"ByteOrderMark",
     [](Layout& l) { Write(l.conf(), "\xEF\xBB\xBF" + l.start() + kLoad); },
     false,
     L"",
     false,
     false,
     1,
     {"fail", "configuration", "starts with a UTF-8 byte-order mark"},
     false,
     [](Layout& l) { Write(l.conf(), l.start() + kLoad); }},
    {"MisspeltDirective",
     [](Layout& l) { Write(l.conf(), l.start() + kLoad + "DocumentRot docs\r\n"); },
     false,
     L"",
     false,
     false,
     1,
     {"fail", "configuration", "correct line 4 (\"DocumentRoot\"?)", In::Fix},
     false,
     [](Layout& l) { Write(l.conf(), l.start() + kLoad + "DocumentRoot \"" + l.docs + "\"\r\n"); }},
    {"MisspeltLoadModule",
     [](Layout& l) { Write(l.conf(), l.start() + "LoadModul vhSslInitModule mod_vhssl\r\n"); },
     false,
     L"",
     false,
     false,
     1,
     {"fail", "configuration", "correct line 3 (\"LoadModule\"?)", In::Fix},
     false,
     [](Layout& l) { Write(l.conf(), l.start() + kLoad); }},
    {"ModuleNameInTheWrongCase",
     [](Layout& l) { Write(l.conf(), l.start() + "LoadModule vhsslInitModule mod_vhssl\r\n"); },
     false,
     L"",
     false,
     false,
     1,
     {"fail", "LoadModule line", "make line 3 of", In::Fix},
     false,
     [](Layout& l) { Write(l.conf(), l.start() + kLoad); }},
    {"LoadModuleInASkippedIf",
     [](Layout& l) {
       Install(l);
       Write(l.conf(), l.start() + "<if SSL_MODULE>\r\n" + kLoad + "</if>\r\n");
     },
     false,
     L"",
     false,
     true,
     1,
     {"fail", "LoadModule line", "is in a block the server skips: line 3: <if SSL_MODULE>",
      In::Note},
     false,
     [](Layout& l) { Write(l.conf(), l.start() + "<if SSL_MODULE>\r\n</if>\r\n" + kLoad); }},
    {"LoadModuleInATakenIf",
     [](Layout& l) {
       Install(l);
       Write(l.conf(), l.start() + "<if DIR_MODULE>\r\n" + kLoad + "</if>\r\n");
     },
     false,
     L"",
     true,
     true,
     0,
     {"ok", "LoadModule line", "line 4: "}},
    // Elsewhere its <If> compares with names it never set (maParsePlatform leaves them
    // unset): seen here, the 32-bit server took the block of a pack it lacks, and the
    // 64-bit one died of a page fault in Wine. The tool says it cannot tell.
    {"IfBlockOutsideTheInstallFolder",
     [](Layout& l) { Write(l.conf(), l.start() + "<if SSL_MODULE>\r\n" + kLoad + "</if>\r\n"); },
     false, L"", true, true, 1, "Result: NOT KNOWN whether the server would start the module",
     true},
    {"LoadModuleInAnIncludedFile",
     [](Layout& l) {
       Write(l.conf(), l.start() + "Include conf.d/*.conf\r\n");
       Write(l.bin + L"\\conf.d\\vhssl.conf", kLoad);
       Write(l.bin + L"\\conf.d\\vhssl.conf.off", "Bogus\r\n");
     },
     false,
     L"",
     true,
     true,
     0,
     {"ok", "configuration", "and, by Include: {bin}\\conf.d\\vhssl.conf", In::Note}},
    // The pattern is matched against each entry's full path, anchored: one not led by
    // "*" matches nothing.
    {"IncludePatternNotLedByAStar",
     [](Layout& l) {
       Write(l.conf(), l.start() + "Include conf.d/vh*.conf\r\n");
       Write(l.bin + L"\\conf.d\\vhssl.conf", kLoad);
     },
     false,
     L"",
     false,
     true,
     1,
     {"fail", "LoadModule line", "none for vhSslInitModule that the server carries out"}},
    {"IncludeSkipsAHiddenFile",
     [](Layout& l) {
       Write(l.conf(), l.start() + "Include conf.d/*.conf\r\n");
       Write(l.bin + L"\\conf.d\\.vhssl.conf", kLoad);
     },
     false,
     L"",
     false,
     true,
     1,
     {"fail", "LoadModule line", "none for vhSslInitModule that the server carries out"}},
    {"IncludePatternMatchesAFolder",
     [](Layout& l) {
       Write(l.conf(), l.start() + "Include conf.d/*.conf\r\n" + kLoad);
       fs::create_directories(fs::path(l.bin + L"\\conf.d\\old.conf"));
     },
     false,
     L"",
     false,
     false,
     1,
     {"fail", "configuration", "is a folder", In::Note}},
    // A line ends at its first NUL byte, as the server reads it.
    {"NulEndsALine",
     [](Layout& l) {
       Write(l.conf(),
             l.start() + std::string("\0Bogus\r\nLoadModule vhSslInitModule mod_vhssl\0x\r\n", 48));
     },
     false,
     L"",
     true,
     true,
     0,
     {"ok", "LoadModule line", "line 4: LoadModule vhSslInitModule mod_vhssl"}},
    // Whoever may write an object the server reads or searches changes what it runs: the
    // tool names the object, and the server runs what was planted or written there. The
    // fix is the tool's own: the right taken away (and what was planted taken out).
    // The server finds the name as it stands in its working directory and hands the
    // loader that bare name, which the loader looks for beside appweb.exe first: so the
    // module lies in a LoadModulePath folder here, as the package may put it.
    {"PlantedInTheWritableWorkingDirectory",
     [](Layout& l) {
       fs::create_directories(fs::path(l.dir + L"\\mods"));
       fs::rename(fs::path(l.bin + L"\\mod_vhssl.dll"), fs::path(l.dir + L"\\mods\\mod_vhssl.dll"));
       Write(l.conf(), l.start() + "LoadModulePath \"" + ToAnsi(l.dir) + "\\mods\"\r\n" + kLoad);
       l.cwd = l.dir + L"\\run";
       fs::create_directories(fs::path(l.cwd));
       EveryoneMayModify(l.cwd, true);
       Plant(l.cwd + L"\\mod_vhssl.dll");
     },
     false,
     L"--server-cwd \"{cwd}\"",
     false,
     false,
     1,
     {"fail", "permissions",
      "{cwd} (the server's working directory; searched for the configuration first)"},
     false,
     [](Layout& l) {
       fs::remove(fs::path(l.cwd + L"\\mod_vhssl.dll"));
       EveryoneMayModify(l.cwd, false);
     }},
    // The bare name found in the working directory is handed to the loader as it
    // stands, which looks beside appweb.exe first: there lies another DLL of that name.
    {"BareNameFoundInTheWorkingDirectoryLoadedBesideTheServer",
     [](Layout& l) {
       Write(l.conf(), l.start() + kLoad);
       l.cwd = l.dir + L"\\run";
       fs::create_directories(fs::path(l.cwd));
       fs::copy_file(fs::path(l.bin + L"\\mod_vhssl.dll"), fs::path(l.cwd + L"\\mod_vhssl.dll"));
       Plant(l.bin + L"\\mod_vhssl.dll");
     },
     false,
     L"--server-cwd \"{cwd}\"",
     false,
     false,
     1,
     {"fail", "module entry", "does not export maVhSslInitModuleInit"},
     false,
     [](Layout& l) { fs::remove(fs::path(l.bin + L"\\mod_vhssl.dll")); }},
    // The other way round: the loader takes the module beside appweb.exe, not the DLL
    // of that name that the search found in the working directory.
    {"BareNameFoundInTheWorkingDirectoryTheServersCopyLoaded",
     [](Layout& l) {
       Write(l.conf(), l.start() + kLoad);
       l.cwd = l.dir + L"\\run";
       Plant(l.cwd + L"\\mod_vhssl.dll");
     },
     false, L"--server-cwd \"{cwd}\"", true, true, 0, "Result: OK, the module would start."},
    {"PlantedInAWritableLoadModulePathFolder",
     [](Layout& l) {
       fs::create_directories(fs::path(l.dir + L"\\a"));
       fs::create_directories(fs::path(l.dir + L"\\b"));
       fs::rename(fs::path(l.bin + L"\\mod_vhssl.dll"), fs::path(l.dir + L"\\b\\mod_vhssl.dll"));
       Write(l.conf(), l.start() + "LoadModulePath \"" + ToAnsi(l.dir) + "\\a;" + ToAnsi(l.dir) +
                           "\\b\"\r\n" + kLoad);
       EveryoneMayModify(l.dir + L"\\a", true);
       Plant(l.dir + L"\\a\\mod_vhssl.dll");
     },
     false,
     L"",
     false,
     false,
     1,
     {"fail", "permissions", "{dir}\\a (searched for the module)"},
     false,
     [](Layout& l) {
       fs::remove(fs::path(l.dir + L"\\a\\mod_vhssl.dll"));
       EveryoneMayModify(l.dir + L"\\a", false);
     }},
    {"WritableIncludedFileEdited",
     [](Layout& l) {
       Write(l.conf(), l.start() + "Include conf.d/*.conf\r\n");
       Write(l.bin + L"\\conf.d\\vhssl.conf", kLoad);
       EveryoneMayModify(l.bin + L"\\conf.d\\vhssl.conf", true);
       Plant(l.dir + L"\\planted\\mod_vhssl.dll");
       Write(l.bin + L"\\conf.d\\vhssl.conf",
             "LoadModule vhSslInitModule \"" + ToAnsi(l.dir) + "\\planted\\mod_vhssl.dll\"\r\n");
     },
     false,
     L"",
     false,
     false,
     1,
     {"fail", "permissions", "{bin}\\conf.d\\vhssl.conf (a file the configuration includes)"},
     false,
     [](Layout& l) {
       Write(l.bin + L"\\conf.d\\vhssl.conf", kLoad);
       EveryoneMayModify(l.bin + L"\\conf.d\\vhssl.conf", false);
     }},
    {"Utf16Configuration",
     [](Layout& l) {
       const std::string text = l.start() + kLoad;
       std::string wide = "\xFF\xFE";
       for (const char c : text) wide += std::string(1, c) + '\0';
       Write(l.conf(), wide);
     },
     false,
     L"",
     false,
     false,
     1,
     {"ok", "configuration", "UTF-16", In::Note}},
    // In a 32-bit server's default folder, "C:\\Program Files (x86)\\...", the full path of
    // every relative Include holds "(": a pattern, matched against full paths, that
    // matches nothing. A 64-bit server's folder has none.
    {"RelativeIncludeInTheDefaultFolder",
     [](Layout& l) {
       Install(l);
       Write(l.conf(), l.start() + "Include vhssl.conf\r\n");
       Write(l.bin + L"\\vhssl.conf", kLoad);
     },
     false, L"", k64Bit, true, k64Bit ? 0u : 1u,
     k64Bit
         ? Said{"ok", "configuration", "and, by Include: {bin}\\vhssl.conf", In::Note}
         : Said{"fail", "LoadModule line", "none for vhSslInitModule that the server carries out"}},
    // Installed, the server knows its platform: its parts are names <If> takes as true.
    {"PlatformNamesInIfBlocks",
     [](Layout& l) {
       Install(l);
       Write(l.conf(), l.start() + "<If WINDOWS>\r\n<If " + (k64Bit ? "x64" : "x86") + ">\r\n" +
                           kLoad + "</If>\r\n</If>\r\n");
     },
     false,
     L"",
     true,
     true,
     0,
     {"ok", "LoadModule line", "line 5: "}},
    {"SetVariableInLoadModulePath",
     [](Layout& l) {
       fs::create_directories(fs::path(l.dir + L"\\mods"));
       fs::rename(fs::path(l.bin + L"\\mod_vhssl.dll"), fs::path(l.dir + L"\\mods\\mod_vhssl.dll"));
       Write(l.conf(), l.start() + "Set MODS \"" + ToAnsi(l.dir) +
                           "\\mods\"\r\nLoadModulePath ${MODS}\r\n" + kLoad);
     },
     false,
     L"",
     true,
     true,
     0,
     {"ok", "module file", "{dir}\\mods\\mod_vhssl.dll"}},
    // The module starts; then the server has nothing to listen on and exits.
    {"NoListenLine",
     [](Layout& l) { Write(l.conf(), "DocumentRoot \"" + l.docs + "\"\r\n" + kLoad); },
     false,
     L"",
     false,
     false,
     1,
     {"fail", "Listen line", "none that the server carries out"},
     false,
     [](Layout& l) { Write(l.conf(), l.start() + kLoad); }},
    // Other modules before ours: one found nowhere is passed over; one without the entry
    // point the server calls stops it; one that may start leaves the tool unable to tell.
    {"ModuleBeforeOursNotFound",
     [](Layout& l) { Write(l.conf(), l.start() + "LoadModule cgiHandler mod_cgi\r\n" + kLoad); },
     false, L"", true, true, 0, "Result: OK, the module would start."},
    {"ModuleBeforeOursWithoutItsEntryPoint",
     [](Layout& l) { Write(l.conf(), l.start() + "LoadModule pcre libpcre\r\n" + kLoad); },
     false,
     L"",
     false,
     false,
     1,
     {"fail", "modules before", "libpcre.dll does not export maPcreInit", In::Note},
     false,
     [](Layout& l) { Write(l.conf(), l.start() + kLoad); }},
    {"ModuleBeforeOursThatMayStart",
     [](Layout& l) { Write(l.conf(), l.start() + "LoadModule parse libappweb\r\n" + kLoad); },
     false, L"", false, false, 1,
     "Result: NOT KNOWN whether the server would start the module: the server first loads parse",
     true},
    {"ErrorLogInAFolderThatIsNotThere",
     [](Layout& l) {
       Write(l.conf(),
             l.start() + "ErrorLog \"" + ToAnsi(l.dir) + "\\logs\\error.log\"\r\n" + kLoad);
     },
     false,
     L"",
     false,
     false,
     1,
     {"fail", "ErrorLog", "there is no folder {dir}\\logs", In::Note},
     false,
     [](Layout& l) { fs::create_directories(fs::path(l.dir + L"\\logs")); }},
    // httpSetRouteDir only records the folder: the start does not open it.
    {"DocumentRootThatIsNotThere",
     [](Layout& l) {
       Write(l.conf(), "Listen 127.0.0.1:" + l.port + "\r\nDocumentRoot \"" + l.docs +
                           "/nowhere\"\r\n" + kLoad);
     },
     false, L"", true, true, 0, "Result: OK, the module would start."},
    // A quoted path with a blank, options after it, as docs/admin.md shows it.
    {"ErrorLogQuotedWithABlank",
     [](Layout& l) {
       fs::create_directories(fs::path(l.dir + L"\\my logs"));
       Write(l.conf(),
             l.start() + "ErrorLog \"" + l.docs + "/../my logs/error.log\" level=2\r\n" + kLoad);
     },
     false, L"", true, true, 0, "Result: OK, the module would start."},
    // The same path as its last token: gettok leaves an empty option after it, which
    // the server logs as "Unknown option null", and the log still opens.
    {"ErrorLogQuotedAsTheLastToken",
     [](Layout& l) {
       fs::create_directories(fs::path(l.dir + L"\\my logs"));
       Write(l.conf(), l.start() + "ErrorLog \"" + l.docs + "/../my logs/error.log\"\r\n" + kLoad);
     },
     false, L"", true, true, 0, "Result: OK, the module would start."},
};

// The name's characters as the system's ANSI code page holds them: a folder named so
// that its UTF-8 bytes read as other characters there.
std::wstring BeyondAscii() { return ::GetACP() == 932 ? L"\u8868x" : L"caf\u00E9"; }

// Rows run again in code page 932 (cp932.CodePage/...).
const AgreementCase kCodePageCases[] = {
    // Saved as UTF-8 (Notepad's default), the path reads as another in the ANSI code
    // page: the server cannot open its error log.
    {"ErrorLogPathInUtf8",
     [](Layout& l) {
       fs::create_directories(fs::path(l.dir + L"\\" + BeyondAscii()));
       Write(l.conf(), l.start() + "ErrorLog \"" + ToAnsi(l.dir) + "\\" +
                           vhtest::ToUtf8(BeyondAscii()) + "\\error.log\"\r\n" + kLoad);
     },
     false,
     L"",
     false,
     false,
     1,
     {"fail", "ErrorLog", "the path's bytes are UTF-8, which the server reads", In::Note},
     false,
     [](Layout& l) {
       Write(l.conf(), l.start() + "ErrorLog \"" + ToAnsi(l.dir) + "\\" + ToAnsi(BeyondAscii()) +
                           "\\error.log\"\r\n" + kLoad);
     }},
    // Code page 932 writes 表 as 0x95 0x5C: the server takes the 0x5C for a separator,
    // makes it one with the separator after it, and so opens its configuration in a
    // folder that is not there.
    {"ServerFolderNameEndsInA5CTrailByte",
     [](Layout& l) {
       if (::GetACP() != 932) GTEST_SKIP() << "code page 932 only";
       const std::wstring moved = l.dir + L"\\\u8868\\bin";
       fs::create_directories(fs::path(moved).parent_path());
       fs::rename(fs::path(l.bin), fs::path(moved));
       l.bin = l.cwd = moved;
       Write(l.conf(), l.start() + kLoad);
     },
     false,
     L"",
     false,
     false,
     1,
     {"fail", "configuration", "the server opens it as"},
     false,
     [](Layout& l) {
       const std::wstring moved = l.dir + L"\\\u8868x\\bin";
       fs::rename(fs::path(l.dir + L"\\\u8868"), fs::path(l.dir + L"\\\u8868x"));
       l.bin = l.cwd = moved;
     }},
};

class VhsslcheckAppwebWin32 : public ::testing::TestWithParam<AgreementCase> {
 protected:
  void SetUp() override {
#if defined(VH_APPWEB_SKIP_REASON)
    GTEST_SKIP() << "the real server is not built: " << VH_APPWEB_SKIP_REASON;
#endif
    ASSERT_TRUE(winsock.ok);
    ASSERT_NE(::GetEnvironmentVariableW(L"DISPLAY", nullptr, 0), 0u)
        << "no X display for the server's window: run the test through ctest";
    vhtest::RemoveVarnholtKeys();
    l.dir = FromAnsi(vhtest::MakeScratchDir(std::string("vhsslcheck_appweb_") + GetParam().name));
    l.bin = l.dir + L"\\bin";
    l.cwd = l.bin;
    l.package = l.dir + L"\\package";
    const std::wstring built = FromAnsi(vhtest::BinaryDir()) + L"\\appweb\\bin";
    fs::create_directories(fs::path(l.bin));
    fs::create_directories(fs::path(l.package));
    for (const wchar_t* file : {L"appweb.exe", L"libappweb.dll", L"libhttp.dll", L"libmpr.dll",
                                L"libpcre.dll", L"mod_vhssl.dll"}) {
      fs::copy_file(fs::path(built + L"\\" + file), fs::path(l.bin + L"\\" + file));
    }
    for (const wchar_t* file : {L"mod_vhssl.dll", L"vhsslcheck.exe"}) {
      fs::copy_file(fs::path(BinDir() + L"\\" + file), fs::path(l.package + L"\\" + file));
    }
    fs::copy_file(fs::path(BinDir() + L"\\vhsslcheck.exe"), fs::path(l.bin + L"\\vhsslcheck.exe"));
    l.builtIn = k64Bit ? L"C:\\Program Files\\Embedthis Appweb\\bin"
                       : L"C:\\Program Files (x86)\\Embedthis Appweb\\bin";
    ASSERT_FALSE(fs::exists(fs::path(l.builtIn + L"\\mod_vhssl.dll")))
        << "left by another run: " << ToAnsi(l.builtIn);
    const std::wstring shared = l.dir + L"\\shared";
    fs::create_directories(fs::path(shared + L"\\vhssl"));
    fs::copy_file(fs::path(FromAnsi(vhtest::FixtureDir("ret1")) + L"\\vhsslinit.dll"),
                  fs::path(shared + L"\\vhssl\\vhsslinit.dll"));
    vhtest::SetInstallerText(L"VHSHAREDDIR", shared);
    const std::wstring docs = l.dir + L"\\docs";
    fs::create_directories(fs::path(docs));
    l.docs = ToAnsi(docs);
    for (char& c : l.docs) c = c == '\\' ? '/' : c;
    unsigned short port = FreePort();
    for (int attempt = 0; attempt < 50 && port != 0 && Accepts(port); ++attempt) {
      port = FreePort();
    }
    ASSERT_NE(port, 0);
    ASSERT_FALSE(Accepts(port)) << "no free port of 127.0.0.1";
    l.port = std::to_string(port);
  }
  void TearDown() override {
    vhtest::RemoveVarnholtKeys();
    std::error_code ignored;
    fs::remove_all(fs::path(l.builtIn), ignored);
    if (!l.dir.empty()) vhtest::RemoveTree(ToAnsi(l.dir));
  }

  Winsock winsock;
  Layout l;
};

// A port no start of the case has used, written into every configuration of the
// case that listens on the one before. The server of the start before may still hold
// its port a while after its process has been seen to end, and a port reused so
// soon could answer for it: that start then looks like one that listens without
// having started the module. One from the system's free ports, which other tests
// beside this one draw on too, so it must not accept before the server starts.
void UseAFreshPort(Layout& l) {
  if (l.portsUsed.empty()) {  // the first start: set up with one just now
    l.portsUsed.push_back(l.port);
    return;
  }
  const std::string before = "Listen 127.0.0.1:" + l.port + "\r\n";
  std::string port;
  for (int attempt = 0; attempt < 50 && port.empty(); ++attempt) {
    const unsigned short candidate = FreePort();
    const std::string text = std::to_string(candidate);
    if (candidate != 0 && !Accepts(candidate) &&
        std::find(l.portsUsed.begin(), l.portsUsed.end(), text) == l.portsUsed.end()) {
      port = text;
    }
  }
  ASSERT_FALSE(port.empty()) << "no free port of 127.0.0.1";
  l.port = port;
  l.portsUsed.push_back(port);
  const std::string now = "Listen 127.0.0.1:" + l.port + "\r\n";
  for (const std::wstring& root : {l.dir, l.builtIn}) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(fs::path(root), error), end; !error && it != end;
         it.increment(error)) {
      if (!it->is_regular_file(error) || it->file_size(error) > (1u << 16)) continue;
      const std::wstring file = it->path().wstring();
      std::string text = ReadAll(file);
      bool changed = false;
      for (std::size_t at; (at = text.find(before)) != std::string::npos; changed = true) {
        text.replace(at, before.size(), now);
      }
      if (changed) Write(file, text);
    }
  }
}

// Starts the server as its service or its administrator starts it (no --config) and
// stops it once it listens or has ended: whether it listened, and whether
// VHSSLINIT_Init ran. Every start listens on a port of its own (UseAFreshPort).
struct ServerRun {
  bool listens = false;
  bool ended = false;
  bool startsModule = false;
  // For a failing row: the port, how the start ended and when, then what the server
  // wrote (its log goes to its standard error: the rows name no ErrorLog) and the
  // fixture library's trace.
  std::string output;
};

ServerRun StartServer(Layout& l) {
  ServerRun result;
  UseAFreshPort(l);
  if (::testing::Test::HasFatalFailure()) return result;
  // Files of this start's own too: the server before may still hold its own open.
  const std::wstring start = std::to_wstring(l.portsUsed.size());
  const std::wstring trace = l.dir + L"\\trace." + start + L".txt";
  const std::wstring output = l.dir + L"\\server." + start + L".out";
  ::SetEnvironmentVariableW(L"VH_FIXTURE_TRACE", trace.c_str());
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  const HANDLE out = ::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  {
    vhtest::ChildProcess server(L"\"" + l.bin + L"\\appweb.exe\"", l.cwd,
                                vhtest::ChildHandles{nullptr, out, out});
    ::SetEnvironmentVariableW(L"VH_FIXTURE_TRACE", nullptr);
    EXPECT_TRUE(server.started()) << "CreateProcessW failed: " << server.startError();
    const ULONGLONG started = ::GetTickCount64();
    const ULONGLONG deadline = started + kStartTimeoutMs;
    while (server.started() && server.running() &&
           !(result.listens = Accepts(static_cast<unsigned short>(std::stoi(l.port)))) &&
           ::GetTickCount64() < deadline) {
      ::Sleep(50);
    }
    result.ended = !server.running();
    result.output = "the server on port " + l.port + " " +
                    (result.listens ? std::string("listened")
                     : result.ended ? "ended with " + std::to_string(server.exitCode())
                                    : std::string("neither listened nor ended")) +
                    " after " + std::to_string(::GetTickCount64() - started) + " ms\n";
    server.stop();
    // Why each start has a port of its own, when it shows: the log of the run keeps it.
    if (result.listens && Accepts(static_cast<unsigned short>(std::stoi(l.port)))) {
      result.output += "its port still accepted once it had ended\n";
      std::printf("port %s still accepted once its server had ended\n", l.port.c_str());
    }
  }
  if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
  const std::string traced = ReadAll(trace);
  result.output += "its output:\n" + ReadAll(output) + "the library's trace:\n" + traced;
  EXPECT_TRUE(result.listens || result.ended)
      << "neither listening nor ended in " << kStartTimeoutMs << " ms\n"
      << result.output;
  result.startsModule =
      result.listens && traced.find("vhsslinit: VHSSLINIT_Init call") != std::string::npos;
  return result;
}

// The tool, with --init as the server calls the start-up function (and `more`).
vhtest::ChildRun RunTool(const AgreementCase& c, const Layout& l, const wchar_t* more = L"") {
  const std::wstring where = c.fromPackage ? l.package : l.bin;
  const std::wstring commandLine =
      L"\"" + where + L"\\vhsslcheck.exe\" --init " + Fill(c.options, l) + more;
  const vhtest::ChildRun run =
      vhtest::RunChild(commandLine, where, vhtest::ErrorOutput::Apart, kToolTimeoutMs);
  EXPECT_TRUE(run.started) << run.startError;
  vhtest::RecordToolRun(commandLine, run);
  return run;
}

TEST_P(VhsslcheckAppwebWin32, TheToolSaysWhatTheServerDoes) {
  const AgreementCase& c = GetParam();
  c.setUp(l);
  if (HasFatalFailure() || IsSkipped()) return;

  // Where the tool cannot tell, the server's own outcome is not defined either (see the
  // case): it is not started.
  ServerRun server;
  if (!c.cannotTell) {
    ASSERT_NO_FATAL_FAILURE(server = StartServer(l));
    EXPECT_EQ(server.listens, c.serverListens) << server.output;
    EXPECT_EQ(server.startsModule, c.serverStartsModule) << server.output;
  }

  const vhtest::ChildRun run = RunTool(c, l);
  EXPECT_EQ(run.exitCode, c.toolExit) << run.out << run.err;
  // Never OK where the server goes without the module, nor FAIL where it starts it.
  if (!c.cannotTell) {
    EXPECT_EQ(run.exitCode == 0, server.startsModule) << run.out << run.err;
  }
  const vhtest::ExpandText filled = [this](const char* pattern) {
    return vhtest::ToUtf8(Fill(FromAnsi(pattern), l));
  };
  if (c.toolSays.line != nullptr) {
    const std::string says = filled(c.toolSays.line);
    EXPECT_NE((run.out + run.err).find(says), std::string::npos)
        << "the tool does not say: " << says << "\n"
        << run.out << run.err;
  }
  // A usage error has no report; otherwise the same run for a script.
  if (c.toolExit == 2) {
    EXPECT_NE(c.toolSays.line, nullptr) << "a step where the tool gives no report";
  } else {
    const vhtest::ChildRun json = RunTool(c, l, L" --json");
    EXPECT_EQ(json.exitCode, run.exitCode) << json.err;
    vhtest::Json root;
    std::string error;
    ASSERT_TRUE(vhtest::ParseJson(json.out, root, error)) << error << "\n" << json.out;
    vhtest::ExpectDocumented(root);
    EXPECT_EQ(vhtest::JsonAsText(root.at("passed")), run.exitCode == 0 ? "true" : "false");
    vhtest::ExpectSteps(root, {c.toolSays}, filled);
  }
  if (c.fix == nullptr || HasFailure()) return;

  // The fix followed: now the server starts the module, and the tool says OK.
  c.fix(l);
  ServerRun fixed;
  ASSERT_NO_FATAL_FAILURE(fixed = StartServer(l));
  EXPECT_TRUE(fixed.startsModule) << "the fix did not make the server start the module\n"
                                  << fixed.output;
  const vhtest::ChildRun again = RunTool(c, l);
  EXPECT_EQ(again.exitCode, 0u) << again.out << again.err;
  EXPECT_NE(again.out.find("Result: OK, the module would start."), std::string::npos) << again.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, VhsslcheckAppwebWin32, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(CodePage, VhsslcheckAppwebWin32, ::testing::ValuesIn(kCodePageCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
